#include "storage/object_store.h"
#include "core/format.h"
#include <algorithm>
#include <bit>

namespace {

const int_set& no_ids() {
    static const int_set none;
    return none;
}

void index_add(std::map<str, int_set>& values, int id, const str& value) { values[value].insert(id); }

void index_remove(std::map<str, int_set>& values, int id, const str& value) {
    auto it = values.find(value);
    if (it == values.end()) return;
    it->second.erase(id);
    if (it->second.empty()) values.erase(it);
}

// Column names are a few bytes long: a plain loop beats a call of memcmp.
int name_compare(const str& a, const str& b) {
    int la = a.length(), lb = b.length();
    if (la != lb) return la < lb ? -1 : 1;
    const unsigned char* p = a.udata();
    const unsigned char* q = b.udata();
    for (int i = 0; i < la; i++)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}

}  // namespace

bool object_store::name_order::operator()(const str& a, const str& b) const { return name_compare(a, b) < 0; }

object_store::cell_map* object_store::object_of(int id) const {
    if (id == last_id && last_object) return last_object;
    auto it = objects.find(id);
    if (it == objects.end()) return nullptr;
    last_id = id;
    last_object = const_cast<cell_map*>(&it->second);
    return last_object;
}

const str* object_store::find_cell(const cell_map& object, const str& column) {
    auto it = std::lower_bound(object.begin(), object.end(), column,
                               [](const cell& c, const str& name) { return name_compare(c.name, name) < 0; });
    return it != object.end() && name_compare(it->name, column) == 0 ? &it->value : nullptr;
}

str& object_store::cell_slot(cell_map& object, const str& column) {
    auto it = std::lower_bound(object.begin(), object.end(), column,
                               [](const cell& c, const str& name) { return name_compare(c.name, name) < 0; });
    if (it != object.end() && name_compare(it->name, column) == 0) return it->value;
    return object.insert(it, cell{column, str()})->value;
}

void object_store::declare_column(const str& column, bool indexed) {
    if (!indexed || column.empty() || indexes.count(column)) return;
    value_sets& values = indexes[column];
    // Declared at start-up before any object exists, but an object made earlier
    // must still have its cell and its place in the index.
    for (auto& [id, object] : objects) index_add(values, id, cell_slot(object, column));
}

bool object_store::is_indexed(const str& column) const { return indexes.count(column) != 0; }

void object_store::clear() {
    objects.clear();
    last_object = nullptr;
    for (auto& [column, values] : indexes) values.clear();
}

int object_store::first() const { return objects.empty() ? 0 : objects.begin()->first; }

int_set object_store::all_ids() const {
    int_set ids;
    for (const auto& [id, object] : objects) ids.insert(id);
    return ids;
}

str object_store::stats_json() const {
    str out;
    str_format_2(out, "{\"idx\":%d,\"size\":%d}", format_arg_int(next_id), format_arg_int(size()));
    return out;
}

int object_store::new_row() {
    int id = next_id++;
    cell_map& object = objects[id];
    // Powers of two, as the vector then grows by doubling: its blocks fill the
    // pool's power-of-two classes exactly.
    if (!indexes.empty()) object.reserve(std::bit_ceil(indexes.size()));
    for (auto& [column, values] : indexes) {
        cell_slot(object, column);
        index_add(values, id, empty_str);
    }
    return id;
}

void object_store::delete_row(int id) {
    auto it = objects.find(id);
    if (it == objects.end()) return;
    for (auto& [column, values] : indexes) {
        const str* cell = find_cell(it->second, column);
        index_remove(values, id, cell ? *cell : empty_str);
    }
    if (id == last_id) last_object = nullptr;
    objects.erase(it);
}

void object_store::delete_where(const str& c1, const str& v1) {
    // The matches are taken first, so the deletions cannot disturb the walk.
    for (int id : find_all(c1, v1)) delete_row(id);
}

