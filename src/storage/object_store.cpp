/*
 * Keeps objects as sorted vectors of numbered cells and answers queries from value indexes or,
 * failing those, by a scan in id order. Column names pass through a hash table that turns them
 * into numbers, and cells, indexes and comparisons work on the numbers from there on. Each object
 * has a cell for every indexed column and stands in that column's index under the cell's current
 * text; new_row, declare_column, set, take, clear_cell and delete_row together keep this so.
 * Lookups by id share a one-entry cache that has to be dropped whenever its object goes.
 */
#include "storage/object_store.h"
#include "core/format.h"
#include "storage/value_index.h"
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

// The longer column names are rare: the length and three of the bytes spread
// them well enough, the probe compares the rest.
uint32_t name_hash(int n, const unsigned char* p) {
    // An empty name has no last byte: p[n - 1] would read before the text.
    if (n == 0) return 0;
    uint32_t h = uint32_t(n) * 0x9e3779b1u;
    // A name of 20 bytes contributes its bytes 0, 10 and 19.
    h ^= p[0] | uint32_t(p[n / 2]) << 8 | uint32_t(p[n - 1]) << 16;
    h *= 0x85ebca6bu;
    return h ^ (h >> 13);
}

uint32_t name_hash(const str& name) { return name_hash(name.length(), name.udata()); }

static_assert(sizeof(str) == 16, "a short text keeps its 15 bytes in the value");

// The two words of a name: its bytes zero-filled, and its length in the top
// byte. A text held in the value has its 15 bytes there whatever its length,
// so two fixed loads take them and the bytes past the end are masked off.
inline void words_in_value(const str& name, uint64_t& low, uint64_t& high) {
    int n = name.length();
    const char* p = name.data();
    memcpy(&low, p, 8);
    // The second load starts at byte 7 so that it ends with byte 14, the last one held in the
    // value. Byte 7 is then its lowest byte, which the shift by 8 below drops again.
    memcpy(&high, p + 7, 8);
    // A shift by 64 is undefined, hence the separate case from 8 bytes on. A name of 10 bytes
    // keeps all of low and gets the high mask 0xFFFF; one of 4 bytes gets the low mask 0xFFFFFFFF
    // and no bytes in high.
    uint64_t low_mask = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    uint64_t high_mask = n <= 8 ? 0 : (uint64_t(1) << (8 * (n - 8))) - 1;
    low &= low_mask;
    high = (high >> 8 & high_mask) | uint64_t(n) << 56;
}

// The same for a name of at most 15 bytes that shares a longer text.
void words_of_piece(const str& name, uint64_t& low, uint64_t& high) {
    int n = name.length();
    unsigned char bytes[16] = {};
    memcpy(bytes, name.data(), size_t(n));
    memcpy(&low, bytes, 8);
    memcpy(&high, bytes + 8, 8);
    high |= uint64_t(n) << 56;
}

// False for a name longer than 15 bytes.
inline bool short_words(const str& name, uint64_t& low, uint64_t& high) {
    if (!name.is_long()) {
        words_in_value(name, low, high);
        return true;
    }
    if (name.length() > 15) return false;
    words_of_piece(name, low, high);
    return true;
}

}  // namespace

// Names of up to 15 bytes and longer ones live in separate tables. The probe has no bound of its
// own: it ends because number_name keeps at least half of the slots free.
int object_store::name_number(const str& column) const {
    uint64_t low, high;
    if (!short_words(column, low, high)) return long_name_number(column);
    // Before the first short name the shift is 64, which short_slot may not use.
    if (short_slots.empty()) return -1;
    for (size_t i = short_slot(low, high);; i = (i + 1) & short_mask) {
        const short_name& slot = short_slots[i];
        // The number marks a free slot, not the words: an empty name has two zero words too.
        if (slot.number < 0) return -1;
        if (slot.low == low && slot.high == high) return slot.number;
    }
}

// The top bits of the product, which every bit of the name reaches (names
// share their first bytes and lengths often).
size_t object_store::short_slot(uint64_t low, uint64_t high) const {
    // The product is taken before the shift. With 64 slots the shift is 58, which leaves the top 6
    // bits, a slot from 0 to 63.
    return size_t((low ^ high * 0x9e3779b97f4a7c15u) * 0xff51afd7ed558ccdu >> short_shift);
}

