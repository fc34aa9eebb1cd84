// Address values of the network layer: a raw IPv4 (4 bytes) or IPv6 (16 bytes)
// address with a port, the conversions between raw addresses and their text, the
// small address classifications, and the socket address structures of the OS.
#pragma once
#include "core/str.h"

struct sockaddr_in;
struct sockaddr_in6;

class ip_port {
public:
    str adr;        // raw address bytes: 4 for IPv4, 16 for IPv6, empty when unset
    int port = 0;

    ip_port() = default;
    ip_port(const str& address, int port_number) : adr(address), port(port_number) {}
    ip_port(const ip_port&) = default;
    ip_port& operator=(const ip_port&) = default;

    static ip_port ip_port_default() { return ip_port(); }

    // No address or no port.
    bool is_unset() const { return adr.empty() || port == 0; }
    // Nothing can be sent there: no address, an unspecified one (0.0.0.0, ::)
    // or a port outside 1 to 65535.
    bool is_unusable() const;
    bool is_ipv6_unspecified() const;

    // "a.b.c.d:port", or "[v6 text]:port" for a 16-byte address.
    str to_text() const;
    // "udp:a.b.c.d:port" (transport 1 udp, 2 tcp, 3 tls, others an empty name).
    static str to_text_with_transport(int transport, const ip_port& value);

    // Socket addresses: the structure is zeroed first. An IPv4 value without an
    // address is the any address; an IPv6 value needs exactly 16 bytes, else ::.
    bool to_sockaddr_in(sockaddr_in& out) const;
    bool to_sockaddr_in6(sockaddr_in6& out) const;
    // False, and nothing changed, when the structure is of the other family.
    bool from_sockaddr_in(const sockaddr_in& in);
    bool from_sockaddr_in6(const sockaddr_in6& in);

    // Map-key order: by port, then by the address bytes (unsigned, prefix first).
    bool operator<(const ip_port& o) const { return port != o.port ? port < o.port : adr.compare(o.adr) < 0; }
    bool operator==(const ip_port& o) const { return port == o.port && adr == o.adr; }
    bool operator!=(const ip_port& o) const { return !(*this == o); }
};

// The address a socket is bound to; unset when it is none.
ip_port socket_bound_address(int fd);

// 4 bytes as "a.b.c.d"; 16 bytes as compressed IPv6 text (in brackets when asked);
// any other length, the empty address included, as "0.0.0.0".
str ip_adr_to_text(const str& adr, bool bracket);
// Raw bytes of an address text; never fails. A text in brackets or with a ":"
// before any "." is IPv6 (16 bytes), any other text four dotted fields (4 bytes).
// Unreadable parts give 0; unreadable IPv6 text gives ::. Names are not looked up.
str ip_adr_from_text(const str& text);
// True exactly for 127.0.0.1 and ::1.
bool is_loopback_adr(const str& adr);
// 10/8, 172.16/12, 192.168/16, 169.254/16, 0.0.0.0 and 255.255.255.255.
bool is_private_ipv4(int a, int b, int c, int d);
bool is_private_ipv4_adr(const str& adr);
// Whether a text is an IPv4 dotted quad or an IPv6 address (optionally bracketed).
bool is_ip_literal(const str& text);
bool is_ipv4_text(const str& text);
bool is_ipv6_text(const str& text);
// 0-9 and a-f/A-F as their value, anything else 0.
int hex_digit_value(int c);
// Whether a raw address is empty or one of the unspecified addresses (0.0.0.0, ::).
bool is_unspecified_adr(const str& adr);

// Formatter argument for an address value: printed by %s as ip_port::to_text.
int format_arg_ip_port(const ip_port& value);
