/*
 * Maps the text of one or two columns to the ids of the rows that hold it, through one
 * open-addressed slot array. Adding, removing and finding all hash the key and probe from its home
 * slot to the first free one; the slot's ids field then tells a lone id from a set kept in a side
 * vector. Probing relies on two rules: add grows the array before it fills up, and remove closes
 * the gap it leaves. Results point into the index's own sets, and index_ids_common intersects
 * several of them.
 */
#include "storage/value_index.h"
#include "core/pool.h"
#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t first_slots = 8;

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Eight bytes at a time; the length goes in too, so "a" and "a\0" differ.
uint64_t hash_bytes(uint64_t h, text_span s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data);
    int n = s.length;
    h = mix(h ^ uint64_t(n));
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    // The 0 to 7 bytes left over are packed lowest first: "ab" gives 0x6261. An empty text reads
    // no byte here.
    for (int i = 0; i < n; i++) w |= uint64_t(p[i]) << (8 * i);
    return mix(h ^ w);
}

text_span span_of(const str& text) { return {text.data(), text.length()}; }

}  // namespace

// Same seed as hash_of, so this equals the hash a one-column index stores; change both together.
uint32_t text_hash(const str& text) { return uint32_t(hash_bytes(0x243f6a8885a308d3ull, span_of(text))); }

int_set index_ids::to_set() const {
    if (set) return *set;
    int_set out;
    if (single) out.insert(single);
    return out;
}

int index_ids::step(int id, bool forward) const {
    // A lone id has no neighbour, so the walk ends at once.
    if (!set) return 0;
    auto k = set->find(id);
    if (k == set->end()) return 0;
    if (forward) ++k;
    else --k;
    return k == set->end() ? 0 : *k;
}

template <int keys>
hashed_ids<keys>::~hashed_ids() {
    clear();
}

template <int keys>
void hashed_ids<keys>::clear() {
    if (slots) {
        // The slots were built by placement new in raw storage, so their destructors must run by
        // hand before the block is released.
        for (uint32_t i = 0; i < slot_count; i++) slots[i].~entry();
        ::operator delete(slots);
    }
    for (int_set* s : sets) delete s;
    sets.clear();
    free_sets.clear();
    slots = nullptr;
    slot_count = 0;
    used = 0;
}

template <int keys>
int32_t hashed_ids<keys>::new_set() {
    size_t k;
    if (!free_sets.empty()) {
        k = size_t(free_sets.back());
        free_sets.pop_back();
        sets[k] = new int_set;
    } else {
        k = sets.size();
        sets.push_back(new int_set);
    }
    // Place 0 becomes -1 and place 2 becomes -3, so a set reference can be mistaken neither for a
    // free slot (0) nor for a row id.
    return -1 - int32_t(k);
}

template <int keys>
void hashed_ids<keys>::drop_set(int32_t ids) {
    size_t k = size_t(-1 - ids);
    delete sets[k];
    // The null keeps clear from deleting the set twice and pool_bytes from counting it; the place
    // itself waits in free_sets for new_set.
    sets[k] = nullptr;
    free_sets.push_back(int32_t(k));
}

template <int keys>
uint32_t hashed_ids<keys>::hash_of(const text_span* key) {
    uint64_t h = 0x243f6a8885a308d3ull;
    // Each key's hash seeds the next, so the order of the columns matters: ("a", "b") and ("b",
    // "a") are different keys.
    for (int k = 0; k < keys; k++) h = hash_bytes(h, key[k]);
    return uint32_t(h);
}

template <int keys>
bool hashed_ids<keys>::same(const entry& e, uint32_t hash, const text_span* key) {
    if (e.hash != hash) return false;
    for (int k = 0; k < keys; k++) {
        int n = e.key[k].length();
        if (n != key[k].length || (n != 0 && memcmp(e.key[k].data(), key[k].data, size_t(n)) != 0)) return false;
    }
    return true;
}

