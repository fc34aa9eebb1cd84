// The memory table: the system's own database for configuration and state that
// must be found fast. Rows have positive ids and one str cell per declared
// column; rows live in pages of 1024 slots linked in id order, selected columns
// carry a value index, and a persistent table keeps one row file per row.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include "storage/column.h"
#include <cstdint>
#include <map>
#include <vector>

constexpr int table_page_slots = 1024;

// A value given by its bytes: a search by part of a larger text (a name out of
// an address) makes no str of it.
struct text_span {
    const char* data = nullptr;
    int length = 0;
};

// One row. Only the cells that were set are kept, so a row of a table of two
// hundred columns that uses ten of them holds ten; an unset cell reads as
// empty, exactly as an empty one. The first few cells live in the row itself:
// a look-up reads the row and its cells in one cache line or two instead of
// following a pointer to a second block (most rows of the busy tables have
// four or five cells). A row of more cells keeps them in one block of the
// pool with the texts of its long values after them: each long cell shares
// the block as a str shares a node, so a copy of a cell outlives any change
// of the row, and the row costs one block instead of one more per long value.
// A row made with its cells known (read from its file, made whole) is itself
// in such a block, its cells and texts after it: one block for the row.
class table_row {
public:
    table_row() : values(reinterpret_cast<str*>(inline_room)) {}
    ~table_row();
    table_row(const table_row&) = delete;
    table_row& operator=(const table_row&) = delete;
    // A row with room for cells cells of text bytes of long values; freed by destroy.
    static table_row* make(int cells, int text);
    static void destroy(table_row* row);
    // The bytes of a value that a row packs among its cells.
    static int packed_length(const str& value) {
        return value.is_long() && value.length() <= packed_most ? value.length() : 0;
    }

    const str& cell(int column) const;   // the empty text when not set
    // An empty value drops the cell.
    void set_cell(int column, const str& value);
    // The set cells in ascending column order.
    int cell_count() const { return count; }
    int column_at(int i) const { return columns()[i]; }
    const str& value_at(int i) const { return values[i]; }
    // Replaces every cell: n column numbers (ascending, each once) with their
    // values; empty values are left out.
    void assign(const uint16_t* columns, const str* values, int n);
    // Sets the cells of an empty row: n column numbers in any order (those
    // outside 0 .. limit - 1 left out) with their values; empty values are
    // left out and of a column given twice the last value is kept.
    void fill(const int* columns, const str* values, int n, int limit);
    void clear_cells();
    // The pool's bytes of the row's block of cells (0 while they are in the
    // row itself), and whether a cell's text lies in that block.
    int64_t block_bytes() const;
    bool holds_text_of(int i) const;
    // The pool's bytes of the row itself, with its own cells.
    int64_t row_bytes() const;

    bool dirty : 1 = false;     // changed since it was last saved
    bool filed : 1 = false;     // read from its file or saved since: it may have a file

    static constexpr int inline_cells = 5;   // the row then fills a 128-byte block of the pool
    static constexpr int scan_most = 8;      // up to this many cells a read walks them in order
    // Longer texts keep a node of their own: a block is copied whole when it
    // is made again, and a long text would make it large.
    static constexpr int packed_most = 255;

private:
    // Made by make in a block that begins with a str holding the block and
    // the number of cells the row's own room holds, the row after them.
    bool own_block : 1 = false;
    uint16_t count = 0;
    uint16_t capacity = inline_cells;
    // The first free byte of the block's text room (the texts of overwritten
    // cells stay where they are until the block is made again).
    uint16_t text_end = 0;

public:
    str object_id;              // empty, or the 12-byte id in the root database

private:
    // capacity values, then capacity column numbers: inline_room, or a block
    // that begins with a str holding the whole block (the row's own share)
    // and ends with the texts from text_end's room.
    str* values;
    alignas(str) unsigned char inline_room[inline_cells * (sizeof(str) + sizeof(uint16_t))];

    bool cells_inline() const { return values == reinterpret_cast<const str*>(inline_room); }
    uint16_t* columns() const { return reinterpret_cast<uint16_t*>(values + capacity); }
    // Before a row in a block of its own: the str holding the block, then the
    // number of cells and the end of the texts of the row's own room (kept
    // there while the cells are in another block).
    static constexpr int own_block_head = 24;
    str* own_holder() const {
        return reinterpret_cast<str*>(const_cast<char*>(reinterpret_cast<const char*>(this)) - own_block_head);
    }
    uint16_t* own_head() const { return reinterpret_cast<uint16_t*>(own_holder() + 1); }
    // The str holding the block of the cells' texts; null when they have none.
    const str* text_block() const {
        if (!cells_inline()) return values - 1;
        return own_block ? own_holder() : nullptr;
    }
    // Back to the row's own room, empty.
    void own_room();
    int slot_of(int column) const;   // position of the first column >= column
    void reserve(int n);
    // Moves the cells into a new block of room for cells and their packed
    // texts plus text more bytes.
    void make_block(int cells, int text);
    // Sets the constructed cell i to value, its text into the block when it
    // is long and the row has a block.
    void place(int i, const str& value);
};

