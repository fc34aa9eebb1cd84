#include "sip/kept_answers.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/message.h"
#include "sip/transmit.h"
#include "sip/transport_receive.h"
#include "util/random.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <sys/mman.h>
#include <unordered_map>
#include <vector>

namespace {

// Records are appended to the newest chunk; a chunk whose records all expired
// is used again, so a steady flow of answers touches no fresh memory. A chunk
// comes with its pages in place: one call instead of a fault for every page.
constexpr uint32_t chunk_bytes = 262144;
// A steady flow frees a chunk at the front about when it needs one at the
// back, so a couple of spare chunks serve it. The chunks a burst took beyond
// those go back to the system: kept, every burst that overlapped the answers
// of one before it (the BYEs of one wave of calls, the INVITEs of the next)
// would leave the process larger for good by the chunks of both.
constexpr size_t spare_chunks_kept = 2;
// However fast requests come, their answers' chunks hold at most this much:
// past it the oldest answers go before their time (a repetition of their
// request is then taken as a new one), so that a flood of requests cannot
// make the process as large as 32 s of their answers would. Steady traffic
// of many thousand phones keeps a small part of it.
constexpr size_t chunk_bytes_most = 64u << 20;

// The index keeps a record's address in the low 48 bits of its slot, which
// every address a mapping without a hint gets leaves free; a chunk above them
// counts as a failed mapping.
constexpr unsigned address_bits = 48;

char* map_chunk(uint32_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if ((uintptr_t(p) + bytes) >> address_bits) {
        munmap(p, bytes);
        return nullptr;
    }
    return static_cast<char*>(p);
}

struct record {
    int64_t expiry;   // scheduler clock, microseconds
    uint32_t hash;    // of the Call-ID
    uint32_t cseq;
    uint32_t wire_length;
    uint32_t packet_id;
    int32_t socket_index;
    int32_t tenant;
    int32_t call_port_index;
    uint16_t call_id_length;
    uint16_t tag_length;
    uint16_t port;
    uint8_t method_length;
    uint8_t adr_length;
    bool live;
    char adr[16];
    // The budget entry of the address the request came from, counting this
    // record while the front has not passed it; null: none.
    std::pair<const str, size_t>* sender;
    // Followed by the Call-ID, the From tag, the CSeq method and the wire text.

