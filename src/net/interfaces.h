// The machine's own addresses: interface addresses and netmasks, MAC addresses,
// the public IPv4 and IPv6 addresses ("publicip.txt"), the explicit routes of the
// setting ip_routing_list, and the local address shown to each peer.
#pragma once
#include "core/str.h"
#include <set>
#include <vector>

class ip_port;
class named_mutex;

// Guards every piece of state here and the DNS configuration; both threads take it.
extern named_mutex network_config_mutex;

struct ip_route_entry {
    str network;   // already masked
    str mask;
    str source;
};

// The address families in use, as the start-up decided (both on by default).
void net_set_families_in_use(bool ipv4, bool ipv6);
bool net_ipv4_in_use();
bool net_ipv6_in_use();

// Rediscovers interfaces and MAC addresses, rebuilds the explicit routes and
// reads the DNS configuration (adding the fallback servers when there is none).
void init_ip();
// All interface addresses (raw), in address order; refresh runs init_ip first.
std::vector<str> get_system_ip_addresses(bool refresh);
// Addresses to offer as ICE candidates: route sources first, then the
// non-loopback interface addresses of the families no default route covers.
std::set<str> get_system_ice_addresses();
// The usable MAC addresses, 12 upper-case hex digits each, blank-separated.
str get_mac_info();
// Records a public address of its family and rewrites "publicip.txt"; true when
// it changed (the routes are rebuilt then).
bool set_public_ip(const str& adr);
str get_public_ipv4();
str get_public_ipv6();
// Rebuilds the routes from the setting ip_routing_list; caller holds the mutex.
void init_explicit_routing();
// Replaces the routes (and forgets the cached local addresses); always true.
bool update_ip_routing_list(const str& list);
// Appends the routes of a routing list text; caller holds the mutex.
void parse_ip_routing_list(const str& list);
std::vector<ip_route_entry> get_ip_routes();
// The local raw address to use towards a destination; empty when none.
str get_ip_adr(const str& destination);
// The address to present to the remote instead of the socket's local address.
str get_ip_replacement(const str& remote, const ip_port& local);
int ip_adr_cache_size();
// False for the placeholder vendor prefixes 00:00:00, 00:1A:1B and 00:2A:2B.
bool is_usable_mac(const str& mac);

// Back to the state at process start (tests).
void network_config_clear();