// The rows of ids first_id .. first_id + 1023. For every slot s from head to
// tail, used or free, successor[s] is the smallest used slot above s (a value
// above tail when none) and predecessor[s] the largest used slot below s (a
// value below head when none). Links of slots outside head..tail are stale.
struct table_page {
    table_row* rows[table_page_slots];
    int16_t count;
    int32_t first_id;
    int16_t head;               // 1024 when empty
    int16_t tail;               // 0 when empty
    int16_t successor[table_page_slots];
    int16_t predecessor[table_page_slots];
};

// Cell value -> ids of the rows holding exactly that value, hashed
// (storage/value_index.h); a value is present only while some row holds it.
class value_index;
class pair_index;
// The encrypted cells of saved rows as they were last written (table_files.cpp).
struct table_stored_forms;

// What a table's rows take of the buffer pool, by part: the blocks as the
// pool hands them out (its rounding included), each with a 16-byte header
// besides, counted in blocks.
struct table_memory {
    int64_t rows = 0;
    int64_t cells = 0;          // set cells
    int64_t text_bytes = 0;     // the bytes of the set cells' values
    int64_t row_objects = 0;    // the rows themselves
    int64_t cell_blocks = 0;    // the blocks of rows with more cells than the row holds, packed texts included
    int64_t text_nodes = 0;     // the nodes of long values outside their row's block
    int64_t pages = 0;
    int64_t indexes = 0;        // the value and pair indexes: slots, id sets, nodes of long keys
    int64_t blocks = 0;
    int64_t total() const { return row_objects + cell_blocks + text_nodes + pages + indexes; }
};

// Called after a row was saved with notification: the table name and the id.
using table_change_callback = void (*)(const str& table_name, int id);

class table {
public:
    explicit table(bool persistent);
    ~table();
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    // ---- model: columns, flags, pages, next id ----
    // Declaring again changes the encrypted flag and adds or drops the index;
    // the column keeps its number. An empty name is ignored.
    void declare_column(const str& name, bool indexed, bool encrypted);
    void declare_column(const str& name, bool indexed);
    void declare_column(const str& name);
    void set_binary_rows();
    void set_change_callback(table_change_callback callback);
    // An index of two columns together: the searches that name both columns
    // with a value each (find, find_all, count, find_first) take one probe.
    // Both columns must be declared; declaring the same pair again does nothing.
    int column_index(const str& name) const;      // -1 when not declared
    int column_count() const { return int(columns.size()); }
    bool exists(int id) const;
    table_row* row_slot(int id);                  // created when missing; null for id <= 0
    const table_row& row_or_empty(int id) const;  // a shared empty row when missing
    // One cell by a column number column_index gave: the empty text when the
    // row or the cell is missing or the number is negative.
    const str& cell_at(int id, int column) const;
    const table_page* page(int page_number) const;
    // Binds the table to its directory: drops every row, empties the indexes and
    // reads the next id (not in root-database mode).
    void open(const str& directory);
    void read_next_id();
    void save_next_id();
    bool next_id_due() const;
    void build_index(int column);
    const str& directory() const { return dir; }
    int next_id() const { return next_row_id; }
    bool is_persistent() const { return persistent; }
    bool has_binary_rows() const { return binary_rows; }
    bool is_dirty(int id) const;
    // Grows with every change of a cell and every row made, read or removed:
    // a reader that keeps something derived from the table knows it is still
    // current while the count is the same.
    uint64_t change_count() const { return changes; }

    // ---- row files ----
    void load(const str& directory);
    void read_row(int id);
    // Writes a dirty row, removes the file of a missing row, replicates, and
    // calls the change callback when notify is set.
    void save_row(int id, bool notify);
    // Column number of a name met while reading a row file (-1 when not
    // declared): files list their cells in name order, so the column after the
    // previous one is tried first. Start the hint at column_order_begin().
    int column_after(const str& name, std::map<str, int>::const_iterator& hint) const;
    std::map<str, int>::const_iterator column_order_begin() const { return columns.begin(); }
    // One cell straight from the row file, whatever is declared or in memory.
    str read_file_cell(int id, const str& column) const;
    // Several cells of the row file, read once: values[i] of columns[i].
    void read_file_cells(int id, const str* columns, str* values, int n) const;

