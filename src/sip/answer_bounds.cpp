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

// A request's node this large or larger is no ordinary message's: an answer
// that keeps a much shorter piece of it gets a copy of that piece instead,
// rather than holding the whole request for its transaction time. Smaller
// ones stay shared: their pieces' copies would take as much as the node.
constexpr int large_node_bytes = 4096;

// Whether a long text of the length held in a node of that capacity is a
// piece of a larger text: texts parsed from one request share its node,
// which is then held once, however many share it.
bool piece_of_larger(int held, int length) { return held > 2 * length + 64; }

bool shares_large_node(int held, int length) { return held >= large_node_bytes && piece_of_larger(held, length); }

// Not own_text (core/str.h), which copies every text held in a larger block
// than its own: the pieces of a small request stay shared here. The
// capacity of the node the long text is held in afterwards; 0 once short.
int copy_out_of_large_node(str& s) {
    int held = s.buffer_size();
    if (!shares_large_node(held, s.length())) return held;
    s = str(s.data(), s.length());
    return s.is_long() ? s.buffer_size() : 0;
}

// The bytes of the nodes texts lie in, each node once: the nodes met so far,
// in the order met (an answer holds a few dozen long texts at most, often in
// few nodes); past the room here a node counts as often as it is met. A text
// that fills most of its node (one the system wrote, or a copy) is counted
// without the look for its node: two such texts share one only as copies of
// one value, which then counts twice, a few bytes.
struct node_tally {
    static constexpr int room = 48;
    const void* nodes[room];
    int met = 0;
    size_t bytes = 0;