int object_store::long_name_number(const str& column) const {
    // With no slots the mask would wrap to the largest size_t and the probe would read outside the
    // vector.
    if (long_slots.empty()) return -1;
    int n = column.length();
    const unsigned char* p = column.udata();
    size_t mask = long_slots.size() - 1;
    for (size_t i = name_hash(n, p) & mask;; i = (i + 1) & mask) {
        int32_t number = long_slots[i];
        if (number < 0) return -1;
        const str& known = names[size_t(number)];
        // Different names can share a hash, so length and bytes decide.
        if (known.length() == n && memcmp(known.udata(), p, size_t(n)) == 0) return number;
    }
}

// A name's number is its position in names and is never reassigned: cells, indexes and both slot
// tables rely on it.
int32_t object_store::number_name(const str& column) {
    int found = name_number(column);
    if (found >= 0) return found;
    int32_t number = int32_t(names.size());
    // A copy of its own: a name cut out of a longer text would keep all of it.
    names.push_back(str(column.data(), column.length()));
    uint64_t low, high;
    bool is_short = short_words(column, low, high);
    // Each table at most half full, so that a probe ends soon.
    size_t short_count = 0, long_count = 0;
    // The new name is already in names and is counted as well, so the tests below allow for the
    // slot it is about to take.
    for (const str& name : names) (name.length() > 15 ? long_count : short_count)++;
    if (is_short) {
        // The first short name makes 64 slots. The 33rd finds 66 > 64 and doubles them to 128.
        if (short_count * 2 > short_slots.size()) {
            std::vector<short_name> grown(short_slots.empty() ? 64 : short_slots.size() * 2, short_name{0, 0, -1});
            short_slots.swap(grown);
            // Mask and shift have to match the new size before short_slot is called for the old
            // entries; 128 slots give the mask 127 and the shift 57.
            short_mask = short_slots.size() - 1;
            short_shift = 64 - std::countr_zero(short_slots.size());
            // After the swap, grown holds the old slots. Each entry is placed anew because its
            // starting slot depends on the table's size.
            for (const short_name& old : grown) {
                if (old.number < 0) continue;
                size_t i = short_slot(old.low, old.high);
                while (short_slots[i].number >= 0) i = (i + 1) & short_mask;
                short_slots[i] = old;
            }
        }
        // Computed after any growth, as the slot found in a smaller table would be wrong here. The
        // name is known to be absent, so the first free slot takes it.
        size_t i = short_slot(low, high);
        while (short_slots[i].number >= 0) i = (i + 1) & short_mask;
        short_slots[i] = short_name{low, high, number};
        return number;
    }
    // The 9th long name finds 18 > 16 and doubles the table to 32.
    if (long_count * 2 > long_slots.size()) {
        std::vector<int32_t> grown(long_slots.empty() ? 16 : long_slots.size() * 2, -1);
        size_t mask = grown.size() - 1;
        for (int32_t old : long_slots) {
            if (old < 0) continue;
            // A long slot stores just the number, so the hash is made again from the name itself.
            size_t i = name_hash(names[size_t(old)]) & mask;
            while (grown[i] >= 0) i = (i + 1) & mask;
            grown[i] = old;
        }
        long_slots.swap(grown);
    }
    size_t mask = long_slots.size() - 1;
    size_t i = name_hash(column) & mask;
    while (long_slots[i] >= 0) i = (i + 1) & mask;
    long_slots[i] = number;
    return number;
}

// Consecutive calls for one id skip the tree search. A miss leaves the cached object alone, and
// the cache may be filled from const methods because both its fields are mutable.
object_store::cell_map* object_store::object_of(int id) const {
    // last_object is tested too: after a deletion last_id still names the deleted id.
    if (id == last_id && last_object) return last_object;
    auto it = objects.find(id);
    if (it == objects.end()) return nullptr;
    last_id = id;
    last_object = const_cast<cell_map*>(&it->second);
    return last_object;
}

