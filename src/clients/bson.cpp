#include "clients/bson.h"
#include "core/clock.h"
#include "core/str.h"

namespace {

void put_le(str& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += char((value >> (8 * i)) & 0xff);
}

// Keys are C strings in BSON: a zero byte inside would end the key early.
void put_key(str& out, int type, const str& key) {
    out += char(type);
    for (int i = 0; i < key.length(); i++)
        if (key.at(i) != 0) out += key.at(i);
    out += char(0);
}

}  // namespace

str bson_document(const str& elements) {
    str out;
    put_le(out, uint64_t(elements.length() + 5), 4);
    out += elements;
    out += char(0);
    return out;
}

str bson_string(const str& key, const str& value) {
    str out;
    put_key(out, 0x02, key);
    put_le(out, uint64_t(value.length() + 1), 4);
    out += value;
    out += char(0);
    return out;
}

str bson_subdocument(const str& key, const str& elements, bool array) {
    str out;
    put_key(out, array ? 0x04 : 0x03, key);
    out += bson_document(elements);
    return out;
}

str bson_int32(const str& key, int32_t value) {
    str out;
    put_key(out, 0x10, key);
    put_le(out, uint64_t(uint32_t(value)), 4);
    return out;
}

str bson_datetime(const str& key, usec_time time) {
    str out;
    put_key(out, 0x09, key);
    put_le(out, (time.value() + 500) / 1000, 8);
    return out;
}
