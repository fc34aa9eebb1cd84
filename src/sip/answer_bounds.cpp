#include "sip/answer_bounds.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/str.h"
#include "sip/call_ports.h"
#include "sip/kept_answers.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/stream_connections.h"
#include "sip/target_resolution.h"
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// ---- the bytes of a message ----

// Every text of the message, with f(text): the parts a received request
// passes on to its answer (the address headers with their URIs and
// parameters, Vias, routes, headers) and what the system adds.
template <class Params, class F>
void param_texts(Params& list, F& f) {
    for (auto& p : list) {
        f(p.name);
        f(p.value);
    }
}

template <class Uri, class F>
void uri_texts(Uri& u, F& f) {
    f(u.text);
    f(u.scheme);
    f(u.user);
    f(u.password);
    f(u.host);
    f(u.port);
    param_texts(u.parameters, f);
    param_texts(u.headers, f);
}

template <class Name, class F>
void name_addr_texts(Name& n, F& f) {
    f(n.display_name);
    uri_texts(n.uri, f);
    f(n.tag);
    param_texts(n.parameters, f);
}

template <class Message, class F>
void message_texts(Message& m, F& f) {
    f(m.raw_text);
    f(m.raw_body);
    f(m.connection_key);
    f(m.received_text);
    f(m.branch);
    f(m.method);
    uri_texts(m.request_uri, f);
    f(m.reason);
    name_addr_texts(m.from, f);
    name_addr_texts(m.to, f);
    f(m.call_id);
    f(m.cseq_method);
    for (auto& c : m.credentials) {
        f(c.user);
        f(c.password);
    }
    for (auto& v : m.via) f(v);
    for (auto& r : m.route) name_addr_texts(r, f);
    for (auto& r : m.record_route) name_addr_texts(r, f);
    for (auto& c : m.contact) name_addr_texts(c, f);
    for (auto& h : m.headers) {
        f(h.name);
        f(h.value);
    }
    f(m.content_type);
    for (auto& part : m.body_parts) {
        f(part.content_type);
        f(part.content_id);
        f(part.content_disposition);
        for (auto& c : part.contents) f(c);
    }
}

// Rare fields are made only when a message needs one; a message without
// them holds none.
template <class Rare, class F>
void rare_texts(Rare& rare, F& f) {
    f(rare.trunk_key);
    f(rare.expires);
    f(rare.next_hop);
    f(rare.destinations);
    f(rare.boundary);
    for (auto& p : rare.path) name_addr_texts(p, f);
    for (auto& h : rare.history_info) name_addr_texts(h, f);
}

size_t block_bytes(size_t n) { return n == 0 ? 0 : size_t(str_pool_capacity_for(int64_t(n))); }

template <class T>
size_t vector_bytes(const std::vector<T>& v) {
    return block_bytes(v.capacity() * sizeof(T));
}

// The blocks of the message's lists (their texts are counted on their own).
size_t list_bytes(const sip_message& m) {
    size_t n = vector_bytes(m.credentials) + vector_bytes(m.via) + vector_bytes(m.route) +
               vector_bytes(m.record_route) + vector_bytes(m.contact) + vector_bytes(m.headers) +
               vector_bytes(m.body_parts);
    for (const sip_body_part& part : m.body_parts)
        n += vector_bytes(part.contents) + part.sdps.size() * block_bytes(sizeof(sdp));
    if (m.rare_group.is_made())
        n += block_bytes(sizeof(sip_rare_fields)) + vector_bytes(m.rare().path) + vector_bytes(m.rare().history_info);
    return n;
}

// The first byte of the node a long text lies in: texts parsed from one
// request share its node, which is then held once, however many share it.
uintptr_t node_of(const str& s) {
    str probe;
    probe.linkto(s, 0, 1);
    return reinterpret_cast<uintptr_t>(probe.data());
}

// A request's node this large or larger is no ordinary message's: an answer
// that keeps a much shorter piece of it gets a copy of that piece instead,
// rather than holding the whole request for its transaction time. Smaller
// ones stay shared: their pieces' copies would take as much as the node.
constexpr int large_node_bytes = 4096;

bool shares_large_node(const str& s) {
    if (!s.is_long()) return false;
    int held = s.buffer_size();
    return held >= large_node_bytes && held > 2 * s.length() + 64;
}

// Not own_text (core/str.h), which copies every text held in a larger block
// than its own: the pieces of a small request stay shared here.
void copy_out_of_large_node(str& s) {
    if (shares_large_node(s)) s = str(s.data(), s.length());
}

// The bytes of the nodes texts lie in, each node once: the nodes met so far,
// in the order met (an answer holds a few dozen long texts at most, often in
// few nodes); past the room here a node counts as often as it is met. A text
// that fills most of its node (one the system wrote, or a copy) is counted
// without the look for its node: two such texts share one only as copies of
// one value, which then counts twice, a few bytes.
struct node_tally {
    static constexpr int room = 48;
    uintptr_t nodes[room];
    int met = 0;
    size_t bytes = 0;