    // ---- cells and row life ----
    void get_row(int id, std::map<str, str>& row) const;
    // The same by a column number column_index gave (ignored when negative):
    // a caller writing the same columns of every new row keeps the numbers.
    void set_at(int id, int column, const str& value, bool save, bool notify);
    void set_row(int id, const std::map<str, str>& row, bool mark);
    void mark_dirty(int id);
    int new_row(bool save);
    // A new row holding n cells at once (column numbers, any order; negative
    // ones and empty values left out): it enters each index under its values
    // alone instead of under the empty texts first and then under each value.
    // Saved, its file and the next id go in one append; notify as for save_row.
    int new_row_with(const int* columns, const str* values, int n, bool save, bool notify = true);
    void clear_row(int id);
    void delete_row(int id);
    void delete_rows(const int_set& ids);
    void delete_all_rows();
    str object_id(int id) const;
    void set_object_id(int id, const str& object_id);
    str find_by_object_id(const str& object_id) const;   // decimal id, or empty

    // ---- encrypted cells ----

    // ---- search and counts ----
    // The same by n column numbers column_index gave (0 when one is negative).
    int find_at(int n, const int* columns, const str* const* values) const;
    // The same by column numbers column_index gave (0 for a negative one).
    int count_at(int c1, const str& v1) const;
    int count_at(int c1, const str& v1, int c2, const str& v2) const;
    int_set all_ids() const;
    int size() const;
    int row_count() const { return size(); }
    str index_stats_json() const;
    table_memory memory_use() const;

    // ---- ordered iteration ----
    int first() const;
    int next(int id) const;
    int last() const;
    int prev(int id) const;
    std::vector<str> column_names() const;

