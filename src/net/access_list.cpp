/*
 * Decides whether a remote address is allowed, blocked or unknown, and keeps the entries and
 * counters behind that verdict. Manual entries come from the accesslist table and apply to all
 * three lists; timed entries belong to one list and disappear through a timer. A lookup asks the
 * manual entries first and the list's timed entries after that. All of it lives in one
 * access_state object, in which the white-port counts and the prefix-length vectors are derived
 * data that must change together with the entries. Timers carry an address or a key as bytes
 * rather than a pointer, so a late callback finds nothing and does no harm.
 */
#include "net/access_list.h"
#include "config/columns/accesslist.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include <cstring>
#include <map>
#include <vector>

namespace {

// Most accept counters of one list; a new address beyond it takes a neighbour's place.
constexpr size_t accept_counter_limit = 100000;

// The id is the row in the accesslist table, used to fetch the comment for listings. An entry that
// is not enabled is a block, not an inactive entry.
struct manual_entry {
    unsigned id = 0;
    bool enabled = false;
};

// An entry whose expiry is not armed is permanent.
struct timed_entry {
    bool white = false;
    timer expiry;
    str comment;
};

struct accept_counter {
    unsigned count = 0;
    timer expiry;
};

struct access_state {
    // The index is the prefix length, 0 to 32 and 0 to 128, and the keys are masked to that
    // length, so one lookup per length is enough.
    std::map<access_list_key, manual_entry> manual4[33];
    std::map<access_list_key, manual_entry> manual6[129];
    // The prefix lengths that have manual entries, longest first: every
    // received packet asks for a verdict, and most lengths have none.
    std::vector<uint8_t> lengths4, lengths6;
    std::map<access_list_key, timed_entry> timed[3];
    // Per address, the number of white entries in timed that also name a port. The key is the raw
    // 4 or 16 address bytes; an address without such entries has no element here.
    std::map<str, int> white_ports[3];
    std::map<str, accept_counter> accept[2];   // SIP over TCP, services
};

// Never destroyed: the timers inside must not outlive the control timer queue's
// users in an unknown order at exit.
access_state& state() {
    static access_state* s = new access_state;
    return *s;
}

// Ordered by list number, starting with list 1.
const char* const list_stat_names[] = {"sip_udp", "sip_tcp", "http"};

// An address and its 16-bit port together: 32 + 16 = 48 for IPv4, 128 + 16 = 144 for IPv6.
bool is_port_bits(int bits) { return bits == 48 || bits == 144; }

// Each list's place in the arrays of the state, and its accept counter's
// (the SIP over TCP list's, or the services' for any other).
int place(access_list_id list) { return int(list) - 1; }
int accept_place(access_list_id list) { return list == access_list_id::sip_tcp ? 0 : 1; }

callback_argument::fn_text expiry_callback(access_list_id list) {
    switch (list) {
    case access_list_id::sip_udp: return &bw_sip_udp_expires;
    case access_list_id::sip_tcp: return &bw_sip_tcp_expires;
    case access_list_id::services: break;
    }
    return &bw_http_expires;
}

access_list_key key_for(const ip_port& remote, int bits) {
    access_list_key k = access_list_key::from_ip_port(remote);
    return is_port_bits(bits) ? k : k.masked(bits);
}

// A positive delta is added; any other value takes off one. The element goes away when its count
// would reach 0.
void white_port_add(access_list_id list, const str& prefix, int delta) {
    std::map<str, int>& counts = state().white_ports[place(list)];
    auto it = counts.find(prefix);
    if (delta > 0) {
        counts[prefix] += delta;
    } else if (it != counts.end()) {
        if (it->second <= 1) counts.erase(it);
        else it->second--;
    }
}

void set_timed(const access_list_key& key, bool white, access_list_id list, int duration, const str& comment) {
    std::map<access_list_key, timed_entry>& entries = state().timed[place(list)];
    auto it = entries.find(key);
    bool is_new = it == entries.end();
    if (is_new) {
        // The limit holds back new entries alone; an existing one can still be changed when the
        // list is full.
        if (entries.size() >= access_list_timed_limit) {
            LOG_AT(log_general, 2, 0,
                   format_text("Access list %s is full, entry for %s not added",
                               {format_arg_cstr(access_list_word(list)), format_arg_str(key.prefix_text())}));
            return;
        }
        it = entries.emplace(key, timed_entry()).first;
    }
    timed_entry& e = it->second;
    // The white-port count follows the white flag of address-and-port entries,
    // also when an existing entry changes colour.
    if (is_port_bits(key.bit_length())) {
        if (white && (is_new || !e.white)) white_port_add(list, key.prefix_bytes(), 1);
        else if (!white && !is_new && e.white) white_port_add(list, key.prefix_bytes(), -1);
    }
    e.white = white;
    // An empty comment keeps the one the entry already has.
    if (!comment.empty()) e.comment = comment;
    // Zero makes the entry permanent. A negative duration leaves the timer of an existing entry as
    // it is, and a new entry gets none.
    if (duration == 0) {
        e.expiry.cancel();
    } else if (duration > 0 && (is_new || e.expiry.is_armed())) {
        usec_time now = scheduler_now();
        // An armed timer is only ever extended: with 300 seconds left, a duration of 60 changes
        // nothing and one of 600 restarts it. The condition above keeps a permanent entry
        // permanent.
        if (is_new || e.expiry.seconds_until_due(now) < duration)
            e.expiry.start_at(control_timer_queue, usec_time(now.v + uint64_t(usec_from_seconds(duration))),
                              callback_argument(expiry_callback(list), key.to_bytes()));
    }
    // A white address starts over with its accept counter. UDP has to be excluded, because
    // accept_place would send it to the services' counters.
    if (list != access_list_id::sip_udp && white) state().accept[accept_place(list)].erase(key.prefix_bytes());
}

void remove_timed(const access_list_key& key, access_list_id list) {
    std::map<access_list_key, timed_entry>& entries = state().timed[place(list)];
    auto it = entries.find(key);
    if (it == entries.end()) return;
    // The flag must be read before the erase, and the count lowered, or the address would keep a
    // white port that no longer exists.
    if (it->second.white && is_port_bits(key.bit_length())) white_port_add(list, key.prefix_bytes(), -1);
    entries.erase(it);
}

// Used by the three expiry callbacks. Bytes of the wrong length are dropped after a log line, and
// a key whose entry is already gone changes nothing.
void expire(const str& key_bytes, access_list_id list) {
    access_list_key key;
    if (!access_list_key::from_bytes(key_bytes, key)) return;
    remove_timed(key, list);
}

void join(str& out, const str& item) {
    if (!out.empty()) out += str(",");
    out += item;
}

}  // namespace

