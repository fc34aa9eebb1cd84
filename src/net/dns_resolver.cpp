/*
 * Answers look-ups from the dnsentries table, the hosts file and a cache of received records, in
 * that order, and follows CNAMEs when none of them has the type asked. The cache is an ordered map
 * that owns the entries, with an open-addressed hash index of pointers into it, so a change to the
 * map's keys must be mirrored in the index. add_record fills both and starts the entry's timer,
 * which ends in unregister_entry. The socket functions at the end carry datagrams from the server
 * loop to receive, and queries out to the servers.
 */
#include "net/dns_resolver.h"
#include "config/columns/dnsentries.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "net/descriptor_table.h"
#include "net/dns_config.h"
#include "net/platform.h"
#include "storage/table.h"
#include "util/random.h"
#include <cstring>

namespace {

// Indexed by record type code. type_name_lengths repeats the lengths in the same order, and the
// range checks against 6 depend on there being seven names.
const char* const type_names[] = {"A", "SRV", "CNAME", "NAPTR", "TXT", "AAAA", "CAA"};

const str blank_tab_crlf(" \t\r\n");

// Only A to Z change; other bytes pass through. The first loop looks for a capital, so text
// already in lower case is returned without asking for a writable buffer.
str lower_ascii(const str& text) {
    str out(text);
    int n = out.length();
    bool changed = false;
    for (int i = 0; i < n && !changed; i++) changed = text.at(i) >= 'A' && text.at(i) <= 'Z';
    if (!changed) return out;
    char* p = out.writable_data();
    for (int i = 0; i < n; i++)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = char(p[i] + 32);
    return out;
}

// The first word of a multi-record value: up to the first blank, CR or LF.
str first_word(const str& value) {
    int n = value.length();
    for (int i = 0; i < n; i++) {
        int c = value.at(i);
        if (c == ' ' || c == '\r' || c == '\n') return value.left(i);
    }
    return value;
}

bool is_address_type(int type) { return type == dns_type_a || type == dns_type_aaaa; }

// ---- hosts file ----
struct hosts_state {
    // The text that names was parsed from; an identical reload is not parsed again.
    str text;
    std::map<str, str> names;
    usec_time checked;
    bool looked = false;
};

// Never deleted, so it stays usable while static objects are destroyed at exit.
hosts_state& hosts() {
    static hosts_state* state = new hosts_state;
    return *state;
}

// Replaces the whole map. A line with an address followed by "NAS nas.lan" enters the address
// under "nas" and "nas.lan"; when a name occurs on several lines, the last one wins. The address
// is kept as written, not in raw form.
void hosts_parse(hosts_state& h, const str& text) {
    h.names.clear();
    h.text = text;
    int n = text.length();
    int start = 0;
    while (start < n) {
        int end = start;
        while (end < n && text.at(end) != '\r' && text.at(end) != '\n') end++;
        str line = text.substr(start, end - start).trim(blank_tab_crlf);
        // Advanced before the skips below, which would otherwise loop on the same line. With CRLF
        // endings the LF yields an empty line, which is skipped.
        start = end + 1;
        if (line.empty() || line.at(0) == '#') continue;
        int w = 0;
        while (w < line.length() && line.at(w) != ' ' && line.at(w) != '\t') w++;
        str address = line.left(w);
        str raw = ip_adr_from_text(address);
        // The whole line is dropped, so its names are left to the cache and to DNS.
        if (raw.empty() || (raw.length() == 4 && is_unspecified_adr(raw))) continue;
        int i = w;
        while (i < line.length()) {
            while (i < line.length() && (line.at(i) == ' ' || line.at(i) == '\t')) i++;
            int b = i;
            while (i < line.length() && line.at(i) != ' ' && line.at(i) != '\t') i++;
            if (i > b) h.names[lower_ascii(line.substr(b, i - b))] = address;
        }
    }
}

}  // namespace

str dns_record_type_name(int type) {
    if (type < 0 || type > 6) return str();
    return str(type_names[type]);
}

