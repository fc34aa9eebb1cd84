// The disk table: for large, mostly appended tables (call records, logs, logins,
// statistics). Rows live only in their row files; memory holds the row ids, the
// indexes of the indexed columns, one cached row and one walk cursor. The
// indexes are kept in index files, one per block of 2048 ids, journalled.
#pragma once
#include "core/file.h"
#include "core/int_set.h"
#include "core/str.h"
#include "storage/column.h"
#include <cstdint>
#include <map>
#include <optional>
#include <vector>


class usec_time;
struct disk_cached_row;   // storage/disk_row_cache.cpp

// The rows holding one value of an indexed column. Call ids and start times
// are held by one row each, and a set of its own for each of them cost four
// times the tree node that names the value: the one row is kept in place, and
// a set is made only once a second row holds the value.
class value_rows {
public:
    value_rows() = default;
    value_rows(value_rows&& o) noexcept : single(o.single), more(o.more) {
        o.single = 0;
        o.more = nullptr;
    }
    value_rows& operator=(value_rows&& o) noexcept;
    value_rows(const value_rows&) = delete;
    value_rows& operator=(const value_rows&) = delete;
    ~value_rows();

    void insert(int id);
    void erase(int id);
    bool empty() const { return more ? more->empty() : single == 0; }
    uint64_t size() const { return more ? more->size() : single != 0; }
    int front() const { return more ? more->front() : single ? single : -1; }
    // The rows as a set: the one kept, or a set made in room.
    const int_set& as_set(std::optional<int_set>& room) const;
    int_set to_set() const;
    // The set while several rows hold the value; null while one does.
    const int_set* shared_set() const { return more; }

private:
    int32_t single = 0;   // the one row when more is null; 0 for none
    int_set* more = nullptr;
};

// The value of each row in one indexed column, by row id. Rows come in runs of
// consecutive ids, so the values sit in arrays of 64 ids with a bit for each
// id present. A slot points at the value's key in the column's rows_by_value,
// which holds it as long as some row does: 8 bytes a row instead of a tree
// node of 64, or of a text handle of 16.
class row_values {
public:
    static constexpr int run_ids = 64;

    row_values() = default;
    row_values(const row_values&) = delete;
    row_values& operator=(const row_values&) = delete;
    ~row_values() { clear(); }

    // The row's value; null when the row is not here.
    const str* find(int id) const;
    // Adds the row, or replaces its value, with the key of its value's entry.
    void put(int id, const str* value);
    void erase(int id);
    void clear();
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // The rows from low to high, in ascending order.
    template <class F>
    void each_between(int low, int high, F&& visit) const {
        for (auto r = runs.lower_bound(low / run_ids); r != runs.end() && r->first * run_ids <= high; ++r)
            for (uint64_t bits = r->second.present; bits; bits &= bits - 1) {
                int slot = __builtin_ctzll(bits);
                int id = r->first * run_ids + slot;
                if (id < low) continue;
                if (id > high) return;
                visit(id, *r->second.values->cell[slot]);
            }
    }

private:
    struct cells {
        const str* cell[run_ids];
    };
    struct run {
        uint64_t present = 0;
        cells* values = nullptr;
    };
    std::map<int, run> runs;   // id / run_ids -> its run
    size_t count = 0;
};

// The values of one indexed column, both ways round. Every row of the table is
// in value_by_row (the empty value when its cell is empty); a value is in
// rows_by_value only while some row holds it.
struct column_index {
    std::map<str, value_rows> rows_by_value;
    row_values value_by_row;
    str name;
};

// What an index holds of a value: the value itself, or for a value longer
// than disk_index_value_most its digest (a NUL, the SHA-256 of the value and
// its length), which no cell of a row file can spell. A long value (a call's
// SIP messages) would otherwise stay in memory for as long as its row exists;
// its cell is read from the row instead.
constexpr int disk_index_value_most = 512;
str disk_index_key(const str& value);
bool disk_index_key_is_digest(const str& key);

// Index file state of one block of 2048 row ids.
struct index_block {
    uint32_t row_count = 0;      // rows of the table in the block
    int32_t journal_count = 0;   // "s" records since the file was last written in full
    int32_t journal_row = 0;     // row of the last "r" record; 0 = none
    str journal_column;          // column of the last "c" record; empty = none
    str journal;                 // records not yet appended to the file
    // An append failed, so the file may end in a partial record: the block is
    // written in full instead of appended to until that succeeds.
    bool needs_rewrite = false;
    // The journal outgrew its limit: the block is written in full once the row
    // being changed is saved.
    bool compaction_due = false;
};

