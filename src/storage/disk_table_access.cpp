// Cell access, new rows, searches, walks and deletion of the disk table.
#include "core/format.h"
#include "core/log.h"
#include "core/file.h"
#include "storage/disk_table.h"
#include "storage/index_file.h"
#include "storage/index_sets.h"
#include "storage/object_id.h"
#include "storage/replication.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include "storage/storage_config.h"
#include "util/text.h"

namespace {

// Answers cell reads, searches and walks from in-memory column indexes where it can, and goes to a
// row's file when an index cannot supply the value. One working row is held in cached_cells with
// its id in cached_id; writes change it, mark it dirty and update the indexes, and the file may be
// saved later. Searches turn column values into sets of row ids and intersect them. Walks keep
// their place in a shared cursor, which adding and deleting rows must keep up to date. Index
// changes are also journalled per block of row ids, and a deletion is journalled before its file
// is removed.
const str object_id_column("_id");

// The smallest member above id (forward) or the largest below it; -1 when none.
// From a member this is one step; from an id the set no longer holds, a walk
// from the smallest member.
int32_t neighbour(const int_set& set, int id, bool forward) {
    // Moving an iterator takes one step, but it needs id to be a member. walk_row_deleted
    // therefore asks for the neighbours while the deleted row is still in its set.
    if (set.contains(id)) {
        int_set::const_iterator it(&set, id);
        if (forward) ++it;
        else --it;
        return it.value;
    }
    // For example, with the set {2, 5, 9} and id 6, forward returns 9 and backward returns 5. With
    // id 1, backward stops at 2 before below is ever set and gives -1. The loop relies on the
    // members coming in ascending order.
    int32_t below = -1;
    for (int v : set) {
        if (forward && v > id) return v;
        if (!forward && v >= id) break;
        below = v;
    }
    return forward ? -1 : below;
}

// Inside the cursor -1 means no row, while callers get 0. Row ids start at 1, so 0 cannot be
// mistaken for a row.
int32_t walk_result(int32_t value) { return value < 0 ? 0 : value; }

str name_of(column c) { return str(c.text, c.length); }

void log_missing_columns(const str& dir, column c1, column c2) {
    // Tested first so that the names are not copied and formatted when the message would be
    // dropped.
    if (!log_enabled(log_general, 0)) return;
    log_message(log_general, 0, 0,
                format_text("Search in %s for %s %s is not implemented (set index)",
                            {format_arg_str(dir), format_arg_str(name_of(c1)), format_arg_str(name_of(c2))}));
}

void log_missing_columns(const str& dir, column c1, column c2, column c3) {
    if (!log_enabled(log_general, 0)) return;
    log_message(log_general, 0, 0,
                format_text("Search in %s for %s %s %s is not implemented (set index)",
                            {format_arg_str(dir), format_arg_str(name_of(c1)), format_arg_str(name_of(c2)),
                             format_arg_str(name_of(c3))}));
}

}  // namespace

// ---- cells and rows ----

const value_rows* disk_table::rows_of(int c, const str& value) const {
    // Null covers three cases alike: an unknown column (a negative number is no index), a column
    // without an index, and a value with no entry. Searches therefore see indexed columns only.
    auto ix = indexes.find(c);
    if (ix == indexes.end()) return nullptr;
    const column_index& index = ix->second;
    // The lookup uses the index key, so a long value is found by its digest. The returned pointer
    // refers into the index and must not be kept across a change of it.
    auto it = index.rows_by_value.find(disk_index_key(value));
    return it == index.rows_by_value.end() ? nullptr : &it->second;
}

const int_set* disk_table::value_set(int c, const str& value, std::optional<int_set>& room) const {
    // The result may refer to a set built in room, so room has to live as long as the pointer is
    // used. Callers with several values give each one its own room.
    const value_rows* rows = rows_of(c, value);
    return rows ? &rows->as_set(room) : nullptr;
}

str disk_table::get(int id, const str& column) { return get_at(id, column_number(column)); }

