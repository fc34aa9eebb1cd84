#include "storage/table.h"
#include "core/file.h"
#include "storage/save_log.h"
#include "storage/storage_config.h"
#include "storage/value_index.h"
#include "core/pool.h"
#include <new>

namespace {

const str next_id_file("/index.txt");
// Page numbers below this are found through page_by_number (ids below 64 Mi).
constexpr size_t page_index_most = 65536;
const str mask_text("********");

// Called only for a free slot.
void mark_used(table_page& p, int s) {
    if (p.count == 0) {
        p.head = p.tail = int16_t(s);
        p.successor[s] = int16_t(s + 1);
        p.predecessor[s] = int16_t(s - 1);
    } else if (s < p.head) {
        int old_head = p.head;
        for (int i = s; i < old_head; i++) p.successor[i] = int16_t(old_head);
        for (int i = s + 1; i <= old_head; i++) p.predecessor[i] = int16_t(s);
        p.head = int16_t(s);
        p.predecessor[s] = int16_t(s - 1);
    } else if (s > p.tail) {
        int old_tail = p.tail;
        for (int i = old_tail; i < s; i++) p.successor[i] = int16_t(s);
        for (int i = old_tail + 1; i <= s; i++) p.predecessor[i] = int16_t(old_tail);
        p.tail = int16_t(s);
        p.successor[s] = int16_t(s + 1);
    } else {
        int b = p.predecessor[s], n = p.successor[s];
        for (int i = b; i < s; i++) p.successor[i] = int16_t(s);
        for (int i = s + 1; i <= n; i++) p.predecessor[i] = int16_t(s);
    }
    p.count++;
}

// The freed slot keeps its own links, so the neighbours of a just deleted id
// can still be found from it.
void mark_free(table_page& p, int s) {
    p.count--;
    if (p.count == 0) {
        p.head = table_page_slots;
        p.tail = 0;
    } else if (s == p.head) {
        p.head = p.successor[s];
    } else if (s == p.tail) {
        p.tail = p.predecessor[s];
    } else {
        int b = p.predecessor[s], n = p.successor[s];
        for (int i = s + 1; i <= n; i++) p.predecessor[i] = int16_t(b);
        for (int i = b; i < s; i++) p.successor[i] = int16_t(n);
    }
}

table_page* new_page(int page_number) {
    table_page* p = new table_page;
    for (int i = 0; i < table_page_slots; i++) p->rows[i] = nullptr;
    p->count = 0;
    p->first_id = page_number * table_page_slots;
    p->head = table_page_slots;
    p->tail = 0;
    return p;
}

}  // namespace

// ---- rows ----

static_assert(sizeof(table_row) <= 128, "a row with its inline cells fills one 128-byte block of the pool");

table_row::~table_row() {
    clear_cells();
}

void table_row::own_room() {
    count = 0;
    if (!own_block) {
        values = reinterpret_cast<str*>(inline_room);
        capacity = inline_cells;
        text_end = 0;
        return;
    }
    // The texts of the row's own room stay where they are (copies may share
    // them): new ones go after them.
    uint16_t* head = own_head();
    if (cells_inline()) head[1] = text_end;
    values = reinterpret_cast<str*>(inline_room);
    capacity = head[0];
    text_end = head[1];
}

void table_row::clear_cells() {
    for (int i = 0; i < count; i++) values[i].~str();
    // The block goes back to the pool with the last copy of a cell that shares it.
    if (!cells_inline()) values[-1].~str();
    own_room();
}

int64_t table_row::block_bytes() const { return cells_inline() ? 0 : values[-1].length(); }

int64_t table_row::row_bytes() const {
    // Sizes, not the block's header: with the pool routed to malloc an
    // object made with new has none.
    return own_block ? own_holder()->length() : str_pool_capacity_for(int64_t(sizeof(table_row)));
}