// ---- keys ----

access_list_key::access_list_key() : port_number(0), bits(0) { std::memset(address, 0, sizeof address); }

// The bits come from the address length, 48 for 4 bytes and 144 for 16. Unused address bytes stay
// zero, which the comparisons rely on since they cover all 16.
access_list_key access_list_key::from_ip_port(const ip_port& value) {
    access_list_key k;
    int n = value.adr.length() > 16 ? 16 : value.adr.length();
    if (n > 0) std::memcpy(k.address, value.adr.data(), size_t(n));
    k.port_number = uint16_t(value.port);
    k.bits = uint16_t(n * 8 + 16);
    return k;
}

// The length is limited to 0 to 128. The port and the bytes behind the prefix stay zero, so all
// addresses of one network give the same key.
access_list_key access_list_key::masked(int n) const {
    if (n < 0) n = 0;
    if (n > 128) n = 128;
    access_list_key k;
    int left = n;
    for (int i = 0; i < 16 && left > 0; i++) {
        if (left >= 8) {
            k.address[i] = address[i];
            left -= 8;
        } else {
            k.address[i] = (unsigned char)(address[i] & (0xFF << (8 - left)));
            left = 0;
        }
    }
    k.bits = uint16_t(n);
    return k;
}

// Turns 48 bits into 32 and 144 into 128, the same form that key_for gives for a whole address, so
// the two compare equal.
access_list_key access_list_key::address_only() const {
    access_list_key k(*this);
    k.port_number = 0;
    k.bits = bits > 63 ? 128 : 32;
    return k;
}