    const char* call_id() const { return reinterpret_cast<const char*>(this + 1); }
    const char* tag() const { return call_id() + call_id_length; }
    const char* method() const { return tag() + tag_length; }
    const char* wire() const { return method() + method_length; }
    static uint32_t size_for(uint32_t text_bytes) { return (uint32_t(sizeof(record)) + text_bytes + 7u) & ~7u; }
    uint32_t size() const { return size_for(uint32_t(call_id_length) + tag_length + method_length + wire_length); }
};

struct chunk {
    char* data;
    uint32_t capacity;
    uint32_t used;
};

std::deque<chunk> chunks;      // oldest first; records expire from the front
uint32_t head_offset = 0;     // the oldest record in chunks.front()
std::vector<chunk> spare;      // standard chunks whose records all went
size_t chunk_bytes_held = 0;   // the capacity of chunks (not of spare)
size_t live_count = 0;
size_t stored_count = 0;       // records between head and tail, live or replaced
uint64_t dropped_early = 0;    // live records that went before their time
int64_t dropped_logged = -1;   // when the last line told of them, -1 never
// The bytes each sender's address has in the chunks, for its budget; a
// sender with none has no entry. The records that count in an entry point
// at it, so that the front passing them looks nothing up.
class sender_bytes {
public:
    using entry = std::pair<const str, size_t>;
    // Adds the bytes when the sender's stay within the most, and gives its
    // entry; nullptr (nothing added) when they would not.
    entry* add_within(const str& sender, size_t n, size_t most) {
        auto it = held.try_emplace(sender, 0).first;
        if (it->second + n > most) {
            if (it->second == 0) held.erase(it);
            return nullptr;
        }
        it->second += n;
        return &*it;
    }
    void take(entry* e, size_t n) {
        if (e->second > n) {
            e->second -= n;
            return;
        }
        str sender = e->first;
        held.erase(sender);
        // The buckets a flood from many addresses made would stay with the empty map.
        if (held.empty() && held.bucket_count() > 1024) held = decltype(held)();
    }
    void clear() { held = decltype(held)(); }

private:
    std::unordered_map<str, size_t, peer_text_hasher> held;
};

// The chunk space of each sender's records, from their entry until the front
// passes them: a record that went before its time keeps its place till then.
sender_bytes sender_space;
uint64_t not_kept = 0;          // answers not kept for their sender's budget
int64_t not_kept_logged = -1;   // when the last line told of them, -1 never

// Open addressing by the Call-ID hash with linear probing; deleting shifts the
// following entries back, so no tombstones pile up. A slot holds its record's
// address and the top 16 bits of its hash: every request is looked for, most
// are new, and a probe that compares those bits in the slot leaves the other
// records' cold memory alone.
class slot {
public:
    slot() = default;
    explicit slot(record* r) : bits(uintptr_t(r) | uint64_t(tag_of(r->hash)) << address_bits) {}
    record* r() const { return reinterpret_cast<record*>(bits & ((uint64_t(1) << address_bits) - 1)); }
    bool may_be(uint32_t hash) const { return bits >> address_bits == tag_of(hash); }
    explicit operator bool() const { return bits != 0; }

private:
    uint64_t bits = 0;
    static uint64_t tag_of(uint32_t hash) { return hash >> 16; }
};
static_assert(sizeof(slot) == 8, "a slot is one word");
std::vector<slot> slots;
size_t slot_count = 0;

timer& expiry_timer() {
    static timer* t = new timer;   // outlives every static that might cancel it
    return *t;
}

// Eight bytes at a time: every answer hashes its Call-ID when it is looked
// for, removed and kept.
uint32_t text_hash(uint64_t seed, const char* p, int n) {
    uint64_t h = seed ^ uint64_t(n);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    // The last bytes, zero-filled above them: read as the eight that end the
    // text and shifted down, which a text of eight bytes or more allows,
    // instead of a copy of a length known only now.
    uint64_t w = 0;
    if (i < n) {
        if (n >= 8) {
            memcpy(&w, p + n - 8, 8);
            w >>= 8 * (8 - (n - i));
        } else {
            memcpy(&w, p + i, size_t(n - i));
        }
    }
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return uint32_t(h);
}

// Drawn on the first look-up rather than while statics are made, and from
// the system so that no test's sequence of random numbers shifts: a peer
// chooses the Call-IDs, and with a seed it could know it would aim them at
// one run of the index's slots.
uint64_t peer_text_seed() {
    static const uint64_t seed = [] {
        uint64_t s = 0x9e3779b97f4a7c15ull;
        os_random_fill(&s, sizeof s);
        return s;
    }();
    return seed;
}

bool same_text(const char* p, int n, const str& text) {
    return text.length() == n && (n == 0 || memcmp(p, text.data(), size_t(n)) == 0);
}

bool matches(const record& r, uint32_t hash, const kept_answer_key& key) {
    return r.hash == hash && r.cseq == key.cseq && same_text(r.method(), r.method_length, key.cseq_method) &&
           same_text(r.call_id(), r.call_id_length, key.call_id) && same_text(r.tag(), r.tag_length, key.from_tag);
}

void index_insert(record* r);

void grow_index() {
    std::vector<slot> old;
    old.swap(slots);
    slots.assign(old.empty() ? 1024 : old.size() * 2, slot());
    slot_count = 0;
    for (const slot& s : old)
        if (s) index_insert(s.r());
}

void index_insert(record* r) {
    if ((slot_count + 1) * 2 > slots.size()) grow_index();
    size_t mask = slots.size() - 1;
    size_t i = r->hash & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = slot(r);
    slot_count++;
}

void index_remove(record* r) {
    if (slots.empty()) return;
    size_t mask = slots.size() - 1;
    size_t i = r->hash & mask;
    while (slots[i] && slots[i].r() != r) i = (i + 1) & mask;
    if (!slots[i]) return;
    slots[i] = slot();
    slot_count--;
    // Entries after the hole that probed past it move back into it.
    for (size_t j = (i + 1) & mask; slots[j]; j = (j + 1) & mask) {
        size_t home = slots[j].r()->hash & mask;
        bool past_hole = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (!past_hole) continue;
        slots[i] = slots[j];
        slots[j] = slot();
        i = j;
    }
}

record* find(const kept_answer_key& key, uint32_t hash, int64_t now) {
    if (slots.empty()) return nullptr;
    size_t mask = slots.size() - 1;
    for (size_t i = hash & mask; slots[i]; i = (i + 1) & mask) {
        if (!slots[i].may_be(hash)) continue;
        record* r = slots[i].r();
        if (r->expiry > now && matches(*r, hash, key)) return r;
    }
    return nullptr;
}

record* find(const kept_answer_key& key, int64_t now) {
    if (slots.empty()) return nullptr;
    return find(key, text_hash(peer_text_seed(), key.call_id.data(), key.call_id.length()), now);
}

void drop(record* r) {
    if (!r->live) return;
    r->live = false;
    live_count--;
    index_remove(r);
}

// The front passes the record: its place is free again.
void pass(const record* r) {
    stored_count--;
    if (r->sender) sender_space.take(r->sender, r->size());
}

// Whether the sender may keep an answer of the size more; its place is then
// counted in the entry given (none for an empty sender).
bool sender_may_keep(const str& sender, uint32_t size, sender_bytes::entry*& counted) {
    counted = nullptr;
    if (sender.empty()) return true;
    counted = sender_space.add_within(sender, size, kept_sender_bytes_most);
    if (counted) return true;
    not_kept++;
    if (log_once_a_minute(not_kept_logged)) {
        LOG_AT(log_sip, 4, 0,
               format_text("Answers kept for repeated SIP requests of one sender hold %d MiB: its further answers "
                           "are not kept until some expired (%u so far)",
                           {format_arg_int(int(kept_sender_bytes_most >> 20)), format_arg_uint64(not_kept)}));
    }
    return false;
}

void release_chunk(const chunk& c) {
    chunk_bytes_held -= c.capacity;
    if (c.capacity == chunk_bytes && spare.size() < spare_chunks_kept) spare.push_back(chunk{c.data, c.capacity, 0});
    else munmap(c.data, c.capacity);
}

// The oldest chunk's records go, whatever their time: the chunks hold as
// much as they may.
void drop_oldest_chunk() {
    chunk& c = chunks.front();
    uint64_t live_before = live_count;
    while (head_offset < c.used) {
        record* r = reinterpret_cast<record*>(c.data + head_offset);
        drop(r);
        head_offset += r->size();
        pass(r);
    }
    dropped_early += live_before - live_count;
    release_chunk(c);
    chunks.pop_front();
    head_offset = 0;
    if (log_once_a_minute(dropped_logged)) {
        LOG_AT(log_sip, 4, 0,
               format_text("Answers kept for repeated SIP requests hold %d MiB: the oldest go before their time "
                           "(%u so far)",
                           {format_arg_int(int(chunk_bytes_most >> 20)), format_arg_uint64(dropped_early)}));
    }
}

// An index left empty by a burst gives its room back: grown to the burst's
// size, it would keep that for good.
void shrink_empty_index() {
    if (slot_count == 0 && slots.size() > 1024) std::vector<slot>().swap(slots);
}

// Removes the records whose time is over from the front.
void expire(int64_t now) {
    while (!chunks.empty()) {
        chunk& c = chunks.front();
        if (head_offset >= c.used) {
            if (chunks.size() == 1) {
                c.used = 0;
                head_offset = 0;
                shrink_empty_index();
                return;
            }
            release_chunk(c);
            chunks.pop_front();
            head_offset = 0;
            continue;
        }
        record* r = reinterpret_cast<record*>(c.data + head_offset);
        if (r->expiry > now) return;
        drop(r);
        head_offset += r->size();
        pass(r);
    }
}

void expiry_fired();

// The timer only gives the memory back once the answers stop coming (every
// add expires the front itself), and a lookup never matches an expired record:
// it fires at the end of the second in which the oldest record expires, so
// that one firing takes a whole second's records. Armed at each record's own
// time, a steady flow of answers would have the loop wake, or spin through its
// last rounded millisecond, once per answer.
constexpr int64_t expiry_step_us = 1000000;

void arm_expiry() {
    if (chunks.empty() || head_offset >= chunks.front().used) return;
    const record* r = reinterpret_cast<const record*>(chunks.front().data + head_offset);
    int64_t fire = (r->expiry / expiry_step_us + 1) * expiry_step_us;
    int64_t delay = fire - int64_t(scheduler_now().value());
    expiry_timer().start(control_timer_queue, delay, callback_argument(&expiry_fired));
}

void expiry_fired() {
    expire(int64_t(scheduler_now().value()));
    arm_expiry();
}

// Room for a record of the size at the end of the newest chunk.
char* reserve(uint32_t size) {
    if (!chunks.empty() && chunks.back().capacity - chunks.back().used >= size) {
        chunk& c = chunks.back();
        char* at = c.data + c.used;
        c.used += size;
        return at;
    }
    // The answers of a flood: the oldest make room.
    while (chunks.size() > 1 && chunk_bytes_held + std::max(size, chunk_bytes) > chunk_bytes_most) drop_oldest_chunk();
    chunk c{nullptr, chunk_bytes, 0};
    if (size > chunk_bytes) {
        c.capacity = size;
        c.data = map_chunk(size);
    } else if (!spare.empty()) {
        c = spare.back();
        spare.pop_back();
    } else {
        c.data = map_chunk(chunk_bytes);
    }
    if (!c.data) return nullptr;
    // A new chunk behind an emptied one: the reader's place moves on with it.
    if (chunks.size() == 1 && head_offset >= chunks.front().used) {
        release_chunk(chunks.front());
        chunks.pop_front();
        head_offset = 0;
    }
    c.used = size;
    chunks.push_back(c);
    chunk_bytes_held += c.capacity;
    return c.data;
}

}  // namespace

