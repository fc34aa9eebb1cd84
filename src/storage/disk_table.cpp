#include "storage/disk_table.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "storage/clear_directory.h"
#include "storage/save_log.h"
#include "storage/index_file.h"
#include "storage/object_id.h"
#include "storage/row_file.h"
#include "storage/storage_config.h"
#include "util/encoding.h"
#include "core/file_flusher.h"
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

usec_time start_time;
bool verification_on = false;

const str object_id_column("_id");
constexpr int object_id_length = 12;
// Journal records per declared column that a block collects before its file is
// written in full again.
constexpr int64_t compaction_records_per_column = 4096;

int block_number(int id) { return id / index_block_ids; }

// The index files any table of the process replaced or removed, counted, and
// the table that appended to one last.
uint64_t index_file_rewrites = 1;
const void* last_index_appender = nullptr;
// The tables whose journal file is mapped (see map_journal). Never destroyed:
// tables that are static objects leave it in their destructors at exit, in
// an order no file controls.
std::vector<disk_table*>& journal_mappers = *new std::vector<disk_table*>;
// A journal file is mapped after this many appends in a row, from this size
// in powers of two up to the most; past that its records are written.
constexpr int journal_map_after = 8;
constexpr int64_t journal_map_least = 64 * 1024;
constexpr int64_t journal_map_most = 16L << 20;

str index_directory(const str& dir) { return dir + str("/index"); }

str index_file_path(const str& dir, int block) {
    return format_text("%s/index/%d.bin", {format_arg_str(dir), format_arg_int(block)});
}

// Present while a rebuild is under way: the index directory is then incomplete,
// and an opening that finds the mark builds the index again instead of
// trusting the files. It lies beside the row files, where no listing of the
// index directory or of the rows looks at it.
str rebuild_mark_path(const str& dir) { return dir + str("/index-rebuilding"); }

void log_table_event(int level, const char* format, const str& a) {
    if (!log_enabled(log_general, level)) return;
    log_message(log_general, level, 0, format_text(format, {format_arg_str(a)}));
}

// A name "<block>.bin" gives the block number; anything else -1.
int block_of_file_name(const str& name) {
    str part = name.field(0, '.');
    if (!part.is_integer() || part.at(0) == '-' || part.at(0) == '+') return -1;
    if (name.length() != part.length() + 4 || !name.ends_with(".bin")) return -1;
    int64_t v = part.to_long();
    return v >= 0 && v <= INT_MAX / index_block_ids ? int(v) : -1;
}

struct row_reading {
    const disk_table* table;
    std::vector<str>* cells;
    str* object_id;
};

// The disk table takes the stored bytes of a cell as its value: it has no
// encrypted columns, so the encrypted mark of a cell is not consulted.
bool take_cell(void* context, row_file_form form, const str& name, const str& value, bool) {
    auto& r = *static_cast<row_reading*>(context);
    if (name.equals(object_id_column)) {
        *r.object_id = form == row_file_xml ? base64_decode(value) : value;
        return true;
    }
    int c = r.table->column_number(name);
    if (c >= 0 && c < int(r.cells->size())) (*r.cells)[c] = value;
    return true;
}

}  // namespace

void set_server_start_time(usec_time time) { start_time = time; }
usec_time server_start_time() { return start_time; }
void set_index_verification(bool on) { verification_on = on; }
bool index_verification() { return verification_on; }

void walk_cursor::reset() {
    result.clear();
    position = -1;
    in_result = true;
    position_deleted = false;
    after_deleted = -1;
    before_deleted = -1;
}

disk_table::disk_table() {}

disk_table::~disk_table() {
    if (journal_held) {
        save_group_forget(this);
        write_held_journals();
    }
    close_journal_file();
    free_kept();
}

void disk_table::declare_column(const str& name, bool indexed) {
    if (name.empty() || columns.count(name)) return;
    int number = int(columns.size());
    columns[name] = number;
    column_names.push_back(name);
    if (cached_id > 0) cached_cells.resize(columns.size());
    // Kept rows hold a cell per column declared when they were read.
    forget_all_kept();
    if (!indexed) return;
    // A "c" record holds at most 255 bytes of name; a longer one could not be
    // written to the index files and read back.
    if (name.length() > index_column_name_most) {
        log(0, format_text("column %s is too long a name for an index", {format_arg_str(name)}));
        return;
    }
    indexes[number].name = name;
}

int disk_table::column_number(const str& name) const {
    auto it = columns.find(name);
    return it == columns.end() ? -1 : it->second;
}

const column_index* disk_table::index_of(const str& column) const {
    auto it = indexes.find(column_number(column));
    return it == indexes.end() ? nullptr : &it->second;
}

