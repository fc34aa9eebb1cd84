// JSON values of REST and WebSocket bodies, script results and JSON settings: a
// tagged value with readers that never fail, the lenient reader of JSON text and
// the compact writer (members in name order, no blanks).
#pragma once
#include "core/str.h"
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

enum json_type : int32_t {
    json_type_null = 0,
    json_type_number = 1,
    json_type_string = 2,
    json_type_bool = 3,
    json_type_array = 4,
    json_type_object = 5
};

class json_value;
using json_items = std::vector<json_value>;

// The members of an object: an ordered map from name to value, unique by name and
// sorted by the str less-than (unsigned bytes, a proper prefix first). The members
// lie in one block behind a single pointer (none for an empty map), so that values
// stay small and reading and walking them is cheap; inserting or erasing moves the
// members after the place, so references and iterators into the map do not
// survive a change of the map. Names must not be changed through an iterator.
class json_members {
public:
    using value_type = std::pair<str, json_value>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    json_members() = default;
    json_members(const json_members& other);
    json_members(json_members&& other) noexcept : store(other.store) { other.store = nullptr; }
    json_members& operator=(const json_members& other);
    json_members& operator=(json_members&& other) noexcept;
    ~json_members() {
        if (store) clear();
    }

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    size_t size() const { return store ? store->size : 0; }
    bool empty() const { return size() == 0; }
    void clear();
    void reserve(size_t n);

    iterator find(const str& name);
    const_iterator find(const str& name) const;
    bool contains(const str& name) const;
    // The member under the name, inserted as null when absent.
    json_value& operator[](const str& name);
    std::pair<iterator, bool> try_emplace(const str& name);
    void insert_or_assign(const str& name, const json_value& value);
    void insert_or_assign(str&& name, json_value&& value);
    size_t erase(const str& name);
    iterator erase(const_iterator position);

private:
    struct block {   // followed by capacity entries, size of them constructed
        uint32_t size;
        uint32_t capacity;
    };
    block* store = nullptr;

    value_type* entries() const { return store ? reinterpret_cast<value_type*>(store + 1) : nullptr; }
    size_t lower_bound(const str& name) const;
    value_type* insert_at(size_t i, str&& name, json_value&& value);
    friend struct json_members_builder;
};

// One token of a JSON text: for a string its content with the escapes resolved,
// otherwise the characters of the token.
struct json_token {
    bool quoted = false;
    str text;
};

// The tokens of a text in order; reading consumes them from next on.
struct json_token_list {
    std::vector<json_token> tokens;
    size_t next = 0;
};

class json_value {
public:
    json_value();
    json_value(const json_value& other);
    json_value(json_value&& other) noexcept = default;
    json_value& operator=(const json_value& other);
    json_value& operator=(json_value&& other) noexcept = default;
    ~json_value() = default;

    static json_value from_object_map(const json_members& object_members);
    // Never fails: what cannot be read is skipped (one log line) and the text
    // that was read is kept; null when nothing could be read.
    static json_value from_text(const str& text);
    // The same, and whether the value read is the whole text: nothing
    // skipped, every array and object closed, nothing after the value.
    static json_value from_text(const str& text, bool& whole);
    static json_value parse_tokens(json_token_list& tokens);
    static str to_text(const json_value& value);

    // The fields, without any check of the type.
    int32_t& type() { return kind; }
    int32_t type() const { return kind; }
    double& number_value() { return number; }
    double number_value() const { return number; }
    str& text_value() { return text; }
    const str& text_value() const { return text; }
    bool& bool_value() { return boolean; }
    bool bool_value() const { return boolean; }
    json_items& array_items_mutable() { return items; }
    json_members& object_members_mutable() { return members; }
    const json_items& array_items() const { return items; }
    const json_members& object_members() const { return members; }

    // Member readers: the fallback unless this is an object holding the member
    // with the expected type. No conversion between types.
    str get_string(const str& name) const;
    bool has_string(const str& name) const;
    double get_number(const str& name) const;
    int32_t get_int(const str& name) const;     // truncated, saturated; NaN gives 0
    int64_t get_int64(const str& name) const;   // truncated, saturated; NaN gives 0
    bool has_number(const str& name) const;
    bool get_bool(const str& name, bool fallback) const;
    bool has_bool(const str& name) const;
    // A missing member gives a shared null value, so lookups can be chained.
    const json_value& get_object(const str& name) const;
    bool has_object(const str& name) const;
    const json_value& get_array(const str& name) const;
    bool has_array(const str& name) const;

    // Member writers act only on an object, append_item only on an array.
    void set_member(const str& name, const json_value& value);
    void set_string(const str& name, const str& value);
    void set_bool_member(const str& name, bool value);
    void set_int_member(const str& name, int32_t value);
    void set_int64_member(const str& name, int64_t value);
    void erase_member(const str& name);
    void append_item(const json_value& value);

private:
    // The boolean sits in the padding after the type, so that a value fills
    // exactly one cache line (64 bytes).
    int32_t kind;
    bool boolean;
    double number;
    str text;
    json_items items;
    json_members members;

    void copy_construct(const json_value& other);
    const json_value* member_of_type(const str& name, int32_t member_type) const;
    json_value* member_for_writing(const str& name);
};

inline json_members::iterator json_members::begin() { return entries(); }
inline json_members::iterator json_members::end() { return entries() + size(); }
inline json_members::const_iterator json_members::begin() const { return entries(); }
inline json_members::const_iterator json_members::end() const { return entries() + size(); }

json_token_list json_tokenize(const str& text);
str json_unquote_string(const str& raw);
bool json_is_number_char(int c);
int json_hex_digit_value(int c);
bool is_json_content_type(const str& value);

// Nesting deeper than this is not read: the reader logs it and keeps what it has.
constexpr int json_max_depth = 256;
// The reader's lines of faults in a text in a minute; the rest are counted
// and summed up at the minute's end.
constexpr int json_fault_lines = 10;

// What one document from a client may expand to. Each value is a 64-byte
// record while its text may be two bytes ("1,"): a body within max_tcp_length
// could otherwise ask for half a gigabyte. 262,144 values hold 16 MiB of records.
constexpr int64_t json_max_values = 262144;

// The type of the one value the text holds (json_type_...), -1 unless the
// text is exactly one complete value (surrounding white space allowed). One
// pass over the text, nothing built: a writer checks a body so before it
// reads it.
int json_text_complete_type(const str& text);

// 0 when the text stays within the bounds above, 413 when it holds more
// values, 400 when it nests deeper. Counts without building anything and
// stops at the first bound passed: a client's document is measured so before
// it is read.
int json_text_bounds(const str& text);

