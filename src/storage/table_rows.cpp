/*
 * Reads, writes, creates and deletes table rows by integer id, and maintains the map from object
 * ids to rows. Writes by column name pass through set to set_at, which marks the row dirty and
 * hands the new text to change_cell. Saving is a separate step, so several cells can change before
 * one save_row. Deletion takes what it needs from the row, removes it, and then calls save_row for
 * an id that no longer has a row.
 */
#include "storage/table.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/object_id.h"
#include "storage/replication.h"
#include "storage/storage_config.h"
#include "storage/value_index.h"
#include <climits>

// An unknown column, a missing row and an empty cell all give an empty str, so the result alone
// cannot tell them apart.
str table::get(int id, const str& column) const {
    int c = column_index(column);
    if (c < 0) return str();
    const table_row* r = find_row(id);
    return r ? r->cell(c) : str();
}

// The map is cleared before the lookup, so a missing row leaves it empty instead of holding the
// previous row's cells. An existing row yields an entry for every column, empty cells included.
void table::get_row(int id, std::map<str, str>& row) const {
    row.clear();
    const table_row* r = find_row(id);
    if (!r) return;
    for (const auto& [name, c] : columns) row.emplace_hint(row.end(), name, r->cell(c));
}

void table::set(int id, const str& column, const str& value, bool save, bool notify) {
    if (id == 0) return;
    set_at(id, column_index(column), value, save, notify);
}

void table::set_at(int id, int c, const str& value, bool save, bool notify) {
    if (id == 0 || c < 0 || c >= column_count()) return;
    table_row* r = find_row(id);
    if (!r) {
        if (log_enabled(log_general, 2)) {
            str line;
            str_format_2(line, "Writing to row %d which does not exist in table %s, ignoring request",
                         format_arg_int(id), format_arg_str(dir));
            log_message(log_general, 2, 0, line);
        }
        return;
    }
    // An equal value leaves the dirty flag alone and skips change_cell, but save_row below still
    // runs when save is set, which lets such a call finish a series of unsaved changes.
    if (!r->cell(c).equals(value)) {
        r->dirty = true;
        change_cell(id, *r, c, value);
    }
    if (save) save_row(id, notify);
}

// Nothing is saved here: the caller follows up with a save. Names that are not columns are
// skipped, and mark makes the row dirty even if every value is unchanged.
void table::set_row(int id, const std::map<str, str>& row, bool mark) {
    if (mark) mark_dirty(id);
    for (const auto& [name, value] : row)
        if (column_index(name) >= 0) set(id, name, value, false, false);
}

void table::mark_dirty(int id) {
    table_row* r = find_row(id);
    if (r) r->dirty = true;
}

int table::new_row(bool save) { return new_row_with(nullptr, nullptr, 0, save); }

// Ids already in use are stepped over: with next_row_id 5 and rows 5 and 6 present, the loop tries
// 5 and 6, returns 7 and leaves next_row_id at 8. At INT_MAX the counter stays put and the loop
// ends even if that id is taken, hence the branch for a row that was not created.
int table::new_row_with(const int* columns_given, const str* values, int n, bool save, bool notify) {
    int id;
    do {
        id = next_row_id;
        if (next_row_id < INT_MAX) next_row_id++;
    } while (exists(id) && id < INT_MAX);
    // Only valid columns with non-empty values count towards the sizes given to create_row.
    int cells = 0, text = 0;
    for (int i = 0; i < n; i++)
        if (columns_given[i] >= 0 && columns_given[i] < column_count() && !values[i].empty()) {
            cells++;
            text += table_row::packed_length(values[i]);
        }
    bool created;
    table_row* r = create_row(id, created, cells, text);
    if (created) {
        r->fill(columns_given, values, n, column_count());
        if (r->cell_count() > 0) r->dirty = true;
        // Indexing comes after fill because the index entries depend on the cell values.
        index_row(id, *r);
    } else {
        // Only the last id can be taken already: that row is in the indexes.
        for (int i = 0; i < n; i++) {
            int c = columns_given[i];
            if (c < 0 || c >= column_count() || values[i].empty()) continue;
            set_at(id, c, values[i], false, false);
        }
    }
    if (save) {
        // A new row without cells was not marked above, so it is marked here before it is saved.
        r->dirty = true;
        next_id_with_row = true;
        save_row(id, notify);
        next_id_with_row = false;
    }
    // Unless the row's file took it along.
    save_next_id();
    return id;
}