void object_store::delete_where(const str& c1, const str& v1, const str& c2, const str& v2) {
    for (int id : find_all(c1, v1, c2, v2)) delete_row(id);
}

str object_store::get(int id, const str& column) const {
    const cell_map* object = object_of(id);
    if (!object) return str();
    const str* cell = find_cell(*object, column);
    return cell ? *cell : str();
}

bool object_store::has_cell(int id, const str& column) const {
    const cell_map* object = object_of(id);
    return object && find_cell(*object, column) != nullptr;
}

void object_store::set(int id, const str& column, const str& value) {
    cell_map* object = object_of(id);
    if (!object) return;
    str& cell = cell_slot(*object, column);
    if (cell.equals(value)) return;
    auto index = indexes.find(column);
    if (index != indexes.end()) {
        index_remove(index->second, id, cell);
        index_add(index->second, id, value);
    }
    cell = value;
}

void object_store::clear_cell(int id, const str& column) {
    cell_map* found = object_of(id);
    if (!found) return;
    if (indexes.count(column)) {
        set(id, column, empty_str);
        return;
    }
    cell_map& object = *found;
    auto at = std::lower_bound(object.begin(), object.end(), column,
                               [](const cell& c, const str& name) { return name_compare(c.name, name) < 0; });
    if (at != object.end() && name_compare(at->name, column) == 0) object.erase(at);
}

void object_store::get_row(int id, std::map<str, str>& row) const {
    auto it = objects.find(id);
    if (it == objects.end()) return;
    row.clear();
    for (const cell& c : it->second) row.emplace(c.name, c.value);
}

void object_store::set_row(int id, const std::map<str, str>& row) {
    for (const auto& [column, value] : row) set(id, column, value);
}

bool object_store::matches(const cell_map& object, int n, const str* const* c, const str* const* v) {
    for (int i = 0; i < n; i++) {
        const str* cell = find_cell(object, *c[i]);
        if (!(cell ? *cell : empty_str).equals(*v[i])) return false;
    }
    return true;
}

bool object_store::query_indexed(int n, const str* const* c, const str* const* v, int_set& out) const {
    const int_set* sets[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < n; i++) {
        auto index = indexes.find(*c[i]);
        if (index == indexes.end()) return false;
        auto entry = index->second.find(*v[i]);
        sets[i] = entry == index->second.end() ? &no_ids() : &entry->second;
    }
    for (int i = 0; i < n; i++) {
        if (sets[i]->empty()) {
            out = int_set();
            return true;
        }
    }
    out = *sets[0];
    for (int i = 1; i < n; i++) out = int_set_intersection(out, *sets[i]);
    return true;
}

int_set object_store::query(int n, const str* const* c, const str* const* v) const {
    int_set out;
    if (query_indexed(n, c, v, out)) return out;
    for (const auto& [id, object] : objects)
        if (matches(object, n, c, v)) out.insert(id);
    return out;
}

int object_store::query_first(int n, const str* const* c, const str* const* v) const {
    int_set out;
    if (query_indexed(n, c, v, out)) return out.empty() ? 0 : out.front();
    for (const auto& [id, object] : objects)
        if (matches(object, n, c, v)) return id;
    return 0;
}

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
    const str* c[] = {&c1};
    const str* v[] = {&v1};
    int_set out;
    if (query_indexed(1, c, v, out)) return int(out.size());
    int n = 0;
    for (const auto& [id, object] : objects)
        if (matches(object, 1, c, v)) n++;
    return n;
}

int object_store::count(const str& c1, const str& v1, const str& c2, const str& v2) const {
    const str* c[] = {&c1, &c2};
    const str* v[] = {&v1, &v2};
    int_set out;
    if (query_indexed(2, c, v, out)) return int(out.size());
    int n = 0;
    for (const auto& [id, object] : objects)
        if (matches(object, 2, c, v)) n++;
    return n;
}