bool table_row::holds_text_of(int i) const {
    const str* block = text_block();
    if (!block || !values[i].is_long()) return false;
    const char* p = values[i].data();
    return p >= block->data() && p < block->data() + block->length();
}

const str& table_row::cell(int column) const {
    const uint16_t* c = columns();
    // Most rows hold a handful of cells: walking them up to the first column
    // not below the one asked for takes fewer steps than halving.
    if (count <= scan_most) {
        for (int i = 0; i < count; i++)
            if (c[i] >= column) return c[i] == column ? values[i] : empty_str;
        return empty_str;
    }
    int i = slot_of(column);
    return i < count && c[i] == column ? values[i] : empty_str;
}

int table_row::slot_of(int column) const {
    const uint16_t* c = columns();
    int low = 0, high = count;
    while (low < high) {
        int mid = (low + high) / 2;
        if (c[mid] < column) low = mid + 1;
        else high = mid;
    }
    return low;
}

namespace {

constexpr int cell_bytes = int(sizeof(str) + sizeof(uint16_t));
// A block's text room is addressed by 16-bit offsets.
constexpr int64_t packing_block_most = 32768;

bool packable(const str& value) { return table_row::packed_length(value) > 0; }

}  // namespace

table_row* table_row::make(int cells, int text) {
    if (cells <= inline_cells) return new table_row;
    int64_t least = own_block_head + int64_t(sizeof(table_row)) + int64_t(cells - inline_cells) * cell_bytes + text;
    int64_t bytes = str_pool_capacity_for(least);
    if (bytes > packing_block_most) return new table_row;
    str whole;
    char* room = whole.writable_node(int(bytes));
    new (room) str(static_cast<str&&>(whole));
    table_row* row = new (room + own_block_head) table_row;
    row->own_block = true;
    // What the pool's rounding leaves beyond the texts: part of it as cells
    // to spare, the rest as text room.
    int64_t tail = bytes - (reinterpret_cast<const char*>(row->inline_room) - room);
    int spare = int((tail - int64_t(cells) * cell_bytes - text) / (2 * cell_bytes));
    int room_cells = cells + (spare > 4 ? 4 : spare);
    if (room_cells > 65535) room_cells = 65535;
    row->capacity = uint16_t(room_cells);
    row->text_end = uint16_t(reinterpret_cast<const char*>(row->inline_room) - room + room_cells * cell_bytes);
    row->own_head()[0] = row->capacity;
    row->own_head()[1] = row->text_end;
    return row;
}

void table_row::destroy(table_row* row) {
    if (!row) return;
    if (!row->own_block) {
        delete row;
        return;
    }
    str* holder = row->own_holder();
    row->~table_row();
    holder->~str();
}

void table_row::reserve(int n) {
    if (n <= capacity) return;
    // The cells to spare come out of the pool's rounding of the block.
    make_block(n, 0);
}

void table_row::make_block(int cells, int text) {
    if (cells < count) cells = count;
    if (cells > 65535) cells = 65535;
    // Every cell's text that may be packed is, whether it was in the old
    // block, in a node of its own or in the row itself.
    int64_t live = 0;
    for (int i = 0; i < count; i++)
        if (packable(values[i])) live += values[i].length();
    int64_t fixed = int64_t(sizeof(str)) + int64_t(cells) * cell_bytes;
    int64_t bytes = str_pool_capacity_for(fixed + live + text);
    bool packing = bytes <= packing_block_most;
    if (!packing) bytes = str_pool_capacity_for(fixed);
    // What the pool's rounding leaves beyond the texts: part of it as cells to
    // spare, the rest as text room.
    int spare = packing ? int((bytes - fixed - live - text) / (2 * cell_bytes)) : int((bytes - fixed) / cell_bytes);
    if (packing && spare > 4) spare = 4;
    if (cells + spare > 65535) spare = 65535 - cells;
    cells += spare;
    fixed += int64_t(spare) * cell_bytes;

    str whole;
    char* room = whole.writable_node(int(bytes));
    str* holder = new (room) str(static_cast<str&&>(whole));
    str* fresh = holder + 1;
    uint16_t* fresh_columns = reinterpret_cast<uint16_t*>(fresh + cells);
    const uint16_t* old_columns = columns();
    int end = int(fixed);
    for (int i = 0; i < count; i++) {
        if (packing ? packable(values[i]) : holds_text_of(i)) {
            int n = values[i].length();
            new (&fresh[i]) str();
            if (packing) {
                __builtin_memcpy(room + end, values[i].data(), size_t(n));
                fresh[i].linkto(*holder, end, end + n);
                end += n;
            } else {
                fresh[i] = str(values[i].data(), n);
            }
        } else {
            new (&fresh[i]) str(static_cast<str&&>(values[i]));
        }
        values[i].~str();
        fresh_columns[i] = old_columns[i];
    }
    if (!cells_inline()) values[-1].~str();
    else if (own_block) own_head()[1] = text_end;
    values = fresh;
    capacity = uint16_t(cells);
    // A block not packing has no text room: its long values keep nodes of their own.
    text_end = uint16_t(packing ? end : 0);
}

