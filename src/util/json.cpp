#include "util/json.h"
#include <cmath>
#include <new>
#include <tuple>
#include <utility>

// ---- members ----

json_members::json_members(const json_members& other) {
    size_t n = other.size();
    if (n == 0) return;
    reserve(n);
    value_type* e = entries();
    for (const value_type& m : other) {
        new (e + store->size) value_type(m);
        store->size++;
    }
}

json_members& json_members::operator=(const json_members& other) {
    if (this == &other) return *this;
    json_members copy(other);
    *this = std::move(copy);
    return *this;
}

json_members& json_members::operator=(json_members&& other) noexcept {
    if (this == &other) return *this;
    // The other map may lie inside one of ours: take it before releasing ours.
    block* old = store;
    store = other.store;
    other.store = nullptr;
    json_members dropped;
    dropped.store = old;
    return *this;
}

void json_members::clear() {
    if (!store) return;
    block* b = store;
    store = nullptr;
    value_type* e = reinterpret_cast<value_type*>(b + 1);
    // Ask for the members' own blocks first, so that their cache misses overlap
    // instead of coming one after the other as the destructors reach them.
    for (uint32_t i = 0; i < b->size; i++) {
        const json_value& v = e[i].second;
        if (v.object_members().store) __builtin_prefetch(v.object_members().store);
        if (!v.array_items().empty()) __builtin_prefetch(v.array_items().data());
    }
    for (uint32_t i = 0; i < b->size; i++) e[i].~value_type();
    ::operator delete(b);
}

void json_members::reserve(size_t n) {
    if (n <= size() || (store && n <= store->capacity)) return;
    void* mem = ::operator new(sizeof(block) + n * sizeof(value_type));
    block* b = static_cast<block*>(mem);
    b->size = 0;
    b->capacity = uint32_t(n);
    value_type* to = reinterpret_cast<value_type*>(b + 1);
    if (store) {
        value_type* from = entries();
        for (uint32_t i = 0; i < store->size; i++) {
            new (to + i) value_type(std::move(from[i]));
            from[i].~value_type();
        }
        b->size = store->size;
        ::operator delete(store);
    }
    store = b;
}

