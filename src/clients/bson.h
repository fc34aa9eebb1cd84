// Standard little-endian BSON element encoders, enough to build the documents
// the system inserts into MongoDB: each function returns the bytes of one
// element (type, key, value); bson_document wraps elements into a document.
#pragma once
#include <cstdint>

class str;
class usec_time;

// int32 total length, the elements, a closing 0 byte.
str bson_document(const str& elements);
// Type 0x02: int32 length of the value plus one, the value, 0.
str bson_string(const str& key, const str& value);
// Type 0x03 (or 0x04 for an array, whose element keys must be "0", "1", ...):
// the elements wrapped into a document.
str bson_subdocument(const str& key, const str& elements, bool array);
// Type 0x10.
str bson_int32(const str& key, int32_t value);
// Type 0x09: milliseconds since 1970, rounded half up from the microseconds.
str bson_datetime(const str& key, usec_time time);