void table_row::place(int i, const str& value) {
    if (text_end == 0 || !packable(value)) {
        values[i] = value;
        return;
    }
    int n = value.length();
    if (text_end + n > text_block()->length()) {
        // The value may be a copy that shares the block about to be let go:
        // it keeps that block alive until it is copied.
        str keep(value);
        values[i].clear();
        make_block(capacity, n);
        if (text_end == 0 || text_end + n > text_block()->length()) {
            values[i] = keep;
            return;
        }
        char* room = const_cast<char*>(text_block()->data());
        __builtin_memcpy(room + text_end, keep.data(), size_t(n));
    } else {
        // The room past text_end is no cell's and no copy's: writing there
        // changes no value that shares the block.
        char* room = const_cast<char*>(text_block()->data());
        __builtin_memcpy(room + text_end, value.data(), size_t(n));
    }
    values[i].linkto(*text_block(), text_end, text_end + n);
    text_end = uint16_t(text_end + n);
}

void table_row::set_cell(int column, const str& given) {
    if (column < 0 || column > 65535) return;
    // A cell of this very row as the value would move as the cells do.
    const str* value = &given;
    str own;
    if (value >= values && value < values + capacity) {
        own = given;
        value = &own;
    }
    int i = slot_of(column);
    bool present = i < count && columns()[i] == column;
    if (present) {
        if (!value->empty()) {
            place(i, *value);
            return;
        }
        values[i].~str();
        uint16_t* c = columns();
        for (int k = i; k + 1 < count; k++) {
            new (&values[k]) str(static_cast<str&&>(values[k + 1]));
            values[k + 1].~str();
            c[k] = c[k + 1];
        }
        count--;
        return;
    }
    if (value->empty()) return;
    if (count == capacity) make_block(count + 1, packable(*value) ? value->length() : 0);
    uint16_t* c = columns();
    for (int k = count; k > i; k--) {
        new (&values[k]) str(static_cast<str&&>(values[k - 1]));
        values[k - 1].~str();
        c[k] = c[k - 1];
    }
    new (&values[i]) str();
    c[i] = uint16_t(column);
    count++;
    place(i, *value);
}

void table_row::assign(const uint16_t* column_numbers, const str* cell_values, int n) {
    clear_cells();
    int wanted = 0;
    for (int i = 0; i < n; i++)
        if (!cell_values[i].empty()) wanted++;
    if (wanted == 0) return;
    if (wanted > capacity) {
        int64_t text = 0;
        for (int i = 0; i < n; i++)
            if (packable(cell_values[i])) text += cell_values[i].length();
        make_block(wanted, int(text < packing_block_most ? text : packing_block_most));
    }
    // Placing a value may move the cells to a new block: columns() is asked each time.
    for (int i = 0; i < n; i++) {
        if (cell_values[i].empty()) continue;
        new (&values[count]) str();
        columns()[count] = column_numbers[i];
        count++;
        place(count - 1, cell_values[i]);
    }
}