namespace {

// Binary search for the cell with this number or, if there is none, the place where it would be
// inserted. A template, so that const and writable objects share it.
template <class cells>
auto cell_at_or_after(cells& object, int32_t name) {
    return std::lower_bound(object.begin(), object.end(), name,
                            [](const auto& c, int32_t wanted) { return c.name < wanted; });
}

}  // namespace

const str* object_store::find_cell(const cell_map& object, int32_t name) {
    // An unknown column has the number -1 and reads like an absent cell.
    if (name < 0) return nullptr;
    auto it = cell_at_or_after(object, name);
    return it != object.end() && it->name == name ? &it->value : nullptr;
}

// With a cell of 24 bytes, 5 cells need 120 bytes and fill a block of 128, so 5 is returned; 6
// need 144 and get the 10 that fit into 256.
size_t object_store::room_for(size_t cells) {
    size_t bytes = std::bit_ceil(cells * sizeof(cell));
    return (bytes < 32 ? 32 : bytes) / sizeof(cell);
}

// The returned reference holds until the next cell is inserted into or erased from the same
// object, as either may move the cells.
str& object_store::cell_slot(cell_map& object, int32_t name) {
    auto it = cell_at_or_after(object, name);
    if (it != object.end() && it->name == name) return it->value;
    if (object.size() == object.capacity()) {
        // Growing the vector invalidates the iterator, so the position is kept as an offset and
        // turned back into an iterator afterwards.
        size_t at = size_t(it - object.begin());
        object.reserve(room_for(object.size() + 1));
        it = object.begin() + std::ptrdiff_t(at);
    }
    return object.insert(it, cell{name, str()})->value;
}

void object_store::declare_column(const str& column, bool indexed) {
    if (!indexed || column.empty()) return;
    int32_t name = number_name(column);
    if (indexes.count(name)) return;
    auto& made = indexes[name];
    made = std::make_unique<value_index>();
    value_index& values = *made;
    // Name numbers are also given to columns without index, so the vector may have to grow past
    // several of them; those entries stay nullptr.
    if (index_by_name.size() <= size_t(name)) index_by_name.resize(size_t(name) + 1, nullptr);
    // The plain pointer stays valid because the unique_ptr in indexes owns the index and is not
    // replaced or erased.
    index_by_name[size_t(name)] = &values;
    // Declared at start-up before any object exists, but an object made earlier
    // must still have its cell and its place in the index.
    for (auto& [id, object] : objects) values.add(id, cell_slot(object, name));
}

bool object_store::is_indexed(const str& column) const {
    int name = name_number(column);
    return index_of(name) != nullptr;
}

// The indexes are emptied but not destroyed, so the pointers in index_by_name still hold. next_id
// is left as it is, so an id from before the clear cannot come to mean a new object.
void object_store::clear() {
    objects.clear();
    last_object = nullptr;
    for (auto& [column, values] : indexes) values->clear();
}

object_store::object_store() = default;

object_store::~object_store() = default;

// Ids start at 1, so 0 is free to mean that there is no object.
int object_store::first() const { return objects.empty() ? 0 : objects.begin()->first; }

int_set object_store::all_ids() const {
    int_set ids;
    for (const auto& [id, object] : objects) ids.insert(id);
    return ids;
}

// After three calls of new_row and one deletion of an existing object this gives
// {"idx":4,"size":2}.
str object_store::stats_json() const {
    str out;
    str_format_2(out, "{\"idx\":%d,\"size\":%d}", format_arg_int(next_id), format_arg_int(size()));
    return out;
}

// The new row goes into each index under the empty text at once. A query for an empty value
// therefore finds it, and the first set has an entry to remove.
int object_store::new_row() {
    int id = next_id++;
    cell_map& object = objects[id];
    // Room for all indexed cells is made in one step. The map yields the names in ascending order,
    // so each cell is then appended at the end.
    if (!indexes.empty()) object.reserve(room_for(indexes.size()));
    for (auto& [name, values] : indexes) {
        cell_slot(object, name);
        values->add(id, empty_str);
    }
    return id;
}

// The index entries are removed first, while the cells can still tell under which text the row is
// filed.
void object_store::delete_row(int id) {
    auto it = objects.find(id);
    if (it == objects.end()) return;
    for (auto& [name, values] : indexes) {
        const str* cell = find_cell(it->second, name);
        values->remove(id, cell ? *cell : empty_str);
    }
    // The cached pointer would otherwise outlive the map node that it points into.
    if (id == last_id) last_object = nullptr;
    objects.erase(it);
}

