// The memory table's column indexes: from a cell value (or the values of two
// columns together) to the ids of the rows that hold it, hashed, so that an
// exact-match look-up is one probe. A value held by one row keeps that id
// in its slot; only a value held by several rows has an int_set. Readers
// change nothing, so a look-up is safe wherever a table may be read.
// Included by the own sources of the tables and the object store only.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include "storage/table.h"
#include <cstdint>
#include <vector>

// The hash of a text as the indexes compute it.
uint32_t text_hash(const str& text);

// The ids of one value: one id, a set, or none. Valid until the index changes.
struct index_ids {
    int single = 0;               // the one id when set is null; 0 for none
    const int_set* set = nullptr;

    bool empty() const { return set ? set->empty() : single == 0; }
    uint64_t size() const { return set ? set->size() : single != 0; }
    int front() const { return set ? set->front() : single ? single : -1; }
    int back() const { return set ? set->back() : single ? single : -1; }
    bool contains(int id) const { return set ? set->contains(id) : id > 0 && id == single; }
    int_set to_set() const;
    // Ascending (forward) or descending; the visitor returns false to stop.
    // The answer is the id at which it stopped, 0 when it did not.
    template <class F>
    int find_if(bool forward, F&& accept) const {
        if (!set) return single != 0 && accept(single) ? single : 0;
        if (forward) {
            for (int id : *set)
                if (accept(id)) return id;
        } else {
            for (auto r = set->rbegin(); r != set->rend(); ++r)
                if (accept(*r)) return *r;
        }
        return 0;
    }
    // The next larger (forward) or smaller member after id, which must be a member; 0 when none.
    int step(int id, bool forward) const;
};

// Open addressing with linear probing; a removal shifts the following entries
// back, so no slot is ever a tombstone.
template <int keys>
class hashed_ids {
public:
    hashed_ids() = default;
    ~hashed_ids();
    hashed_ids(const hashed_ids&) = delete;
    hashed_ids& operator=(const hashed_ids&) = delete;

    // A key is an array of keys pointers to the values.
    void add(int id, const str* const* key);
    void remove(int id, const str* const* key);
    index_ids find(const str* const* key) const;
    index_ids find(const text_span* key) const;
    void clear();
    uint64_t distinct() const { return used; }
    // What the index takes of the buffer pool: its slots, its id sets and the
    // nodes of its long keys; blocks counts them.
    int64_t pool_bytes(int64_t& blocks) const;
    // Every key, in no particular order.
    void keys_of(std::vector<str>& out, int which) const;

private:
    // 24 bytes a slot for one column: a table's index has a slot or two for
    // each of its rows.
    struct entry {
        str key[keys];
        uint32_t hash = 0;
        // The one id when positive; 0 marks a free slot; -1 - k for a value
        // held by several rows, whose ids are sets[k].
        int32_t ids = 0;
    };
    entry* slots = nullptr;
    // As many as the pool's block for them holds: its sizes are powers of
    // two and a slot's is not, so a count of slots that is one would leave
    // a quarter of the block unused.
    uint32_t slot_count = 0;
    uint64_t used = 0;
    std::vector<int_set*> sets;   // null where free_sets lists the place
    std::vector<int32_t> free_sets;

    // A value's first slot: its hash scaled to the slot count.
    uint32_t home_of(uint32_t hash) const { return uint32_t((uint64_t(hash) * slot_count) >> 32); }
    uint32_t after(uint32_t i) const { return i + 1 == slot_count ? 0 : i + 1; }
    int_set* set_of(const entry& e) const { return e.ids < 0 ? sets[size_t(-1 - e.ids)] : nullptr; }
    int32_t new_set();
    void drop_set(int32_t ids);

    static uint32_t hash_of(const text_span* key);
    static bool same(const entry& e, uint32_t hash, const text_span* key);
    int64_t position(uint32_t hash, const text_span* key) const;   // -1 when absent
    void grow();
};

// One column's index.
// The ids that each of the n lists holds (n at most 3), into out.
void index_ids_common(const index_ids* found, int n, int_set& out);

class value_index {
public:
    void add(int id, const str& value) {
        const str* key[1] = {&value};
        ids.add(id, key);
    }
    void remove(int id, const str& value) {
        const str* key[1] = {&value};
        ids.remove(id, key);
    }
    index_ids find(const str& value) const {
        const str* key[1] = {&value};
        return ids.find(key);
    }
    index_ids find(text_span value) const { return ids.find(&value); }
    void clear() { ids.clear(); }
    uint64_t distinct() const { return ids.distinct(); }
    int64_t pool_bytes(int64_t& blocks) const { return ids.pool_bytes(blocks); }
    // Every value held by some row, in ascending byte order.
    void sorted_values(std::vector<str>& out) const;

private:
    hashed_ids<1> ids;
};

// Two columns together, for the look-ups that always name both (an account's
// name within its tenant).
class pair_index {
public:
    pair_index(int first_column, int second_column) : first(first_column), second(second_column) {}
    void add(int id, const str& v1, const str& v2) {
        const str* key[2] = {&v1, &v2};
        ids.add(id, key);
    }
    void remove(int id, const str& v1, const str& v2) {
        const str* key[2] = {&v1, &v2};
        ids.remove(id, key);
    }
    index_ids find(const str& v1, const str& v2) const {
        const str* key[2] = {&v1, &v2};
        return ids.find(key);
    }
    index_ids find(text_span v1, text_span v2) const {
        const text_span key[2] = {v1, v2};
        return ids.find(key);
    }
    void clear() { ids.clear(); }
    int64_t pool_bytes(int64_t& blocks) const { return ids.pool_bytes(blocks); }
    const int first;
    const int second;

private:
    hashed_ids<2> ids;
};