void table_row::fill(const int* column_numbers, const str* cell_values, int n, int limit) {
    // Put into column order first and then made in one room: set one by one,
    // each cell moved the ones above it and the row grew its room step by step.
    constexpr int most = 32;
    if (n > most || count > 0) {
        for (int i = 0; i < n; i++)
            if (column_numbers[i] >= 0 && column_numbers[i] < limit && !cell_values[i].empty())
                set_cell(column_numbers[i], cell_values[i]);
        return;
    }
    uint16_t order_columns[most];
    const str* order_values[most];
    int k = 0;
    for (int i = 0; i < n; i++) {
        int c = column_numbers[i];
        if (c < 0 || c >= limit || c > 65535 || cell_values[i].empty()) continue;
        int at = k;
        while (at > 0 && order_columns[at - 1] > c) at--;
        if (at > 0 && order_columns[at - 1] == c) {
            order_values[at - 1] = &cell_values[i];
            continue;
        }
        for (int m = k; m > at; m--) {
            order_columns[m] = order_columns[m - 1];
            order_values[m] = order_values[m - 1];
        }
        order_columns[at] = uint16_t(c);
        order_values[at] = &cell_values[i];
        k++;
    }
    if (k == 0) return;
    if (k > capacity) {
        int text = 0;
        for (int i = 0; i < k; i++)
            if (packable(*order_values[i])) text += order_values[i]->length();
        make_block(k, text);
    }
    // Placing a value may move the cells to a new block: columns() is asked each time.
    for (int i = 0; i < k; i++) {
        new (&values[i]) str();
        columns()[i] = order_columns[i];
        count = uint16_t(i + 1);
        place(i, *order_values[i]);
    }
}

table::table(bool persistent_table) : persistent(persistent_table) {}

table::~table() {
    forget_stored_forms();
    drop_pages();
    for (auto& [c, index] : indexes) delete index;
    for (pair_index* p : pairs) delete p;
}

void table::drop_pages() {
    changes++;
    for (auto& [number, p] : pages) {
        for (int s = p->head; s <= p->tail; s = p->successor[s]) table_row::destroy(p->rows[s]);
        delete p;
    }
    pages.clear();
    page_by_number.clear();
}

void table::declare_column(const str& name, bool indexed) { declare_column(name, indexed, false); }

void table::declare_column(const str& name) { declare_column(name, false, false); }

void table::declare_column(const str& name, bool indexed, bool encrypted_column) {
    if (name.empty()) return;
    name_order_stale = true;
    auto it = columns.find(name);
    int c;
    if (it == columns.end()) {
        c = int(columns.size());
        columns.emplace(name, c);
        names_by_number.push_back(name);
        // At most half full: rebuilt twice as large when it would be more.
        if (name_slots.size() < names_by_number.size() * 2) {
            size_t size = 16;
            while (size < names_by_number.size() * 2) size *= 2;
            name_slots.assign(size, -1);
            for (size_t k = 0; k + 1 < names_by_number.size(); k++) {
                size_t i = text_hash(names_by_number[k]) & (size - 1);
                while (name_slots[i] >= 0) i = (i + 1) & (size - 1);
                name_slots[i] = int32_t(k);
            }
        }
        size_t mask = name_slots.size() - 1;
        size_t i = text_hash(name) & mask;
        while (name_slots[i] >= 0) i = (i + 1) & mask;
        name_slots[i] = c;
        if (int(encrypted.size()) < c + 1) encrypted.resize(size_t(c + 1), false);
        encrypted[size_t(c)] = encrypted_column;
        // Existing rows need nothing: their new cell is unset, which reads empty.
        if (indexed) build_index(c);
        return;
    }
    c = it->second;
    if (int(encrypted.size()) < c + 1) encrypted.resize(size_t(c + 1), false);
    encrypted[size_t(c)] = encrypted_column;
    bool has_index = indexes.count(c) != 0;
    if (indexed == has_index) return;
    if (!indexed) {
        delete indexes[c];
        indexes.erase(c);
    } else {
        build_index(c);
    }
}

