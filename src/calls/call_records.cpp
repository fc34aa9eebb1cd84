#include "calls/call_records.h"
#include "config/columns.h"
#include "core/format.h"
#include "storage/value_index.h"
#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <utility>

call_objects cobjs;
call_legs legs;

namespace {

struct field_entry {
    const char* text;
    bool indexed;
};

#define QUILM_ENTRY(field, text, indexed) {text, indexed != 0},
const field_entry cobj_entries[] = {QUILM_CALL_OBJECT_COLUMNS(QUILM_ENTRY) QUILM_CALL_OBJECT_CELLS(QUILM_ENTRY)};
const field_entry leg_entries[] = {QUILM_CALL_LEG_COLUMNS(QUILM_ENTRY) QUILM_CALL_LEG_CELLS(QUILM_ENTRY)};
#undef QUILM_ENTRY
#define QUILM_MEMBER(field, text, indexed) &call_object::field,
str call_object::* const cobj_members[] = {QUILM_CALL_OBJECT_COLUMNS(QUILM_MEMBER)
                                               QUILM_CALL_OBJECT_CELLS(QUILM_MEMBER)};
#undef QUILM_MEMBER
#define QUILM_MEMBER(field, text, indexed) &call_leg::field,
str call_leg::* const leg_members[] = {QUILM_CALL_LEG_COLUMNS(QUILM_MEMBER) QUILM_CALL_LEG_CELLS(QUILM_MEMBER)};
#undef QUILM_MEMBER

static_assert(sizeof(cobj_entries) / sizeof(cobj_entries[0]) == size_t(cobj_number::count));

// The records' columns are the catalogue's (config/catalogue_column_list.h),
// in its order and under its texts.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}
#define QUILM_SAME(field, name, indexed)                                                                          \
    static_assert(store_columns::cobjs::field.number == cobj_number::field &&                                    \
                  same_text(store_columns::cobjs::field.text, name));
QUILM_CALL_OBJECT_COLUMNS(QUILM_SAME)
#undef QUILM_SAME
#define QUILM_SAME(field, name, indexed)                                                                          \
    static_assert(store_columns::legs::field.number == leg_number::field &&                                      \
                  same_text(store_columns::legs::field.text, name));
QUILM_CALL_LEG_COLUMNS(QUILM_SAME)
#undef QUILM_SAME
static_assert(sizeof(leg_entries) / sizeof(leg_entries[0]) == size_t(leg_number::count));

// What the store needs to know of its record kind.
template <class R>
struct kind;

template <>
struct kind<call_object> {
    static constexpr int count = cobj_number::count;
    static const field_entry* entries() { return cobj_entries; }
    static str call_object::* member(int n) { return cobj_members[n]; }
};

template <>
struct kind<call_leg> {
    static constexpr int count = leg_number::count;
    static const field_entry* entries() { return leg_entries; }
    static str call_leg::* member(int n) { return leg_members[n]; }
};

// The text of a working cell that the call's application state keeps.
bool state_cell(const call_object& r, int number, str& out) {
    if (!r.app.kind || number < cobj_number::i1 || number > cobj_number::i8) return false;
    return r.app.kind->cell(r.app.state.get(), r, number - cobj_number::i1 + 1, out);
}
bool state_cell(const call_leg&, int, str&) { return false; }

// A write by name of a working cell goes into the state that keeps it too.
void set_state_cell(call_object& r, int number, const str& value) {
    if (!r.app.kind || number < cobj_number::i1 || number > cobj_number::i8) return;
    r.app.kind->set_cell(r.app.state.get(), number - cobj_number::i1 + 1, value);
}
void set_state_cell(call_leg&, int, const str&) {}

// The by-name table: column text -> field number.
template <class R>
const std::unordered_map<std::string_view, int16_t>& name_table() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, int16_t>();
        for (int i = 0; i < kind<R>::count; i++) t->emplace(kind<R>::entries()[i].text, int16_t(i));
        return t;
    }();
    return *table;
}

template <class R>
const std::vector<str>& texts() {
    static const auto* all = [] {
        auto* t = new std::vector<str>();
        for (int i = 0; i < kind<R>::count; i++) t->push_back(str(kind<R>::entries()[i].text));
        return t;
    }();
    return *all;
}

