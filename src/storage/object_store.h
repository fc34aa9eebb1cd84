// The object store: a table that lives only in memory, for short-lived state
// such as call objects and call legs. Any cell name may be written into any
// object; only the columns that queries use need declaring, to get an index.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include "storage/column.h"
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class value_index;

class object_store {
public:
    object_store();
    ~object_store();
    object_store(const object_store&) = delete;
    object_store& operator=(const object_store&) = delete;

    // ---- declaration and the whole store ----
    // Creates the column's value index; a plain declaration, or one of a column
    // that is already indexed, changes nothing.
    void declare_column(const str& column, bool indexed);
    bool is_indexed(const str& column) const;
    // Drops every object; the indexed columns stay and ids keep growing.
    void clear();
    int size() const { return int(objects.size()); }
    int first() const;                 // 0 when empty
    int_set all_ids() const;
    str stats_json() const;            // {"idx":<next id>,"size":<objects>}

    // ---- objects ----
    int new_row();
    bool exists(int id) const { return object_of(id) != nullptr; }
    void delete_row(int id);
    void delete_where(const str& c1, const str& v1);
    void delete_where(const str& c1, const str& v1, const str& c2, const str& v2);

    // ---- cells (an id without an object reads empty and ignores writes) ----
    str get(int id, const str& column) const;
    // The same by a declared column (config/columns/cobjs.h, store_columns::), so
    // that a misspelt name does not compile.
    str get(int id, column c) const { return get(id, str(c.text, c.length)); }
    bool has_cell(int id, const str& column) const;
    void set(int id, const str& column, const str& value);
    void set(int id, column c, const str& value) { set(id, str(c.text, c.length), value); }
    // The cell's value, leaving it empty as set(id, column, str()) would: a
    // text about to grow is then held once and can grow in place.
    str take(int id, const str& column);
    // An indexed cell keeps the empty value, any other cell goes.
    void clear_cell(int id, const str& column);
    void get_row(int id, std::map<str, str>& row) const;
    void set_row(int id, const std::map<str, str>& row);

    // ---- queries: a missing cell counts as the empty text; smallest id first ----
    int_set find_all(const str& c1, const str& v1) const;
    int_set find_all(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int_set find_all(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                     const str& v3) const;
    int find(const str& c1, const str& v1) const;
    // The largest matching id (0 when none), without a set of them all.
    int find_last(const str& c1, const str& v1) const;
    int find(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const;
    int count(const str& c1, const str& v1) const;
    int count(const str& c1, const str& v1, const str& c2, const str& v2) const;

private:
    // One object's cells, ordered by the number of the cell's name, each name
    // once. A flat vector: an object holds a few dozen cells, and a tree node
    // for each took more than twice the memory and a pointer chase per step
    // of a lookup. The store numbers every column name it meets, so a cell
    // keeps four bytes instead of its name and a lookup compares integers;
    // the names are the code's own column names, a small fixed set.
    struct cell {
        int32_t name;
        str value;
    };
    using cell_map = std::vector<cell>;

    std::map<int, cell_map> objects;
    int next_id = 1;
    // The object of the last lookup: code reads and writes several cells of
    // one object in a row. A map node stays where it is until its own erase.
    mutable int last_id = 0;
    mutable cell_map* last_object = nullptr;
    std::vector<str> names;                 // name number -> column name
    // A name of up to 15 bytes as two words (its bytes zero-filled, its length
    // in the top byte), so that a lookup hashes and compares two integers
    // instead of calling memcmp: the column names are short, and a call reads
    // some 800 cells by name.
    struct short_name {
        uint64_t low, high;
        int32_t number;   // -1 for a free slot
    };
    std::vector<short_name> short_slots;    // open addressing over the short names
    size_t short_mask = 0;                  // the slots less one (a power of two)
    int short_shift = 64;                   // 64 less the bits of a slot number
    std::vector<int32_t> long_slots;        // the same over the longer ones; -1 is free
    // Indexed column's name number -> the rows of each value, hashed as the
    // memory tables' indexes are: a write of an indexed cell moves its row
    // between two values, and a tree of texts compared byte by byte on each
    // step, with a set made for every new value, cost several times a probe.
    std::map<int32_t, std::unique_ptr<value_index>> indexes;
    // The same by name number, nullptr for a column without index: a write
    // asks this for every cell.
    std::vector<value_index*> index_by_name;
    value_index* index_of(int name) const {
        return name >= 0 && size_t(name) < index_by_name.size() ? index_by_name[size_t(name)] : nullptr;
    }

    int name_number(const str& column) const;   // -1 for a name never written
    int long_name_number(const str& column) const;
    size_t short_slot(uint64_t low, uint64_t high) const;   // where a short name's probe starts
    int32_t number_name(const str& column);     // numbered on first sight
    cell_map* object_of(int id) const;   // nullptr when there is none
    static const str* find_cell(const cell_map& object, int32_t name);   // nullptr when absent
    static str& cell_slot(cell_map& object, int32_t name);               // made empty when absent
    // The cells that fill the pool's power-of-two block of at least this many:
    // the vector's own doubling would leave a quarter of each block unused.
    static size_t room_for(size_t cells);
    // Answers a query of n pairs from the indexes; false when a column is not
    // indexed, so that the caller scans instead.
    bool query_indexed(int n, const str* const* c, const str* const* v, int_set& out) const;
    int_set query(int n, const str* const* c, const str* const* v) const;
    int query_first(int n, const str* const* c, const str* const* v) const;
    static bool matches(const cell_map& object, int n, const int32_t* c, const str* const* v);
};

// The cell as a number: ids, counts and codes are kept as text; 0 when empty.
inline int cell_int(const object_store& store, int id, const str& column) { return store.get(id, column).to_int(); }