// Index of the first member whose name is not less than the given one.
size_t json_members::lower_bound(const str& name) const {
    const value_type* e = entries();
    size_t lo = 0, hi = size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (e[mid].first < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

json_members::iterator json_members::find(const str& name) {
    size_t i = lower_bound(name);
    return i < size() && begin()[i].first == name ? begin() + i : end();
}

json_members::const_iterator json_members::find(const str& name) const {
    size_t i = lower_bound(name);
    return i < size() && begin()[i].first == name ? begin() + i : end();
}

bool json_members::contains(const str& name) const { return find(name) != end(); }

json_value& json_members::operator[](const str& name) { return try_emplace(name).first->second; }

// The new member goes to index i; those from i on move up by one.
json_members::value_type* json_members::insert_at(size_t i, str&& name, json_value&& value) {
    size_t n = size();
    if (!store || n == store->capacity) reserve(n < 4 ? 4 : 2 * n);
    value_type* e = entries();
    if (i == n) {
        new (e + n) value_type(std::move(name), std::move(value));
    } else {
        new (e + n) value_type(std::move(e[n - 1]));
        for (size_t k = n - 1; k > i; k--) e[k] = std::move(e[k - 1]);
        e[i].first = std::move(name);
        e[i].second = std::move(value);
    }
    store->size++;
    return e + i;
}

std::pair<json_members::iterator, bool> json_members::try_emplace(const str& name) {
    // Members are mostly added in name order: appending needs no search.
    size_t n = size();
    size_t i = n;
    if (n > 0 && !(begin()[n - 1].first < name)) {
        i = lower_bound(name);
        if (begin()[i].first == name) return {begin() + i, false};
    }
    // The name may be one of ours, which growing would move: copy it first.
    return {insert_at(i, str(name), json_value()), true};
}

void json_members::insert_or_assign(const str& name, const json_value& value) {
    // The value may lie inside this map: copy it before the map moves.
    json_value copy(value);
    insert_or_assign(str(name), std::move(copy));
}

void json_members::insert_or_assign(str&& name, json_value&& value) {
    size_t n = size();
    size_t i = n;
    if (n > 0 && !(begin()[n - 1].first < name)) {
        i = lower_bound(name);
        if (begin()[i].first == name) {
            begin()[i].second = std::move(value);
            return;
        }
    }
    insert_at(i, std::move(name), std::move(value));
}

size_t json_members::erase(const str& name) {
    size_t i = lower_bound(name);
    if (i == size() || begin()[i].first != name) return 0;
    erase(begin() + i);
    return 1;
}

json_members::iterator json_members::erase(const_iterator position) {
    size_t i = size_t(position - begin());
    size_t n = size();
    value_type* e = entries();
    for (size_t k = i; k + 1 < n; k++) e[k] = std::move(e[k + 1]);
    e[n - 1].~value_type();
    store->size--;
    return begin() + i;
}

// ---- values ----

json_value::json_value() : kind(json_type_null), boolean(false), number(0) {}

json_value::json_value(const json_value& other) : kind(json_type_null), boolean(false), number(0) {
    copy_construct(other);
}

// Every item and member is copied; only the texts share their buffers.
void json_value::copy_construct(const json_value& other) {
    kind = other.kind;
    boolean = other.boolean;
    number = other.number;
    text = other.text;
    items = other.items;
    members = other.members;
}

json_value& json_value::operator=(const json_value& other) {
    if (this == &other) return *this;
    // The source may live inside this value's own tree: copy it out first.
    json_value copy(other);
    *this = std::move(copy);
    return *this;
}

json_value json_value::from_object_map(const json_members& object_members) {
    json_value v;
    v.kind = json_type_object;
    v.members = object_members;
    return v;
}

namespace {

// The fallbacks of get_object and get_array. Built on first use; handed out
// only as const references so that no caller can change them.
const json_value& null_object_fallback() {
    static const json_value v;
    return v;
}

const json_value& null_array_fallback() {
    static const json_value v;
    return v;
}

}  // namespace

const json_value* json_value::member_of_type(const str& name, int32_t member_type) const {
    if (kind != json_type_object) return nullptr;
    auto it = members.find(name);
    if (it == members.end() || it->second.kind != member_type) return nullptr;
    return &it->second;
}

json_value* json_value::member_for_writing(const str& name) {
    if (kind != json_type_object) return nullptr;
    return &members.try_emplace(name).first->second;
}

str json_value::get_string(const str& name) const {
    const json_value* m = member_of_type(name, json_type_string);
    return m ? m->text : str();
}

bool json_value::has_string(const str& name) const { return member_of_type(name, json_type_string) != nullptr; }

double json_value::get_number(const str& name) const {
    const json_value* m = member_of_type(name, json_type_number);
    return m ? m->number : 0.0;
}

int32_t json_value::get_int(const str& name) const {
    const json_value* m = member_of_type(name, json_type_number);
    if (!m) return 0;
    double d = m->number;
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int64_t json_value::get_int64(const str& name) const {
    const json_value* m = member_of_type(name, json_type_number);
    if (!m) return 0;
    double d = m->number;
    if (std::isnan(d)) return 0;
    // 2^63 is the first double above the range; -2^63 itself still fits.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

bool json_value::has_number(const str& name) const { return member_of_type(name, json_type_number) != nullptr; }

bool json_value::get_bool(const str& name, bool fallback) const {
    const json_value* m = member_of_type(name, json_type_bool);
    return m ? m->boolean : fallback;
}

bool json_value::has_bool(const str& name) const { return member_of_type(name, json_type_bool) != nullptr; }

const json_value& json_value::get_object(const str& name) const {
    const json_value* m = member_of_type(name, json_type_object);
    return m ? *m : null_object_fallback();
}

bool json_value::has_object(const str& name) const { return member_of_type(name, json_type_object) != nullptr; }

const json_value& json_value::get_array(const str& name) const {
    const json_value* m = member_of_type(name, json_type_array);
    return m ? *m : null_array_fallback();
}

bool json_value::has_array(const str& name) const { return member_of_type(name, json_type_array) != nullptr; }

void json_value::set_member(const str& name, const json_value& value) {
    if (kind != json_type_object) return;
    // The value may be this object or lie inside it: copy before inserting.
    json_value copy(value);
    members.insert_or_assign(str(name), std::move(copy));
}

void json_value::set_string(const str& name, const str& value) {
    // The text may belong to a member of this object, which inserting may move.
    str copy(value);
    json_value* m = member_for_writing(name);
    if (!m) return;
    m->kind = json_type_string;
    m->text = std::move(copy);
}

void json_value::set_bool_member(const str& name, bool value) {
    json_value* m = member_for_writing(name);
    if (!m) return;
    m->kind = json_type_bool;
    m->boolean = value;
}

void json_value::set_int_member(const str& name, int32_t value) {
    json_value* m = member_for_writing(name);
    if (!m) return;
    m->kind = json_type_number;
    m->number = double(value);
}

void json_value::set_int64_member(const str& name, int64_t value) {
    json_value* m = member_for_writing(name);
    if (!m) return;
    m->kind = json_type_number;
    m->number = double(value);
}

void json_value::erase_member(const str& name) {
    if (kind != json_type_object) return;
    members.erase(name);
}

void json_value::append_item(const json_value& value) {
    if (kind != json_type_array) return;
    json_value copy(value);
    items.push_back(std::move(copy));
}