inline bool bit(const uint64_t* present, int n) { return present[n >> 6] >> (n & 63) & 1; }
inline void set_bit(uint64_t* present, int n) { present[n >> 6] |= uint64_t(1) << (n & 63); }
inline void clear_bit(uint64_t* present, int n) { present[n >> 6] &= ~(uint64_t(1) << (n & 63)); }

}  // namespace

template <class R>
record_store<R>::record_store() {
    indexes.resize(size_t(kind<R>::count));
    for (int i = 0; i < kind<R>::count; i++)
        if (kind<R>::entries()[i].indexed) indexes[size_t(i)] = std::make_unique<value_index>();
}

template <class R>
record_store<R>::~record_store() = default;

template <class R>
R* record_store<R>::record_slow(int id) const {
    auto it = by_id.find(id);
    if (it == by_id.end()) return nullptr;
    last_id = id;
    last_record = it->second;
    return last_record;
}

template <class R>
void record_store<R>::clear() {
    records.clear();
    by_id.clear();
    last_record = nullptr;
    for (auto& index : indexes)
        if (index) index->clear();
}

template <class R>
int record_store<R>::first() const {
    return records.empty() ? 0 : records.begin()->first;
}

template <class R>
int_set record_store<R>::all_ids() const {
    int_set ids;
    for (const auto& [id, r] : records) ids.insert(id);
    return ids;
}

template <class R>
str record_store<R>::stats_json() const {
    str out;
    str_format_2(out, "{\"idx\":%d,\"size\":%d}", format_arg_int(next_id), format_arg_int(size()));
    return out;
}

template <class R>
int record_store<R>::new_row() {
    int id = next_id++;
    R& r = records[id];
    r.row = id;
    by_id.emplace(id, &r);
    // The indexed cells exist, empty, from the start.
    for (int i = 0; i < kind<R>::count; i++)
        if (indexes[size_t(i)]) {
            set_bit(r.present, i);
            indexes[size_t(i)]->add(id, empty_str);
        }
    return id;
}

template <class R>
void record_store<R>::delete_row(int id) {
    auto it = records.find(id);
    if (it == records.end()) return;
    for (int i = 0; i < kind<R>::count; i++)
        if (value_index* index = indexes[size_t(i)].get()) index->remove(id, it->second.*kind<R>::member(i));
    if (id == last_id) last_record = nullptr;
    by_id.erase(id);
    records.erase(it);
}

template <class R>
void record_store<R>::delete_where(field c1, const str& v1) {
    for (int id : find_all(c1, v1)) delete_row(id);
}

template <class R>
void record_store<R>::delete_where(field c1, const str& v1, field c2, const str& v2) {
    for (int id : find_all(c1, v1, c2, v2)) delete_row(id);
}

template <class R>
bool record_store<R>::has_cell(int id, field c) const {
    const R* r = record(id);
    return r && bit(r->present, c.number);
}

template <class R>
void record_store<R>::set(int id, field c, const str& value) {
    if (R* r = record(id)) set(*r, c, value);
}

template <class R>
void record_store<R>::set(R& r, field c, const str& value) {
    if constexpr (std::is_same_v<R, call_object>)
        if (c.number == cobj_number::type && r.app.kind && !r.type.equals(value)) call_app_state_release(r);
    set_bit(r.present, c.number);
    str& cell = r.*c.member;
    if (cell.equals(value)) return;
    if (value_index* index = indexes[size_t(c.number)].get()) {
        index->remove(r.row, cell);
        index->add(r.row, value);
    }
    cell = value;
}

template <class R>
str record_store<R>::take(int id, field c) {
    R* r = record(id);
    if (!r) return str();
    set_bit(r->present, c.number);
    str& cell = r->*c.member;
    if (cell.empty()) return str();
    if (value_index* index = indexes[size_t(c.number)].get()) {
        index->remove(id, cell);
        index->add(id, empty_str);
    }
    return std::move(cell);
}

template <class R>
void record_store<R>::clear_cell(int id, field c) {
    R* r = record(id);
    if (!r) return;
    if (indexes[size_t(c.number)]) {
        set(*r, c, empty_str);
        return;
    }
    clear_bit(r->present, c.number);
    r->*c.member = str();
}

