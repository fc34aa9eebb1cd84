#include "net/outside_address.h"
#include "core/str.h"
#include "net/interfaces.h"
#include <cstring>

namespace {

bool ipv4_outside(const unsigned char* a) {
    if (a[0] == 0 || a[0] == 127) return false;   // "this network", loopback
    if (a[0] == 169 && a[1] == 254) return false; // link-local: metadata services answer there
    if (a[0] >= 224) return false;                // multicast, reserved, broadcast
    return true;
}

// The IPv4 address an IPv6 address carries in its last four bytes, when it
// is one of the forms that reach that IPv4 address.
const unsigned char* embedded_ipv4(const unsigned char* a) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char compatible[12] = {0};
    static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (memcmp(a, mapped, 12) == 0 || memcmp(a, compatible, 12) == 0 || memcmp(a, nat64, 12) == 0) return a + 12;
    return nullptr;
}

bool ipv6_outside(const unsigned char* a) {
    if (const unsigned char* v4 = embedded_ipv4(a)) return ipv4_outside(v4);
    if (a[0] == 0xff) return false;                        // multicast
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // link-local
    return true;
}

bool own_address(const str& raw) {
    for (const str& own : get_system_ip_addresses(false))
        if (own == raw) return true;
    return raw == get_public_ipv4() || raw == get_public_ipv6();
}

}  // namespace

bool address_outside_system(const str& raw) {
    const unsigned char* a = raw.udata();
    if (raw.length() == 4) return ipv4_outside(a) && !own_address(raw);
    if (raw.length() != 16 || !ipv6_outside(a) || own_address(raw)) return false;
    // ::ffff:a.b.c.d reaches the system's own a.b.c.d as well.
    const unsigned char* v4 = embedded_ipv4(a);
    return !v4 || !own_address(str(reinterpret_cast<const char*>(v4), 4));
}

bool client_may_reach(client_reach reach, const str& raw) {
    return reach == client_reach::any || address_outside_system(raw);
}