// The table's one walk. position is the id the walk returned last (-1 = end);
// in_result tells which set it runs in: the result set of a filtered walk, or
// the live row ids.
struct walk_cursor {
    int_set result;
    int32_t position = -1;
    bool in_result = false;
    // When the row at the position is deleted, its neighbours in the walked set
    // as they were, so that the walk goes on from there; kept up to date as
    // further rows are deleted or added.
    bool position_deleted = false;
    int32_t after_deleted = -1;
    int32_t before_deleted = -1;

    void reset();
};

// One cell of a row added whole (disk_table::add_row).
struct disk_cell {
    const char* column;
    str value;
};

class disk_table {
public:
    disk_table();
    ~disk_table();
    disk_table(const disk_table&) = delete;
    disk_table& operator=(const disk_table&) = delete;

    // ---- model, opening and files ----
    // A new name gets the next column number; a declared name stays as it is.
    void declare_column(const str& name, bool indexed);
    // Binds the table to its directory and loads the ids and the index from the
    // index files, or rebuilds them from the row files. Called after the columns
    // are declared; may be called again on the same table.
    void open(const str& name);
    int column_number(const str& name) const;   // -1 when not declared
    const str& directory() const { return dir; }
    int next_id() const { return next_row_id; }
    int column_count() const { return int(columns.size()); }
    void load_row(int id);
    void save_row(int id);
    void save_next_id();
    bool next_id_due() const;
    void index_set(column_index& index, int id, const str& value);
    void index_remove(column_index& index, int id);
    void flush_journal(int block);
    void write_index_block(int block);
    void read_index();
    void rebuild_index();
    void log(int level, const str& text) const;
    // Read-only views of the index state, for diagnostics and tests.
    const std::map<int, index_block>& index_blocks() const { return blocks; }
    const column_index* index_of(const str& column) const;

    // ---- cells and rows ----
    void get_row(int id, std::map<str, str>& row);
    void set_row(int id, const std::map<str, str>& row);
    int new_row(bool save);
    // A new row holding these cells, set in their order, then saved: the row,
    // its file, the index and the journal end as after new_row(false) and a
    // set of each cell, the last one saving. The call records are written
    // this way at every call end; each index is updated once, with the final
    // value, instead of once for the empty row and again for each cell.
    int add_row(const disk_cell* cells, int count);
    bool exists(int id) const { return id > 0 && ids.contains(id); }
    int row_count() const { return int(ids.size()); }
    int_set all_ids() const { return ids; }
    void copy_ids(int_set& out) const { out = ids; }
    str object_id(int id);
    void set_object_id(int id, const str& object_id);
    str find_by_object_id(const str& object_id) const;   // decimal id, or empty

    // ---- searches (indexed columns only) ----
    // Two id sets combined: a set holding every row stands for "any row".
    int_set intersect(const int_set& a, const int_set& b) const;

    // ---- walks (one cursor per table) ----
    int first();
    int next(int id);
    int last();
    int prev(int id);
    int next_where(int id);
    int prev_where(int id);

    // ---- deletion and summary ----
    void delete_row(int id);
    void delete_ids(const int_set& set);
    void delete_all_rows();
    str summary_json() const;

    // ---- readers keeping rows in memory ----
    // A watcher hears the id of every row whose cells may have changed, that
    // was added or that went, and 0 when the whole table was read anew, so
    // that what it parsed from the rows can be kept until they change.
    using row_watcher = void (*)(int id);
    void watch_rows(row_watcher watcher);
    // Drops the parsed row kept of the id (storage/disk_row_cache.h), as the
    // bound on their memory does; the next read parses it again.
    void forget_kept(int id);
    // Every parsed row kept of this table dropped, as at a start; and their number.
    void forget_kept_rows() { forget_all_kept(); }
    int kept_row_count() const;
    // Told by the watch of the table's directory (storage/disk_row_cache.cpp):
    // the row's file changed; changes went untold; the watch ended.
    void kept_file_changed(int id);
    void kept_changes_untold();
    void kept_unwatched();