void disk_table::log(int level, const str& text) const {
    bool starting = start_time.is_zero();
    bool wanted = log_enabled(log_general, level);
    if (!wanted && !starting) return;
    str line = format_text("Table %s: %s", {format_arg_str(dir), format_arg_str(text)});
    if (wanted) log_message(log_general, level, 0, line);
    if (starting) {
        // Before the log echoes to the terminal: the line in the log's own
        // form, with its level and time, as every later line has them.
        log_record record;
        record.level = level;
        record.category = log_general;
        record.time = usec_time::now();
        record.text = line;
        str shown = log_format_line(record);
        fwrite(shown.data(), 1, size_t(shown.length()), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

// ---- opening ----

void disk_table::open(const str& name) {
    // What a group still holds of this table goes to its files first.
    if (journal_held) {
        save_group_forget(this);
        write_held_journals();
    }
    save_group_commit();
    close_journal_file();
    dir = name;
    files_dir = dir.empty() ? str() : table_directory_absolute(dir);
    if (files_dir.empty()) files_dir = dir;
    next_row_id = 1;
    saved_next_id = 0;
    // The files may have been replaced (an import) since the table was last
    // opened: nothing read then may survive into this reading.
    drop_cache();
    forget_all_kept();
    rows_changed(0);
    ids.clear();
    object_ids.clear();
    row_object_ids.clear();
    blocks.clear();
    cursor = walk_cursor();
    for (auto& [number, index] : indexes) {
        index.rows_by_value.clear();
        index.value_by_row.clear();
    }
    if (storage_is_standby()) return;
    if (storage_root_database_mode()) return;
    // What a log of saves there still holds comes first: it is newer than the files.
    if (!dir.empty()) save_log_recover(files_dir);
    // Temporary files of writes that a dying process left unfinished.
    remove_atomic_write_leftovers(dir);
    watch_files();
    int stored = load_file(dir + str("/index.txt"), true).to_int();
    if (stored > 0) next_row_id = stored;
    bool have_index = is_directory(index_directory(dir));
    bool unfinished = file_not_empty(rebuild_mark_path(dir));
    // The index files name a block's rows only under indexed columns, so a
    // table without any has nothing but its row files to list its rows.
    bool rows_only_in_files = indexes.empty() && (have_index || stored > 0);
    if (have_index && !unfinished && !rows_only_in_files) {
        log_table_event(8, "Reading index for table %s", name);
        read_index();
        if (index_verification() && !verify_row_files()) rebuild_index();
    } else if (stored > 0 || unfinished || rows_only_in_files) {
        log_table_event(8, "Rebuilding index for table %s", name);
        rebuild_index();
    }
}

bool disk_table::next_id_due() const { return !storage_is_standby() && next_row_id != saved_next_id && !dir.empty(); }

void disk_table::save_next_id() {
    if (!next_id_due()) return;
    table_file_write(files_dir, "index.txt", str(next_row_id));
    saved_next_id = next_row_id;
}

void disk_table::raise_next_id(int id) {
    if (next_row_id <= id) next_row_id = id + 1;
}

// ---- row cache and row files ----

void disk_table::drop_cache() {
    cached_id = 0;
    cached_cells.clear();
    cached_object_id.clear();
    cached_dirty = false;
    cached_new = false;
}

void disk_table::read_row_file(int id, std::vector<str>& cells, str& object_id) const {
    cells.assign(columns.size(), str());
    object_id.clear();
    // A save the log still holds is newer than the file: read from there
    // rather than waiting for the disk.
    str text = table_file_read(files_dir, row_file_name(id), false);
    row_reading r{this, &cells, &object_id};
    row_file_read(text, take_cell, &r);
}

// Changes of the row being changed are written before another row is read or
// changed, so that a caller touching another row first does not lose them.
void disk_table::save_changed_row() {
    if (cached_dirty && cached_id > 0 && ids.contains(cached_id)) save_row(cached_id);
}

void disk_table::load_row(int id) {
    save_changed_row();
    disk_cached_row* e = row_for_reading(id);
    cached_dirty = false;
    cached_new = false;
    cached_id = id;
    int n = int(columns.size());
    cached_cells.resize(size_t(n));
    for (int c = 0; c < n; c++) cached_cells[size_t(c)] = kept_cell(e, c);
    cached_object_id = kept_object_id(e);
}

void disk_table::save_row(int id) {
    // A table without a directory keeps its rows in memory only; its files
    // would otherwise land in the root of the file system.
    if (id <= 0 || dir.empty() || storage_is_standby() || !storage_save_mongodb_url().empty() || storage_rootdb_configured())
        return;
    if (!ids.contains(id)) return;
    if (!working_row(id)) load_row(id);
    row_file_writer writer(true);
    if (!cached_object_id.empty()) writer.add_object_id(cached_object_id);
    for (const auto& [name, number] : columns)
        if (number < int(cached_cells.size()) && !cached_cells[number].empty())
            writer.add_cell(name, cached_cells[number], false);
    // The index learns the row's values before its file does, and the journal
    // ends with this row: a process killed between the two leaves at most this
    // row out of step, and the next opening finds it at the end of the block's
    // file and takes the file's version (see reconcile_tails).
    int block = block_number(id);
    auto b = blocks.find(block);
    if (b != blocks.end() && !b->second.journal.empty() && b->second.journal_row != id) {
        index_put_row(b->second.journal, id);
        b->second.journal_row = id;
    }
    bool held = hold_journal_for_group();
    if (!held) flush_journal(block);
    // A row's first file needs no look for an old one: it is made whole
    // without a name and then linked, sparing a temporary name and a rename.
    if (cached_new && cached_id == id && next_id_with_row && next_id_due()) {
        table_file_write_then_create(files_dir, "index.txt", str(next_row_id), row_file_name(id), writer.finish());
        saved_next_id = next_row_id;
        next_id_with_row = false;
    } else if (cached_new && cached_id == id) table_file_create(files_dir, row_file_name(id), writer.finish());
    else table_file_write(files_dir, row_file_name(id), writer.finish());
    cached_new = false;
    cached_dirty = false;
    keep_saved_row(id, !save_log_active());
    if (!held) compact_if_due(block);
}

bool disk_table::hold_journal_for_group() {
    if (!save_group_open_now() || !save_log_active() || dir.empty()) return false;
    if (!journal_held) {
        journal_held = true;
        save_group_before_commit(write_held_journals_of, this);
    }
    return true;
}

void disk_table::write_held_journals_of(void* table) { static_cast<disk_table*>(table)->write_held_journals(); }

void disk_table::write_held_journals() {
    if (!journal_held) return;
    journal_held = false;
    std::vector<int> numbers;
    for (const auto& [b, block] : blocks)
        if (!block.journal.empty() || block.compaction_due) numbers.push_back(b);
    for (int b : numbers) {
        flush_journal(b);
        compact_if_due(b);
    }
}

// A compaction rewrites the block without journal, so it runs only once the
// row that asked for it is in its file.
void disk_table::compact_if_due(int block) {
    auto b = blocks.find(block);
    if (b == blocks.end() || !b->second.compaction_due) return;
    flush_journal(block);
    write_index_block(block);
}

// ---- column indexes and the journal ----

const str* row_values::find(int id) const {
    if (id < 0) return nullptr;
    auto r = runs.find(id / run_ids);
    if (r == runs.end() || !(r->second.present >> (id % run_ids) & 1)) return nullptr;
    return r->second.values->cell[id % run_ids];
}

void row_values::put(int id, const str* value) {
    if (id < 0) return;
    // New rows take the next id: their run is mostly the last one.
    int key = id / run_ids;
    auto r = runs.empty() || runs.rbegin()->first < key ? runs.emplace_hint(runs.end(), key, run())
                                                        : runs.try_emplace(key).first;
    run& target = r->second;
    if (!target.values) target.values = new cells();
    uint64_t bit = uint64_t(1) << (id % run_ids);
    if (!(target.present & bit)) count++;
    target.present |= bit;
    target.values->cell[id % run_ids] = value;
}

void row_values::erase(int id) {
    if (id < 0) return;
    auto r = runs.find(id / run_ids);
    if (r == runs.end()) return;
    uint64_t bit = uint64_t(1) << (id % run_ids);
    if (!(r->second.present & bit)) return;
    r->second.present &= ~bit;
    count--;
    if (r->second.present == 0) {
        delete r->second.values;
        runs.erase(r);
    } else {
        r->second.values->cell[id % run_ids] = nullptr;
    }
}

void row_values::clear() {
    for (auto& [key, r] : runs) delete r.values;
    runs.clear();
    count = 0;
}

value_rows& value_rows::operator=(value_rows&& o) noexcept {
    if (this != &o) {
        delete more;
        single = o.single;
        more = o.more;
        o.single = 0;
        o.more = nullptr;
    }
    return *this;
}

value_rows::~value_rows() { delete more; }

void value_rows::insert(int id) {
    if (id <= 0) return;
    if (more) {
        more->insert(id);
    } else if (single == 0) {
        single = id;
    } else if (single != id) {
        more = new int_set(single);
        more->insert(id);
        single = 0;
    }
}

// A value back to one row gives its set up, so that the rows removed leave
// no more behind than the rows added would have.
void value_rows::erase(int id) {
    if (!more) {
        if (single == id) single = 0;
        return;
    }
    more->erase(id);
    if (more->size() > 1) return;
    single = more->empty() ? 0 : more->front();
    delete more;
    more = nullptr;
}

const int_set& value_rows::as_set(std::optional<int_set>& room) const {
    if (more) return *more;
    if (single != 0) room.emplace(single);
    else room.emplace();
    return *room;
}

int_set value_rows::to_set() const {
    if (more) return *more;
    return single != 0 ? int_set(single) : int_set();
}

str disk_index_key(const str& value) {
    if (value.length() <= disk_index_value_most) return value;
    str key;
    key.append_char('\0');
    key += sha256_digest(value);
    key += str(long(value.length()));
    return key;
}

bool disk_index_key_is_digest(const str& key) { return !key.empty() && key.at(0) == '\0'; }

namespace {

// The entry of a value, made when missing. Times and call ids mostly grow
// row by row: a value above every other goes in at the end without a search.
// The entry holds the value as long as some row does: a piece of a received
// message would keep the whole message with it, so a new entry keeps a copy
// of its own.
std::map<str, value_rows>::iterator entry_of_value(column_index& index, const str& value) {
    auto& values = index.rows_by_value;
    if (values.empty() || values.rbegin()->first < value)
        return values.emplace_hint(values.end(), own_text(value), value_rows());
    auto at = values.lower_bound(value);
    if (at != values.end() && !(value < at->first)) return at;
    return values.emplace_hint(at, own_text(value), value_rows());
}

// The row leaves the rows of the value it held; a value no row holds any
// more leaves the index (held may be that entry's own key).
void leave_value(column_index& index, const str& held, int id) {
    auto old = index.rows_by_value.find(held);
    if (old == index.rows_by_value.end()) return;
    old->second.erase(id);
    if (old->second.empty()) index.rows_by_value.erase(old);
}

// The value of a row in one index, without journal, by its key (disk_index_key).
void index_put_key(column_index& index, int id, const str& value) {
    auto& rows = index.value_by_row;
    const str* held = rows.find(id);
    if (held && held->equals(value)) return;
    // The row's slot may point at the entry it leaves; it is set again below.
    if (held) leave_value(index, *held, id);
    auto entry = entry_of_value(index, value);
    entry->second.insert(id);
    rows.put(id, &entry->first);
}

void index_put(column_index& index, int id, const str& cell) { index_put_key(index, id, disk_index_key(cell)); }

// The ids of an "i" record under one value, as index_put does for each; the
// value's entry is looked up once. False for an id that names no row.
bool index_put_many(column_index& index, const index_record& record, const str& cell) {
    str value = disk_index_key(cell);
    std::map<str, value_rows>::iterator entry;
    bool found = false;
    auto& rows = index.value_by_row;
    for (uint32_t k = 0; k < record.count; k++) {
        uint32_t raw = index_record_id(record, k);
        if (raw == 0 || raw >= uint32_t(INT_MAX)) return false;
        int id = int(raw);
        if (const str* held = rows.find(id)) {
            if (held->equals(value)) continue;
            leave_value(index, *held, id);
        }
        if (!found) {
            entry = entry_of_value(index, value);
            found = true;
        }
        entry->second.insert(id);
        rows.put(id, &entry->first);
    }
    return true;
}

void index_drop(column_index& index, int id) {
    const str* held = index.value_by_row.find(id);
    if (!held) return;
    leave_value(index, *held, id);
    index.value_by_row.erase(id);
}

}  // namespace

void disk_table::index_set(column_index& index, int id, const str& value) {
    // A long value's key is its digest, made once for both.
    str key = disk_index_key(value);
    index_put_key(index, id, key);
    journal_append(block_number(id), index.name, id, key);
}

void disk_table::index_remove(column_index& index, int id) { index_drop(index, id); }

// The cached row's values into every index, without journal.
void disk_table::index_cached_row(const std::vector<std::pair<int, str>>* keys) {
    for (auto& [number, index] : indexes) {
        const str* key = nullptr;
        if (keys)
            for (const auto& [c, k] : *keys)
                if (c == number) key = &k;
        if (key) index_put_key(index, cached_id, *key);
        else index_put(index, cached_id, number < int(cached_cells.size()) ? cached_cells[size_t(number)] : str());
    }
}

void disk_table::add_id(int id) {
    if (ids.contains(id)) return;
    ids.insert(id);
    blocks[block_number(id)].row_count++;
}

// The records of a journal name their row and column only where they change
// from the record before in the file. A file that another table object wrote
// anew since this one last appended ends otherwise: the next records name
// both again.
void disk_table::journal_restate_if_rewritten() {
    if (seen_index_rewrites == index_file_rewrites) return;
    seen_index_rewrites = index_file_rewrites;
    for (auto& [number, b] : blocks) {
        if (!b.journal.empty()) continue;
        b.journal_row = 0;
        b.journal_column.clear();
    }
}

void disk_table::journal_append(int block, const str& column, int id, const str& value) {
    index_block& b = blocks[block];
    journal_restate_if_rewritten();
    if (b.journal_row != id) {
        index_put_row(b.journal, id);
        b.journal_row = id;
    }
    if (!column.empty() && !column.equals(b.journal_column)) {
        index_put_column(b.journal, column);
        b.journal_column = column;
    }
    index_put_set(b.journal, value);
    b.journal_count++;
    if (int64_t(b.journal_count) > compaction_records_per_column * int64_t(columns.size())) b.compaction_due = true;
}

void disk_table::journal_delete(int id) {
    index_block& b = blocks[block_number(id)];
    journal_restate_if_rewritten();
    if (b.journal_row != id) {
        index_put_row(b.journal, id);
        b.journal_row = id;
    }
    index_put_delete(b.journal);
}

void disk_table::flush_journal(int block) {
    if (dir.empty()) return;
    auto it = blocks.find(block);
    if (it == blocks.end() || it->second.journal.empty()) return;
    // After a failed append the file may end in part of a record; appending
    // behind it would make the following records unreadable. The full form
    // from memory replaces the file instead, and covers the journal.
    if (!it->second.needs_rewrite && append_journal(block, it->second.journal)) {
        it->second.journal.clear();
        return;
    }
    write_index_block(block);
}

// The journal's bytes appended to the block's file, as append_file would with
// its flusher hand-over, through a descriptor kept from the last append to the
// same block: an append costs a status and a write rather than an opening,
// seek, status, write and close. A file replaced or removed since (another
// table object on the directory rewrote it) is opened again by its name. The
// synchronous mode, and a block whose file cannot be opened (its directory
// missing), take append_file itself.
bool disk_table::append_journal(int block, const str& bytes) {
    if (file_flusher_synchronous()) {
        close_journal_file();
        return append_file(bytes, index_file_path(files_dir, block), true);
    }
    file_status st;
    // Another block's file stays open as the spare, and the spare's block
    // takes the appends again without an opening.
    if (appending.block != block) {
        if (spare.fd >= 0 && spare.block == block) {
            std::swap(appending, spare);
        } else if (appending.fd >= 0) {
            close_journal(spare);
            spare = appending;
            appending = journal_file();
        }
    }
    // Only a table of this process replaces, removes or appends to an index
    // file: while no other table did since this one's last append, the kept
    // status holds, and the append needs no look of its own.
    bool kept_status_holds = last_index_appender == this && appending.rewrites == index_file_rewrites;
    last_index_appender = this;
    if (appending.fd >= 0 && !kept_status_holds && (!file_status_of(appending.fd, st) || st.links == 0))
        close_journal(appending);
    if (appending.fd >= 0 && !kept_status_holds) {
        // A file with room allocated ahead is this table's alone (another
        // table appending to it would have had the room cut off first): its
        // size counts the room, the kept size is where the records end.
        if (appending.allocator == 0) {
            if (leave_others_journal(st) && !file_status_of(appending.fd, st)) {
                close_journal(appending);
            } else {
                appending.size = st.size;
            }
        }
        appending.rewrites = index_file_rewrites;
    }
    if (appending.fd < 0) {
        str path = index_file_path(files_dir, block);
        int fd = open_file_create(path, O_RDWR | O_CREAT);
        if (fd >= 0 && (!file_status_of(fd, st) || (leave_others_journal(st) && !file_status_of(fd, st)))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) return append_file(bytes, path, true);
        appending.fd = fd;
        appending.block = block;
        appending.path = normalize_path(path);
        appending.path += zero_byte_str;
        appending.device = st.device;
        appending.inode = st.inode;
        appending.size = st.size;
        appending.rewrites = index_file_rewrites;
    }
    file_flusher_log_failures();
    // One writer appends: the bytes land at the file's size.
    int64_t at = appending.size;
    const char* data = bytes.data();
    int64_t length = bytes.length();
    appending.appends++;
    if (length > 0 && map_journal(at + length)) {
        // The first byte goes in last: a death during the copy leaves a zero
        // where the records begin, which the reading takes for a record cut
        // short, as after a write that ended part way.
        char* to = appending.map.base + at;
        memcpy(to + 1, data + 1, size_t(length - 1));
        std::atomic_signal_fence(std::memory_order_seq_cst);
        to[0] = data[0];
        // Pages the appends have passed leave the process: they would
        // otherwise stay in its resident size, and each would be taken from
        // the mapping one by one as its writeback starts.
        int64_t keep_from = (at + length) & ~(journal_map_least - 1);
        if (keep_from > appending.released) {
            file_append_map_release(appending.map, appending.released, keep_from);
            appending.released = keep_from;
        }
    } else {
        int64_t left = length;
        int64_t to = at;
        while (left > 0) {
            ssize_t n = pwrite(appending.fd, data, size_t(left), off_t(to));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (log_enabled(log_general, 1))
                    log_message(log_general, 1, 0, str("Could not write ") + str(appending.path.data()));
                close_journal_file();
                return false;
            }
            data += n;
            to += n;
            left -= n;
        }
    }
    appending.size += length;
    if (length > 0)
        file_flusher_hand_over_append(appending.path.data(), bytes.data(), length, at, appending.device,
                                      appending.inode);
    return true;
}

// The journal file mapped far enough for records up to end, its blocks
// allocated first, so that a full disk fails the growth (the records are then
// written) and never faults a copy; false when it is not. A file is mapped
// once it has taken a few appends in a row: one the appends only pass through
// would pay a mapping and a cut-back for each few records.
bool disk_table::map_journal(int64_t end) {
    journal_file& a = appending;
    if (end > a.map.mapped && a.appends < journal_map_after) return false;
    bool was_mapped = a.map.base != nullptr;
    bool covered = file_append_map_cover(a.map, a.fd, end, journal_map_least, journal_map_most);
    if (a.map.allocated && a.allocator == 0) a.allocator = int(getpid());
    if (a.map.base && !was_mapped && std::find(journal_mappers.begin(), journal_mappers.end(), this) == journal_mappers.end())
        journal_mappers.push_back(this);
    return covered;
}

// Another table of the process that has this file mapped cuts its room off
// and lets go of it before this one reads the file's size or appends; true
// when one did.
bool disk_table::leave_others_journal(const file_status& st) {
    bool left = false;
    for (size_t i = 0; i < journal_mappers.size();) {
        disk_table* t = journal_mappers[i];
        bool holds = (t->appending.fd >= 0 && t->appending.device == st.device && t->appending.inode == st.inode) ||
                     (t->spare.fd >= 0 && t->spare.device == st.device && t->spare.inode == st.inode);
        if (t != this && holds) {
            t->close_journal_file();
            left = true;
            continue;
        }
        i++;
    }
    return left;
}

void disk_table::cut_room(const str& path, int64_t end) {
    str name = normalize_path(path);
    name += zero_byte_str;
    int fd = ::open(name.data(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    file_status st;
    // A table of the process still appending cuts its own room off.
    if (file_status_of(fd, st) && !leave_others_journal(st) && st.size > end && ftruncate(fd, off_t(end)) != 0)
        log(2, format_text("could not cut back %s", {format_arg_str(path)}));
    close(fd);
}

void disk_table::close_journal(journal_file& a) {
    file_append_map_drop(a.map);
    if (a.fd >= 0) {
        // The room allocated ahead goes: the file ends where its records do.
        // Should the cut fail, the reading takes the zeros for the end. A
        // forked child leaves the file to the process still copying into it.
        if (a.allocator != 0 && a.allocator == int(getpid()) && ftruncate(a.fd, off_t(a.size)) != 0 &&
            log_enabled(log_general, 2))
            log_message(log_general, 2, 0, str("Could not cut back ") + str(a.path.data()));
        close(a.fd);
    }
    a = journal_file();
    if (!appending.map.base && !spare.map.base) {
        auto it = std::find(journal_mappers.begin(), journal_mappers.end(), this);
        if (it != journal_mappers.end()) journal_mappers.erase(it);
    }
}

void disk_table::close_journal_file() {
    close_journal(appending);
    close_journal(spare);
}

void disk_table::write_index_block(int block) {
    if (dir.empty()) return;
    // The file is replaced or removed: an open descriptor would append to
    // the old one.
    if (appending.block == block || spare.block == block) close_journal_file();
    int low = block * index_block_ids;
    int high = low + index_block_ids - 1;
    str bytes;
    std::vector<int> group;
    for (const auto& [name, number] : columns) {
        auto ix = indexes.find(number);
        if (ix == indexes.end()) continue;
        std::map<str, std::vector<int>> groups;
        ix->second.value_by_row.each_between(low, high,
                                             [&](int id, const str& value) { groups[value].push_back(id); });
        if (groups.empty()) continue;
        index_put_column(bytes, name);
        for (const auto& [value, list] : groups) {
            index_put_value(bytes, value);
            index_put_ids(bytes, list.data(), int(list.size()));
        }
    }
    // Object ids live only in records of the column "_id"; the full form keeps
    // them, or a rewrite would lose them from the index.
    bool any_object_id = false;
    for (auto o = row_object_ids.lower_bound(low); o != row_object_ids.end() && o->first <= high; ++o) {
        if (!ids.contains(o->first)) continue;
        if (!any_object_id) index_put_column(bytes, object_id_column);
        any_object_id = true;
        index_put_row(bytes, o->first);
        index_put_set(bytes, o->second);
    }
    str path = index_file_path(files_dir, block);
    bool ok;
    index_file_rewrites++;
    if (bytes.empty()) {
        // A block without rows must not keep a file its rows could come back from.
        remove_file(path, true);
        ok = !file_not_empty(path);
    } else {
        ok = write_file(bytes, path);
    }
    index_block& b = blocks[block];
    b.journal_count = 0;
    b.journal_row = 0;
    b.journal_column.clear();
    // The full form holds everything the journal did: the journal is written
    // from the same in-memory index.
    b.journal.clear();
    b.needs_rewrite = !ok;
    b.compaction_due = false;
    if (b.row_count == 0) blocks.erase(block);
}

// ---- reading the index ----

bool disk_table::read_index_file(const str& path, index_file_tail& tail) {
    str bytes = load_file(path);
    index_file_reader reader(bytes);
    index_record record;
    int row = 0;
    str value;
    column_index* current = nullptr;
    bool current_is_object_id = false;
    int_set rows;   // rows this file yields
    tail.row = 0;
    tail.deleted = false;
    tail.torn = false;
    for (;;) {
        int result = reader.next(record);
        if (result == index_read_end) break;
        // A record cut short: the rest of the reading decides (see read_index).
        if (result == index_read_torn) {
            tail.torn = true;
            break;
        }
        if (result != index_read_record) return false;
        tail.deleted = record.tag == index_tag_delete;
        switch (record.tag) {
        case index_tag_row:
            if (record.row == 0 || record.row >= uint32_t(INT_MAX)) return false;
            row = int(record.row);
            tail.row = row;
            raise_next_id(row);
            break;
        case index_tag_column: {
            current_is_object_id = record.text.equals(object_id_column);
            auto ix = indexes.find(column_number(record.text));
            current = ix == indexes.end() ? nullptr : &ix->second;
            break;
        }
        case index_tag_value:
            value = record.text;
            break;
        case index_tag_ids:
            if (!current) break;
            if (!index_put_many(*current, record, value)) return false;
            for (uint32_t k = 0; k < record.count; k++) {
                int id = int(index_record_id(record, k));
                add_id(id);
                rows.insert(id);
            }
            break;
        case index_tag_set:
            // Without a current row the record cannot be placed.
            if (row == 0) return false;
            if (current_is_object_id) {
                if (record.text.length() == object_id_length) {
                    object_ids[object_id_key(record.text)] = row;
                    row_object_ids[row] = record.text;
                }
                break;
            }
            if (!current) break;
            index_put(*current, row, record.text);
            add_id(row);
            rows.insert(row);
            blocks[block_number(row)].journal_count++;
            break;
        case index_tag_delete: {
            if (!ids.contains(row)) return false;
            for (auto& [number, index] : indexes) index_drop(index, row);
            ids.erase(row);
            rows.erase(row);
            row_object_ids.erase(row);
            auto b = blocks.find(block_number(row));
            if (b != blocks.end() && b->second.row_count > 0) b->second.row_count--;
            break;
        }
        }
    }
    if (tail.torn) return true;
    // Room allocated ahead by an appender that ended without cutting it off
    // goes now: the next append would land behind it.
    if (reader.ended_in_room()) cut_room(path, reader.offset());
    if (index_verification()) verify_rows_of_file(rows);
    if (rows.empty()) {
        close_journal_file();
        index_file_rewrites++;
        remove_file(path);
    }
    return true;
}

// Rows the file yielded whose row file is gone or empty leave the table.
bool disk_table::verify_rows_of_file(const int_set& rows) {
    std::vector<int> changed;
    for (int id : rows) {
        if (!ids.contains(id) || file_not_empty(row_file_path(files_dir, id))) continue;
        log(2, format_text("Cleaning up row %d\n", {format_arg_int(id)}));
        for (auto& [number, index] : indexes) index_drop(index, id);
        ids.erase(id);
        row_object_ids.erase(id);
        auto b = blocks.find(block_number(id));
        if (b != blocks.end() && b->second.row_count > 0) b->second.row_count--;
        if (changed.empty() || changed.back() != block_number(id)) changed.push_back(block_number(id));
    }
    for (int b : changed) write_index_block(b);
    return changed.empty();
}

// Whether every non-empty indexed cell of every row file is in the index.
bool disk_table::verify_row_files() {
    std::vector<int> list;
    list_row_file_ids(files_dir, list);
    std::vector<str> cells;
    str object_id;
    for (int id : list) {
        read_row_file(id, cells, object_id);
        for (const auto& [number, index] : indexes) {
            if (cells[number].empty()) continue;
            const str* v = index.value_by_row.find(id);
            if (!v || !v->equals(disk_index_key(cells[number]))) return false;
        }
    }
    return true;
}

void disk_table::read_index() {
    str index_dir = index_directory(files_dir);
    std::vector<dir_entry> entries;
    list_directory(entries, index_dir);
    log(2, str("Read index"));
    int total = int(entries.size());
    int step = total < 100 ? 10 : total / 100;
    bool damaged = false;
    std::vector<int> torn_blocks;
    std::vector<index_file_tail> tails;
    int n = 0;
    for (const dir_entry& e : entries) {
        n++;
        str path = index_dir + slash_str + e.name;
        if (!e.is_directory) {
            int block = block_of_file_name(e.name);
            if (block >= 0) {
                index_file_tail tail;
                tail.block = block;
                if (!read_index_file(path, tail)) {
                    damaged = true;
                    break;
                }
                if (tail.torn) torn_blocks.push_back(block);
                else if (tail.row > 0) tails.push_back(tail);
            } else if (is_atomic_write_leftover(e.name)) {
                // Left by an atomic write that was interrupted: an unfinished
                // copy of a file, never to be read as one.
                remove_file(path, true);
            }
        }
        if (start_time.is_zero() && (n % step == 0 || (n == total && n > step)))
            log(2, format_text("Read %d/%d entries", {format_arg_int(n), format_arg_int(total)}));
    }
    // A record cut short (a crash while appending, or a damaged file) may have
    // carried the newest value of a row, which its row file holds: the index
    // is built again from the row files.
    if (!damaged && !torn_blocks.empty()) {
        log(1, format_text("index file %s ends in a cut-off record; rebuilding the index from the row files",
                           {format_arg_str(index_file_path(dir, torn_blocks.front()))}));
        damaged = true;
    }
    if (!damaged && !indexes.empty()) {
        size_t size = indexes.begin()->second.value_by_row.size();
        for (const auto& [number, index] : indexes)
            if (index.value_by_row.size() != size) damaged = true;
    }
    if (damaged) {
        rebuild_index();
        return;
    }
    reconcile_tails(tails);
    save_next_id();
}

// The row at the end of each block's journal may have been caught between its
// index records and its row file by a killed process (the index is written
// first): its file, whole from the atomic write, is the version a save wrote,
// and the index follows it. A deleted row whose file is still there loses it.
void disk_table::reconcile_tails(const std::vector<index_file_tail>& tails) {
    std::vector<str> cells;
    str object_id;
    for (const index_file_tail& tail : tails) {
        int id = tail.row;
        str path = row_file_path(files_dir, id);
        if (!ids.contains(id)) {
            if (tail.deleted && file_not_empty(path)) remove_file(path, true);
            continue;
        }
        // A missing file reads as empty cells, as everywhere: a row whose first
        // save was cut short keeps no values its file never held.
        str text = load_file(path, true);
        cells.assign(columns.size(), str());
        object_id.clear();
        row_reading r{this, &cells, &object_id};
        row_file_read(text, take_cell, &r);
        bool changed = false;
        for (auto& [number, index] : indexes) {
            const str* v = index.value_by_row.find(id);
            if (v && v->equals(disk_index_key(cells[number]))) continue;
            index_set(index, id, cells[number]);
            changed = true;
        }
        auto o = row_object_ids.find(id);
        str indexed_object_id = o == row_object_ids.end() ? str() : o->second;
        if (object_id.length() == object_id_length && !object_id.equals(indexed_object_id)) {
            object_ids[object_id_key(object_id)] = id;
            row_object_ids[id] = object_id;
            journal_append(tail.block, object_id_column, id, object_id);
            changed = true;
        }
        if (changed) {
            log(2, format_text("row %d was caught between its index and its file; taking the file's values",
                               {format_arg_int(id)}));
            flush_journal(tail.block);
            compact_if_due(tail.block);
        }
    }
}

// ---- rebuilding ----

void disk_table::rebuild_index() {
    str mark = rebuild_mark_path(files_dir);
    write_file(dir, mark);
    close_journal_file();
    index_file_rewrites++;
    clear_directory(index_directory(files_dir));
    blocks.clear();
    ids.clear();
    object_ids.clear();
    row_object_ids.clear();
    for (auto& [number, index] : indexes) {
        index.rows_by_value.clear();
        index.value_by_row.clear();
    }
    cursor.reset();
    log(2, format_text("Rebuilding index for table %s", {format_arg_str(dir)}));
    forget_all_kept();
    rebuild_from_rows();
    rows_changed(0);
    save_next_id();
    log_table_event(5, "Writing index for table %s", dir);
    std::vector<int> numbers;
    for (const auto& [b, block] : blocks) numbers.push_back(b);
    bool complete = true;
    for (int b : numbers) {
        write_index_block(b);
        auto it = blocks.find(b);
        if (it != blocks.end() && it->second.needs_rewrite) complete = false;
    }
    // Only a complete index may be trusted by the next opening.
    if (complete) remove_file(mark, true);
    log(2, format_text("Done with index for table %s", {format_arg_str(dir)}));
}

// The index of every row file. Nothing is journalled: the blocks are written
// in full afterwards.
void disk_table::rebuild_from_rows() {
    std::vector<int> list;
    list_row_file_ids(files_dir, list);
    index_rows_from_files(list);
}

void disk_table::index_rows_from_files(const std::vector<int>& list) {
    int total = int(list.size());
    int step = total >= 30000 ? total / 20 : 1000;
    row_file_reader reader(files_dir, list);
    std::vector<str> cells;
    str object_id;
    int n = 0;
    for (int id : list) {
        n++;
        str text = reader.next();
        cells.assign(columns.size(), str());
        object_id.clear();
        row_reading r{this, &cells, &object_id};
        row_file_read(text, take_cell, &r);
        if (!object_id.empty()) {
            object_ids[object_id_key(object_id)] = id;
            if (object_id.length() == object_id_length) row_object_ids[id] = object_id;
        }
        for (auto& [number, index] : indexes) index_put(index, id, cells[number]);
        add_id(id);
        raise_next_id(id);
        if (start_time.is_zero() && (n % step == 0 || n == total))
            log(2, format_text("Read %d/%d records", {format_arg_int(n), format_arg_int(total)}));
    }
}