// "<type name> <name>" built in one piece: look-ups make one per call.
str dns_cache_key(int type, const str& name) {
    // An unknown code gives an empty type name and a key that starts with the blank.
    // type_code_of_key then finds no type in it and returns -1.
    const char* type_name = type >= 0 && type <= 6 ? type_names[type] : "";
    int n = int(__builtin_strlen(type_name));
    str key;
    key.reserve(n + 1 + name.length());
    key.append(type_name, n);
    key.append(" ", 1);
    key.append(name.data(), name.length());
    return key;
}

// Matches lower-case text only; anything else, empty text included, means A.
int dns_record_type_from_text(const str& type_text) {
    if (type_text == "srv") return dns_type_srv;
    if (type_text == "aaaa") return dns_type_aaaa;
    if (type_text == "naptr") return dns_type_naptr;
    if (type_text == "txt") return dns_type_txt;
    if (type_text == "caa") return dns_type_caa;
    return dns_type_a;
}

// Cache keys and table look-ups use this form. "Host." becomes "host", while "host" gets the
// default domain if there is one, so a trailing dot keeps a single label from being completed. A
// name with an inner dot is only put in lower case.
str dns_normalize_name(const str& name) {
    str lower = lower_ascii(name);
    if (lower.ends_with(".")) return lower.left(lower.length() - 1);
    if (!lower.contains('.')) {
        str domain = get_default_domain();
        if (!domain.empty()) return lower + str(".") + domain;
    }
    return lower;
}

// Expects a normalized name. The file is loaded again only when more than two seconds have passed
// since the last load, so an edit can go unnoticed for that long.
str hosts_file_lookup(const str& name) {
    hosts_state& h = hosts();
    usec_time now = scheduler_now();
    if (!h.looked || usec_time::diff_us(now, h.checked) > 2000000) {
        h.looked = true;
        h.checked = now;
        str text = load_file(net_platform_current().hosts, true);
        if (text != h.text) hosts_parse(h, text);
    }
    auto it = h.names.find(name);
    return it == h.names.end() ? str() : it->second;
}

void hosts_file_reset() {
    hosts_state& h = hosts();
    // The text has to go together with the names: if it stayed, an unchanged file would compare
    // equal on the next load and the map would remain empty.
    h.text.clear();
    h.names.clear();
    h.looked = false;
    h.checked = usec_time();
}

// ---- the cache's hash index ----

namespace {

using cache_node = std::pair<const str, dns_cache_entry>;

// The mark of a slot whose entry was removed: a probe goes on past it.
const char removed_mark = 0;
// The address of a private byte, which no cache node can have, so a mark is never mistaken for an
// entry.
const void* const removed_slot = &removed_mark;

// Reads the type code back from a key and sets blank to the position of the separator. No type
// name holds a blank, so the first one is the separator even if the name has blanks of its own.
int type_code_of_key(const str& key, int& blank) {
    blank = key.find(' ');
    if (blank < 0) return -1;
    for (int t = 0; t <= 6; t++) {
        int n = int(strlen(type_names[t]));
        if (n == blank && memcmp(key.data(), type_names[t], size_t(n)) == 0) return t;
    }
    return -1;
}

// Seeded, so that names chosen from outside cannot be made to share slots.
uint64_t key_hash(uint64_t seed, int type, const char* p, int n) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xBF58476D1CE4E5B9ull;
    // Length and type go into the starting value, so the same name under two types starts from
    // different states, and zero padding in the last word does not make names of different length
    // look alike.
    uint64_t h = (seed ^ uint64_t(uint32_t(n)) ^ (uint64_t(uint32_t(type)) << 40)) * k2;
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        // Copied with memcpy because the name's bytes need not be aligned for a 64-bit read.
        memcpy(&w, p, 8);
        h = (h ^ w) * k1;
        h ^= h >> 29;
    }
    if (n > 0) {
        // The last one to seven bytes, padded with zeros. A name of 11 bytes is hashed as one full
        // word and a rest of three.
        uint64_t w = 0;
        memcpy(&w, p, size_t(n));
        h = (h ^ w) * k1;
        h ^= h >> 29;
    }
    h = (h ^ seed) * k2;
    return h ^ (h >> 31);
}

