// Address values of the network layer: a raw IPv4 (4 bytes) or IPv6 (16 bytes)
// address with a port, and the conversions between raw addresses and their text.
#pragma once
#include "core/str.h"

class ip_port {
public:
    str adr;        // raw address bytes: 4 for IPv4, 16 for IPv6
    int port = 0;

    ip_port() = default;
    ip_port(const str& address, int port_number) : adr(address), port(port_number) {}

    // "a.b.c.d:port", or "[v6 text]:port" for a 16-byte address.
    str to_text() const;
};

// 4 bytes as "a.b.c.d"; 16 bytes as compressed IPv6 text (in brackets when asked);
// any other length as "0.0.0.0".
str ip_adr_to_text(const str& adr, bool bracket);
// Raw bytes of an address text: a text in brackets or holding a colon is read as
// IPv6 (16 bytes), any other as four dotted decimal fields (4 bytes). Lenient:
// unreadable parts count as 0; names are never looked up.
str ip_adr_from_text(const str& text);
// True exactly for 127.0.0.1 and ::1.
bool is_loopback_adr(const str& adr);

// Formatter argument for an address value: printed by %s as ip_port::to_text.
int format_arg_ip_port(const ip_port& value);