    // ---- the same by named column (storage/column.h) ----
    // The column's number when it matches this table's declarations, else
    // the number of its text (-1 when the table lacks it).
    int column_number(column c) const;
    const column_index* index_of(column c) const;
    str get(int id, column c);
    // Several cells of one row at once, out[i] that of cols[i]: the row's
    // parsed cells are looked up once for all of them.
    void get_cells(int id, const column* cols, int n, str* out);
    // A number that changes whenever the row's cells may have (a save, a
    // change of its file, the row read anew): what a reader derived from the
    // cells stays right while it is the same. 0 for no row, and for a row
    // with changes not yet saved, which must be read anew each time.
    uint64_t row_version(int id);
    void set(int id, column c, const str& value, bool save);
    int find(column c1, const str& v1) const;
    int find(column c1, const str& v1, column c2, const str& v2) const;
    int find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const;
    int count(column c1, const str& v1) const;
    int count(column c1, const str& v1, column c2, const str& v2) const;
    int count(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const;
    void collect_ids(int_set& out, column c1, const str& v1) const;
    void collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2) const;
    void collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2, column c3,
                     const str& v3) const;
    void collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2, column c3, const str& v3,
                     column c4, const str& v4) const;
    int_set find_all(column c1, const str& v1) const;
    int_set find_all(column c1, const str& v1, column c2, const str& v2) const;
    int_set find_all(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const;
    int first_where(column c1, const str& v1);
    int first_where(column c1, const str& v1, column c2, const str& v2);
    int first_where(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3);
    int last_where(column c1, const str& v1);
    int last_where(column c1, const str& v1, column c2, const str& v2);
    void delete_rows(column c1, const str& v1);
    void delete_rows(column c1, const str& v1, column c2, const str& v2);
    void delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3);
    void delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3, column c4,
                     const str& v4);