// Must give what cache_hash gives for the same type and name, or cache_find would start probing at
// the wrong slot. For "AAAA host.example" the blank is at 4, and the 12 bytes behind it are hashed
// with type 5.
uint64_t node_hash(uint64_t seed, const cache_node* node) {
    int blank = 0;
    int type = type_code_of_key(node->first, blank);
    if (type < 0) return key_hash(seed, -1, node->first.data(), node->first.length());
    return key_hash(seed, type, node->first.data() + blank + 1, node->first.length() - blank - 1);
}

// Whether the node's key is "<type name> <name>".
// The lengths of type_names.
constexpr int type_name_lengths[] = {1, 3, 5, 5, 3, 4, 3};

// Compares in place, without building a key string. The length test comes first and keeps both
// memcmp calls inside the key. The type must be 0 to 6, which cache_find has checked.
bool node_is(const cache_node* node, int type, const str& name) {
    const char* type_name = type_names[type];
    int tn = type_name_lengths[type], n = name.length();
    const str& key = node->first;
    if (key.length() != tn + 1 + n) return false;
    const char* k = key.data();
    return memcmp(k, type_name, size_t(tn)) == 0 && k[tn] == ' ' && memcmp(k + tn + 1, name.data(), size_t(n)) == 0;
}

}  // namespace

// The name must be normalized already. The seed is drawn when the first index is built, so a hash
// taken before that must not be kept for later use.
uint64_t dns_resolver::cache_hash(int type, const str& normalized) const {
    return key_hash(cache_seed, type, normalized.data(), normalized.length());
}

void dns_resolver::cache_prefetch(uint64_t hash) const {
    // The mask works as a remainder only because the table size is a power of two: 64, doubled as
    // needed.
    if (!cache_slots.empty()) __builtin_prefetch(&cache_slots[hash & (cache_slots.size() - 1)]);
}

// Covers just the first slot of the probe. It is a hint: a collision there costs time but does not
// change the result.
void dns_resolver::cache_prefetch_entry(uint64_t hash) const {
    if (cache_slots.empty()) return;
    const cache_slot& slot = cache_slots[hash & (cache_slots.size() - 1)];
    if (slot.node && slot.node != removed_slot) {
        __builtin_prefetch(slot.node);
        // The slot has its own copy of the key's data pointer, so the key bytes can be fetched
        // without first waiting for the node.
        __builtin_prefetch(slot.key);
    }
}

// The hash must be cache_hash of the same type and name. The loop has no counter: it ends at a
// match or an empty slot, and cache_index_add sees to it that empty slots remain.
const dns_cache_entry* dns_resolver::cache_find(int type, const str& normalized, uint64_t hash) const {
    if (cache_slots.empty() || type < 0 || type > 6) return nullptr;
    size_t mask = cache_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const void* slot = cache_slots[i].node;
        if (!slot) return nullptr;
        if (slot == removed_slot) continue;
        const cache_node* node = static_cast<const cache_node*>(slot);
        if (node_is(node, type, normalized)) return &node->second;
    }
}

// The slot count must be a power of two and larger than the number of entries. Refilling from the
// map also gets rid of the removal marks.
void dns_resolver::cache_index_rebuild(size_t slots) {
    // The lowest bit is set so that a drawn seed is never 0, which here means "not drawn yet".
    // Later rebuilds keep the seed.
    if (cache_seed == 0) cache_seed = (uint64_t(uint32_t(random_int())) << 32) | uint32_t(random_int()) | 1;
    cache_slots.assign(slots, cache_slot{nullptr, nullptr});
    cache_slots_taken = 0;
    size_t mask = slots - 1;
    for (const cache_node& node : cache) {
        size_t i = node_hash(cache_seed, &node) & mask;
        while (cache_slots[i].node) i = (i + 1) & mask;
        cache_slots[i] = cache_slot{&node, node.first.data()};
        cache_slots_taken++;
    }
}