uint32_t call_id_text_hash(uint64_t seed, const str& call_id) {
    return text_hash(seed, call_id.data(), call_id.length());
}

size_t peer_text_hasher::operator()(const str& text) const {
    return text_hash(peer_text_seed(), text.data(), text.length());
}

void kept_answer_add(const kept_answer_key& key, uint32_t packet_id, int socket_index, const ip_port& destination,
                     const str& sender, int tenant, int call_port_index, const str& wire_text, int seconds,
                     kept_answer_earlier earlier) {
    int64_t now = int64_t(scheduler_now().value());
    expire(now);
    // One hash of the Call-ID serves the removal of an earlier answer and the new record.
    uint32_t hash = text_hash(peer_text_seed(), key.call_id.data(), key.call_id.length());
    // Expired records still in the index are matched too: they go now.
    if (earlier == kept_answer_earlier::may_be_kept)
        if (record* old = find(key, hash, INT64_MIN)) drop(old);
    if (key.call_id.length() > 65535 || key.from_tag.length() > 65535 || key.cseq_method.length() > 255 ||
        destination.adr.length() > 16 || sender.length() > 16)
        return;
    uint32_t text_bytes = uint32_t(key.call_id.length() + key.from_tag.length() + key.cseq_method.length() +
                                   wire_text.length());
    uint32_t size = record::size_for(text_bytes);
    sender_bytes::entry* counted = nullptr;
    if (!sender_may_keep(sender, size, counted)) return;
    char* at = reserve(size);
    if (!at) {
        if (counted) sender_space.take(counted, size);
        return;
    }
    record* r = reinterpret_cast<record*>(at);
    r->expiry = now + int64_t(seconds) * 1000000;
    r->hash = hash;
    r->cseq = key.cseq;
    r->wire_length = uint32_t(wire_text.length());
    r->packet_id = packet_id;
    r->socket_index = socket_index;
    r->tenant = tenant;
    r->call_port_index = call_port_index;
    r->call_id_length = uint16_t(key.call_id.length());
    r->tag_length = uint16_t(key.from_tag.length());
    r->method_length = uint8_t(key.cseq_method.length());
    r->adr_length = uint8_t(destination.adr.length());
    r->sender = counted;
    r->port = uint16_t(destination.port);
    r->live = true;
    memcpy(r->adr, destination.adr.data(), destination.adr.length());
    char* p = at + sizeof(record);
    memcpy(p, key.call_id.data(), size_t(key.call_id.length()));
    p += key.call_id.length();
    memcpy(p, key.from_tag.data(), size_t(key.from_tag.length()));
    p += key.from_tag.length();
    memcpy(p, key.cseq_method.data(), size_t(key.cseq_method.length()));
    p += key.cseq_method.length();
    memcpy(p, wire_text.data(), size_t(wire_text.length()));
    index_insert(r);
    live_count++;
    stored_count++;
    if (!expiry_timer().is_armed()) arm_expiry();
}