template <class R>
bool record_store<R>::matches(const R& r, int n, const field* c, const str* const* v) const {
    for (int i = 0; i < n; i++)
        if (!(r.*c[i].member).equals(*v[i])) return false;
    return true;
}

template <class R>
bool record_store<R>::query_indexed(int n, const field* c, const str* const* v, int_set& out) const {
    index_ids found[3];
    for (int i = 0; i < n; i++) {
        const value_index* index = index_of(c[i]);
        if (!index) return false;
        found[i] = index->find(*v[i]);
    }
    index_ids_common(found, n, out);
    return true;
}

template <class R>
int_set record_store<R>::query(int n, const field* c, const str* const* v) const {
    int_set out;
    if (query_indexed(n, c, v, out)) return out;
    for (const auto& [id, r] : records)
        if (matches(r, n, c, v)) out.insert(id);
    return out;
}

template <class R>
int record_store<R>::query_first(int n, const field* c, const str* const* v) const {
    if (n == 1)
        if (const value_index* index = index_of(c[0])) {
            index_ids ids = index->find(*v[0]);
            return ids.empty() ? 0 : ids.front();
        }
    int_set out;
    if (query_indexed(n, c, v, out)) return out.empty() ? 0 : out.front();
    for (const auto& [id, r] : records)
        if (matches(r, n, c, v)) return id;
    return 0;
}

template <class R>
int_set record_store<R>::find_all(field c1, const str& v1) const {
    const field c[] = {c1};
    const str* v[] = {&v1};
    return query(1, c, v);
}

template <class R>
int_set record_store<R>::find_all(field c1, const str& v1, field c2, const str& v2) const {
    const field c[] = {c1, c2};
    const str* v[] = {&v1, &v2};
    return query(2, c, v);
}

template <class R>
int_set record_store<R>::find_all(field c1, const str& v1, field c2, const str& v2, field c3, const str& v3) const {
    const field c[] = {c1, c2, c3};
    const str* v[] = {&v1, &v2, &v3};
    return query(3, c, v);
}

template <class R>
int record_store<R>::find(field c1, const str& v1) const {
    const field c[] = {c1};
    const str* v[] = {&v1};
    return query_first(1, c, v);
}

template <class R>
int record_store<R>::find(field c1, const str& v1, field c2, const str& v2) const {
    const field c[] = {c1, c2};
    const str* v[] = {&v1, &v2};
    return query_first(2, c, v);
}

template <class R>
int record_store<R>::find(field c1, const str& v1, field c2, const str& v2, field c3, const str& v3) const {
    const field c[] = {c1, c2, c3};
    const str* v[] = {&v1, &v2, &v3};
    return query_first(3, c, v);
}

template <class R>
int record_store<R>::find_last(field c1, const str& v1) const {
    if (const value_index* index = index_of(c1)) {
        index_ids ids = index->find(v1);
        return ids.empty() ? 0 : ids.back();
    }
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if ((it->second.*c1.member).equals(v1)) return it->first;
    return 0;
}

template <class R>
int record_store<R>::count(field c1, const str& v1) const {
    if (const value_index* index = index_of(c1)) return int(index->find(v1).size());
    int n = 0;
    for (const auto& [id, r] : records)
        if ((r.*c1.member).equals(v1)) n++;
    return n;
}

template <class R>
int record_store<R>::count(field c1, const str& v1, field c2, const str& v2) const {
    const field c[] = {c1, c2};
    const str* v[] = {&v1, &v2};
    int_set out;
    if (query_indexed(2, c, v, out)) return int(out.size());
    int n = 0;
    for (const auto& [id, r] : records)
        if (matches(r, 2, c, v)) n++;
    return n;
}

// ---- by name ----

template <class R>
typename record_store<R>::field record_store<R>::column_named(const str& name) {
    const auto& table = name_table<R>();
    auto it = table.find(std::string_view(name.data(), size_t(name.length())));
    if (it == table.end()) return field{nullptr, -1};
    return field{kind<R>::member(it->second), it->second};
}

template <class R>
const str& record_store<R>::column_text(int number) {
    return number >= 0 && number < kind<R>::count ? texts<R>()[size_t(number)] : empty_str;
}

template <class R>
bool record_store<R>::is_indexed(const str& name) const {
    field c = column_named(name);
    return c.number >= 0 && indexes[size_t(c.number)] != nullptr;
}