void object_store::delete_where(const str& c1, const str& v1) {
    // The matches are taken first, so the deletions cannot disturb the walk.
    for (int id : find_all(c1, v1)) delete_row(id);
}

// As above, find_all returns a set of its own, which lasts for the whole loop while delete_row
// changes the indexes.
void object_store::delete_where(const str& c1, const str& v1, const str& c2, const str& v2) {
    for (int id : find_all(c1, v1, c2, v2)) delete_row(id);
}

// An absent object, an unknown column and an empty cell all read as the empty text; has_cell tells
// an empty cell from an absent one.
str object_store::get(int id, const str& column) const {
    const cell_map* object = object_of(id);
    if (!object) return str();
    const str* cell = find_cell(*object, name_number(column));
    return cell ? *cell : str();
}

// Also true for a cell that holds the empty text, as the indexed cells of a new row do.
bool object_store::has_cell(int id, const str& column) const {
    const cell_map* object = object_of(id);
    return object && find_cell(*object, name_number(column)) != nullptr;
}

// Writing the empty text to a new column still creates the cell, so has_cell turns true although
// the method returns at the comparison.
void object_store::set(int id, const str& column, const str& value) {
    cell_map* object = object_of(id);
    // Tested before number_name, so a write to an absent id does not number a new column.
    if (!object) return;
    int32_t name = number_name(column);
    str& cell = cell_slot(*object, name);
    if (cell.equals(value)) return;
    // The row has to leave the old text's entry before the cell is overwritten, as the cell is the
    // one record of where it is filed.
    if (value_index* index = index_of(name)) {
        index->remove(id, cell);
        index->add(id, value);
    }
    cell = value;
}

// Like set, this numbers an unknown column and creates its cell, even when there is nothing to
// take.
str object_store::take(int id, const str& column) {
    cell_map* object = object_of(id);
    if (!object) return str();
    int32_t name = number_name(column);
    str& cell = cell_slot(*object, name);
    // An empty cell is already filed under the empty text, so its index needs no change.
    if (cell.empty()) return str();
    // Done before the move, which takes away the text that the index entry is removed by.
    if (value_index* index = index_of(name)) {
        index->remove(id, cell);
        index->add(id, empty_str);
    }
    return std::move(cell);
}

void object_store::clear_cell(int id, const str& column) {
    cell_map* found = object_of(id);
    if (!found) return;
    int name = name_number(column);
    if (name < 0) return;
    // An indexed cell goes through set, which files the row under the empty text. Erasing the cell
    // here would leave the row in the index under its old value.
    if (index_of(name)) {
        set(id, column, empty_str);
        return;
    }
    auto at = cell_at_or_after(*found, name);
    if (at != found->end() && at->name == name) found->erase(at);
}

// Without an object the caller's map is left untouched; otherwise it is emptied first and also
// receives the cells that hold the empty text.
void object_store::get_row(int id, std::map<str, str>& row) const {
    auto it = objects.find(id);
    if (it == objects.end()) return;
    row.clear();
    for (const cell& c : it->second) row.emplace(names[size_t(c.name)], c.value);
}

// Columns that the map lacks keep their values. Each cell goes through set, so the indexes follow.
void object_store::set_row(int id, const std::map<str, str>& row) {
    for (const auto& [column, value] : row) set(id, column, value);
}

// All n pairs have to match. A column that was never written has the number -1 and matches the
// empty text in every object.
bool object_store::matches(const cell_map& object, int n, const int32_t* c, const str* const* v) {
    for (int i = 0; i < n; i++) {
        const str* cell = find_cell(object, c[i]);
        if (!(cell ? *cell : empty_str).equals(*v[i])) return false;
    }
    return true;
}

bool object_store::query_indexed(int n, const str* const* c, const str* const* v, int_set& out) const {
    // Room for three pairs, the most that the public queries pass.
    index_ids found[3];
    for (int i = 0; i < n; i++) {
        const value_index* index = index_of(name_number(*c[i]));
        // One column without index sends the whole query to the scan, even if the others have one.
        // Nothing has been put into out at this point, so the caller can go on filling it.
        if (!index) return false;
        found[i] = index->find(*v[i]);
    }
    index_ids_common(found, n, out);
    return true;
}

