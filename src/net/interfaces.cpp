/*
 * Keeps the machine's address tables behind one mutex and answers which local address to use or
 * show towards a peer. init_ip fills the interface and MAC tables, then builds the explicit routes
 * from the setting and loads the DNS configuration. An address query looks in the cache, then
 * takes the first matching route, and get_ip_adr alone goes on to ask the kernel.
 * update_ip_routing_list drops routes and cached answers together, and set_public_ip goes through
 * it after a change. Some functions holding the lock call others that take it again, so the mutex
 * must let its owner lock it twice.
 */
#include "net/interfaces.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "net/dns_config.h"
#include "net/ip_port.h"
#include "net/platform.h"
#include "util/json.h"
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

named_mutex network_config_mutex;

namespace {

// Raw bytes in network order; init_ip lets in only pairs of equal length, 4 or 16.
std::map<str, str> interface_netmasks;   // address -> netmask
// Six raw bytes each; interfaces that share an address merge into one entry.
std::set<str> mac_addresses;
// Empty means not loaded yet or not on file, and the getters then read the file.
str public_ipv4;
str public_ipv6;
// Searched front to back, so the order of the list is the priority.
std::vector<ip_route_entry> routes;
std::map<str, str> ip_adr_cache;
// The cache entry last found (under the lock): answers go to the address the
// request came from, so the same entry is asked for again and again.
const std::pair<const str, str>* ip_adr_last = nullptr;

// The cached entry of the address, or nullptr; with the lock held.
const std::pair<const str, str>* ip_adr_cached(const str& address) {
    if (ip_adr_last && ip_adr_last->first == address) return ip_adr_last;
    auto it = ip_adr_cache.find(address);
    if (it == ip_adr_cache.end()) return nullptr;
    ip_adr_last = &*it;
    return ip_adr_last;
}

// The pointer refers into the map, so it has to go together with the entries. Adding or
// overwriting an entry leaves it valid, because std::map does not move its nodes.
void ip_adr_cache_clear() {
    ip_adr_last = nullptr;
    ip_adr_cache.clear();
}
bool ipv4_in_use = true;
bool ipv6_in_use = true;

const char public_ip_file[] = "publicip.txt";

struct mutex_registration {
    // Runs during static initialisation. The mutex is defined further up in the same file, so it
    // is already constructed here.
    mutex_registration() {
        network_config_mutex.set_name("network_config_mutex");
        mutex_debug_levels_set_ip_mutex(&network_config_mutex);
    }
} registration;

// The network data is guarded by the one address mutex.
struct config_lock : named_mutex_guard {
    explicit config_lock(const char* where) : named_mutex_guard(network_config_mutex, where) {}
};

// Byte-wise AND over the shorter length, as long as the longer one.
str bytes_and(const str& a, const str& b) {
    int la = a.length(), lb = b.length();
    int n = la > lb ? la : lb;
    str out('\0', n);
    char* w = out.writable_data();
    for (int i = 0; i < la && i < lb; i++) w[i] = char(a.at(i) & b.at(i));
    return out;
}

bool usable(const str& adr) { return !is_unspecified_adr(adr); }

void add_route(const str& network, const str& mask, const str& source) {
    ip_route_entry r;
    r.network = network;
    r.mask = mask;
    r.source = source;
    routes.push_back(r);
}

// An all-zero mask turns any destination of the same length into zeros, which equals the all-zero
// network, so this route matches its whole family. Routes of that family added after it are never
// reached.
void add_default_route(const str& source) {
    str zero('\0', source.length() == 16 ? 16 : 4);
    add_route(zero, zero, source);
}

// The source address of the first route that matches; empty when none does.
str route_source(const str& destination) {
    for (const auto& r : routes)
        if (r.network.length() == destination.length() && bytes_and(destination, r.mask) == r.network) return r.source;
    return str();
}

// Tells the JSON form of the public address file from the plain form, which is just an address.
bool is_object_text(const str& text) { return text.trim(blank_chars).at(0) == '{'; }

str read_public_file() { return load_file(str(public_ip_file), true); }

// The local address the kernel would send from towards the destination.
str os_source_address(const str& destination) {
    bool v6 = destination.length() == 16;
    // Connecting a datagram socket sends nothing; it only makes the kernel pick a route and bind a
    // source address, which getsockname then reads back. A failure at any step leaves the answer
    // empty.
    int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return str();
    str answer;
    ip_port target(destination, 5060);
    if (v6) {
        sockaddr_in6 sa;
        target.to_sockaddr_in6(sa);
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            socklen_t len = sizeof sa;
            ip_port mine;
            if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && mine.from_sockaddr_in6(sa)) answer = mine.adr;
        }
    } else {
        sockaddr_in sa;
        target.to_sockaddr_in(sa);
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            socklen_t len = sizeof sa;
            ip_port mine;
            if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && mine.from_sockaddr_in(sa)) answer = mine.adr;
        }
    }
    ::close(s);
    return answer;
}

}  // namespace