// 16 address bytes, then port and bits with the high byte first: port 5060 is 13 C4. from_bytes
// must match this layout, because the expiry timers hand the key back in this form.
str access_list_key::to_bytes() const {
    unsigned char b[20];
    std::memcpy(b, address, 16);
    b[16] = (unsigned char)(port_number >> 8);
    b[17] = (unsigned char)port_number;
    b[18] = (unsigned char)(bits >> 8);
    b[19] = (unsigned char)bits;
    return str(b, 20);
}

bool access_list_key::from_bytes(const str& bytes, access_list_key& out) {
    // On failure out is left untouched.
    if (bytes.length() != 20) {
        LOG_AT(log_general, 0, 0, str("Bitstring length does not match"));
        return false;
    }
    std::memcpy(out.address, bytes.data(), 16);
    out.port_number = uint16_t(bytes.at(16) << 8 | bytes.at(17));
    out.bits = uint16_t(bytes.at(18) << 8 | bytes.at(19));
    return true;
}

// The address bytes without port, 4 or 16 of them depending on the bits. For 48 bits the mask is
// limited to 32, so an address-and-port key gives the plain address that the counters are keyed
// by.
str access_list_key::prefix_bytes() const {
    int length = bits < 64 ? 4 : 16;
    access_list_key m = masked(bits < length * 8 ? bits : length * 8);
    return str(m.address, length);
}

str access_list_key::prefix_text() const { return ip_adr_to_text(prefix_bytes(), true); }

bool access_list_key::operator<(const access_list_key& o) const {
    int c = std::memcmp(address, o.address, 16);
    if (c != 0) return c < 0;
    if (port_number != o.port_number) return port_number < o.port_number;
    return bits < o.bits;
}

bool access_list_key::operator==(const access_list_key& o) const {
    return std::memcmp(address, o.address, 16) == 0 && port_number == o.port_number && bits == o.bits;
}

// ---- verdicts ----

namespace {

// Has to run after each change to the manual maps: a length missing from the vector is not looked
// up, so its entries would have no effect.
void update_manual_lengths(bool v6) {
    access_state& s = state();
    std::vector<uint8_t>& lengths = v6 ? s.lengths6 : s.lengths4;
    lengths.clear();
    for (int n = v6 ? 128 : 32; n >= 0; n--)
        if (!(v6 ? s.manual6[n] : s.manual4[n]).empty()) lengths.push_back(uint8_t(n));
}

}  // namespace

int access_list_manual_state(const ip_port& remote) {
    access_state& s = state();
    bool v6 = remote.adr.length() == 16;
    const std::vector<uint8_t>& lengths = v6 ? s.lengths6 : s.lengths4;
    if (lengths.empty()) return 0;
    access_list_key k = access_list_key::from_ip_port(remote);
    for (uint8_t n : lengths) {
        const std::map<access_list_key, manual_entry>& m = v6 ? s.manual6[n] : s.manual4[n];
        auto it = m.find(k.masked(n));
        if (it != m.end()) return it->second.enabled ? 1 : -1;
    }
    return 0;
}