template <class R>
str* record_store<R>::named_slot(R& r, const str& name, bool make) {
    for (named_cell& c : r.named)
        if (c.name.equals(name)) return &c.value;
    if (!make) return nullptr;
    r.named.push_back(named_cell{str(name.data(), name.length()), str()});
    return &r.named.back().value;
}

template <class R>
str record_store<R>::get_named(int id, const str& name) const {
    field c = column_named(name);
    if (c.number >= 0) {
        str kept;
        const R* r = record(id);
        if (r && state_cell(*r, c.number, kept)) return kept;
        return get(id, c);
    }
    R* r = record(id);
    const str* cell = r ? named_slot(*r, name, false) : nullptr;
    return cell ? *cell : str();
}

template <class R>
bool record_store<R>::has_cell_named(int id, const str& name) const {
    field c = column_named(name);
    if (c.number >= 0) {
        str kept;
        const R* r = record(id);
        return r && (bit(r->present, c.number) || state_cell(*r, c.number, kept));
    }
    R* r = record(id);
    return r && named_slot(*r, name, false) != nullptr;
}

template <class R>
void record_store<R>::set_named(int id, const str& name, const str& value) {
    field c = column_named(name);
    R* r = record(id);
    if (!r) return;
    if (c.number >= 0) {
        set_state_cell(*r, c.number, value);
        return set(*r, c, value);
    }
    *named_slot(*r, name, true) = value;
}

template <class R>
void record_store<R>::clear_cell_named(int id, const str& name) {
    field c = column_named(name);
    R* r = record(id);
    if (!r) return;
    if (c.number >= 0) {
        set_state_cell(*r, c.number, empty_str);
        return clear_cell(id, c);
    }
    for (auto it = r->named.begin(); it != r->named.end(); ++it)
        if (it->name.equals(name)) {
            r->named.erase(it);
            return;
        }
}

template <class R>
int_set record_store<R>::find_all_named(const str& name, const str& value) const {
    field c = column_named(name);
    bool kept_by_states = std::is_same_v<R, call_object> && c.number >= cobj_number::i1 && c.number <= cobj_number::i8;
    if (c.number >= 0 && !kept_by_states) return find_all(c, value);
    int_set out;
    if (c.number >= 0) {
        for (auto& [id, r] : records) {
            str kept;
            if ((state_cell(r, c.number, kept) ? kept : r.*c.member).equals(value)) out.insert(id);
        }
        return out;
    }
    for (auto& [id, r] : records) {
        const str* cell = named_slot(const_cast<R&>(r), name, false);
        if ((cell ? *cell : empty_str).equals(value)) out.insert(id);
    }
    return out;
}

template <class R>
int record_store<R>::find_named(const str& name, const str& value) const {
    field c = column_named(name);
    bool kept_by_states = std::is_same_v<R, call_object> && c.number >= cobj_number::i1 && c.number <= cobj_number::i8;
    if (c.number >= 0 && !kept_by_states) return find(c, value);
    int_set all = find_all_named(name, value);
    return all.empty() ? 0 : all.front();
}

template <class R>
void record_store<R>::get_row(int id, std::map<str, str>& row) const {
    const R* r = record(id);
    if (!r) return;
    row.clear();
    for (int i = 0; i < kind<R>::count; i++) {
        str kept;
        if (state_cell(*r, i, kept)) row.emplace(texts<R>()[size_t(i)], kept);
        else if (bit(r->present, i)) row.emplace(texts<R>()[size_t(i)], r->*kind<R>::member(i));
    }
    for (const named_cell& c : r->named) row.emplace(c.name, c.value);
}

template <class R>
void record_store<R>::set_row(int id, const std::map<str, str>& row) {
    for (const auto& [name, value] : row) set_named(id, name, value);
}

void call_app_state_release(call_object& record) {
    if (!record.app.kind) return;
    call_app_state app = std::move(record.app);
    record.app = call_app_state();
    for (int n = cobj_number::i1; n <= cobj_number::i8; n++) {
        str kept;
        if (app.kind->cell(app.state.get(), record, n - cobj_number::i1 + 1, kept))
            cobjs.set(record, cobj_field{cobj_members[n], int16_t(n)}, kept);
    }
}

template class record_store<call_object>;
template class record_store<call_leg>;