// init_ip reads the flags when it picks fallback DNS servers, get_system_ice_addresses at each
// call.
void net_set_families_in_use(bool ipv4, bool ipv6) {
    ipv4_in_use = ipv4;
    ipv6_in_use = ipv6;
}

bool net_ipv4_in_use() { return ipv4_in_use; }
bool net_ipv6_in_use() { return ipv6_in_use; }

bool is_usable_mac(const str& mac) {
    int a = mac.at(0), b = mac.at(1), c = mac.at(2);
    if (a == 0 && b == 0 && c == 0) return false;
    if (a == 0 && b == 0x1a && c == 0x1b) return false;
    if (a == 0 && b == 0x2a && c == 0x2b) return false;
    return true;
}

void init_ip() {
    config_lock lock("init_ip");
    // Emptied before the lookup, so a lister that fails leaves no addresses from an earlier run.
    mac_addresses.clear();
    interface_netmasks.clear();
    const net_platform& platform = net_platform_current();
    std::vector<interface_address> list;
    interface_lister lister = platform.list_interfaces ? platform.list_interfaces : net_os_list_interfaces;
    if (lister(list)) {
        for (const auto& a : list) {
            int n = a.address.length();
            // Equal lengths matter later, when the "private" routes mask each address with its own
            // netmask.
            if ((n == 4 || n == 16) && a.netmask.length() == n) interface_netmasks[a.address] = a.netmask;
        }
    }
    hardware_address_reader reader =
        platform.read_hardware_address ? platform.read_hardware_address : net_os_read_hardware_address;
    str devices = load_file(platform.proc_net_dev, true);
    static const str line_trim(" \t\r\n");
    for (int i = 0;; i++) {
        if (devices.line_start(i, false) >= devices.length()) break;
        str line = devices.line(i).trim(line_trim);
        int colon = line.find(':');
        // The heading lines of the device table hold no colon and drop out here; a line such as
        // "eth0: 1200 ..." gives the name "eth0".
        if (colon < 0) continue;
        str name = line.left(colon).trim(line_trim);
        if (name.empty()) continue;
        str mac;
        if (!reader(name, mac) || mac.length() < 6) continue;
        mac = mac.left(6);
        if (str('\0', 6) == mac || !is_usable_mac(mac)) continue;
        mac_addresses.insert(mac);
    }
    // Has to follow the interface scan, because the word "private" in the routing list expands to
    // the addresses just collected.
    init_explicit_routing();
    update_resolv_conf();
    // Checked after the configuration is read, so the multicast fallbacks are added only when it
    // named no server.
    if (get_dns_servers().empty()) {
        if (ipv6_in_use) add_dns_server(ip_adr_from_text(str("FF02::1:3")));
        if (ipv4_in_use) add_dns_server(ip_adr_from_text(str("224.0.0.252")));
    }
}

std::vector<str> get_system_ip_addresses(bool refresh) {
    if (refresh) init_ip();
    config_lock lock("get_system_ip_addresses");
    std::vector<str> out;
    for (const auto& e : interface_netmasks) out.push_back(e.first);
    return out;
}