void table::declare_pair_index(column first_column, column second_column) {
    int a = column_index(first_column), b = column_index(second_column);
    if (a < 0 || b < 0 || a == b) return;
    bool swapped;
    if (pair_of(a, b, swapped)) return;
    auto* p = new pair_index(a, b);
    for (auto& [number, page] : pages)
        for (int s = page->head; s <= page->tail; s = page->successor[s]) {
            const table_row& r = *page->rows[s];
            p->add(page->first_id + s, r.cell(a), r.cell(b));
        }
    pairs.push_back(p);
}

const pair_index* table::pair_of(int c1, int c2, bool& swapped) const {
    for (const pair_index* p : pairs) {
        if (p->first == c1 && p->second == c2) {
            swapped = false;
            return p;
        }
        if (p->first == c2 && p->second == c1) {
            swapped = true;
            return p;
        }
    }
    return nullptr;
}

void table::index_row(int id, const table_row& row) {
    for (auto& [c, index] : indexes) index->add(id, row.cell(c));
    for (pair_index* p : pairs) p->add(id, row.cell(p->first), row.cell(p->second));
}

void table::unindex_row(int id, const table_row& row) {
    for (auto& [c, index] : indexes) index->remove(id, row.cell(c));
    for (pair_index* p : pairs) p->remove(id, row.cell(p->first), row.cell(p->second));
}

void table::change_cell(int id, table_row& row, int column, const str& value) {
    changes++;
    auto it = indexes.find(column);
    bool in_pair = false;
    for (pair_index* p : pairs)
        if (p->first == column || p->second == column) in_pair = true;
    if (it == indexes.end() && !in_pair) {
        row.set_cell(column, value);
        return;
    }
    // The old value leaves the indexes before the cell changes (it may be the
    // cell's own text).
    if (it != indexes.end()) it->second->remove(id, row.cell(column));
    for (pair_index* p : pairs)
        if (p->first == column || p->second == column) p->remove(id, row.cell(p->first), row.cell(p->second));
    row.set_cell(column, value);
    if (it != indexes.end()) it->second->add(id, row.cell(column));
    for (pair_index* p : pairs)
        if (p->first == column || p->second == column) p->add(id, row.cell(p->first), row.cell(p->second));
}

void table::set_binary_rows() { binary_rows = true; }

void table::set_change_callback(table_change_callback callback) { change_callback = callback; }

int table::column_index(const str& name) const {
    if (name_slots.empty()) return -1;
    size_t mask = name_slots.size() - 1;
    for (size_t i = text_hash(name) & mask;; i = (i + 1) & mask) {
        int32_t c = name_slots[i];
        if (c < 0) return -1;
        if (names_by_number[size_t(c)].equals(name)) return c;
    }
}

int table::column_after(const str& name, std::map<str, int>::const_iterator& hint) const {
    if (hint == columns.end() || !hint->first.equals(name)) {
        hint = columns.find(name);
        if (hint == columns.end()) return -1;
    }
    return (hint++)->second;
}

table_row* table::find_row(int id) const {
    if (id <= 0) return nullptr;
    size_t number = size_t(id / table_page_slots);
    if (number < page_by_number.size()) {
        const table_page* p = page_by_number[number];
        return p ? p->rows[id % table_page_slots] : nullptr;
    }
    if (number < page_index_most) return nullptr;
    auto it = pages.find(int(number));
    return it == pages.end() ? nullptr : it->second->rows[id % table_page_slots];
}

bool table::exists(int id) const { return find_row(id) != nullptr; }

const str& table::cell_at(int id, int column) const {
    const table_row* r = find_row(id);
    return r ? r->cell(column) : empty_str;
}

