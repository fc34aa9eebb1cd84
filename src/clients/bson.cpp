#include "clients/bson.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"
#include <cstdio>
#include <cstring>

namespace {

// Deeper documents are not rendered: each level costs stack, and a document
// from a server is outside input.
constexpr int bson_render_depth_most = 100;

void put_le(str& out, uint64_t value, int bytes) {
    char b[8];
    for (int i = 0; i < bytes; i++) b[i] = char((value >> (8 * i)) & 0xff);
    out.append(b, bytes);
}

uint64_t get_le(const str& bytes, int at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | uint64_t(bytes.at(at + i));
    return v;
}

// A name is a C string in BSON: a zero byte inside ends it.
void put_name(str& out, int type, const str& name) {
    out += char(type);
    int n = 0;
    while (n < name.length() && name.at(n) != 0) n++;
    out.append(name.data(), n);
    out += char(0);
}

enum class walk_end { done, malformed, stopped, unknown_type };

struct element_view {
    uint8_t type = 0;
    int name_start = 0;
    int name_length = 0;
    int value_start = 0;
    int value_end = 0;
};

// The extent of a value of the type at start, or -1 when it is malformed; -2
// for a type that is not read.
int value_extent(const str& doc, uint8_t type, int start, int end) {
    auto fixed = [&](int size) { return start + size <= end ? size : -1; };
    switch (type) {
    case 1: case 9: case 17: case 18: return fixed(8);
    case 7: return fixed(12);
    case 8: return fixed(1);
    case 10: return 0;
    case 16: return fixed(4);
    case 2: {
        if (start + 4 > end) return -1;
        int64_t l = int32_t(get_le(doc, start, 4));
        if (l < 1 || start + 4 + l > end) return -1;
        return int(4 + l);
    }
    case 5: {
        if (start + 5 > end) return -1;
        int64_t l = int32_t(get_le(doc, start, 4));
        if (l < 0 || start + 5 + l > end) return -1;
        return int(5 + l);
    }
    case 3: case 4: {
        if (start + 4 > end) return -1;
        int64_t l = int32_t(get_le(doc, start, 4));
        if (l <= 4 || start + l > end) return -1;
        return int(l);
    }
    default: return -2;
    }
}

// Calls visit for every element; a false from visit stops the walk. The walk
// keeps within both the declared length and the bytes that exist.
template <typename visitor>
walk_end walk(const str& doc, visitor&& visit, element_view& last) {
    if (doc.length() < 5) return walk_end::done;
    int64_t declared = int32_t(get_le(doc, 0, 4));
    int end = int(declared < doc.length() ? (declared < 0 ? 0 : declared) : doc.length());
    int pos = 4;
    while (pos < end) {
        element_view e;
        e.type = uint8_t(doc.at(pos));
        if (e.type == 0) return walk_end::done;
        e.name_start = pos + 1;
        const void* zero = e.name_start < end ? std::memchr(doc.data() + e.name_start, 0, size_t(end - e.name_start))
                                              : nullptr;
        if (!zero) return walk_end::malformed;
        int p = int(static_cast<const char*>(zero) - doc.data());
        e.name_length = p - e.name_start;
        e.value_start = p + 1;
        last = e;
        if (e.type == 11 || e.type == 13) return walk_end::stopped;
        int extent = value_extent(doc, e.type, e.value_start, end);
        if (extent == -2) return walk_end::unknown_type;
        if (extent < 0) return walk_end::malformed;
        e.value_end = e.value_start + extent;
        last = e;
        if (!visit(e)) return walk_end::done;
        pos = e.value_end;
    }
    return walk_end::done;
}

const bson_element* member_of(const bson_map& map, const str& name, uint8_t type) {
    auto it = map.find(name);
    return it != map.end() && it->second.type == type ? &it->second : nullptr;
}

str render(const str& doc, bool as_object, int depth);

str render_element(const str& doc, const element_view& e, int depth) {
    str name = format_text("%j", {format_arg_str(doc.substr(e.name_start, e.name_length))});
    str v = doc.substr(e.value_start, e.value_end - e.value_start);
    str out = name + str(":");
    switch (e.type) {
    case 1: {
        double d;
        uint64_t bits = get_le(v, 0, 8);
        std::memcpy(&d, &bits, 8);
        char b[400];
        std::snprintf(b, sizeof b, "%.f", d);
        out += b;
        break;
    }
    case 2: {
        str text = v.substr(4, int(get_le(v, 0, 4)) - 1);
        if (is_valid_utf8(text)) out += format_text("%j", {format_arg_str(text)});
        else out += str("\"") + hex_encode(text, true) + str("\"");
        break;
    }
    case 3: case 4: out += render(v, e.type == 3, depth + 1); break;
    case 5: {
        int subtype = v.at(4);
        str data = v.substr(5);
        if (data.length() < 256)
            out += format_text("Binary(%d,\"%s\")", {format_arg_int(subtype), format_arg_str(base64_encode(data, -1))});
        else
            out += format_text("Binary(%d,\"%d bytes\")", {format_arg_int(subtype), format_arg_int(data.length())});
        break;
    }
    case 7: out += format_text("ObjectID(%j)", {format_arg_str(hex_encode(v, false))}); break;
    case 8: out += str(v.at(0) ? "true" : "false"); break;
    case 9: case 17:
        out += format_text("Timestamp(%d,%d)", {format_arg_uint64(get_le(v, 0, 4)), format_arg_uint64(get_le(v, 4, 4))});
        break;
    case 10: out += str("null"); break;
    case 16: out += format_text("%d", {format_arg_int(int32_t(get_le(v, 0, 4)))}); break;
    case 18:
        out += format_text("Int64(%d,%d)", {format_arg_uint64(get_le(v, 0, 4)), format_arg_uint64(get_le(v, 4, 4))});
        break;
    default: break;
    }
    return out;
}

str render(const str& doc, bool as_object, int depth) {
    if (doc.length() < 5) return str();
    if (depth > bson_render_depth_most) return str("undefined");
    std::vector<str> items;
    element_view last;
    walk_end end = walk(
        doc,
        [&](const element_view& e) {
            items.push_back(render_element(doc, e, depth));
            return true;
        },
        last);
    if (end == walk_end::unknown_type) {
        if (log_enabled(log_mongodb, 4))
            log_message(log_mongodb, 4, 0,
                        format_text("Parsing %d %s %s",
                                    {format_arg_int(last.type),
                                     format_arg_str(hex_encode(doc.substr(last.name_start, last.name_length), true)),
                                     format_arg_str(hex_encode(doc.substr(last.value_start), true))}),
                        hex_encode(doc, false));
        return str("undefined");
    }
    if (end != walk_end::done) return str("undefined");
    str out;
    if (as_object) {
        out += '{';
        for (size_t i = 0; i < items.size(); i++) {
            if (i) out += ',';
            out += items[i];
        }
        out += '}';
        return out;
    }
    bool numbered = true;
    for (size_t i = 0; i < items.size() && numbered; i++) {
        str prefix = format_text("\"%d\":", {format_arg_int(int(i))});
        numbered = items[i].starts_with(prefix);
    }
    out += '[';
    for (size_t i = 0; i < items.size(); i++) {
        if (i) out += ',';
        if (numbered) out += items[i].substr(items[i].find(':') + 1);
        else out += items[i];
    }
    out += ']';
    return out;
}

uint32_t object_id_counter = 0;

}  // namespace