std::set<str> get_system_ice_addresses() {
    config_lock lock("get_system_ice_addresses");
    std::set<str> out;
    // A family that is not in use starts as done, so none of its addresses are offered.
    bool v4_done = !ipv4_in_use, v6_done = !ipv6_in_use;
    for (const auto& r : routes) {
        if (v4_done && v6_done) return out;
        bool v6 = r.source.length() == 16;
        if (v6 ? v6_done : v4_done) continue;
        out.insert(r.source);
        if (is_unspecified_adr(r.mask)) {
            if (r.mask.length() == 16) v6_done = true;
            else if (r.mask.length() == 4) v4_done = true;
        }
    }
    if (v4_done && v6_done) return out;
    for (const auto& e : interface_netmasks) {
        if (is_loopback_adr(e.first)) continue;
        bool v6 = e.first.length() == 16;
        if (v6 ? v6_done : v4_done) continue;
        out.insert(e.first);
    }
    return out;
}

str get_mac_info() {
    config_lock lock("get_mac_info");
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (const auto& m : mac_addresses) {
        if (!out.empty()) out += ' ';
        // High half first: the byte 0x2C gives "2C".
        for (int i = 0; i < 6; i++) {
            out += hex[m.at(i) >> 4];
            out += hex[m.at(i) & 15];
        }
    }
    return out;
}

str get_public_ipv4() {
    config_lock lock("get_public_ipv4");
    // Loaded on first use and kept. While the file yields nothing, each call reads it again.
    if (public_ipv4.empty()) {
        str text = read_public_file();
        if (is_object_text(text)) {
            json_value v = json_value::from_text(text);
            str member = v.get_string(str("ipv4"));
            if (v.type() == json_type_object && !member.empty()) public_ipv4 = ip_adr_from_text(member);
        } else if (!text.empty()) {
            public_ipv4 = ip_adr_from_text(text);
        }
    }
    return public_ipv4;
}

str get_public_ipv6() {
    config_lock lock("get_public_ipv6");
    if (public_ipv6.empty()) {
        // The plain form holds only an IPv4 address, so without a JSON object there is nothing to
        // take here.
        str text = read_public_file();
        if (is_object_text(text)) {
            json_value v = json_value::from_text(text);
            str member = v.get_string(str("ipv6"));
            if (v.type() == json_type_object && !member.empty()) public_ipv6 = ip_adr_from_text(member);
        }
    }
    return public_ipv6;
}

bool set_public_ip(const str& adr) {
    int n = adr.length();
    if (n != 4 && n != 16) return false;
    {
        config_lock lock("set_public_ip");
        // The length alone decides which family is replaced; the other one stays as it is.
        str& stored = n == 4 ? public_ipv4 : public_ipv6;
        if (adr == stored) return false;
        stored = adr;
        str text = read_public_file();
        json_value v;
        bool object = false;
        if (is_object_text(text)) {
            v = json_value::from_text(text);
            object = v.type() == json_type_object;
        }
        str out;
        if (object) {
            // Changing the parsed object keeps its other members, among them the address of the
            // other family.
            v.set_string(str(n == 4 ? "ipv4" : "ipv6"), ip_adr_to_text(adr, false));
            out = json_value::to_text(v);
        } else if (n == 4) {
            out = format_text("{\"ipv4\":%j}", {format_arg_str(ip_adr_to_text(adr, false))});
        } else if (!text.empty()) {
            // The older plain form holds the IPv4 address; it moves into the object.
            out = format_text("{\"ipv4\":%j,\"ipv6\":%j}",
                              {format_arg_str(text.trim(blank_chars)), format_arg_str(ip_adr_to_text(adr, true))});
        } else {
            out = format_text("{\"ipv6\":%j}", {format_arg_str(ip_adr_to_text(adr, true))});
        }
        write_file(out, str(public_ip_file));
    }
    // Comes after the new address is stored, because a "public" entry in the list reads it back
    // through the getters while the routes are rebuilt.
    update_ip_routing_list(setting_value(setting_ip_routing_list));
    return true;
}