    // ---- the same by named column (storage/column.h) ----
    // The column's number when it matches this table's declarations, else
    // the number of its text (-1 when the table lacks it).
    int column_index(column c) const;
    str read_file_cell(int id, column c) const;
    str get(int id, column c) const;
    const str& cell_at(int id, column c) const { return cell_at(id, column_index(c)); }
    void set(int id, column c, const str& value, bool save, bool notify);
    void declare_pair_index(column first_column, column second_column);
    void delete_rows(column c1, const str& v1);
    void delete_rows(column c1, const str& v1, column c2, const str& v2);
    void delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3);
    void delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3, column c4,
                     const str& v4);
    bool is_encrypted(column c) const;
    str masked_value(column c, const str& value) const;
    int find(column c1, const str& v1) const;
    int find(column c1, const str& v1, column c2, const str& v2) const;
    int find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const;
    int find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3, column c4,
             const str& v4) const;
    int find(column c1, text_span v1) const;
    int find(column c1, text_span v1, column c2, text_span v2) const;
    int_set find_all(column c1, const str& v1) const;
    int_set find_all(column c1, const str& v1, column c2, const str& v2) const;
    int_set find_all(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const;
    int_set find_all_not_equal(column c, const str& value) const;
    int count(column c1, const str& v1) const;
    int count(column c1, const str& v1, column c2, const str& v2) const;
    bool any_with_prefix(column c1, const str& v1, column c2, const str& prefix) const;
    int find_first(column c1, const str& v1) const;
    int find_first(column c1, const str& v1, column c2, const str& v2) const;
    int find_first(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const;
    int find_last(column c1, const str& v1) const;
    int find_last(column c1, const str& v1, column c2, const str& v2) const;
    int find_last(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const;
    int find_next(int id, column c1) const;
    int find_next(int id, column c1, column c2) const;
    int find_next(int id, column c1, column c2, column c3) const;
    int find_prev(int id, column c1) const;
    int find_prev(int id, column c1, column c2) const;
    int find_prev(int id, column c1, column c2, column c3) const;
    void distinct_values(column c, std::vector<str>& out) const;
    void distinct_values(column c, column c2, const str& v2, std::vector<str>& out) const;
    void distinct_values(column c, column c2, const str& v2, column c3, const str& v3,
                         std::vector<str>& out) const;

private:
    // The same by text, behind the named columns: a column given by text
    // from outside goes through column_named. Each resolves the text to its
    // number and goes on as by named column.
    void declare_pair_index(const str& first_column, const str& second_column);
    str get(int id, const str& column) const;
    void set(int id, const str& column, const str& value, bool save, bool notify);
    void delete_rows(const str& c1, const str& v1);
    void delete_rows(const str& c1, const str& v1, const str& c2, const str& v2);
    void delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3);
    void delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3,
                     const str& c4, const str& v4);
    bool is_encrypted(const str& column) const;
    str masked_value(const str& column, const str& value) const;
    int find(const str& c1, const str& v1) const;
    int find(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const;
    int find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3,
             const str& c4, const str& v4) const;
    int find(const str& c1, text_span v1) const;
    int find(const str& c1, text_span v1, const str& c2, text_span v2) const;
    int_set find_all(const str& c1, const str& v1) const;
    int_set find_all(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int_set find_all(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                     const str& v3) const;
    int_set find_all_not_equal(const str& column, const str& value) const;
    int count(const str& c1, const str& v1) const;
    int count(const str& c1, const str& v1, const str& c2, const str& v2) const;
    bool any_with_prefix(const str& c1, const str& v1, const str& c2, const str& prefix) const;
    int find_first(const str& c1, const str& v1) const;
    int find_first(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int find_first(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const;
    int find_last(const str& c1, const str& v1) const;
    int find_last(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int find_last(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const;
    int find_next(int id, const str& c1) const;
    int find_next(int id, const str& c1, const str& c2) const;
    int find_next(int id, const str& c1, const str& c2, const str& c3) const;
    int find_prev(int id, const str& c1) const;
    int find_prev(int id, const str& c1, const str& c2) const;
    int find_prev(int id, const str& c1, const str& c2, const str& c3) const;
    void distinct_values(const str& column, std::vector<str>& out) const;
    void distinct_values(const str& column, const str& c2, const str& v2, std::vector<str>& out) const;
    void distinct_values(const str& column, const str& c2, const str& v2, const str& c3, const str& v3,
                         std::vector<str>& out) const;
    void distinct_values_n(int first, int n, const int* cols, const str* const* values,
                           std::vector<str>& out) const;

    std::map<str, int> object_ids;        // object_id_key -> row id
    str dir;
    // dir resolved when the table was opened: its files stay where it was
    // opened, and a save does not ask the system for the working directory.
    str files_dir;
    int next_row_id = 1;
    int stored_next_id = 0;               // last value written to "index.txt"
    // A new row's save writes the next id it moved in the same append.
    bool next_id_with_row = false;
    int file_next_id = 0;                 // value read from "index.txt"; 0 when none
    std::map<str, int> columns;           // name -> number, numbers in declaration order
    // The same, hashed, for the look-ups by name that every cell access makes:
    // slots of column numbers (-1 free), probed linearly from the name's hash.
    std::vector<str> names_by_number;
    std::vector<int32_t> name_slots;
    std::vector<bool> encrypted;
    // For writing a row file from the row's set cells alone: each column's
    // place in name order, and the encrypted columns in name order (a file
    // holds every encrypted column, set or not). Made again at the first save
    // after a declaration.
    std::vector<int32_t> name_rank;
    std::vector<int32_t> encrypted_by_name;
    bool name_order_stale = true;
    std::map<int, table_page*> pages;
    // The same pages by number, for the row look-up every cell access makes
    // (no tree walk); only the first page_index_most page numbers are here.
    std::vector<table_page*> page_by_number;
    bool persistent;
    bool binary_rows = false;
    table_change_callback change_callback = nullptr;
    uint64_t changes = 0;
    std::map<int, value_index*> indexes;  // column number -> index
    std::vector<pair_index*> pairs;
    table_stored_forms* stored_forms = nullptr;

    table_row* find_row(int id) const;
    // The row in every index under its current cells, or out of them.
    void index_row(int id, const table_row& row);
    void unindex_row(int id, const table_row& row);
    // Sets one cell and keeps the indexes of that column (and its pairs) right.
    void change_cell(int id, table_row& row, int column, const str& value);
    const pair_index* pair_of(int c1, int c2, bool& swapped) const;
    // Not yet in the indexes; a new row gets room for cells cells of text
    // bytes of long values.
    table_row* create_row(int id, bool& created, int cells = 0, int text = 0);
    void read_row_text(int id, const str& text);
    const value_index* index_of(int column) const;
    void drop_pages();
    // Takes the row out of the indexes and its page, freeing it (removes an
    // emptied page).
    void remove_row(int id);
    str row_file_text(int id, const table_row& row);
    void rank_columns_by_name();
    void forget_stored_forms();
    int find_n(int n, const int* c, const str* const* v) const;
    int find_first_n(int n, const int* c, const str* const* v, bool last) const;
    int find_step_n(int id, int n, const int* cols, bool forward) const;
    void delete_rows_n(int n, const int* cols, const str* const* values);
    bool matches(const table_row& row, int n, const int* c, const str* const* v) const;
};

// A column named by text that arrived at run time (a form or REST field, a
// template variable, a script's argument): the table's column of that name,
// or number -1 when it lacks one, which reads as empty and is never written.
// The text is referred to, not copied: it must outlive the column.
column column_named(const table& t, const str& text);

// Notice that a call application wrote an object's attributes back into an
// object store; the tables need not act on it.
void table_row_changed(const void* store, int id);
