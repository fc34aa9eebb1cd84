// BSON documents as byte strings: element encoders that callers concatenate
// into runs and wrap into documents, a flat reader into a map of raw element
// values (embedded documents parsed only on demand), typed getters, the
// JSON-like rendering of log lines and the generator of object ids.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

class usec_time;

// One element as it stands in the document: the type byte and the raw value
// bytes (a string with its length field and zero byte, an embedded document
// whole).
struct bson_element {
    uint8_t type = 0;
    str value;
};
using bson_map = std::map<str, bson_element>;

// ---- integer fields ----
void bson_append_int32(str& buffer, int32_t value);
void bson_append_int64(str& buffer, int64_t value);
// 0 when the bytes are too few.
int32_t bson_read_int32(const str& bytes);
int64_t bson_read_int64(const str& bytes);

// ---- encoders: one element each; a name is cut at a zero byte ----
str bson_double(const str& name, double value);
str bson_string(const str& name, const str& value);
// Type 3, or 4 for an array, whose element names must be "0", "1", ...
str bson_subdocument(const str& name, const str& elements, bool array);
str bson_array(const str& name, const str& elements);
str bson_string_array(const str& name, const std::vector<str>& items);
str bson_binary(const str& name, uint8_t subtype, const str& data);
// The first 12 bytes of the id, zero-padded.
str bson_object_id(const str& name, const str& id);
str bson_bool(const str& name, bool value);
// Milliseconds since 1970, rounded half up from the microseconds.
str bson_datetime(const str& name, usec_time time);
str bson_null(const str& name);
str bson_int32(const str& name, int32_t value);
str bson_int64(const str& name, int64_t value);
// The run wrapped: int32 total length, the elements, a closing zero byte.
str bson_document(const str& elements);
// Seconds (4 bytes big-endian), 5 fresh random bytes, a 3-byte counter.
str bson_new_object_id();

// ---- reader ----
// Adds each element to the map (a later one of the same name replaces the
// earlier); a malformed or unsupported element ends the walk.
void bson_parse(const str& document, bson_map& map);
// Parses the named embedded document or array into out; nothing otherwise.
void bson_parse_member(const bson_map& map, const str& name, bson_map& out);
// The member's value, or the empty value when it is missing or of another type.
bool bson_member_bool(const bson_map& map, const str& name);
int32_t bson_member_int32(const bson_map& map, const str& name);
int64_t bson_member_int64(const bson_map& map, const str& name);
str bson_member_string(const bson_map& map, const str& name);
// The subtype byte followed by the data.
str bson_member_binary(const bson_map& map, const str& name);
// The embedded document without its length field.
str bson_member_document(const bson_map& map, const str& name);
str bson_member_array(const bson_map& map, const str& name);
bool bson_member_is_bool(const bson_map& map, const str& name);
bool bson_member_is_int32(const bson_map& map, const str& name);
bool bson_member_is_int64(const bson_map& map, const str& name);
bool bson_member_is_string(const bson_map& map, const str& name);
bool bson_member_is_binary(const bson_map& map, const str& name);
bool bson_member_is_document(const bson_map& map, const str& name);
bool bson_member_is_array(const bson_map& map, const str& name);

// ---- rendering for log lines ----
// The document as a JSON-like object (or array); "undefined" for a malformed
// or unsupported element, or nesting deeper than 100; empty text for fewer
// than 5 bytes.
str bson_to_json(const str& document, bool as_object);