str disk_table::get_at(int id, int c) {
    if (c < 0 || !exists(id)) return str();
    auto ix = indexes.find(c);
    if (ix != indexes.end()) {
        // The index keeps short values whole, so they are returned without touching the row. A row
        // with no entry reads as empty. A digest cannot be turned back into its value, so that
        // case falls through to the row itself.
        const str* v = ix->second.value_by_row.find(id);
        if (!v || !disk_index_key_is_digest(*v)) return v ? *v : str();
    }
    // cached_cells can be shorter than the column list when a column was added after the row was
    // cached; such a cell reads as empty.
    if (working_row(id)) return c < int(cached_cells.size()) ? cached_cells[c] : str();
    // Pending changes of the working row are written before another row is fetched.
    save_changed_row();
    return kept_cell(row_for_reading(id), c);
}

void disk_table::get_cells(int id, const column* cols, int n, str* out) {
    // Cleared before the existence test, so a missing row or an unknown column leaves an empty
    // string and not the caller's old content.
    for (int i = 0; i < n; i++) out[i].clear();
    if (!exists(id)) return;
    const disk_cached_row* e = nullptr;
    for (int i = 0; i < n; i++) {
        int c = column_number(cols[i]);
        if (c < 0) continue;
        auto ix = indexes.find(c);
        const str* v = ix != indexes.end() ? ix->second.value_by_row.find(id) : nullptr;
        // The same choice as in get_at: the index answers unless it holds only a digest. With no
        // entry, out[i] stays empty.
        if (ix != indexes.end() && (!v || !disk_index_key_is_digest(*v))) {
            if (v) out[i] = *v;
        } else if (working_row(id)) {
            if (c < int(cached_cells.size())) out[i] = cached_cells[size_t(c)];
        } else {
            // The row is fetched at the first cell that needs it and reused for the rest, so a
            // call answered wholly by indexes and the working row fetches nothing.
            if (!e) {
                save_changed_row();
                e = row_for_reading(id);
            }
            out[i] = kept_cell(e, c);
        }
    }
}

void disk_table::get_row(int id, std::map<str, str>& row) {
    row.clear();
    if (!exists(id)) return;
    // The working row may hold changes not yet saved, so it is read from memory. Every known
    // column gets an entry in the result, an empty one if need be.
    if (working_row(id)) {
        for (const auto& [name, number] : columns)
            row[name] = number < int(cached_cells.size()) ? cached_cells[number] : str();
        return;
    }
    save_changed_row();
    const disk_cached_row* e = row_for_reading(id);
    for (const auto& [name, number] : columns) row[name] = kept_cell(e, number);
}

void disk_table::set(int id, const str& column, const str& value, bool save) {
    set_at(id, column_number(column), value, save);
}

void disk_table::set_at(int id, int c, const str& value, bool save) {
    if (id <= 0 || c < 0 || !exists(id)) return;
    // The edit is made in cached_cells, so the row has to become the working row first.
    if (!working_row(id)) load_row(id);
    if (c >= int(cached_cells.size())) cached_cells.resize(columns.size());
    cached_cells[c] = value;
    cached_dirty = true;
    rows_changed(id);
    auto ix = indexes.find(c);
    // The index changes at once even when save is false, so searches find the new value before the
    // row's file has it.
    if (ix != indexes.end()) index_set(ix->second, id, value);
    if (save) save_row(id);
}

void disk_table::set_row(int id, const std::map<str, str>& row) {
    for (const auto& [name, value] : row)
        set_at(id, column_number(name), value, false);
}

int disk_table::new_row(bool save) {
    int id = start_row();
    // Each index gets an empty value for the new row, so a search for the empty string finds rows
    // whose cell was never set.
    for (auto& [number, index] : indexes) index_set(index, id, str());
    if (save) save_row(id);
    return id;
}

