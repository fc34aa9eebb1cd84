// Where a request made on a tenant's behalf may go: to services outside this
// system, never back into it (its loopback services, its own addresses) nor
// to the link-local networks where hosting platforms answer for the machine.
#pragma once

class str;

// Who a client connection is made for: the system itself reaches any address;
// a tenant's request only addresses outside the system.
enum class client_reach { any, outside };

// Whether a raw address (4 or 16 bytes) lies outside the system: false for
// 0.0.0.0/8, 127.0.0.0/8, 169.254.0.0/16, 224.0.0.0/3 (multicast, reserved,
// broadcast), ::, ::1, fe80::/10, ff00::/8, the IPv4 forms embedded in IPv6
// (mapped, compatible, 64:ff9b::/96) of those, the machine's interface
// addresses and its public addresses, and for anything that is no address.
// Private networks (10/8, 172.16/12, 192.168/16, fc00::/7) are outside: a
// tenant's own servers live there.
bool address_outside_system(const str& raw_adr);

// The same for a client of that reach: every address for client_reach::any.
bool client_may_reach(client_reach reach, const str& raw_adr);