void bson_append_int32(str& buffer, int32_t value) { put_le(buffer, uint32_t(value), 4); }
void bson_append_int64(str& buffer, int64_t value) { put_le(buffer, uint64_t(value), 8); }
int32_t bson_read_int32(const str& bytes) { return bytes.length() < 4 ? 0 : int32_t(get_le(bytes, 0, 4)); }
int64_t bson_read_int64(const str& bytes) { return bytes.length() < 8 ? 0 : int64_t(get_le(bytes, 0, 8)); }

str bson_double(const str& name, double value) {
    str out;
    put_name(out, 1, name);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    put_le(out, bits, 8);
    return out;
}

str bson_string(const str& name, const str& value) {
    str out;
    put_name(out, 2, name);
    put_le(out, uint64_t(value.length() + 1), 4);
    out += value;
    out += char(0);
    return out;
}

str bson_subdocument(const str& name, const str& elements, bool array) {
    str out;
    put_name(out, array ? 4 : 3, name);
    out += bson_document(elements);
    return out;
}

str bson_array(const str& name, const str& elements) { return bson_subdocument(name, elements, true); }

str bson_string_array(const str& name, const std::vector<str>& items) {
    str run;
    for (size_t i = 0; i < items.size(); i++) run += bson_string(format_text("%d", {format_arg_int(int(i))}), items[i]);
    return bson_array(name, run);
}