private:
    // The same by text, behind the named columns: a column given by text
    // from outside goes through column_named.
    str get(int id, const str& column);
    void set(int id, const str& column, const str& value, bool save);
    int find(const str& c1, const str& v1) const;
    int find(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const;
    int count(const str& c1, const str& v1) const;
    int count(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int count(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const;
    void collect_ids(int_set& out, const str& c1, const str& v1) const;
    void collect_ids(int_set& out, const str& c1, const str& v1, const str& c2, const str& v2) const;
    void collect_ids(int_set& out, const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                     const str& v3) const;
    void collect_ids(int_set& out, const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                     const str& v3, const str& c4, const str& v4) const;
    int_set find_all(const str& c1, const str& v1) const;
    int_set find_all(const str& c1, const str& v1, const str& c2, const str& v2) const;
    int_set find_all(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                     const str& v3) const;
    int first_where(const str& c1, const str& v1);
    int first_where(const str& c1, const str& v1, const str& c2, const str& v2);
    int first_where(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3);
    int last_where(const str& c1, const str& v1);
    int last_where(const str& c1, const str& v1, const str& c2, const str& v2);
    void delete_rows(const str& c1, const str& v1);
    void delete_rows(const str& c1, const str& v1, const str& c2, const str& v2);
    void delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3);
    void delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3,
                     const str& c4, const str& v4);
    void journal_append(int block, const str& column, int id, const str& value);
    // A cell by column number (-1: not declared), as get by name.
    str get_at(int id, int c);
    void set_at(int id, int c, const str& value, bool save);

    // ---- parsed rows kept in memory (storage/disk_row_cache.cpp) ----
    // Every read of a cell that the index does not answer goes to the row's
    // kept cells; the row being changed (cached_id) is the one exception, and
    // its save hands its cells to the kept row.
    struct kept_rows;
    kept_rows* kept = nullptr;
    int watch = -1;   // the watch of the directory's files; -1 for none
    uint64_t watch_tried = 0;
    void watch_files();
    void unwatch_files();
    // A row read while nothing may be kept lives here until the next read.
    struct uncached_row {
        disk_cached_row* row = nullptr;
        void reset(disk_cached_row* e);
        ~uncached_row();
    };
    uncached_row uncached;
    disk_cached_row* row_for_reading(int id);
    bool kept_current(disk_cached_row* e);
    void parse_row_text(const str& text, disk_cached_row* e) const;
    void keep_saved_row(int id, bool in_file);
    void forget_all_kept();
    void free_kept();
    static str kept_cell(const disk_cached_row* e, int column);
    // Valid until the next read of the table.
    static const str& kept_object_id(const disk_cached_row* e);
    mutable std::vector<str> parsed_cells;   // room for parse_row_text
    void save_changed_row();
    // While a group of saves is open (storage/save_log.h) the index journal
    // waits for it; true when it does.
    bool hold_journal_for_group();
    void write_held_journals();
    static void write_held_journals_of(void* table);
    bool journal_held = false;
    // The row being changed answers for itself while it holds what its file
    // does not: unsaved changes, or a new row's empty cells over a stale file.
    bool working_row(int id) const { return cached_id == id && (cached_dirty || cached_new); }

    str dir;
    // The directory as an absolute path, resolved once at opening, for the save
    // log's hand-overs: a relative one would have the log ask the system for the
    // working directory on every row file written.
    str files_dir;
    int next_row_id = 0;
    int saved_next_id = 0;
    // The row add_row starts writes the next id it moved in the same append.
    bool next_id_with_row = false;
    std::map<str, int> columns;
    std::vector<str> column_names;        // by number
    // The column number of each cell position of the last add_row: one call
    // site adds the rows of a table, mostly with the same columns in the same
    // order, and comparing one name is cheaper than a search of all.
    std::vector<int> added_columns;
    int cached_id = 0;
    std::vector<str> cached_cells;
    str cached_object_id;
    bool cached_dirty = false;            // cached cells changed since the row file was written
    bool cached_new = false;              // the cached row has had no row file yet
    std::map<int, column_index> indexes;  // column number -> index
    int_set ids;
    std::map<str, int> object_ids;        // object_id_key -> row id
    std::map<int, str> row_object_ids;    // row id -> its current object id, for the full form
    walk_cursor cursor;
    std::vector<row_watcher> watchers;
    void rows_changed(int id) const {
        for (row_watcher w : watchers) w(id);
    }
    std::map<int, index_block> blocks;
    // The index file the journal was last appended to, kept open between
    // appends; closed whenever this table replaces or removes the file.
    struct journal_file {
        int fd = -1;
        int block = -1;
        str path;   // normalised, with the terminating zero
        // The file's status when it was opened, its size kept up by the
        // appends: good while no other table of the process appended to an
        // index file and none replaced or removed one (their count was then
        // rewrites).
        uint64_t device = 0, inode = 0;
        int64_t size = 0;
        uint64_t rewrites = 0;
        // A file that keeps taking the appends is mapped, and they are copied
        // into the mapping (see map_journal): its room past size holds zeros
        // until the file is closed and cut back.
        int appends = 0;
        file_append_map map;
        int allocator = 0;       // the process that allocated room: a forked child never cuts it
        int64_t released = 0;    // pages below this left the process
    };
    journal_file appending;
    // The file of the block appended to before the current one, still open:
    // a table that deletes its oldest rows while it adds new ones (a call's
    // records past their limit) appends to two blocks in turn, and would
    // otherwise open and close both files for every row.
    journal_file spare;
    // The count of index file rewrites in the process this table last saw.
    uint64_t seen_index_rewrites = 0;

    // What reading one block's index file left at its end: the current row,
    // whether the last record deleted it, whether a record was cut off.
    struct index_file_tail {
        int block = 0;
        int row = 0;
        bool deleted = false;
        bool torn = false;
    };

    void drop_cache();
    int start_row(bool next_id_with_row_save = false);
    // The keys already made of long values (column number, key) are taken
    // as they are, not digested again.
    void index_cached_row(const std::vector<std::pair<int, str>>* keys = nullptr);
    void journal_restate_if_rewritten();
    bool append_journal(int block, const str& bytes);
    bool map_journal(int64_t end);
    bool leave_others_journal(const file_status& st);
    void cut_room(const str& path, int64_t end);
    void close_journal_file();
    void close_journal(journal_file& file);
    void read_row_file(int id, std::vector<str>& cells, str& object_id) const;
    void journal_delete(int id);
    void add_id(int id);
    void raise_next_id(int id);
    bool read_index_file(const str& path, index_file_tail& tail);
    void reconcile_tails(const std::vector<index_file_tail>& tails);
    void index_rows_from_files(const std::vector<int>& ids);
    void compact_if_due(int block);
    bool verify_rows_of_file(const int_set& rows);
    bool verify_row_files();
    void rebuild_from_rows();
    // By column number (-1: none).
    const value_rows* rows_of(int c, const str& value) const;
    // The rows of a value as a set; one made in room when a single row holds it.
    const int_set* value_set(int c, const str& value, std::optional<int_set>& room) const;
    int walk_step(int id, bool in_result, bool forward);
    void walk_row_deleted(int id);
    void walk_row_added(int id);
};

// A column of the disk table named by text that arrived at run time: as
// column_named of a memory table (storage/table.h).
column column_named(const disk_table& t, const str& text);

// The scheduler time at which the start-up had loaded the settings and all
// tables; zero before. While it is zero the disk tables also print their table
// messages on standard output.
void set_server_start_time(usec_time time);
usec_time server_start_time();

// The process-wide index-verification switch, off at start: when on, opening a
// disk table also checks the index against the row files.
void set_index_verification(bool on);
bool index_verification();