bool kept_answer_repeat(sip_message& request) {
    if (slots.empty()) return false;
    kept_answer_key key{request.call_id, request.from.tag, request.cseq, request.cseq_method};
    record* r = find(key, int64_t(scheduler_now().value()));
    if (!r) return false;
    log_received_for_domain(request, r->tenant, r->call_port_index);
    ip_port destination(str(r->adr, r->adr_length), r->port);
    send_text_on_udp_socket(r->tenant, r->call_port_index, r->socket_index, destination,
                            str(r->wire(), int(r->wire_length)), request.cseq_method);
    return true;
}

bool kept_answer_remove(const kept_answer_key& key, kept_answer_replaced* replaced) {
    if (slots.empty()) return false;
    // Expired records still in the index are matched too: they go now, but
    // their time was over as a pending packet's would have been.
    record* r = find(key, INT64_MIN);
    if (!r) return false;
    bool current = r->expiry > int64_t(scheduler_now().value());
    if (current && replaced) *replaced = kept_answer_replaced{r->packet_id, r->tenant, r->call_port_index};
    drop(r);
    return current;
}

void kept_answers_remove_port(const str& call_id, int call_port_index) {
    if (slots.empty()) return;
    uint32_t hash = text_hash(peer_text_seed(), call_id.data(), call_id.length());
    size_t mask = slots.size() - 1;
    // Dropping shifts later entries of the probe back into the hole, so the
    // same slot is looked at again after a drop.
    for (size_t i = hash & mask; slots[i];) {
        record* r = slots[i].r();
        if (slots[i].may_be(hash) && r->hash == hash && r->call_port_index == call_port_index &&
            same_text(r->call_id(), r->call_id_length, call_id)) {
            drop(r);
            continue;
        }
        i = (i + 1) & mask;
    }
}

size_t kept_answer_count() {
    // The expiry timer runs late by design; what it has not yet taken is over
    // all the same.
    expire(int64_t(scheduler_now().value()));
    return live_count;
}

size_t kept_answer_bytes() {
    size_t bytes = 0;
    for (const chunk& c : chunks) bytes += c.capacity;
    for (const chunk& c : spare) bytes += c.capacity;
    return bytes + slots.size() * sizeof(slot);
}

void kept_answers_clear() {
    for (const chunk& c : chunks) munmap(c.data, c.capacity);
    for (const chunk& c : spare) munmap(c.data, c.capacity);
    chunks.clear();
    spare.clear();
    chunk_bytes_held = 0;
    dropped_early = 0;
    dropped_logged = -1;
    sender_space.clear();
    not_kept = 0;
    not_kept_logged = -1;
    head_offset = 0;
    live_count = 0;
    stored_count = 0;
    slots.clear();
    slot_count = 0;
    expiry_timer().cancel();
}

void kept_answers_register_callbacks() {
    callback_function_register("kept_answer_expiry", callback_function_id(&expiry_fired));
}