int disk_table::add_row(const disk_cell* cells, int count) {
    // Passing true puts off saving the next id, giving save_row below the chance to write it with
    // the row.
    int id = start_row(true);
    // Integer division picks the block: with 2048 ids per block, id 2047 belongs to block 0 and id
    // 2048 to block 1.
    int block = id / index_block_ids;
    // The journal records exactly what new_row and the sets would have
    // written, so that the index file does not tell the two ways apart.
    for (auto& [number, index] : indexes) journal_append(block, index.name, id, str());
    // added_columns remembers which column number each position of cells had in the last call. -1
    // marks a position not looked up yet.
    if (int(added_columns.size()) < count) added_columns.resize(size_t(count), -1);
    // A long value's digest (a call's SIP trace) is made once, for the
    // journal and the index both.
    std::vector<std::pair<int, str>> long_keys;
    for (int i = 0; i < count; i++) {
        int c = added_columns[size_t(i)];
        // The remembered number counts only if its column still has the name given here, so
        // callers that repeat the same column order skip the lookup, and a different order costs
        // just a new one.
        if (c < 0 || !column_names[size_t(c)].equals(cells[i].column)) {
            c = column_number(str(cells[i].column));
            added_columns[size_t(i)] = c;
        }
        if (c < 0) continue;
        if (c >= int(cached_cells.size())) cached_cells.resize(columns.size());
        cached_cells[c] = cells[i].value;
        auto ix = indexes.find(c);
        if (ix == indexes.end()) continue;
        // A column given twice keeps the last value's key alone.
        for (size_t k = long_keys.size(); k-- > 0;)
            if (long_keys[k].first == c) long_keys.erase(long_keys.begin() + long(k));
        // Any earlier key of this column was dropped just above. If a column comes first with a
        // long value and then with a short one, no digest remains and the index takes the short
        // value from cached_cells.
        if (cells[i].value.length() > disk_index_value_most) {
            long_keys.emplace_back(c, disk_index_key(cells[i].value));
            journal_append(block, ix->second.name, id, long_keys.back().second);
        } else {
            journal_append(block, ix->second.name, id, cells[i].value);
        }
    }
    // Indexes the row once from the finished cells instead of once per cell; the digests made
    // above are handed over so they are not computed again.
    index_cached_row(long_keys.empty() ? nullptr : &long_keys);
    cached_dirty = true;
    rows_changed(id);
    save_row(id);
    // Unless the row's file took it along.
    next_id_with_row = false;
    save_next_id();
    return id;
}

int disk_table::start_row(bool next_id_with_row_save) {
    // Ids already in use are skipped: with next_row_id 5 and rows 5 and 6 present, the new row
    // gets 7 and next_row_id becomes 8.
    int id = next_row_id > 0 ? next_row_id : 1;
    while (ids.contains(id)) id++;
    next_row_id = id + 1;
    if (!next_id_with_row_save) save_next_id();
    // The new row starts empty whatever a stale file under its id may hold;
    // changes of the row cached before are written first.
    if (cached_dirty && cached_id > 0 && ids.contains(cached_id)) save_row(cached_id);
    // Set only after the earlier row was saved, so that the save above does not act on the request
    // meant for the new row.
    next_id_with_row = next_id_with_row_save;
    // Anything kept from an earlier row under this id must go, or later reads could return its
    // cells.
    forget_kept(id);
    cached_id = id;
    cached_cells.assign(columns.size(), str());
    cached_object_id.clear();
    cached_dirty = false;
    cached_new = true;
    // The id joins ids before walk_row_added is told, and before callers fill the indexes.
    add_id(id);
    walk_row_added(id);
    rows_changed(id);
    return id;
}

str disk_table::object_id(int id) {
    if (!exists(id)) return str();
    // The working row's object id may be newer than the one in its file, so it comes from memory.
    if (working_row(id)) return cached_object_id;
    save_changed_row();
    return kept_object_id(row_for_reading(id));
}

void disk_table::set_object_id(int id, const str& object_id) {
    if (!exists(id)) return;
    // Loading first keeps the row's cells: save_row below writes the working row, which must be
    // this one.
    if (!working_row(id)) load_row(id);
    cached_object_id = object_id;
    cached_dirty = true;
    object_ids[object_id_key(object_id)] = id;
    // Only ids of length 12 are kept per row. Setting one of another length removes the entry an
    // earlier id left.
    if (object_id.length() == 12) row_object_ids[id] = object_id;
    else row_object_ids.erase(id);
    // Journalled before the save, whose flush then carries the record to the
    // index file at once rather than at some later change of the block.
    journal_append(id / index_block_ids, object_id_column, id, object_id);
    save_row(id);
}

