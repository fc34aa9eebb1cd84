// The process's own asynchronous DNS resolver, used only from the control thread:
// the answer cache with its expiry timers, the static table and hosts file
// lookups, the queries in flight with their retries, and the resolver's sockets.
#pragma once
#include "core/registry.h"
#include "core/callback.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Record type codes used throughout the resolver.
enum dns_record_type {
    dns_type_a = 0,
    dns_type_srv = 1,
    dns_type_cname = 2,
    dns_type_naptr = 3,
    dns_type_txt = 4,
    dns_type_aaaa = 5,
    dns_type_caa = 6
};

// Longest chain of CNAME records followed, in the cache and in one response.
constexpr int dns_cname_chain_limit = 8;
// Most cache entries; a full cache drops an entry to make room for a new key.
constexpr size_t dns_cache_default_limit = 262144;
// Most (name, type) pairs whose last good response is kept for a failed retry.
constexpr size_t dns_last_answer_limit = 16384;

// "A", "SRV", "CNAME", "NAPTR", "TXT", "AAAA", "CAA"; empty for other codes.
str dns_record_type_name(int type);
// The cache key of a name: the type name, a blank and the name.
str dns_cache_key(int type, const str& name);
// Lower case, one trailing dot removed, the default domain added to a name
// without any dot.
str dns_normalize_name(const str& name);
// The address text "/etc/hosts" gives for a normalised name, empty when none.
// The file is looked at no more than every 2 seconds and parsed only on change.
str hosts_file_lookup(const str& name);
// Forgets the hosts file state (tests).
void hosts_file_reset();

// Wire side: the query message, and reading a (possibly compressed) name.
str dns_build_query(const str& name, int id, int type);
// The name at position (lower case, labels joined by dots); position moves
// behind it. Compression pointers may only point backwards, so reading ends.
str dns_read_name(const str& message, int& position);
// False for the empty name and for a name holding a byte of 192 or more.
bool dns_name_is_valid(const str& name);

struct dns_cache_entry {
    str value;     // records joined by line feeds; empty: the name has none
    timer expiry;  // dns_resolver::unregister_entry with the key
};

struct dns_request {
    unsigned id = 0;
    std::vector<callback_argument> callbacks;
    str name;      // normalised
    int type = 0;
    str packet;
    unsigned retry_count = 0;
    timer retry;   // dns_resolver::resend_request with the id
};

struct dns_last_answer {
    timer expiry;  // dns_resolver::forget_last_answer with the name and type name
    str message;
};

class dns_resolver {
public:
    dns_resolver();
    ~dns_resolver();
    dns_resolver(const dns_resolver&) = delete;
    dns_resolver& operator=(const dns_resolver&) = delete;

    // ---- cache ----
    // True with the answer in out when the static table, the hosts file or the
    // cache knows the name; a negative entry answers true with an empty out.
    bool lookup_cached(const str& name, int type, str& out, bool all);
    // The name reached by following cached CNAME records (the name itself when none).
    str follow_cname(const str& name);
    // Stores a record (name lower case, no trailing dot) and re-arms its expiry.
    void add_record(const str& name, const str& value, int ttl, int type, bool append);
    // Drops the entry of a cache key; also the expiry timers' callback.
    static void unregister_entry(const str& key);
    // JSON array of the cache entries and the static table rows.
    str to_json();
    size_t cache_size() const { return cache.size(); }
    void set_cache_limit(size_t most) { cache_limit = most; }

    // ---- responses ----
    // Processes a response to the pending query with that id into the cache;
    // false when it is no usable answer to that query (the query stays pending).
    bool parse_response(const str& message, unsigned id);