// From the most to the least specific: a manual entry, then address with port, the address alone,
// and for IPv6 the sender's prefix. The first match returns 1 for white or -1 for blocked; 0 means
// no entry applies.
int access_list_state(const ip_port& remote, access_list_id list) {
    int manual = access_list_manual_state(remote);
    if (manual != 0) return manual;
    access_list_key k = access_list_key::from_ip_port(remote);
    const std::map<access_list_key, timed_entry>& t = state().timed[place(list)];
    // Port 0 stands for no port here, so the exact lookup is skipped.
    if (k.port() != 0) {
        auto it = t.find(k);
        if (it != t.end()) return it->second.white ? 1 : -1;
    }
    auto it = t.find(k.address_only());
    if (it != t.end()) return it->second.white ? 1 : -1;
    if (remote.adr.length() == 16 && !t.empty()) {
        it = t.find(k.masked(ipv6_sender_prefix_bits));
        if (it != t.end()) return it->second.white ? 1 : -1;
    }
    return 0;
}

// An unknown address is allowed; a block entry is needed to refuse it.
bool access_list_allowed(const ip_port& remote, access_list_id list) { return access_list_state(remote, list) != -1; }

// Converts a number from outside to a list. For a number out of range, list keeps its old value.
bool access_list_of_number(int number, access_list_id& list) {
    if (number < 1 || number > 3) return false;
    list = access_list_id(number);
    return true;
}

// ---- changes ----

void access_list_add_entry(const ip_port& remote, int bits, bool white, access_list_id list, int duration,
                           const str& comment) {
    if (!white) access_list_failure_drop(remote);
    set_timed(key_for(remote, bits), white, list, duration, comment);
}

void access_list_manual_set(const ip_port& remote, int bits, bool enabled, unsigned id) {
    access_list_failure_drop(remote);
    access_list_key key = key_for(remote, bits);
    bool v6 = remote.adr.length() == 16;
    // The length is also the array index, so a value outside the family's range stores nothing.
    if (bits >= 0 && bits <= (v6 ? 128 : 32)) {
        manual_entry& e = (v6 ? state().manual6[bits] : state().manual4[bits])[key];
        e.id = id;
        e.enabled = enabled;
        update_manual_lengths(v6);
    }
    if (enabled) {
        str prefix = key.prefix_bytes();
        // Both counters go, since a manual entry holds for all lists.
        state().accept[0].erase(prefix);
        state().accept[1].erase(prefix);
    }
}

// Type 0 is a manual entry, 1 to 3 are the timed lists, and any other number is ignored. The
// address, port and bits must give the key that was used when adding.
void access_list_remove(const ip_port& remote, int bits, int type) {
    access_list_key key = key_for(remote, bits);
    if (type == 0) {
        bool v6 = remote.adr.length() == 16;
        if (bits >= 0 && bits <= (v6 ? 128 : 32)) {
            (v6 ? state().manual6[bits] : state().manual4[bits]).erase(key);
            update_manual_lengths(v6);
        }
    } else if (access_list_id list; access_list_of_number(type, list)) {
        remove_timed(key, list);
    }
}

void access_list_manual_clear() {
    for (auto& m : state().manual4) m.clear();
    for (auto& m : state().manual6) m.clear();
    // With all maps empty the vectors can be cleared directly, without a recount.
    state().lengths4.clear();
    state().lengths6.clear();
}

void access_list_load_manual() {
    // A reload must not keep entries whose rows are gone or changed.
    access_list_manual_clear();
    for (int id = accesslist::rows.first(); id > 0; id = accesslist::rows.next(id)) {
        str adr = ip_adr_from_text(accesslist::rows.get(id, accesslist::adr));
        int bits = accesslist::rows.get(id, accesslist::mask).to_int();
        bool enabled = accesslist::rows.get(id, accesslist::type) == "true";
        // Port 0, as manual entries cover whole addresses or networks. A type other than "true"
        // makes the row a block.
        access_list_manual_set(ip_port(adr, 0), bits, enabled, unsigned(id));
    }
}

void access_list_clear_accept(const str& adr, access_list_id list) { state().accept[accept_place(list)].erase(adr); }

// ---- automatic blocking's view ----

int access_list_white_port_count(const str& adr, access_list_id list) {
    const std::map<str, int>& counts = state().white_ports[place(list)];
    auto it = counts.find(adr);
    return it == counts.end() ? 0 : it->second;
}