str disk_table::find_by_object_id(const str& object_id) const {
    // The result is the row's id as a string, and an empty string when no row has the object id.
    auto it = object_ids.find(object_id_key(object_id));
    return it == object_ids.end() ? str() : str(it->second);
}

// ---- searches ----

int disk_table::find(column c1, const str& v1) const {
    // No match gives 0, as does a column without an index.
    const value_rows* a = rows_of(column_number(c1), v1);
    return a && !a->empty() ? a->front() : 0;
}

int disk_table::find(column c1, const str& v1, column c2, const str& v2) const {
    std::optional<int_set> room[2];
    const int_set* a = value_set(column_number(c1), v1, room[0]);
    const int_set* b = value_set(column_number(c2), v2, room[1]);
    if (!a || !b) return 0;
    int_set result;
    // One common row is enough to answer, so the intersection is limited to a single result.
    int_set_intersect_limited(result, *a, *b, 1);
    return result.empty() ? 0 : result.front();
}

int disk_table::find(column c1, const str& v1, column c2, const str& v2, column c3,
                     const str& v3) const {
    std::optional<int_set> room[3];
    const int_set* a = value_set(column_number(c1), v1, room[0]);
    const int_set* b = value_set(column_number(c2), v2, room[1]);
    const int_set* c = value_set(column_number(c3), v3, room[2]);
    if (!a || !b || !c) return 0;
    int_set result;
    int_set_intersect3_limited(result, *a, *b, *c, 1);
    return result.empty() ? 0 : result.front();
}

int disk_table::count(column c1, const str& v1) const {
    const value_rows* a = rows_of(column_number(c1), v1);
    return a ? int(a->size()) : 0;
}

int disk_table::count(column c1, const str& v1, column c2, const str& v2) const {
    int n1 = column_number(c1), n2 = column_number(c2);
    // Only a column the table does not have is logged. An existing column without an index, or a
    // value no row holds, gives 0 silently.
    if (n1 < 0 || n2 < 0) {
        log_missing_columns(dir, c1, c2);
        return 0;
    }
    std::optional<int_set> room[2];
    const int_set* a = value_set(n1, v1, room[0]);
    const int_set* b = value_set(n2, v2, room[1]);
    if (!a || !b) return 0;
    int_set result;
    int_set_intersect_into(result, *a, *b);
    return int(result.size());
}

int disk_table::count(column c1, const str& v1, column c2, const str& v2, column c3,
                      const str& v3) const {
    int n1 = column_number(c1), n2 = column_number(c2), n3 = column_number(c3);
    if (n1 < 0 || n2 < 0 || n3 < 0) {
        log_missing_columns(dir, c1, c2, c3);
        return 0;
    }
    std::optional<int_set> room[3];
    const int_set* a = value_set(n1, v1, room[0]);
    const int_set* b = value_set(n2, v2, room[1]);
    const int_set* c = value_set(n3, v3, room[2]);
    if (!a || !b || !c) return 0;
    int_set result;
    int_set_intersect_all(result, *a, *b, *c);
    return int(result.size());
}

int_set disk_table::intersect(const int_set& a, const int_set& b) const {
    if (a.empty() || b.empty()) return int_set();
    uint64_t rows = ids.size();
    // Index sets hold only existing rows, so a set as large as ids holds them all and cannot
    // narrow the other. With rows {1, 2, 3}, a = {1, 2, 3} and b = {2}, b is returned without an
    // intersection.
    if (a.size() == rows) return b;
    if (b.size() == rows) return a;
    int_set result;
    int_set_intersect_into(result, a, b);
    return result;
}

void disk_table::collect_ids(int_set& out, column c1, const str& v1) const {
    out.clear();
    // out gets a set of its own, so callers can delete the rows found while the index changes
    // underneath.
    if (const value_rows* a = rows_of(column_number(c1), v1)) out = a->to_set();
}