// Call it once per node, after the node is in the map. An empty table fails the fill test and is
// built here. With 64 slots, 44 can be taken; the next add computes 450 against 448 and rebuilds.
void dns_resolver::cache_index_add(const void* node) {
    // At most 7 slots in 10 taken, marks included, so that probes stay short
    // and always end at an empty slot; a new table is at most half full.
    if (10 * (cache_slots_taken + 1) > 7 * cache_slots.size()) {
        // Sized by live entries, not by marks. With 45 entries the target is 92, which gives 128
        // slots; a table filled mostly by marks can come out no larger or even smaller.
        size_t slots = 64;
        while (slots < 2 * (cache.size() + 1)) slots *= 2;
        cache_index_rebuild(slots);   // the map already holds the node
        return;
    }
    size_t mask = cache_slots.size() - 1;
    size_t i = node_hash(cache_seed, static_cast<const cache_node*>(node)) & mask;
    while (cache_slots[i].node && cache_slots[i].node != removed_slot) i = (i + 1) & mask;
    // A reused removal mark was counted when its slot was first taken, so only a truly empty slot
    // raises the count.
    if (!cache_slots[i].node) cache_slots_taken++;
    cache_slots[i] = cache_slot{node, static_cast<const cache_node*>(node)->first.data()};
}

// Call it while the node is still in the map, because its key is read to find the slot. Nodes are
// matched by address.
void dns_resolver::cache_index_remove(const void* node) {
    if (cache_slots.empty()) return;
    size_t mask = cache_slots.size() - 1;
    for (size_t i = node_hash(cache_seed, static_cast<const cache_node*>(node)) & mask; cache_slots[i].node;
         i = (i + 1) & mask) {
        if (cache_slots[i].node != node) continue;
        // Emptying the slot would end probes here and hide entries placed further on. The mark
        // still occupies the slot, so cache_slots_taken stays as it is.
        cache_slots[i] = cache_slot{removed_slot, nullptr};
        return;
    }
}

dns_resolver::dns_resolver() = default;

dns_resolver::~dns_resolver() = default;

dns_resolver& dns_resolver_instance() {
    static dns_resolver resolver;
    return resolver;
}

void dns_resolver_register_callbacks() {
    callback_function_register("dns_resolver::unregister_entry", callback_function_id(&dns_resolver::unregister_entry));
    callback_function_register("dns_resolver::resend_request", callback_function_id(&dns_resolver::resend_request));
}

// Map and index are cleared together, since the slots point into the map. Pending requests are
// dropped without running their callbacks; the sockets and the hash seed are left alone.
void dns_resolver::reset() {
    pending.clear();
    pooling.clear();
    current_server.clear();
    server_list.clear();
    cache.clear();
    cache_slots.clear();
    cache_slots_taken = 0;
    last_answers.clear();
    last_answer_total = 0;
    cache_limit = dns_cache_default_limit;
    server_port = 53;
}

// With all false, an A or AAAA answer is cut to its first address; other types return their full
// text. On a miss the output is empty.
bool dns_resolver::lookup_cached(const str& name, int type, str& out, bool all) {
    out.clear();
    return lookup_step(dns_normalize_name(name), type, out, all, 0);
}

bool dns_resolver::lookup_step(const str& normalized, int type, str& out, bool all, int depth) {
    // The cache's slot for the name is asked for now and read last: the
    // static table and the hosts file come first, and meanwhile the slot
    // and its entry travel up from memory.
    uint64_t hash = cache_hash(type, normalized);
    cache_prefetch(hash);
    str type_name = dns_record_type_name(type);
    bool cut = is_address_type(type) && !all;

    int row = dnsentries::rows.find(dnsentries::type, type_name, dnsentries::adr, normalized);
    if (row > 0) {
        str value = dnsentries::rows.get(row, dnsentries::value);
        out = cut ? first_word(value) : value;
        return true;
    }
    cache_prefetch_entry(hash);
    if (is_address_type(type)) {
        str address = hosts_file_lookup(normalized);
        // The address must be of the family asked: a name listed with an IPv6 address does not
        // answer an A look-up, which goes on to the cache.
        if (!address.empty() && ip_adr_from_text(address).length() == (type == dns_type_a ? 4 : 16)) {
            out = address;
            return true;
        }
    }
    if (const dns_cache_entry* entry = cache_find(type, normalized, hash)) {
        out = cut ? first_word(entry->value) : entry->value;
        return true;
    }
    // A CNAME look-up ends here; the step below would otherwise call itself for the same name
    // without end.
    if (type == dns_type_cname) return false;
    // A chain longer than the limit (or a loop) is not followed further.
    if (depth >= dns_cname_chain_limit) return false;
    str target;
    // Looks for an alias of the same name, so the depth stays. It grows only when the search moves
    // on to the target.
    if (!lookup_step(normalized, dns_type_cname, target, true, depth) || target.empty()) return false;
    target = first_word(target);
    if (target == normalized) return false;
    out.clear();
    return lookup_step(dns_normalize_name(target), type, out, false, depth + 1);
}