// Looks for exactly this key: no shorter prefix is tried, and manual entries are not considered.
bool access_list_has_white(const access_list_key& key, access_list_id list) {
    const std::map<access_list_key, timed_entry>& t = state().timed[place(list)];
    auto it = t.find(key);
    return it != t.end() && it->second.white;
}

unsigned access_list_accept_add(const str& adr, access_list_id list, int weight, int clear_after_seconds) {
    std::map<str, accept_counter>& counters = state().accept[accept_place(list)];
    auto it = counters.find(adr);
    if (it == counters.end()) {
        if (counters.size() >= accept_counter_limit && !counters.empty()) {
            // The address itself is not in the map, so lower_bound gives the next higher one, or
            // the search wraps to the lowest. That costs one tree lookup instead of a scan for the
            // oldest counter, and the map does not grow past the limit.
            auto victim = counters.lower_bound(adr);
            if (victim == counters.end()) victim = counters.begin();
            counters.erase(victim);
        }
        it = counters.emplace(adr, accept_counter()).first;
    }
    it->second.count += unsigned(weight);
    // Started again with each addition, so the time runs from the latest accept and not from the
    // first.
    it->second.expiry.start(control_timer_queue, usec_from_seconds(clear_after_seconds),
                            callback_argument(list == access_list_id::sip_tcp ? &clear_sip_tcp : &clear_http, adr));
    return it->second.count;
}

size_t access_list_accept_count(access_list_id list) { return state().accept[accept_place(list)].size(); }

// ---- timer callbacks ----

void bw_sip_udp_expires(const str& key_bytes) {
    resource_scope scope("Remove SIP/UDP entry");
    expire(key_bytes, access_list_id::sip_udp);
}

void bw_sip_tcp_expires(const str& key_bytes) {
    resource_scope scope("Remove SIP/TCP entry");
    expire(key_bytes, access_list_id::sip_tcp);
}

void bw_http_expires(const str& key_bytes) {
    resource_scope scope("Remove HTTP entry");
    expire(key_bytes, access_list_id::services);
}

void clear_sip_tcp(const str& adr) {
    resource_scope scope("Clear SIP/TCP");
    // The counter erased below owns the timer that was given this address, so the key is held in a
    // local str first.
    str key(adr);
    state().accept[0].erase(key);
}

void clear_http(const str& adr) {
    resource_scope scope("Clear HTTP");
    str key(adr);
    state().accept[1].erase(key);
}

// Registers, under their own names, the five functions that set_timed and access_list_accept_add
// hand to timers.
void access_list_register_callbacks() {
    callback_function_register("bw_sip_udp_expires", callback_function_id(&bw_sip_udp_expires));
    callback_function_register("bw_sip_tcp_expires", callback_function_id(&bw_sip_tcp_expires));
    callback_function_register("bw_http_expires", callback_function_id(&bw_http_expires));
    callback_function_register("clear_sip_tcp", callback_function_id(&clear_sip_tcp));
    callback_function_register("clear_http", callback_function_id(&clear_http));
}

// Empties the state in memory; the rows of the accesslist table stay and can be loaded again.
void access_list_reset() {
    access_state& s = state();
    access_list_manual_clear();
    for (auto& m : s.timed) m.clear();
    for (auto& m : s.white_ports) m.clear();
    for (auto& m : s.accept) m.clear();
}

// ---- listings ----

const char* access_list_word(access_list_id list) {
    // The short words for listings and log lines; the statistics use list_stat_names instead.
    switch (list) {
    case access_list_id::sip_udp: return "udp";
    case access_list_id::sip_tcp: return "tcp";
    case access_list_id::services: break;
    }
    return "http";
}

