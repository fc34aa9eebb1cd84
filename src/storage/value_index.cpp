#include "storage/value_index.h"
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
    for (int i = 0; i < n; i++) w |= uint64_t(p[i]) << (8 * i);
    return mix(h ^ w);
}

text_span span_of(const str& text) { return {text.data(), text.length()}; }

}  // namespace

uint32_t text_hash(const str& text) { return uint32_t(hash_bytes(0x243f6a8885a308d3ull, span_of(text))); }

int_set index_ids::to_set() const {
    if (set) return *set;
    int_set out;
    if (single) out.insert(single);
    return out;
}

int index_ids::step(int id, bool forward) const {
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
        for (uint32_t i = 0; i <= mask; i++) {
            delete slots[i].more;
            slots[i].~entry();
        }
        ::operator delete(slots);
    }
    slots = nullptr;
    mask = 0;
    used = 0;
}

template <int keys>
uint32_t hashed_ids<keys>::hash_of(const text_span* key) {
    uint64_t h = 0x243f6a8885a308d3ull;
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
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        const entry& e = slots[i];
        if (e.first == 0 && !e.more) return -1;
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
    return e.more ? index_ids{0, e.more} : index_ids{e.first, nullptr};
}

template <int keys>
void hashed_ids<keys>::grow() {
    uint32_t old_count = slots ? mask + 1 : 0;
    entry* old = slots;
    uint32_t count = old_count ? old_count * 2 : first_slots;
    slots = static_cast<entry*>(::operator new(sizeof(entry) * count));
    for (uint32_t i = 0; i < count; i++) new (&slots[i]) entry;
    mask = count - 1;
    for (uint32_t i = 0; i < old_count; i++) {
        entry& e = old[i];
        if (e.first != 0 || e.more) {
            uint32_t j = e.hash & mask;
            while (slots[j].first != 0 || slots[j].more) j = (j + 1) & mask;
            entry& to = slots[j];
            for (int k = 0; k < keys; k++) to.key[k] = static_cast<str&&>(e.key[k]);
            to.hash = e.hash;
            to.first = e.first;
            to.more = e.more;
        }
        e.~entry();
    }
    ::operator delete(old);
}

template <int keys>
void hashed_ids<keys>::add(int id, const str* const* key) {
    if (id <= 0) return;
    text_span spans[keys];
    for (int k = 0; k < keys; k++) spans[k] = span_of(*key[k]);
    uint32_t hash = hash_of(spans);
    int64_t at = position(hash, spans);
    if (at >= 0) {
        entry& e = slots[at];
        if (!e.more) {
            if (e.first == id) return;
            e.more = new int_set;
            e.more->insert(e.first);
        }
        e.more->insert(id);
        return;
    }
    // At most three quarters full.
    if (!slots || (used + 1) * 4 > uint64_t(mask + 1) * 3) grow();
    uint32_t i = hash & mask;
    while (slots[i].first != 0 || slots[i].more) i = (i + 1) & mask;
    entry& e = slots[i];
    for (int k = 0; k < keys; k++) e.key[k] = *key[k];
    e.hash = hash;
    e.first = id;
    used++;
}

template <int keys>
void hashed_ids<keys>::remove(int id, const str* const* key) {
    text_span spans[keys];
    for (int k = 0; k < keys; k++) spans[k] = span_of(*key[k]);
    int64_t at = position(hash_of(spans), spans);
    if (at < 0) return;
    entry& e = slots[at];
    if (e.more) {
        e.more->erase(id);
        if (e.more->size() > 1) return;
        // Back to one id in the slot.
        int left = e.more->empty() ? 0 : e.more->front();
        delete e.more;
        e.more = nullptr;
        e.first = left;
        if (left != 0) return;
    } else {
        if (e.first != id) return;
        e.first = 0;
    }
    // The slot is free now: later entries of the same run move back into it
    // when their home lies at or before it.
    for (int k = 0; k < keys; k++) e.key[k].clear();
    used--;
    uint32_t hole = uint32_t(at);
    for (uint32_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
        entry& n = slots[j];
        if (n.first == 0 && !n.more) break;
        uint32_t home = n.hash & mask;
        // n may move to the hole when its home is not within (hole, j].
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        entry& h = slots[hole];
        for (int k = 0; k < keys; k++) h.key[k] = static_cast<str&&>(n.key[k]);
        h.hash = n.hash;
        h.first = n.first;
        h.more = n.more;
        n.first = 0;
        n.more = nullptr;
        hole = j;
    }
}

template <int keys>
void hashed_ids<keys>::keys_of(std::vector<str>& out, int which) const {
    if (!slots) return;
    for (uint32_t i = 0; i <= mask; i++)
        if (slots[i].first != 0 || slots[i].more) out.push_back(slots[i].key[which]);
}

template class hashed_ids<1>;
template class hashed_ids<2>;

void value_index::sorted_values(std::vector<str>& out) const {
    out.clear();
    ids.keys_of(out, 0);
    std::sort(out.begin(), out.end(), [](const str& a, const str& b) { return a < b; });
}

void index_ids_common(const index_ids* found, int n, int_set& out) {
    // The caller's set is mostly fresh and empty already: no new one then.
    if (!out.empty()) out = int_set();
    for (int i = 0; i < n; i++)
        if (found[i].empty()) return;
    // A value held by one row decides alone: the other values need only hold it.
    for (int i = 0; i < n; i++) {
        if (found[i].set) continue;
        int id = found[i].single;
        for (int j = 0; j < n; j++)
            if (!found[j].contains(id)) return;
        out.insert(id);
        return;
    }
    out = *found[0].set;
    for (int i = 1; i < n; i++) out = int_set_intersection(out, *found[i].set);
}
