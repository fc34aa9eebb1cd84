// libFuzzer target: received SIP through the datagram entry of the SIP UDP
// port (STUN, the access checks, the transport-level receive and the request
// routing) and through the transport-level receive as from a TCP connection.
// No socket is open and no connection exists, so every answer goes nowhere.
#include "config/settings.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/request_routing.h"
#include "sip/sip_udp.h"
#include "sip/transport_receive.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        settings_apply_defaults();
    }
    if (size > (1u << 16)) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    ip_port remote(ip_adr_from_text(str("192.0.2.9")), 5070);
    ip_port local(ip_adr_from_text(str("192.0.2.1")), 5060);
    request_routing_reset();
    on_sip_packet(0, str("udp:0"), text, remote, local);
    deliver_sip_packet(str("tcp:1"), text, remote, local, str("tcp"), str());
    return 0;
}