void init_explicit_routing() {
    routes.clear();
    parse_ip_routing_list(setting_value(setting_ip_routing_list));
}

bool update_ip_routing_list(const str& list) {
    config_lock lock("update_ip_routing_list");
    // Cached answers may stem from the old routes, so both go under the same lock.
    routes.clear();
    ip_adr_cache_clear();
    // An empty list leaves no routes, and get_ip_adr then relies on the kernel alone.
    if (!list.empty()) parse_ip_routing_list(list);
    return true;
}

void parse_ip_routing_list(const str& list) {
    static const str blank(" ");
    for (int i = 0;; i++) {
        str word = list.word(i, blank);
        if (word.empty()) break;
        word = word.to_lower();
        if (word == "private") {
            for (const auto& e : interface_netmasks)
                if (e.first.length() == 4 && is_private_ipv4_adr(e.first)) add_route(bytes_and(e.first, e.second), e.second, e.first);
        } else if (word == "public") {
            // Takes the lock again while the caller already holds it.
            str v4 = get_public_ipv4();
            if (usable(v4)) add_default_route(v4);
            str v6 = get_public_ipv6();
            if (usable(v6)) add_default_route(v6);
        } else {
            str first = word.field(0, '/');
            str second = word.field(1, '/');
            str third = word.field(2, '/');
            int parts = 1;
            // Two slashes make three parts: network, mask and source. With fewer, the text before
            // the first slash is the source of a default route.
            for (int k = 0; k < word.length(); k++) parts += word.at(k) == '/';
            if (parts >= 3) {
                str network = ip_adr_from_text(first);
                str mask = ip_adr_from_text(second);
                // The network's length picks the family of the public address, so source and
                // destination match.
                str source = third == "public" ? (network.length() == 16 ? get_public_ipv6() : get_public_ipv4())
                                               : ip_adr_from_text(third);
                if (usable(source)) add_route(bytes_and(network, mask), mask, source);
            } else {
                str source = ip_adr_from_text(first);
                if (usable(source)) add_default_route(source);
            }
        }
    }
}

std::vector<ip_route_entry> get_ip_routes() {
    config_lock lock("get_ip_routes");
    return routes;
}

str get_ip_adr(const str& destination) {
    {
        config_lock lock("get_ip_adr");
        if (const auto* cached = ip_adr_cached(destination)) return cached->second;
        str source = route_source(destination);
        if (!source.empty()) {
            ip_adr_cache[destination] = source;
            return source;
        }
    }
    // The kernel's routing decides; asked without the lock held.
    str answer = os_source_address(destination);
    // An empty answer is not cached, so the next call asks the kernel again, for instance once the
    // network is up.
    if (!answer.empty()) {
        config_lock lock("get_ip_adr");
        ip_adr_cache[destination] = answer;
    }
    return answer;
}

str get_ip_replacement(const str& remote, const ip_port& local) {
    if (is_unspecified_adr(remote)) return local.adr;
    config_lock lock("get_ip_replacement");
    // The cache is shared with get_ip_adr, so an address the kernel chose there is returned here
    // as well.
    if (const auto* cached = ip_adr_cached(remote)) return cached->second;
    str source = route_source(remote);
    // The fallback belongs to this one socket and is therefore not cached for the remote address.
    if (source.empty()) return local.adr;
    ip_adr_cache[remote] = source;
    return source;
}

int ip_adr_cache_size() {
    config_lock lock("ip_adr_cache_size");
    return int(ip_adr_cache.size());
}

void network_config_clear() {
    config_lock lock("network_config_clear");
    interface_netmasks.clear();
    mac_addresses.clear();
    public_ipv4.clear();
    public_ipv6.clear();
    routes.clear();
    ip_adr_cache_clear();
    ipv4_in_use = true;
    ipv6_in_use = true;
    // Called with the lock still held, since the same mutex guards the DNS configuration.
    dns_config_clear();
}