void disk_table::collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2) const {
    out.clear();
    std::optional<int_set> room[2];
    const int_set* a = value_set(column_number(c1), v1, room[0]);
    const int_set* b = value_set(column_number(c2), v2, room[1]);
    if (a && b) out = intersect(*a, *b);
}

namespace {

// Three or four sets: a set holding every row is left out (the first such),
// the others are intersected.
void combine_sets(int_set& out, const int_set* const* sets, int n, uint64_t rows) {
    // Returns with out untouched, so callers must clear it first; they do so before their column
    // checks too.
    for (int i = 0; i < n; i++)
        if (!sets[i] || sets[i]->empty()) return;
    const int_set* rest[4];
    int m = 0;
    bool skipped = false;
    for (int i = 0; i < n; i++) {
        // Only one full set is skipped. A second one stays in and does no harm to the result,
        // since intersecting with all rows changes nothing.
        if (!skipped && sets[i]->size() == rows) {
            skipped = true;
            continue;
        }
        rest[m++] = sets[i];
    }
    if (m == 1) out = *rest[0];
    else if (m == 2) int_set_intersect_into(out, *rest[0], *rest[1]);
    else if (m == 3) int_set_intersect_all(out, *rest[0], *rest[1], *rest[2]);
    else int_set_intersect_all(out, *rest[0], *rest[1], *rest[2], *rest[3]);
}

}  // namespace

void disk_table::collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2,
                             column c3, const str& v3) const {
    out.clear();
    int n1 = column_number(c1), n2 = column_number(c2), n3 = column_number(c3);
    if (n1 < 0 || n2 < 0 || n3 < 0) {
        log_missing_columns(dir, c1, c2, c3);
        return;
    }
    std::optional<int_set> room[3];
    // The sets may refer into room, which is why room is declared here and stays alive until
    // combine_sets is done.
    const int_set* sets[3] = {value_set(n1, v1, room[0]), value_set(n2, v2, room[1]), value_set(n3, v3, room[2])};
    combine_sets(out, sets, 3, ids.size());
}

void disk_table::collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2,
                             column c3, const str& v3, column c4, const str& v4) const {
    out.clear();
    int n1 = column_number(c1), n2 = column_number(c2), n3 = column_number(c3), n4 = column_number(c4);
    if (n1 < 0 || n2 < 0 || n3 < 0 || n4 < 0) {
        log_missing_columns(dir, c1, c2, c3);
        return;
    }
    std::optional<int_set> room[4];
    const int_set* sets[4] = {value_set(n1, v1, room[0]), value_set(n2, v2, room[1]), value_set(n3, v3, room[2]),
                              value_set(n4, v4, room[3])};
    combine_sets(out, sets, 4, ids.size());
}

int_set disk_table::find_all(column c1, const str& v1) const {
    int_set out;
    // An empty result does not tell a missing column from a value that matches nothing.
    collect_ids(out, c1, v1);
    return out;
}

int_set disk_table::find_all(column c1, const str& v1, column c2, const str& v2) const {
    int_set out;
    collect_ids(out, c1, v1, c2, v2);
    return out;
}

int_set disk_table::find_all(column c1, const str& v1, column c2, const str& v2, column c3,
                             const str& v3) const {
    int_set out;
    collect_ids(out, c1, v1, c2, v2, c3, v3);
    return out;
}

// ---- walks ----

int disk_table::first() {
    cursor.reset();
    // Marks the walk as unfiltered, so later additions and deletions are followed in ids and not
    // in a search result.
    cursor.in_result = false;
    cursor.position = ids.front();
    return walk_result(cursor.position);
}

int disk_table::last() {
    cursor.reset();
    cursor.in_result = false;
    cursor.position = ids.back();
    return walk_result(cursor.position);
}

int disk_table::first_where(column c1, const str& v1) {
    cursor.reset();
    // The cursor owns this result. Rows that come to match later do not join the walk, while
    // deleted rows are taken out by walk_row_deleted.
    collect_ids(cursor.result, c1, v1);
    cursor.position = cursor.result.front();
    return walk_result(cursor.position);
}