bool table::is_dirty(int id) const {
    const table_row* r = find_row(id);
    return r && r->dirty;
}

table_row* table::create_row(int id, bool& created, int cells, int text) {
    created = false;
    if (id <= 0) return nullptr;
    int number = id / table_page_slots;
    auto it = pages.find(number);
    if (it == pages.end()) {
        it = pages.emplace(number, new_page(number)).first;
        if (size_t(number) < page_index_most) {
            if (page_by_number.size() <= size_t(number)) page_by_number.resize(size_t(number) + 1, nullptr);
            page_by_number[size_t(number)] = it->second;
        }
    }
    table_page& p = *it->second;
    int s = id % table_page_slots;
    if (!p.rows[s]) {
        changes++;
        table_row* r = table_row::make(cells, text);
        p.rows[s] = r;
        mark_used(p, s);
        created = true;
    }
    return p.rows[s];
}

// A new row enters every index under its empty cells at once, so that no
// caller can leave a row outside the indexes.
table_row* table::row_slot(int id) {
    bool created;
    table_row* r = create_row(id, created);
    if (created) index_row(id, *r);
    return r;
}

const table_row& table::row_or_empty(int id) const {
    static const table_row empty_row;
    const table_row* r = find_row(id);
    return r ? *r : empty_row;
}

const table_page* table::page(int page_number) const {
    auto it = pages.find(page_number);
    return it == pages.end() ? nullptr : it->second;
}

const value_index* table::index_of(int column) const {
    auto it = indexes.find(column);
    return it == indexes.end() ? nullptr : it->second;
}

void table::remove_row(int id) {
    auto it = pages.find(id / table_page_slots);
    if (it == pages.end()) return;
    table_page* p = it->second;
    int s = id % table_page_slots;
    table_row* r = p->rows[s];
    if (!r) return;
    changes++;
    unindex_row(id, *r);
    table_row::destroy(r);
    p->rows[s] = nullptr;
    mark_free(*p, s);
    if (p->count == 0) {
        if (size_t(it->first) < page_by_number.size()) page_by_number[size_t(it->first)] = nullptr;
        delete p;
        pages.erase(it);
    }
}

void table::open(const str& directory) {
    forget_stored_forms();
    drop_pages();
    for (auto& [c, index] : indexes) index->clear();
    for (pair_index* p : pairs) p->clear();
    next_row_id = 1;
    file_next_id = 0;
    dir = directory;
    files_dir = dir.empty() ? str() : table_directory_absolute(dir);
    if (files_dir.empty()) files_dir = dir;
    // What a log of saves there still holds comes first: it is newer than the files.
    if (persistent && !dir.empty() && !storage_root_database_mode() && !storage_is_standby())
        save_log_recover(files_dir);
    if (!storage_root_database_mode()) read_next_id();
}

void table::read_next_id() {
    int n = load_file(files_dir + next_id_file, true).to_int();
    file_next_id = n > 0 ? n : 0;
    next_row_id = n > 0 ? n : 1;
}

bool table::next_id_due() const {
    return persistent && !storage_is_standby() && next_row_id != stored_next_id && !dir.empty() &&
           !storage_root_database_mode();
}

void table::save_next_id() {
    if (!next_id_due()) return;
    // A failed write (logged by write_file) leaves the stored value, so the next
    // call tries again rather than trusting a file that was never written.
    if (table_file_write(files_dir, "index.txt", str(next_row_id))) stored_next_id = next_row_id;
}

void table::build_index(int column) {
    value_index*& index = indexes[column];
    if (!index) index = new value_index;
    index->clear();
    for (auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            index->add(p->first_id + s, p->rows[s]->cell(column));
}

bool table::is_encrypted(column c1) const {
    int c = column_index(c1);
    return c >= 0 && size_t(c) < encrypted.size() && encrypted[size_t(c)];
}

str table::masked_value(column c, const str& value) const {
    return is_encrypted(c) ? mask_text : value;
}

void table_row_changed(const void*, int) {}
