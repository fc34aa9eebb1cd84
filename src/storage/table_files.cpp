#include "storage/table.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/cell_crypt.h"
#include "storage/object_id.h"
#include "storage/replication.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include "storage/storage_config.h"
#include "util/encoding.h"
#include <algorithm>
#include <climits>
#include <unordered_map>
#include <utility>

namespace {

const str object_id_name("_id");

// The cells of one file as read, gathered before the row takes them at once.
struct row_reader {
    const table* t;
    bool has_object_id;
    str object_id;
    int id;
    std::map<str, int>::const_iterator hint;
    std::vector<uint16_t> columns;
    std::vector<str> values;
};

bool read_cell(void* context, row_file_form form, const str& name, const str& value, bool encrypted) {
    row_reader& r = *static_cast<row_reader*>(context);
    if (name.empty()) return true;
    if (name.equals(object_id_name)) {
        r.object_id = form == row_file_xml ? base64_decode(value) : value;
        r.has_object_id = true;
        return true;
    }
    int c = r.t->column_after(name, r.hint);
    if (c < 0 || c > 65535) return true;
    str plain = row_file_plain_value(form, value, encrypted);
    // A column met twice keeps its later value, as cell by cell would.
    for (size_t i = 0; i < r.columns.size(); i++)
        if (r.columns[i] == c) {
            r.values[i] = plain;
            return true;
        }
    r.columns.push_back(uint16_t(c));
    r.values.push_back(static_cast<str&&>(plain));
    return true;
}

// The first cell of each column; the reading stops once all are found.
struct cell_finder {
    const str* columns;
    str* values;
    int n;
    int found = 0;
    uint64_t seen = 0;   // bits of the columns found, for the first 64
};

bool find_cell(void* context, row_file_form form, const str& name, const str& value, bool encrypted) {
    cell_finder& f = *static_cast<cell_finder*>(context);
    for (int i = 0; i < f.n; i++) {
        uint64_t bit = i < 64 ? uint64_t(1) << i : 0;
        if ((f.seen & bit) || !name.equals(f.columns[i])) continue;
        f.values[i] = row_file_plain_value(form, value, encrypted);
        f.seen |= bit;
        f.found++;
    }
    return f.found < f.n;
}

}  // namespace

// Row id and column number -> the cell as last written.
struct table_stored_forms {
    std::unordered_map<uint64_t, cell_stored_form> cells;
};

namespace {

uint64_t stored_form_key(int id, int column) { return (uint64_t(uint32_t(id)) << 32) | uint32_t(column); }

}  // namespace

void table::forget_stored_forms() {
    delete stored_forms;
    stored_forms = nullptr;
}

void table::load(const str& directory) {
    open(directory);
    if (storage_root_database_mode() || !persistent || storage_is_standby()) return;
    // Temporary files of writes that a dying process left unfinished.
    remove_atomic_write_leftovers(dir);
    std::vector<int> ids;
    list_row_file_ids(dir, ids);
    if (log_enabled(log_general, 8)) {
        str line;
        str_format_2(line, "Read table %s (%d entries)", format_arg_str(dir), format_arg_int(int(ids.size())));
        log_message(log_general, 8, 0, line);
    }
    row_file_reader files(dir, ids);
    for (int id : ids) read_row_text(id, files.next());
    // "index.txt" lost or behind the rows (a failed write, a copied directory):
    // write it again from the rows, so that no new row reuses an id.
    if (next_row_id > file_next_id) save_next_id();
}

void table::read_row(int id) {
    if (id <= 0) return;
    read_row_text(id, table_file_read(files_dir, row_file_name(id), false));
}

void table::read_row_text(int id, const str& text) {
    if (id <= 0 || text.empty()) return;
    changes++;
    table_row* row = find_row(id);
    // Read again: the row leaves the indexes under its old cells first.
    if (row) unindex_row(id, *row);
    static thread_local row_reader reader;
    reader.t = this;
    reader.has_object_id = false;
    reader.id = id;
    reader.hint = columns.begin();
    reader.columns.clear();
    reader.values.clear();
    row_file_read(text, read_cell, &reader);
    // Files list their cells by name; the row keeps them by column number.
    int n = int(reader.columns.size());
    for (int i = 1; i < n; i++)
        for (int k = i; k > 0 && reader.columns[k - 1] > reader.columns[k]; k--) {
            std::swap(reader.columns[k - 1], reader.columns[k]);
            std::swap(reader.values[k - 1], reader.values[k]);
        }
    if (!row) {
        // A new row is made with room for its cells and their texts.
        int cells = 0, bytes = 0;
        for (const str& v : reader.values)
            if (!v.empty()) {
                cells++;
                bytes += table_row::packed_length(v);
            }
        bool created;
        row = create_row(id, created, cells, bytes);
    }
    row->filed = true;
    if (reader.has_object_id) {
        row->object_id = static_cast<str&&>(reader.object_id);
        object_ids[object_id_key(row->object_id)] = id;
    }
    row->assign(reader.columns.data(), reader.values.data(), n);
    reader.values.clear();
    index_row(id, *row);
    if (id >= next_row_id && id < INT_MAX) next_row_id = id + 1;
}