int_set object_store::query(int n, const str* const* c, const str* const* v) const {
    int_set out;
    if (query_indexed(n, c, v, out)) return out;
    int32_t numbers[3];
    // The names are resolved once before the scan, so that each object costs integer comparisons
    // for its columns.
    for (int i = 0; i < n; i++) numbers[i] = name_number(*c[i]);
    for (const auto& [id, object] : objects)
        if (matches(object, n, numbers, v)) out.insert(id);
    return out;
}

// Returns 0 when nothing matches, which no object can have as its id.
int object_store::query_first(int n, const str* const* c, const str* const* v) const {
    // One indexed column answers without a copy of its set.
    if (n == 1)
        if (const value_index* index = index_of(name_number(*c[0]))) {
            index_ids ids = index->find(*v[0]);
            return ids.empty() ? 0 : ids.front();
        }
    int_set out;
    // With several columns the whole common set is built before its first id is taken.
    if (query_indexed(n, c, v, out)) return out.empty() ? 0 : out.front();
    int32_t numbers[3];
    for (int i = 0; i < n; i++) numbers[i] = name_number(*c[i]);
    // The map is walked in ascending id order, so the first match is the smallest id and ends the
    // scan.
    for (const auto& [id, object] : objects)
        if (matches(object, n, numbers, v)) return id;
    return 0;
}

// The arrays hold pointers to the arguments and are used within this call alone, so no text is
// copied for a query.
int_set object_store::find_all(const str& c1, const str& v1) const {
    const str* c[] = {&c1};
    const str* v[] = {&v1};
    return query(1, c, v);
}

int_set object_store::find_all(const str& c1, const str& v1, const str& c2, const str& v2) const {
    const str* c[] = {&c1, &c2};
    const str* v[] = {&v1, &v2};
    return query(2, c, v);
}

int_set object_store::find_all(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                               const str& v3) const {
    const str* c[] = {&c1, &c2, &c3};
    const str* v[] = {&v1, &v2, &v3};
    return query(3, c, v);
}

int object_store::find(const str& c1, const str& v1) const {
    const str* c[] = {&c1};
    const str* v[] = {&v1};
    return query_first(1, c, v);
}

int object_store::find_last(const str& c1, const str& v1) const {
    int32_t name = name_number(c1);
    if (const value_index* index = index_of(name)) {
        index_ids ids = index->find(v1);
        return ids.empty() ? 0 : ids.back();
    }
    const str* v[] = {&v1};
    // Walking from the largest id down lets the scan stop at its first match.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        if (matches(it->second, 1, &name, v)) return it->first;
    return 0;
}

int object_store::find(const str& c1, const str& v1, const str& c2, const str& v2) const {
    const str* c[] = {&c1, &c2};
    const str* v[] = {&v1, &v2};
    return query_first(2, c, v);
}

int object_store::find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                       const str& v3) const {
    const str* c[] = {&c1, &c2, &c3};
    const str* v[] = {&v1, &v2, &v3};
    return query_first(3, c, v);
}

int object_store::count(const str& c1, const str& v1) const {
    const str* v[] = {&v1};
    int32_t numbers[] = {name_number(c1)};
    // With an index the answer is the size of the value's id list, and no object is looked at.
    if (const value_index* index = index_of(numbers[0])) return int(index->find(v1).size());
    int n = 0;
    for (const auto& [id, object] : objects)
        if (matches(object, 1, numbers, v)) n++;
    return n;
}

int object_store::count(const str& c1, const str& v1, const str& c2, const str& v2) const {
    const str* c[] = {&c1, &c2};
    const str* v[] = {&v1, &v2};
    int_set out;
    // Two indexed columns do build their common set, of which just the size is used.
    if (query_indexed(2, c, v, out)) return int(out.size());
    int n = 0;
    int32_t numbers[] = {name_number(c1), name_number(c2)};
    for (const auto& [id, object] : objects)
        if (matches(object, 2, numbers, v)) n++;
    return n;
}