str access_list_counts_json() {
    access_state& s = state();
    str items;
    for (int list = 1; list <= 3; list++)
        for (const auto& [adr, count] : s.white_ports[list - 1])
            join(items, format_text("{\"type\":\"white\",\"transport\":%j,\"adr\":%j,\"count\":%d}",
                                    {format_arg_cstr(access_list_word(access_list_id(list))),
                                     format_arg_str(ip_adr_to_text(adr, true)),
                                     format_arg_int(count)}));
    // Starts at 2 because SIP over UDP has no accept counter: list 2 is accept[0] and list 3 is
    // accept[1].
    for (int list = 2; list <= 3; list++)
        for (const auto& [adr, counter] : s.accept[list - 2])
            join(items, format_text("{\"type\":\"accept\",\"transport\":%j,\"adr\":%j,\"count\":%d}",
                                    {format_arg_cstr(access_list_word(access_list_id(list))),
                                     format_arg_str(ip_adr_to_text(adr, true)),
                                     format_arg_int(int(counter.count))}));
    return str("[") + items + str("]");
}

str access_list_entries_json() {
    access_state& s = state();
    str items;
    // Taken once, so that the remaining times of all entries refer to the same moment.
    usec_time now = scheduler_now();
    for (int list = 1; list <= 3; list++)
        for (const auto& [key, e] : s.timed[list - 1])
            join(items, format_text("{\"adr\":%j,\"port\":%d,\"mask\":%d,\"type\":%j,\"duration\":%d,\"enabled\":%j,"
                                    "\"comment\":%j}",
                                    {format_arg_str(key.prefix_text()), format_arg_int(key.port()),
                                     format_arg_int(key.bit_length()),
                                     format_arg_cstr(access_list_word(access_list_id(list))),
                                     format_arg_int(e.expiry.seconds_until_due(now)), format_arg_bool(e.white),
                                     format_arg_str(e.comment)}));
    for (int v6 = 0; v6 <= 1; v6++) {
        int longest = v6 ? 128 : 32;
        for (int n = 0; n <= longest; n++)
            for (const auto& [key, e] : v6 ? s.manual6[n] : s.manual4[n]) {
                // The map tells the family: a short IPv6 prefix is still shown as IPv6.
                str bytes = key.to_bytes().left(v6 ? 16 : 4);
                // The comment is read from the table row at this point, since a manual entry
                // stores just the row's id.
                join(items, format_text("{\"adr\":%j,\"mask\":%d,\"type\":\"manual\",\"comment\":%j,\"enabled\":%j,"
                                        "\"id\":%d}",
                                        {format_arg_str(ip_adr_to_text(bytes, true)), format_arg_int(n),
                                         format_arg_str(accesslist::rows.get(int(e.id), accesslist::comment)),
                                         format_arg_bool(e.enabled), format_arg_int(int(e.id))}));
            }
    }
    return str("[") + items + str("]");
}

str access_list_statistics_json() {
    access_state& s = state();
    str items;
    // Names with a count of 0 are left out, which keeps the 33 + 129 prefix lengths below from
    // filling the output.
    auto add = [&](const str& name, size_t count) {
        if (count == 0) return;
        join(items, format_text("%j:%d", {format_arg_str(name), format_arg_int(int(count))}));
    };
    for (int list = 1; list <= 3; list++) add(str("auto_") + str(list_stat_names[list - 1]), s.timed[list - 1].size());
    for (int list = 1; list <= 3; list++)
        add(str("white_ports_") + str(list_stat_names[list - 1]), s.white_ports[list - 1].size());
    add(str("accept_sip_tcp"), s.accept[0].size());
    add(str("accept_http"), s.accept[1].size());
    // Each length has its own name, so three IPv4 networks of 24 bits appear as ipv4_manual[24]
    // with the value 3.
    for (int n = 0; n <= 32; n++) add(format_text("ipv4_manual[%d]", {format_arg_int(n)}), s.manual4[n].size());
    for (int n = 0; n <= 128; n++) add(format_text("ipv6_manual[%d]", {format_arg_int(n)}), s.manual6[n].size());
    add(str("authentication_failures"), access_list_failure_count());
    add(str("authentication_list"), access_list_failure_list_count());
    return str("{") + items + str("}");
}