void table::rank_columns_by_name() {
    name_rank.assign(columns.size(), 0);
    encrypted_by_name.clear();
    int32_t rank = 0;
    for (const auto& [name, c] : columns) {
        name_rank[size_t(c)] = rank++;
        if (encrypted[size_t(c)]) encrypted_by_name.push_back(c);
    }
    name_order_stale = false;
}

str table::row_file_text(int id, const table_row& row) {
    if (name_order_stale) rank_columns_by_name();
    // The cells the file holds, in name order: the set plain cells and every
    // encrypted column (an unset one is stored as the encryption of the empty
    // text). Each is its name-order rank above its place among the row's
    // cells, or (top bit set) among the encrypted columns.
    constexpr uint32_t encrypted_mark = 0x80000000u;
    static thread_local std::vector<uint64_t> order;
    order.clear();
    int n = row.cell_count();
    for (int i = 0; i < n; i++) {
        int c = row.column_at(i);
        if (size_t(c) >= name_rank.size() || encrypted[size_t(c)]) continue;
        order.push_back(uint64_t(uint32_t(name_rank[size_t(c)])) << 32 | uint32_t(i));
    }
    for (size_t k = 0; k < encrypted_by_name.size(); k++)
        order.push_back(uint64_t(uint32_t(name_rank[size_t(encrypted_by_name[k])])) << 32 | encrypted_mark |
                        uint32_t(k));
    std::sort(order.begin(), order.end());
    row_file_writer writer(binary_rows);
    if (!row.object_id.empty()) writer.add_object_id(row.object_id);
    uint64_t key_serial = 0;   // the key is looked up once per row
    for (uint64_t key : order) {
        uint32_t place = uint32_t(key);
        if (place & encrypted_mark) {
            int c = encrypted_by_name[place & ~encrypted_mark];
            // A row saved for one changed cell writes its unchanged secrets as
            // they were: the same IV and cipher text of the same plain text.
            if (!stored_forms) stored_forms = new table_stored_forms;
            if (!key_serial) key_serial = cell_key_serial();
            cell_stored_form& kept = stored_forms->cells[stored_form_key(id, c)];
            writer.add_cell(names_by_number[size_t(c)], cell_encrypt_keeping(row.cell(c), kept, key_serial), true);
        } else {
            int i = int(place);
            writer.add_cell(names_by_number[size_t(row.column_at(i))], row.value_at(i), false);
        }
    }
    return writer.finish();
}

void table::save_row(int id, bool notify) {
    if (id <= 0 || !persistent || storage_is_standby()) return;
    bool root = storage_rootdb_configured();
    table_row* row = find_row(id);
    // A table that was never opened has no directory: its paths would name
    // files at the top of the file system.
    bool has_directory = !dir.empty();
    if (row && row->dirty) {
        if (root && row->object_id.empty()) row->object_id = mongodb_new_object_id();
        bool saved = true;
        if (!root) {
            row_file_name name(id);
            // A row that never had a file spares the save log's applier a look for one.
            str text = row_file_text(id, *row);
            if (!has_directory) saved = false;
            else if (row->filed) saved = table_file_write(files_dir, name, text);
            else if (next_id_with_row && next_id_due()) {
                str next(next_row_id);
                saved = table_file_write_then_create(files_dir, "index.txt", next, name, text);
                if (saved) stored_next_id = next_row_id;
            } else saved = table_file_create(files_dir, name, text);
            if (saved) row->filed = true;
            if (!saved && has_directory && log_enabled(log_general, 1)) {
                str line;
                str_format_2(line, "Could not save row %d of table %s, keeping it for the next save",
                             format_arg_int(id), format_arg_str(dir));
                log_message(log_general, 1, 0, line);
            }
        }
        // A row whose file was not written keeps its mark and is written again
        // at its next save.
        if (saved) row->dirty = false;
        if (root && root_database_client_registered()) {
            std::map<str, str> plain;
            for (const auto& [name, c] : columns) plain.emplace(name, row->cell(c));
            replicate_row(dir, id, plain, row->object_id);
        }
    } else if (!row && stored_forms) {
        for (int c = 0; c < int(encrypted.size()); c++)
            if (encrypted[size_t(c)]) stored_forms->cells.erase(stored_form_key(id, c));
    }
    if (!row && !root && has_directory) {
        table_file_remove(files_dir, row_file_name(id));
    }
    if (notify && change_callback) change_callback(dir, id);
}

str table::read_file_cell(int id, const str& column) const {
    if (id <= 0 || dir.empty()) return str();
    str value;
    read_file_cells(id, &column, &value, 1);
    return value;
}

void table::read_file_cells(int id, const str* columns, str* values, int n) const {
    for (int i = 0; i < n; i++) values[i].clear();
    if (id <= 0 || dir.empty() || n <= 0 || n > 64) return;
    str text = table_file_read(files_dir, row_file_name(id), true);
    cell_finder finder{columns, values, n};
    row_file_read(text, find_cell, &finder);
}