int disk_table::first_where(column c1, const str& v1, column c2, const str& v2) {
    cursor.reset();
    collect_ids(cursor.result, c1, v1, c2, v2);
    cursor.position = cursor.result.front();
    return walk_result(cursor.position);
}

int disk_table::first_where(column c1, const str& v1, column c2, const str& v2, column c3,
                            const str& v3) {
    cursor.reset();
    collect_ids(cursor.result, c1, v1, c2, v2, c3, v3);
    cursor.position = cursor.result.front();
    return walk_result(cursor.position);
}

int disk_table::last_where(column c1, const str& v1) {
    cursor.reset();
    collect_ids(cursor.result, c1, v1);
    cursor.position = cursor.result.back();
    return walk_result(cursor.position);
}

int disk_table::last_where(column c1, const str& v1, column c2, const str& v2) {
    cursor.reset();
    collect_ids(cursor.result, c1, v1, c2, v2);
    cursor.position = cursor.result.back();
    return walk_result(cursor.position);
}

int disk_table::next(int id) { return walk_step(id, false, true); }
int disk_table::prev(int id) { return walk_step(id, false, false); }
int disk_table::next_where(int id) { return walk_step(id, true, true); }
int disk_table::prev_where(int id) { return walk_step(id, true, false); }

// One step of a walk from the id it returned last. A deletion of that row
// leaves the walk where the row was, so it goes on with the row's neighbours;
// rows deleted elsewhere are simply no longer met.
int disk_table::walk_step(int id, bool in_result, bool forward) {
    if (id <= 0) return 0;
    // The caller chooses the set by the method it calls, and id may be any row, not just the
    // cursor's own position.
    const int_set& set = in_result ? cursor.result : ids;
    int32_t r;
    // The saved neighbours hold only for the same kind of walk continuing from the very row that
    // was deleted. They also spare the search from the smallest member that neighbour needs for an
    // absent id.
    if (cursor.position_deleted && cursor.in_result == in_result && cursor.position == id)
        r = forward ? cursor.after_deleted : cursor.before_deleted;
    else
        r = neighbour(set, id, forward);
    // The step has left the deleted row, so its saved neighbours no longer apply.
    cursor.position_deleted = false;
    cursor.in_result = in_result;
    cursor.position = r;
    return walk_result(r);
}

// Called before the row leaves ids.
void disk_table::walk_row_deleted(int id) {
    const int_set& set = cursor.in_result ? cursor.result : ids;
    if (set.contains(id)) {
        // With ids {3, 7, 9} and the walk at 7, deleting 7 saves 9 as next and 3 as previous.
        // next(7) then returns 9 although 7 is gone.
        if (!cursor.position_deleted && cursor.position == id) {
            cursor.position_deleted = true;
            cursor.after_deleted = neighbour(set, id, true);
            cursor.before_deleted = neighbour(set, id, false);
        } else if (cursor.position_deleted) {
            // A saved neighbour can be deleted too before the walk moves on. Deleting 9 as well
            // moves after_deleted to the row beyond it, or to -1 at the end.
            if (cursor.after_deleted == id) cursor.after_deleted = neighbour(set, id, true);
            if (cursor.before_deleted == id) cursor.before_deleted = neighbour(set, id, false);
        }
    }
    // A filtered walk runs in the rows that matched at its start and are still rows.
    if (cursor.result.contains(id)) cursor.result.erase(id);
}

// Called after the row joined ids: an unfiltered walk meets rows added behind
// its position, also when that position's row was deleted.
void disk_table::walk_row_added(int id) {
    // While the position's row still exists nothing needs updating, because the next step reads
    // ids afresh. A filtered walk does not take in new rows.
    if (!cursor.position_deleted || cursor.in_result) return;
    // If 7 was deleted between 3 and 9, a new row 8 becomes the next one. A negative after_deleted
    // means there was none, so any higher id is taken.
    if (id > cursor.position && (cursor.after_deleted < 0 || id < cursor.after_deleted)) cursor.after_deleted = id;
    // No separate test for a missing neighbour is needed here: before_deleted is then -1, and
    // every row id is above that.
    if (id < cursor.position && id > cursor.before_deleted) cursor.before_deleted = id;
}