void table::clear_row(int id) {
    for (const auto& [name, c] : columns) set(id, name, empty_str, false, false);
    save_row(id, true);
}

void table::delete_row(int id) {
    table_row* r = find_row(id);
    if (!r) return;
    if (persistent && storage_rootdb_configured() && root_database_client_registered()) {
        str oid = r->object_id;
        replicate_row_delete(dir, id, oid);
        auto it = object_ids.find(object_id_key(oid));
        if (it != object_ids.end() && it->second == id) object_ids.erase(it);
    }
    remove_row(id);
    save_row(id, true);
    save_next_id();
}

void table::delete_rows(const int_set& ids) {
    int_set copy(ids);   // the caller's set may be an index that shrinks as rows go
    for (int id : copy) delete_row(id);
}

// Callers pass one to four columns, the limit of c. A row must match all of them, and one unknown
// column means that nothing is deleted.
void table::delete_rows_n(int n, const int* cols, const str* const* values) {
    int c[4];
    for (int i = 0; i < n; i++)
        if ((c[i] = cols[i]) < 0) return;
    // Ids are gathered first because delete_row changes the pages and indexes being walked. The
    // callback returns false to visit every candidate.
    std::vector<int> ids;
    if (const value_index* index = index_of(c[0])) {
        index->find(*values[0]).find_if(true, [&](int id) {
            const table_row* r = find_row(id);
            if (r && matches(*r, n - 1, c + 1, values + 1)) ids.push_back(id);
            return false;
        });
    } else {
        for (const auto& [number, p] : pages)
            for (int s = p->head; s <= p->tail; s = p->successor[s])
                if (matches(*p->rows[s], n, c, values)) ids.push_back(p->first_id + s);
    }
    for (int id : ids) delete_row(id);
}

void table::delete_rows(column c1, const str& v1) {
    int c[] = {column_index(c1)};
    const str* values[] = {&v1};
    delete_rows_n(1, c, values);
}

void table::delete_rows(column c1, const str& v1, column c2, const str& v2) {
    int c[] = {column_index(c1), column_index(c2)};
    const str* values[] = {&v1, &v2};
    delete_rows_n(2, c, values);
}

void table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) {
    int c[] = {column_index(c1), column_index(c2), column_index(c3)};
    const str* values[] = {&v1, &v2, &v3};
    delete_rows_n(3, c, values);
}

void table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3,
                        column c4, const str& v4) {
    int c[] = {column_index(c1), column_index(c2), column_index(c3), column_index(c4)};
    const str* values[] = {&v1, &v2, &v3, &v4};
    delete_rows_n(4, c, values);
}

void table::delete_all_rows() {
    // Row by row, so that the table is whole whenever a change callback looks
    // at it, and the rows made by a callback meanwhile are left alone.
    bool tell = persistent && storage_rootdb_configured() && root_database_client_registered();
    int_set ids = all_ids();
    for (int id : ids) {
        // Looked up again for each id, since a change callback may have deleted the row since the
        // ids were copied.
        table_row* r = find_row(id);
        if (!r) continue;
        if (tell) replicate_row_delete(dir, id, r->object_id);
        remove_row(id);
        save_row(id, true);
    }
    // Ids start again at 1: a key left in the map would lead to a new row.
    object_ids.clear();
    next_row_id = 1;
    save_next_id();
}

str table::object_id(int id) const {
    const table_row* r = find_row(id);
    return r ? r->object_id : str();
}

void table::set_object_id(int id, const str& oid) {
    table_row* r = find_row(id);
    if (!r) return;
    if (!r->object_id.empty()) {
        // The old key is erased only while it still leads to this row. If row 4 had key A and row
        // 7 was given A later, the map says 7, and changing row 4 must leave that entry in place.
        auto it = object_ids.find(object_id_key(r->object_id));
        if (it != object_ids.end() && it->second == id) object_ids.erase(it);
    }
    r->object_id = oid;
    object_ids[object_id_key(oid)] = id;
    save_row(id, true);
}

// Unlike the find methods, this returns the row id as a str, empty when the key is unknown.
str table::find_by_object_id(const str& oid) const {
    auto it = object_ids.find(object_id_key(oid));
    return it == object_ids.end() ? str() : str(it->second, 0);
}
