#include "net/tunnel_frames.h"
#include "core/str.h"
#include "core/tlv.h"
#include "net/ip_port.h"

ip_port tunnel_address_decode(const str& value) {
    ip_port out;
    if (value.length() == 18) {
        out.adr = value.left(16);
        out.port = value.at(16) << 8 | value.at(17);
        return out;
    }
    char b[4] = {char(value.at(0)), char(value.at(1)), char(value.at(2)), char(value.at(3))};
    out.adr = str(b, 4);
    out.port = value.at(4) << 8 | value.at(5);
    return out;
}

str tunnel_address_encode(const ip_port& address) {
    return address.adr + str(char(address.port >> 8), char(address.port));
}

int tunnel_frames_take(str& buffer, tunnel_item_handler handler, void* context) {
    int taken = 0;
    int type;
    str value;
    while (tlv_decode_next(buffer, type, value)) {
        taken++;
        if (type != 4 && type != 5) continue;
        str data, inner_value;
        ip_port remote, local;
        int inner;
        while (tlv_decode_next(value, inner, inner_value)) {
            if (inner == 1) data = inner_value;
            else if (inner == 2) remote = tunnel_address_decode(inner_value);
            else if (inner == 3) local = tunnel_address_decode(inner_value);
        }
        handler(context, type, data, remote, local);
    }
    return taken;
}

