#include "storage/table.h"
#include "core/file.h"
#include "storage/storage_config.h"

namespace {

const str next_id_file("/index.txt");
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

void value_index_add(value_index& index, int id, const str& value) { index[value].insert(id); }

void value_index_remove(value_index& index, int id, const str& value) {
    auto it = index.find(value);
    if (it == index.end()) return;
    it->second.erase(id);
    if (it->second.empty()) index.erase(it);
}

table::table(bool persistent_table) : persistent(persistent_table) {}

table::~table() { drop_pages(); }

void table::drop_pages() {
    for (auto& [number, p] : pages) {
        for (int s = p->head; s <= p->tail; s = p->successor[s]) delete p->rows[s];
        delete p;
    }
    pages.clear();
}

void table::declare_column(const str& name, bool indexed) { declare_column(name, indexed, false); }

void table::declare_column(const str& name) { declare_column(name, false, false); }

void table::declare_column(const str& name, bool indexed, bool encrypted_column) {
    if (name.empty()) return;
    auto it = columns.find(name);
    int c;
    if (it == columns.end()) {
        c = int(columns.size());
        columns.emplace(name, c);
        if (int(encrypted.size()) < c + 1) encrypted.resize(size_t(c + 1), false);
        encrypted[size_t(c)] = encrypted_column;
        for (auto& [number, p] : pages)
            for (int s = p->head; s <= p->tail; s = p->successor[s]) p->rows[s]->cells.resize(size_t(c + 1));
        if (indexed) build_index(c);
        return;
    }
    c = it->second;
    if (int(encrypted.size()) < c + 1) encrypted.resize(size_t(c + 1), false);
    encrypted[size_t(c)] = encrypted_column;
    bool has_index = indexes.count(c) != 0;
    if (indexed == has_index) return;
    if (!indexed) indexes.erase(c);
    else build_index(c);
}

void table::set_binary_rows() { binary_rows = true; }

void table::set_change_callback(table_change_callback callback) { change_callback = callback; }

int table::column_index(const str& name) const {
    auto it = columns.find(name);
    return it == columns.end() ? -1 : it->second;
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
    auto it = pages.find(id / table_page_slots);
    return it == pages.end() ? nullptr : it->second->rows[id % table_page_slots];
}

bool table::exists(int id) const { return find_row(id) != nullptr; }

bool table::is_dirty(int id) const {
    const table_row* r = find_row(id);
    return r && r->dirty;
}

table_row* table::create_row(int id, bool& created) {
    created = false;
    if (id <= 0) return nullptr;
    int number = id / table_page_slots;
    auto it = pages.find(number);
    if (it == pages.end()) it = pages.emplace(number, new_page(number)).first;
    table_page& p = *it->second;
    int s = id % table_page_slots;
    if (!p.rows[s]) {
        table_row* r = new table_row;
        r->cells.resize(columns.size());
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
    if (created)
        for (auto& [c, index] : indexes) value_index_add(index, id, empty_str);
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
    return it == indexes.end() ? nullptr : &it->second;
}

void table::remove_row(int id) {
    auto it = pages.find(id / table_page_slots);
    if (it == pages.end()) return;
    table_page* p = it->second;
    int s = id % table_page_slots;
    table_row* r = p->rows[s];
    if (!r) return;
    for (auto& [c, index] : indexes) value_index_remove(index, id, r->cells[size_t(c)]);
    delete r;
    p->rows[s] = nullptr;
    mark_free(*p, s);
    if (p->count == 0) {
        delete p;
        pages.erase(it);
    }
}

void table::open(const str& directory) {
    drop_pages();
    for (auto& [c, index] : indexes) index.clear();
    next_row_id = 1;
    file_next_id = 0;
    dir = directory;
    if (!storage_root_database_mode()) read_next_id();
}

void table::read_next_id() {
    int n = load_file(dir + next_id_file, true).to_int();
    file_next_id = n > 0 ? n : 0;
    next_row_id = n > 0 ? n : 1;
}

void table::save_next_id() {
    if (!persistent || storage_is_standby() || next_row_id == stored_next_id || dir.empty() ||
        storage_root_database_mode())
        return;
    // A failed write (logged by write_file) leaves the stored value, so the next
    // call tries again rather than trusting a file that was never written.
    if (write_file(str(next_row_id), dir + next_id_file)) stored_next_id = next_row_id;
}

void table::build_index(int column) {
    value_index& index = indexes[column];
    index.clear();
    for (auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            value_index_add(index, p->first_id + s, p->rows[s]->cells[size_t(column)]);
}

bool table::is_encrypted(const str& column) const {
    int c = column_index(column);
    return c >= 0 && size_t(c) < encrypted.size() && encrypted[size_t(c)];
}

str table::masked_value(const str& column, const str& value) const {
    return is_encrypted(column) ? mask_text : value;
}

void table_row_changed(const void*, int) {}