// Returns the last name reached, or the given name unchanged if it has no CNAME. If a leads to b
// and b back to a, the result is b. Normalized forms are compared, so a difference in case does
// not hide a loop.
str dns_resolver::follow_cname(const str& name) {
    str current = name;
    std::vector<str> visited;
    visited.push_back(dns_normalize_name(name));
    for (int step = 0; step < dns_cname_chain_limit; step++) {
        str target;
        if (!lookup_cached(current, dns_type_cname, target, false) || target.empty()) break;
        target = first_word(target);
        str normalized = dns_normalize_name(target);
        bool seen = false;
        for (const str& v : visited) seen = seen || v == normalized;
        // A name pointing at itself, or a loop closing, ends the walk there.
        if (seen) break;
        visited.push_back(normalized);
        current = target;
    }
    return current;
}

// The name must be normalized, as it goes into the key as it is. With append, values of one key
// are joined by line feeds, which is where first_word cuts; with no entry to append to, one is
// created.
void dns_resolver::add_record(const str& name, const str& value, int ttl, int type, bool append) {
    // This includes wire TTLs with the top bit set, which read_record turned negative. One second
    // is enough for the callbacks that run right after the response is parsed.
    if (ttl <= 0) {
        LOG_AT(log_dns, 6, 0, format_text("DNS: TTL %d is less that 1 sec, default it to 1", {format_arg_int(ttl)}));
        ttl = 1;
    }
    str key = dns_cache_key(type, name);
    bool inline_value = type == dns_type_a || type == dns_type_aaaa || type == dns_type_cname;
    const char* what;
    auto it = cache.find(key);
    if (it != cache.end()) {
        if (append) {
            it->second.value += str("\n");
            it->second.value += value;
            what = "Add";
        } else {
            it->second.value = value;
            what = "Update";
        }
    } else {
        if (cache.size() >= cache_limit && !cache.empty()) {
            // Room for the new key: drop its neighbour, so the entries dropped
            // are spread over the cache rather than always the same ones.
            auto victim = cache.lower_bound(key);
            // No key at or after the new one: the choice wraps to the first entry.
            if (victim == cache.end()) victim = cache.begin();
            LOG_AT(log_dns, 6, 0, format_text("DNS: Cache full, dropping %s", {format_arg_str(victim->first)}));
            // Index first, as the removal reads the key of the node that the erase destroys.
            cache_index_remove(&*victim);
            cache.erase(victim);
        }
        it = cache.emplace(key, dns_cache_entry()).first;
        // Needs the node in the map, because a rebuild takes its entries from there. The index
        // uses only the key, so the value can follow.
        cache_index_add(&*it);
        it->second.value = value;
        what = "Create";
    }
    // Started on every write, appends included: one timer covers all values under the key, and
    // they expire together.
    it->second.expiry.start(control_timer_queue, usec_from_seconds(ttl), callback_argument(&dns_resolver::unregister_entry, key));
    if (log_enabled(log_dns, 8)) {
        str verb(what);
        if (inline_value)
            log_message(log_dns, 8, 0, format_text("DNS: %s %s (ttl=%d): %s",
                                   {format_arg_str(verb), format_arg_str(key), format_arg_int(ttl), format_arg_str(value)}));
        else
            log_message(log_dns, 8, 0, format_text("DNS: %s %s (ttl=%d)", {format_arg_str(verb), format_arg_str(key), format_arg_int(ttl)}),
                    value);
    }
}