    // ---- queries ----
    // Starts or joins a query; the callback is called once when it ends and reads
    // the result from the cache.
    void request(const str& name, int type, const callback_argument& callback);
    // Retry timer callback: resends to every server or gives up.
    static void resend_request(int id);
    // One datagram from a DNS socket.
    void receive(const str& message, const ip_port& source);
    // Ends a pending request and calls its callbacks in the order they joined.
    void finish_request(unsigned id);
    // Timer callback: drops a kept last answer.
    static void forget_last_answer(const str& name, const str& type_name);
    bool is_pending(unsigned id) const { return pending.count(id) != 0; }
    // The id of the query in flight for a cache key ("A name"), 0 when none.
    unsigned pending_id(const str& key) const;
    size_t pending_count() const { return pending.size(); }
    size_t last_answer_count() const;

    // ---- sockets (polled by the server loop) ----
    // Opens the socket of the family on the any address and a port the kernel picks.
    bool open_socket(bool ipv6);
    void close_sockets();
    int socket_descriptor(bool ipv6) const;
    // Reads the waiting datagrams of that socket (at most one pass) into receive;
    // the number read.
    int serve_socket(bool ipv6);
    // Sends a query to a server address through the socket of its family.
    bool send_query(const str& packet, const str& server);
    // The servers' port: 53; tests point it at a server of their own.
    void set_server_port(int port) { server_port = port; }
    int get_server_port() const { return server_port; }

    // Everything back to the state at start (tests): cache, queries, servers,
    // last answers; callbacks are not called. Sockets stay.
    void reset();

private:
    std::map<unsigned, dns_request> pending;
    std::map<str, unsigned> pooling;
    str current_server;
    std::vector<str> server_list;
    std::map<str, dns_cache_entry> cache;
    // The cache's entries by a seeded hash of their key, for look-ups: slots
    // of open addressing that point at the map's nodes, which never move.
    // The map keeps the key order that the listing and the eviction follow.
    // A slot keeps the key's bytes beside the node, so that a look-up asks
    // for both at once instead of reading the node to find the bytes.
    struct cache_slot {
        const void* node;
        const char* key;
    };
    std::vector<cache_slot> cache_slots;
    size_t cache_slots_taken = 0;   // entries and the marks of removed ones
    uint64_t cache_seed = 0;
    std::map<str, std::map<str, dns_last_answer>> last_answers;
    size_t last_answer_total = 0;
    size_t cache_limit = dns_cache_default_limit;
    int server_port = 53;
    udp_socket socket4;
    udp_socket socket6;

    bool lookup_step(const str& normalized, int type, str& out, bool all, int depth);
    uint64_t cache_hash(int type, const str& normalized) const;
    void cache_prefetch(uint64_t hash) const;
    void cache_prefetch_entry(uint64_t hash) const;
    const dns_cache_entry* cache_find(int type, const str& normalized, uint64_t hash) const;
    void cache_index_add(const void* node);
    void cache_index_remove(const void* node);
    void cache_index_rebuild(size_t slots);
    unsigned new_query_id();
    void keep_last_answer(const str& name, const str& type_name, const str& message);
    bool sender_was_asked(const ip_port& source) const;
    static void datagram_arrived(void* context, udp_socket& socket, const str& data, const ip_port& source);
};

// The one resolver of the process.
dns_resolver& dns_resolver_instance();
// Gives the resolver's timer callbacks their names for the statistics.
void dns_resolver_register_callbacks();

// The clients that resolve a server name and continue when the answer is there.
// The dispatcher hands an answer to the client named by the first word of the
// context; the continuation is the query callback, given "<type text> <name>"
// and the context. Both are registered by the layers that own those clients.
extern provider<void(const str& name, const str& type_text, const str& answer, const str& context)>
    dns_result_dispatch;
extern provider<void(const str& type_and_name, const str& context)> dns_query_continue;
// Follows cached CNAME records, answers from the cache at once through the
// dispatcher, or starts a query that ends in the continuation.
void dns_resolve_then_call(const str& name, const str& context, const str& type_text);
// "srv" SRV, "aaaa" AAAA, "naptr" NAPTR, "txt" TXT, "caa" CAA, anything else A.
int dns_record_type_from_text(const str& type_text);