// ---- deletion ----

void disk_table::delete_row(int id) {
    if (!exists(id)) return;
    if (storage_rootdb_configured()) {
        // Read while the row still exists, since the object id may have to come from its file.
        str oid = object_id(id);
        replicate_row_delete(dir, id, oid);
        object_ids.erase(object_id_key(oid));
    }
    // Must run before the id leaves ids, as the neighbours are found from the row's own place in
    // the set.
    walk_row_deleted(id);
    int block = id / index_block_ids;
    // The "x" record goes out before the file does: a process killed between
    // the two leaves the file of a deleted row, which the next opening finds
    // at the end of the block's index file and removes.
    journal_delete(id);
    // When the group holds the journal, neither the flush nor the compaction check is done here.
    bool held = hold_journal_for_group();
    if (!held) flush_journal(block);
    // A table with an empty dir has no row files to remove.
    if (!dir.empty()) table_file_remove(files_dir, row_file_name(id));
    for (auto& [number, index] : indexes) index_remove(index, id);
    ids.erase(id);
    row_object_ids.erase(id);
    forget_kept(id);
    rows_changed(id);
    // Without this reset, unsaved changes of the deleted row would stay marked for writing.
    if (cached_id == id) {
        cached_id = 0;
        cached_cells.clear();
        cached_object_id.clear();
        cached_dirty = false;
    }
    auto b = blocks.find(block);
    if (b == blocks.end()) return;
    if (b->second.row_count > 0) b->second.row_count--;
    // A block that lost its last row has its index file written anew at once, also when the
    // journal is held; otherwise the block is compacted only if due.
    if (b->second.row_count == 0) write_index_block(block);
    else if (!held) compact_if_due(block);
}

void disk_table::delete_ids(const int_set& set) {
    // The argument may be ids itself, as in delete_all_rows, and delete_row erases from ids while
    // the loop runs.
    int_set copy = set;
    for (int id : copy) delete_row(id);
}

void disk_table::delete_all_rows() { delete_ids(ids); }

void disk_table::delete_rows(column c1, const str& v1) {
    int_set found;
    // The matches are collected completely before the first deletion, because each deletion
    // changes the indexes the search reads.
    collect_ids(found, c1, v1);
    delete_ids(found);
}

void disk_table::delete_rows(column c1, const str& v1, column c2, const str& v2) {
    int_set found;
    collect_ids(found, c1, v1, c2, v2);
    delete_ids(found);
}

void disk_table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3,
                             const str& v3) {
    int_set found;
    collect_ids(found, c1, v1, c2, v2, c3, v3);
    delete_ids(found);
}

void disk_table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3,
                             const str& v3, column c4, const str& v4) {
    int_set found;
    collect_ids(found, c1, v1, c2, v2, c3, v3, c4, v4);
    delete_ids(found);
}

void disk_table::watch_rows(row_watcher watcher) {
    // Registering the same watcher again has no effect, so it appears once in the list.
    for (row_watcher w : watchers)
        if (w == watcher) return;
    watchers.push_back(watcher);
}

// ---- summary ----

str disk_table::summary_json() const {
    std::vector<str> lookup;
    // Each lookup number counts the keys of an index, not its rows: three rows sharing one value
    // count as 1.
    for (const auto& [number, index] : indexes)
        lookup.push_back(format_text("%j:%d", {format_arg_str(index.name),
                                               format_arg_int(int(index.rows_by_value.size()))}));
    // idx is the id start_row tries next, not a row count. After adding rows 1 to 3 and deleting
    // row 2, idx is 4 and size is 2.
    return format_text("{\"idx\":%d,\"size\":%d,\"col\":%d,\"lookup\":{%s}}",
                       {format_arg_int(next_row_id), format_arg_int(row_count()), format_arg_int(column_count()),
                        format_arg_str(str_join(lookup, ','))});
}