    void add(const str& s) {
        if (!s.is_long()) return;
        int held = s.buffer_size();
        if (held <= 2 * s.length() + 64) {
            bytes += size_t(held) + sizeof(str_node);
            return;
        }
        uintptr_t node = node_of(s);
        for (int i = 0; i < met; i++)
            if (nodes[i] == node) return;
        if (met < room) nodes[met++] = node;
        bytes += size_t(held) + sizeof(str_node);
    }
};

// Every text of the message, its rare fields' too, with f(text).
template <class F>
void all_texts(const sip_message& m, F& f) {
    message_texts(m, f);
    if (m.rare_group.is_made()) rare_texts(m.rare(), f);
}

template <class F>
void all_texts(sip_message& m, F& f) {
    message_texts(m, f);
    if (sip_rare_fields* rare = m.rare_group.made()) rare_texts(*rare, f);
}

// answer_message_own_texts and answer_message_bytes in one walk, for every
// answer that enters.
size_t own_texts_and_bytes(sip_message& m) {
    node_tally tally;
    auto both = [&tally](str& s) {
        copy_out_of_large_node(s);
        tally.add(s);
    };
    all_texts(m, both);
    return block_bytes(sizeof(sip_message)) + list_bytes(m) + tally.bytes;
}

// ---- what is held and in which order ----

// A pending answer charged here, under the counter its id was made of (which
// grows with each id: the smallest is the oldest).
struct held_answer {
    str sender;   // the address bytes its request came from; empty: none
    uint32_t bytes = 0;
    bool unproven = false;
};

// The unproven answers of one sender: their bytes and their counters.
struct sender_unproven {
    size_t bytes = 0;
    std::set<uint32_t> order;
};

// Which of the bounds made an answer go, for its line.
enum class shed_cause { count, sender_bytes, all_bytes };

struct answer_ledger {
    std::map<uint32_t, held_answer> held;      // every charged answer by counter
    std::set<uint32_t> unproven_order;         // the unproven among them
    std::unordered_map<str, sender_unproven, peer_text_hasher> senders;
    size_t bytes = 0;
    uint64_t unproven_dropped = 0;
    uint64_t proven_dropped = 0;
    int64_t logged[3] = {-1, -1, -1};   // scheduler time of each cause's last line, -1 none
};

answer_ledger& ledger() {
    static auto* l = new answer_ledger;
    return *l;
}

call_port* existing_port(int index) { return index >= 0 ? call_port_find(index) : nullptr; }

// Whether the answer goes to a caller not proven (see unproven_packets_most).
bool answers_unproven_caller(const sip_message& m) {
    if (m.is_request || m.remote_address.adr.empty()) return false;
    if (m.call_port_index >= 0) {
        const call_port* port = existing_port(m.call_port_index);
        return port && call_port_unproven(*port);
    }
    const str& key = m.connection_key;
    int connection = 0;
    if (stream_connection_id(key, connection)) return stream_connection_account(connection) == 0;
    // The system's own connections (a trunk's, a push relay's) and answers
    // with no key of a received request do not count.
    return key.starts_with("udp:");
}

void log_shed(shed_cause cause) {
    answer_ledger& l = ledger();
    if (!log_once_a_minute(l.logged[int(cause)])) return;
    switch (cause) {
    case shed_cause::count:
        LOG_AT(log_sip, 4, 0,
               format_text("Pending SIP packets for callers not proven reach %d (%d under one Call-ID): the oldest go "
                           "before their time (%u so far)",
                           {format_arg_int(unproven_packets_most), format_arg_int(unproven_packets_per_call_id_most),
                            format_arg_uint64(l.unproven_dropped)}));
        break;
    case shed_cause::sender_bytes:
        LOG_AT(log_sip, 4, 0,
               format_text("Pending SIP answers to one sender not proven hold %d MiB: its oldest go before their "
                           "time (%u so far)",
                           {format_arg_int(int(unproven_sender_bytes_most >> 20)),
                            format_arg_uint64(l.unproven_dropped)}));
        break;
    case shed_cause::all_bytes:
        LOG_AT(log_sip, 4, 0,
               format_text("Pending SIP answers hold %d MiB: the oldest go before their time, those to callers not "
                           "proven first (%u not proven and %u proven so far)",
                           {format_arg_int(int(pending_answer_bytes_most >> 20)),
                            format_arg_uint64(l.unproven_dropped), format_arg_uint64(l.proven_dropped)}));
        break;
    }
}

// What the answer of the counter was charged no longer counts.
void forget(uint32_t counter) {
    answer_ledger& l = ledger();
    auto it = l.held.find(counter);
    if (it == l.held.end()) return;
    const held_answer& answer = it->second;
    l.bytes -= answer.bytes;
    if (answer.unproven) {
        l.unproven_order.erase(counter);
        // Its sender's entry lasts as long as that sender has an unproven answer.
        auto s = l.senders.find(answer.sender);
        s->second.bytes -= answer.bytes;
        s->second.order.erase(counter);
        if (s->second.order.empty()) {
            l.senders.erase(s);
            // The buckets a flood from many addresses made would stay with the empty map.
            if (l.senders.empty() && l.senders.bucket_count() > 1024) l.senders = decltype(l.senders)();
        }
    }
    l.held.erase(it);
}