template <int keys>
int64_t hashed_ids<keys>::position(uint32_t hash, const text_span* key) const {
    if (!slots) return -1;
    // The loop has no bound of its own: it ends because add keeps at least a quarter of the slots
    // free.
    for (uint32_t i = home_of(hash);; i = after(i)) {
        const entry& e = slots[i];
        if (e.ids == 0) return -1;
        if (same(e, hash, key)) return i;
    }
}

template <int keys>
index_ids hashed_ids<keys>::find(const str* const* key) const {
    text_span spans[keys];
    for (int k = 0; k < keys; k++) spans[k] = span_of(*key[k]);
    return find(spans);
}

template <int keys>
index_ids hashed_ids<keys>::find(const text_span* key) const {
    int64_t i = position(hash_of(key), key);
    if (i < 0) return {};
    const entry& e = slots[i];
    return e.ids < 0 ? index_ids{0, set_of(e)} : index_ids{e.ids, nullptr};
}

template <int keys>
void hashed_ids<keys>::grow() {
    uint32_t old_count = slots ? slot_count : 0;
    entry* old = slots;
    // Doubles the slots, then takes as many as the rounded block holds: 8 slots of 24 bytes ask
    // for 192, and a 256-byte block gives 10.
    int64_t bytes = str_pool_capacity_for(int64_t(sizeof(entry)) * (old_count ? int64_t(old_count) * 2 : first_slots));
    uint32_t count = uint32_t(bytes / int64_t(sizeof(entry)));
    slots = static_cast<entry*>(::operator new(sizeof(entry) * count));
    for (uint32_t i = 0; i < count; i++) new (&slots[i]) entry;
    // Must be set before the entries move, since home_of and after both read it. The stored hashes
    // spare reading the texts again.
    slot_count = count;
    for (uint32_t i = 0; i < old_count; i++) {
        entry& e = old[i];
        if (e.ids != 0) {
            uint32_t j = home_of(e.hash);
            while (slots[j].ids != 0) j = after(j);
            entry& to = slots[j];
            for (int k = 0; k < keys; k++) to.key[k] = static_cast<str&&>(e.key[k]);
            to.hash = e.hash;
            to.ids = e.ids;
        }
        e.~entry();
    }
    ::operator delete(old);
}

template <int keys>
void hashed_ids<keys>::add(int id, const str* const* key) {
    // Zero and negative numbers have other meanings in a slot, so only positive ids can be stored.
    if (id <= 0) return;
    text_span spans[keys];
    for (int k = 0; k < keys; k++) spans[k] = span_of(*key[k]);
    uint32_t hash = hash_of(spans);
    int64_t at = position(hash, spans);
    if (at >= 0) {
        entry& e = slots[at];
        if (e.ids > 0) {
            // Adding the same id again changes nothing; a second, different id turns the slot's
            // lone id into a set.
            if (e.ids == id) return;
            int32_t single = e.ids;
            e.ids = new_set();
            set_of(e)->insert(single);
        }
        set_of(e)->insert(id);
        return;
    }
    // At most three quarters full.
    if (!slots || (used + 1) * 4 > uint64_t(slot_count) * 3) grow();
    // Probed afresh, because position reports only that the key is absent and grow may have moved
    // every entry.
    uint32_t i = home_of(hash);
    while (slots[i].ids != 0) i = after(i);
    entry& e = slots[i];
    // A value that shares a larger block (a row's cells) gets a node of its
    // own: the key would keep the whole block after the row let it go.
    for (int k = 0; k < keys; k++) e.key[k] = own_text(*key[k]);
    e.hash = hash;
    e.ids = id;
    used++;
}