str bson_binary(const str& name, uint8_t subtype, const str& data) {
    str out;
    put_name(out, 5, name);
    put_le(out, uint64_t(data.length()), 4);
    out += char(subtype);
    out += data;
    return out;
}

str bson_object_id(const str& name, const str& id) {
    str out;
    put_name(out, 7, name);
    str bytes = id.left(12);
    while (bytes.length() < 12) bytes += char(0);
    out += bytes;
    return out;
}

str bson_bool(const str& name, bool value) {
    str out;
    put_name(out, 8, name);
    out += char(value ? 1 : 0);
    return out;
}

str bson_datetime(const str& name, usec_time time) {
    str out;
    put_name(out, 9, name);
    put_le(out, uint64_t((time.value() + 500) / 1000), 8);
    return out;
}

str bson_null(const str& name) {
    str out;
    put_name(out, 10, name);
    return out;
}

str bson_int32(const str& name, int32_t value) {
    str out;
    put_name(out, 16, name);
    put_le(out, uint64_t(uint32_t(value)), 4);
    return out;
}

str bson_int64(const str& name, int64_t value) {
    str out;
    put_name(out, 18, name);
    put_le(out, uint64_t(value), 8);
    return out;
}

str bson_document(const str& elements) {
    str out;
    put_le(out, uint64_t(elements.length() + 5), 4);
    out += elements;
    out += char(0);
    return out;
}

str bson_new_object_id() {
    object_id_counter = (object_id_counter + 1) & 0xffffff;
    uint32_t seconds = uint32_t(usec_time::now().seconds());
    str out;
    for (int shift = 24; shift >= 0; shift -= 8) out += char((seconds >> shift) & 0xff);
    out += random_bytes_string(5);
    for (int shift = 16; shift >= 0; shift -= 8) out += char((object_id_counter >> shift) & 0xff);
    return out;
}

void bson_parse(const str& document, bson_map& map) {
    element_view last;
    walk(
        document,
        [&](const element_view& e) {
            // Each value is a copy of its own: a member kept from a reply must
            // not hold the whole reply, and copying costs less than sharing.
            str value(document.data() + e.value_start, e.value_end - e.value_start);
            map.insert_or_assign(str(document.data() + e.name_start, e.name_length), bson_element{e.type, value});
            return true;
        },
        last);
}

void bson_parse_member(const bson_map& map, const str& name, bson_map& out) {
    auto it = map.find(name);
    if (it == map.end() || (it->second.type != 3 && it->second.type != 4)) return;
    bson_parse(it->second.value, out);
}

bool bson_member_bool(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 8);
    return e && e->value.length() == 1 && e->value.at(0) != 0;
}
int32_t bson_member_int32(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 16);
    return e ? bson_read_int32(e->value) : 0;
}
int64_t bson_member_int64(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 18);
    return e ? bson_read_int64(e->value) : 0;
}
str bson_member_string(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 2);
    if (!e) return str();
    int32_t l = bson_read_int32(e->value);
    return l >= 1 ? e->value.substr(4, l - 1) : str();
}
str bson_member_binary(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 5);
    return e && e->value.length() > 3 ? e->value.substr(4) : str();
}
str bson_member_document(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 3);
    return e && e->value.length() > 4 ? e->value.substr(4) : str();
}
str bson_member_array(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 4);
    return e && e->value.length() > 4 ? e->value.substr(4) : str();
}
bool bson_member_is_bool(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 8);
    return e && e->value.length() == 1;
}
bool bson_member_is_int32(const bson_map& map, const str& name) { return member_of(map, name, 16) != nullptr; }
bool bson_member_is_int64(const bson_map& map, const str& name) { return member_of(map, name, 18) != nullptr; }
bool bson_member_is_string(const bson_map& map, const str& name) { return member_of(map, name, 2) != nullptr; }
bool bson_member_is_binary(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 5);
    return e && !e->value.empty();
}
bool bson_member_is_document(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 3);
    return e && !e->value.empty();
}
bool bson_member_is_array(const bson_map& map, const str& name) {
    const bson_element* e = member_of(map, name, 4);
    return e && !e->value.empty();
}

str bson_to_json(const str& document, bool as_object) { return render(document, as_object, 0); }