void dns_resolver::unregister_entry(const str& key) {
    dns_resolver& r = dns_resolver_instance();
    auto it = r.cache.find(key);
    // An unknown key is ignored.
    if (it == r.cache.end()) return;
    // The key may be the timer's own argument, which goes with the entry.
    str name(key);
    r.cache_index_remove(&*it);
    r.cache.erase(it);
    LOG_AT(log_dns, 8, 0, format_text("DNS: %s expired", {format_arg_str(name)}));
}

str dns_resolver::to_json() {
    str out("[");
    bool first = true;
    usec_time now = scheduler_now();
    for (const auto& [key, entry] : cache) {
        int blank = key.find(' ');
        str type = blank < 0 ? key : key.left(blank);
        str name = blank < 0 ? str() : key.substr(blank + 1);
        if (!first) out += str(",");
        first = false;
        out += format_text("{\"type\":%j,\"name\":%j,\"value\":%j,\"duration\":%j}",
                           {format_arg_str(type), format_arg_str(name), format_arg_str(entry.value),
                            format_arg_int(entry.expiry.seconds_until_due(now))});
    }
    // Rows of the table have no timer and so carry no duration. The flag is shared with the loop
    // above, which keeps the commas right when either source is empty.
    for (int id = dnsentries::rows.first(); id > 0; id = dnsentries::rows.next(id)) {
        if (!first) out += str(",");
        first = false;
        out += format_text("{\"type\":%j,\"name\":%j,\"value\":%j}",
                           {format_arg_str(dnsentries::rows.get(id, dnsentries::type)), format_arg_str(dnsentries::rows.get(id, dnsentries::adr)),
                            format_arg_str(dnsentries::rows.get(id, dnsentries::value))});
    }
    out += str("]");
    return out;
}

// ---- sockets ----

namespace {

// The server loop's handler: each readable socket counts as one handled item.
// The loop serves the process's one resolver.
int dns_socket_ready(int, int ipv6, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    dns_resolver_instance().serve_socket(ipv6 != 0);
    return 1;
}

}  // namespace

bool dns_resolver::open_socket(bool ipv6) {
    udp_socket& s = ipv6 ? socket6 : socket4;
    // Taken out of the descriptor table before the socket is opened anew, as its descriptor may
    // change. If opening fails, nothing is registered.
    descriptor_remove(s.descriptor());
    if (!s.open(str("DNS"), 0, ipv6 ? str('\0', 16) : str(), true, true)) return false;
    // The key, 1 or 0, tells dns_socket_ready which of the two sockets to serve.
    descriptor_add(s.descriptor(), {.group = service_group::dns,
                                    .owner = ipv6 ? "dns_port6" : "dns_port4",
                                    .handler = dns_socket_ready,
                                    .key = ipv6 ? 1 : 0});
    return true;
}

void dns_resolver::close_sockets() {
    // Removed before closing: afterwards the system may give the same descriptor number to
    // something else.
    descriptor_remove(socket4.descriptor());
    descriptor_remove(socket6.descriptor());
    socket4.close();
    socket6.close();
}

int dns_resolver::socket_descriptor(bool ipv6) const { return (ipv6 ? socket6 : socket4).descriptor(); }

// The context is the resolver that serve_socket passes as this.
void dns_resolver::datagram_arrived(void* context, udp_socket&, const str& data, const ip_port& source) {
    if (data.empty()) return;
    static_cast<dns_resolver*>(context)->receive(data, source);
}

// Takes a limited number of datagrams per call, so a busy socket cannot hold up the server loop. A
// closed socket gives 0.
int dns_resolver::serve_socket(bool ipv6) {
    udp_socket& s = ipv6 ? socket6 : socket4;
    if (!s.is_open()) return 0;
    return s.receive_some(udp_datagrams_per_pass, &dns_resolver::datagram_arrived, this);
}

// The server is a raw address: 16 bytes select the IPv6 socket, any other length the IPv4 one.
// Callers here ignore a failure, since the resend timer is already running and tries again.
bool dns_resolver::send_query(const str& packet, const str& server) {
    udp_socket& s = server.length() == 16 ? socket6 : socket4;
    if (!s.is_open()) {
        LOG_AT(log_dns, 4, 0, format_text("DNS: No socket to reach server %s", {format_arg_str(ip_adr_to_text(server, false))}));
        return false;
    }
    return s.send_to(packet, ip_port(server, server_port));
}