    // A long text held in a node of that capacity.
    void add_held(const str& s, int held) {
        if (piece_of_larger(held, s.length())) {
            const void* node = s.node_address();
            for (int i = 0; i < met; i++)
                if (nodes[i] == node) return;
            if (met < room) nodes[met++] = node;
        }
        bytes += size_t(held) + sizeof(str_node);
    }
    void add(const str& s) {
        if (s.is_long()) add_held(s, s.buffer_size());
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

// The bytes every message takes before its texts and lists: its block.
size_t message_block_bytes() {
    static const size_t bytes = block_bytes(sizeof(sip_message));
    return bytes;
}

// A long text of an answer that enters: its own copy when it is a short
// piece of a large node, then its weight, its capacity read once for both.
void own_and_weigh(str& s, node_tally& tally) {
    if (int held = copy_out_of_large_node(s)) tally.add_held(s, held);
}

// answer_message_own_texts and answer_message_bytes in one walk, for every
// answer that enters. Most texts are short: they cost the one test here.
size_t own_texts_and_bytes(sip_message& m) {
    node_tally tally;
    auto both = [&tally](str& s) {
        if (s.is_long()) own_and_weigh(s, tally);
    };
    all_texts(m, both);
    return message_block_bytes() + list_bytes(m) + tally.bytes;
}

// ---- what is held and in which order ----

// A list of charged answers through the links of their charges, oldest
// first: by the counter each id was made of, which grows with each id.
struct answer_list {
    pending_packet* oldest = nullptr;
    pending_packet* newest = nullptr;
    size_t count = 0;
};

using answer_links = answer_charge::links answer_charge::*;

// Enters the packet in its place: nearly always the newest, which is the
// one look made.
template <answer_links l>
void link_in(answer_list& list, pending_packet& p) {
    pending_packet* older = list.newest;
    while (older && older->charge.counter > p.charge.counter) older = (older->charge.*l).older;
    pending_packet* newer = older ? (older->charge.*l).newer : list.oldest;
    (p.charge.*l).older = older;
    (p.charge.*l).newer = newer;
    if (older) (older->charge.*l).newer = &p;
    else list.oldest = &p;
    if (newer) (newer->charge.*l).older = &p;
    else list.newest = &p;
    list.count++;
}

template <answer_links l>
void link_out(answer_list& list, pending_packet& p) {
    answer_charge::links& at = p.charge.*l;
    if (at.older) (at.older->charge.*l).newer = at.newer;
    else list.oldest = at.newer;
    if (at.newer) (at.newer->charge.*l).older = at.older;
    else list.newest = at.older;
    at = answer_charge::links{};
    list.count--;
}

}  // namespace

// The unproven answers of one sender: their bytes and their list.
struct answer_sender {
    str address;   // the address bytes their requests came from
    size_t bytes = 0;
    answer_list unproven;
};

namespace {

// Which of the bounds made an answer go, for its line.
enum class shed_cause { count, sender_bytes, all_bytes };

struct answer_ledger {
    answer_list all;        // every charged answer
    answer_list unproven;   // the unproven among them
    // An entry lasts as long as its sender has an unproven answer; the
    // answers' charges point at it.
    std::unordered_map<str, answer_sender, peer_text_hasher> senders;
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

// What the charged packet was charged no longer counts.
void forget(pending_packet& p) {
    answer_ledger& l = ledger();
    l.bytes -= p.held_bytes;
    link_out<&answer_charge::all>(l.all, p);
    if (p.unproven) {
        link_out<&answer_charge::unproven>(l.unproven, p);
        answer_sender* sender = p.charge.sender;
        p.charge.sender = nullptr;
        sender->bytes -= p.held_bytes;
        link_out<&answer_charge::of_sender>(sender->unproven, p);
        if (sender->unproven.count == 0) {
            str address = sender->address;
            l.senders.erase(address);
            // The buckets a flood from many addresses made would stay with the empty map.
            if (l.senders.empty() && l.senders.bucket_count() > 1024) l.senders = decltype(l.senders)();
        }
    }
    p.held_bytes = 0;
    p.unproven = false;
}

// The charged packet goes before its time, for the cause: its charge first,
// then its giving up, by which the port of an INVITE's final answer ends as
// without its ACK.
void drop_answer(pending_packet& p, shed_cause cause) {
    answer_ledger& l = ledger();
    if (p.unproven) l.unproven_dropped++;
    else l.proven_dropped++;
    uint32_t id = p.id;
    forget(p);
    pending_answer_give_up(id);
    log_shed(cause);
}

// Before an unproven answer of the Call-ID enters: the oldest of its
// unproven answers goes when it has as many as it may, found among the
// Call-ID's few.
void keep_call_id_bound(const str& call_id) {
    const std::set<uint32_t>* ids = pending_packets.ids_of(call_id);
    if (!ids || ids->size() <= size_t(unproven_packets_per_call_id_most)) return;
    int held = 0;
    pending_packet* oldest = nullptr;
    for (uint32_t id : *ids) {
        pending_packet* other = pending_packets.find(id);
        if (!other || !other->unproven) continue;
        held++;
        if (!oldest || other->charge.counter < oldest->charge.counter) oldest = other;
    }
    if (held >= unproven_packets_per_call_id_most) drop_answer(*oldest, shed_cause::count);
}

// The oldest charged answer other than the packet, unproven ones only when
// asked; nullptr when there is none.
pending_packet* oldest_other(const pending_packet& packet, bool unproven_only) {
    answer_ledger& l = ledger();
    if (unproven_only) {
        for (pending_packet* p = l.unproven.oldest; p; p = p->charge.unproven.newer)
            if (p != &packet) return p;
        return nullptr;
    }
    for (pending_packet* p = l.all.oldest; p; p = p->charge.all.newer)
        if (p != &packet) return p;
    return nullptr;
}

}  // namespace

size_t answer_message_bytes(const sip_message& m) {
    node_tally tally;
    auto count = [&tally](const str& s) { tally.add(s); };
    all_texts(m, count);
    return message_block_bytes() + list_bytes(m) + tally.bytes;
}

void answer_message_own_texts(sip_message& m) {
    auto own = [](str& s) {
        if (s.is_long()) copy_out_of_large_node(s);
    };
    all_texts(m, own);
}

void answer_bounds_enter(pending_packet& packet) {
    sip_message& m = *packet.message;
    if (m.is_request || packet.held_bytes != 0) return;
    // The record's node in the table's map (its header a few words), the
    // message and the steps still to take.
    static const size_t record_bytes = block_bytes(sizeof(pending_packet) + 48);
    size_t bytes = record_bytes + own_texts_and_bytes(m);
    for (const str& step : packet.resolve_steps)
        if (step.is_long()) bytes += size_t(step.buffer_size()) + sizeof(str_node);
    bool unproven = answers_unproven_caller(m);
    answer_ledger& l = ledger();
    answer_sender* sender = nullptr;
    if (unproven) {
        // Never empty for an unproven answer (answers_unproven_caller).
        const str& address = m.remote_address.adr;
        // The oldest go before the new one enters: the record being made is
        // not yet among them. First those of its Call-ID, then of all
        // senders by count, then of its sender by bytes.
        keep_call_id_bound(m.call_id);
        while (l.unproven.count >= size_t(unproven_packets_most)) drop_answer(*l.unproven.oldest, shed_cause::count);
        for (;;) {
            auto s = l.senders.find(address);
            sender = s == l.senders.end() ? nullptr : &s->second;
            if (!sender || sender->bytes + bytes <= unproven_sender_bytes_most || sender->unproven.count == 0) break;
            drop_answer(*sender->unproven.oldest, shed_cause::sender_bytes);
        }
        if (!sender) {
            sender = &l.senders.try_emplace(address).first->second;
            sender->address = address;
        }
    }
    packet.held_bytes = uint32_t(bytes);
    packet.unproven = unproven;
    packet.charge.counter = pending_packet_id(packet.id);
    link_in<&answer_charge::all>(l.all, packet);
    l.bytes += bytes;
    if (unproven) {
        link_in<&answer_charge::unproven>(l.unproven, packet);
        sender->bytes += bytes;
        link_in<&answer_charge::of_sender>(sender->unproven, packet);
        packet.charge.sender = sender;
    }
    // All answers together: the unproven go first, the proven only when none
    // of those is left.
    while (l.bytes > pending_answer_bytes_most) {
        pending_packet* oldest = oldest_other(packet, true);
        if (!oldest) oldest = oldest_other(packet, false);
        if (!oldest) break;
        drop_answer(*oldest, shed_cause::all_bytes);
    }
}

void answer_bounds_leave(pending_packet& packet) {
    if (packet.held_bytes != 0) forget(packet);
}

void answer_bounds_clear() {
    answer_ledger& l = ledger();
    l.all = answer_list{};
    l.unproven = answer_list{};
    l.senders = decltype(l.senders)();
    l.bytes = 0;
    l.unproven_dropped = 0;
    l.proven_dropped = 0;
    for (int64_t& t : l.logged) t = -1;
}

int unproven_packet_count() { return int(ledger().unproven.count); }

uint64_t unproven_packets_shed() { return ledger().unproven_dropped; }

size_t pending_answer_bytes() { return ledger().bytes; }