template <int keys>
void hashed_ids<keys>::remove(int id, const str* const* key) {
    text_span spans[keys];
    for (int k = 0; k < keys; k++) spans[k] = span_of(*key[k]);
    int64_t at = position(hash_of(spans), spans);
    if (at < 0) return;
    entry& e = slots[at];
    if (int_set* more = set_of(e)) {
        more->erase(id);
        if (more->size() > 1) return;
        // Back to one id in the slot.
        int left = more->empty() ? 0 : more->front();
        // Needs e.ids to still name the set, and deletes it, so the remaining id is read before
        // and stored after.
        drop_set(e.ids);
        e.ids = left;
        if (left != 0) return;
    } else {
        // The value belongs to another row, whose entry must stay.
        if (e.ids != id) return;
        e.ids = 0;
    }
    // The slot is free now: later entries of the same run move back into it
    // when their home lies at or before it.
    for (int k = 0; k < keys; k++) e.key[k].clear();
    used--;
    uint32_t hole = uint32_t(at);
    for (uint32_t j = after(hole);; j = after(j)) {
        entry& n = slots[j];
        if (n.ids == 0) break;
        uint32_t home = home_of(n.hash);
        // n may move to the hole when its home is not within (hole, j].
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        // With the hole at 3 and n at 5, home 4 stays but home 2 moves, or a probe from 2 would
        // stop at the hole. Wrapped round, with the hole at 9 and n at 1, home 0 stays and home 8
        // moves.
        if (stays) continue;
        entry& h = slots[hole];
        for (int k = 0; k < keys; k++) h.key[k] = static_cast<str&&>(n.key[k]);
        h.hash = n.hash;
        h.ids = n.ids;
        n.ids = 0;
        hole = j;
    }
}

// Appends to out, one text per used slot however many ids it has; with two columns, one column's
// value can therefore come out repeatedly.
template <int keys>
void hashed_ids<keys>::keys_of(std::vector<str>& out, int which) const {
    if (!slots) return;
    for (uint32_t i = 0; i < slot_count; i++)
        if (slots[i].ids != 0) out.push_back(slots[i].key[which]);
}

// Adds to blocks without resetting it, so a caller can sum several indexes; the bytes returned are
// this index's alone.
template <int keys>
int64_t hashed_ids<keys>::pool_bytes(int64_t& blocks) const {
    // By the sizes asked for, as the pool rounds them: with the pool routed
    // to malloc an object made with new has no block header to read.
    int64_t bytes = 0;
    auto add = [&](int64_t n) {
        if (n <= 0) return;
        bytes += str_pool_capacity_for(n);
        blocks++;
    };
    add(int64_t(sizeof(entry)) * slot_count);
    add(int64_t(sizeof(int_set*)) * int64_t(sets.capacity()));
    add(int64_t(sizeof(int32_t)) * int64_t(free_sets.capacity()));
    for (const int_set* s : sets)
        if (s) add(int64_t(sizeof(int_set)));
    if (slots)
        for (uint32_t i = 0; i < slot_count; i++)
            for (int k = 0; k < keys; k++)
                if (slots[i].ids != 0 && slots[i].key[k].is_long()) {
                    bytes += slots[i].key[k].buffer_size();
                    blocks++;
                }
    return bytes;
}

// The member templates are defined in this source, so another number of keys needs its own line
// here to link.
template class hashed_ids<1>;
template class hashed_ids<2>;

void value_index::sorted_values(std::vector<str>& out) const {
    out.clear();
    ids.keys_of(out, 0);
    std::sort(out.begin(), out.end(), [](const str& a, const str& b) { return a < b; });
}

// n must be at least 1, and no list may point at out, which is emptied before the lists are read.
void index_ids_common(const index_ids* found, int n, int_set& out) {
    // The caller's set is mostly fresh and empty already: no new one then.
    if (!out.empty()) out = int_set();
    for (int i = 0; i < n; i++)
        if (found[i].empty()) return;
    // A value held by one row decides alone: the other values need only hold it.
    for (int i = 0; i < n; i++) {
        // Lone id 7 against the set {3, 7, 9} gives {7}; against {3, 9} it gives nothing.
        if (found[i].set) continue;
        int id = found[i].single;
        for (int j = 0; j < n; j++)
            if (!found[j].contains(id)) return;
        out.insert(id);
        return;
    }
    // Reached only when every list is a set, so the pointers here are not null.
    out = *found[0].set;
    for (int i = 1; i < n; i++) out = int_set_intersection(out, *found[i].set);
}