// The answer of the counter goes before its time, for the cause.
void drop_answer(uint32_t counter, shed_cause cause) {
    answer_ledger& l = ledger();
    auto it = l.held.find(counter);
    if (it == l.held.end()) return;
    if (it->second.unproven) l.unproven_dropped++;
    else l.proven_dropped++;
    // Its giving up forgets the charge, and the port of an INVITE's final
    // answer ends as without its ACK; a charge whose record went another way
    // goes by itself.
    pending_answer_give_up(pending_packet_id(counter));
    forget(counter);
    log_shed(cause);
}

// Before an unproven answer of the Call-ID enters: the oldest of its
// unproven answers goes when it has as many as it may, found among the
// Call-ID's few.
void keep_call_id_bound(const str& call_id) {
    const std::set<uint32_t>* ids = pending_packets.ids_of(call_id);
    if (!ids || ids->size() <= size_t(unproven_packets_per_call_id_most)) return;
    int held = 0;
    uint32_t oldest = 0;
    for (uint32_t id : *ids) {
        const pending_packet* other = pending_packets.find(id);
        if (!other || !other->unproven) continue;
        held++;
        if (held == 1 || pending_packet_id(id) < oldest) oldest = pending_packet_id(id);
    }
    if (held >= unproven_packets_per_call_id_most) drop_answer(oldest, shed_cause::count);
}

// The oldest charged answer other than the counter's, unproven ones only when
// asked; 0 when there is none.
uint32_t oldest_other(uint32_t counter, bool unproven_only) {
    answer_ledger& l = ledger();
    if (unproven_only) {
        for (uint32_t c : l.unproven_order)
            if (c != counter) return c;
        return 0;
    }
    for (const auto& [c, answer] : l.held)
        if (c != counter) return c;
    return 0;
}

}  // namespace

size_t answer_message_bytes(const sip_message& m) {
    node_tally tally;
    auto count = [&tally](const str& s) { tally.add(s); };
    all_texts(m, count);
    return block_bytes(sizeof(sip_message)) + list_bytes(m) + tally.bytes;
}

void answer_message_own_texts(sip_message& m) {
    auto own = [](str& s) { copy_out_of_large_node(s); };
    all_texts(m, own);
}

void answer_bounds_enter(pending_packet& packet) {
    sip_message& m = *packet.message;
    if (m.is_request || packet.held_bytes != 0) return;
    // The record's node in the table's map (its header a few words), the
    // message and the steps still to take.
    size_t bytes = block_bytes(sizeof(pending_packet) + 48) + own_texts_and_bytes(m);
    for (const str& step : packet.resolve_steps)
        if (step.is_long()) bytes += size_t(step.buffer_size()) + sizeof(str_node);
    bool unproven = answers_unproven_caller(m);
    answer_ledger& l = ledger();
    uint32_t counter = pending_packet_id(packet.id);
    // Never empty for an unproven answer (answers_unproven_caller).
    const str& sender = m.remote_address.adr;
    if (unproven) {
        // The oldest go before the new one enters: the record being made is
        // not yet among them. First those of its Call-ID, then of all
        // senders by count, then of its sender by bytes.
        keep_call_id_bound(m.call_id);
        while (l.unproven_order.size() >= size_t(unproven_packets_most))
            drop_answer(*l.unproven_order.begin(), shed_cause::count);
        for (;;) {
            auto s = l.senders.find(sender);
            if (s == l.senders.end() || s->second.bytes + bytes <= unproven_sender_bytes_most ||
                s->second.order.empty())
                break;
            drop_answer(*s->second.order.begin(), shed_cause::sender_bytes);
        }
    }
    packet.held_bytes = uint32_t(bytes);
    packet.unproven = unproven;
    l.held[counter] = held_answer{sender, uint32_t(bytes), unproven};
    l.bytes += bytes;
    if (unproven) {
        l.unproven_order.insert(counter);
        sender_unproven& s = l.senders[sender];
        s.bytes += bytes;
        s.order.insert(counter);
    }
    // All answers together: the unproven go first, the proven only when none
    // of those is left.
    while (l.bytes > pending_answer_bytes_most) {
        uint32_t oldest = oldest_other(counter, true);
        if (oldest == 0) oldest = oldest_other(counter, false);
        if (oldest == 0) break;
        drop_answer(oldest, shed_cause::all_bytes);
    }
}

void answer_bounds_leave(pending_packet& packet) {
    if (packet.held_bytes == 0) return;
    packet.held_bytes = 0;
    packet.unproven = false;
    forget(pending_packet_id(packet.id));
}

void answer_bounds_clear() {
    answer_ledger& l = ledger();
    l.held.clear();
    l.unproven_order.clear();
    l.senders = decltype(l.senders)();
    l.bytes = 0;
    l.unproven_dropped = 0;
    l.proven_dropped = 0;
    for (int64_t& t : l.logged) t = -1;
}

int unproven_packet_count() { return int(ledger().unproven_order.size()); }

uint64_t unproven_packets_shed() { return ledger().unproven_dropped; }

size_t pending_answer_bytes() { return ledger().bytes; }
