// Writing a JSON value as compact text, and the test of a Content-Type value.
#include "util/json.h"
#include "core/escape.h"
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Bytes that a string body holds as they are; any other byte sends the whole
// text through json_escape_utf8 (quote, backslash, control bytes, non-ASCII).
struct plain_bytes {
    bool plain[256];
    constexpr plain_bytes() : plain() {
        for (int c = 0x20; c < 0x80; c++) plain[c] = c != '"' && c != '\\';
    }
};
constexpr plain_bytes plain_table;

// Nonzero when one of the eight bytes of x is not plain: a control byte, a quote,
// a backslash or a byte from 0x80 (those set their high bit).
inline uint64_t special_bytes(uint64_t x) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
    uint64_t control = (x - ones * 0x20) & ~x;
    return (x | control | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs;
}

// Grows a str by doubling and writes into it through a raw pointer, so that
// appending a byte costs no call into the string value.
class text_writer {
public:
    char* room(int n) {
        if (size - used < n) grow(n);
        return base + used;
    }
    void advance(int n) { used += n; }
    void put(char c) {
        if (size == used) grow(1);
        base[used++] = c;
    }
    void put(const char* s, int n) {
        memcpy(room(n), s, size_t(n));
        used += n;
    }
    str finish() { return out.left(used); }

private:
    str out;
    char* base = nullptr;
    int used = 0;
    int size = 0;

    void grow(int n) {
        int64_t want = int64_t(used) + n;
        int64_t extra = size < 256 ? 256 : size;
        if (size + extra < want) extra = want - size;
        // A str holds at most INT32_MAX bytes: doubling stops short of that.
        if (size + extra > INT32_MAX) extra = INT32_MAX - int64_t(size);
        out.writable(int(extra));
        size += int(extra);
        base = const_cast<char*>(out.data());
    }
};

void write_number(text_writer& w, double d) {
    char* p = w.room(32);
    // Whole numbers in the 64-bit range are written as integers (also -0.0);
    // others in the shortest form that reads back as the same double.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) {
        w.advance(int(std::to_chars(p, p + 32, static_cast<int64_t>(d)).ptr - p));
        return;
    }
    if (!std::isfinite(d)) {   // JSON has no text for these
        w.put("null", 4);
        return;
    }
    w.advance(int(std::to_chars(p, p + 32, d).ptr - p));
}

void write_string(text_writer& w, const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length();
    int i = 0;
    while (n - i >= 8) {
        uint64_t x;
        memcpy(&x, s + i, 8);
        if (special_bytes(x)) break;
        i += 8;
    }
    while (i < n && plain_table.plain[s[i]]) i++;
    if (i == n) {
        char* p = w.room(n + 2);
        p[0] = '"';
        memcpy(p + 1, s, size_t(n));
        p[n + 1] = '"';
        w.advance(n + 2);
        return;
    }
    str e = json_escape_utf8(text);
    w.put('"');
    w.put(e.data(), e.length());
    w.put('"');
}

void write_value(text_writer& w, const json_value& v) {
    switch (v.type()) {
    case json_type_number:
        write_number(w, v.number_value());
        return;
    case json_type_string:
        write_string(w, v.text_value());
        return;
    case json_type_bool:
        if (v.bool_value())
            w.put("true", 4);
        else
            w.put("false", 5);
        return;
    case json_type_array: {
        w.put('[');
        bool first = true;
        for (const json_value& item : v.array_items()) {
            if (!first) w.put(',');
            first = false;
            write_value(w, item);
        }
        w.put(']');
        return;
    }
    case json_type_object: {
        w.put('{');
        bool first = true;
        for (const auto& m : v.object_members()) {
            if (!first) w.put(',');
            first = false;
            write_string(w, m.first);
            w.put(':');
            write_value(w, m.second);
        }
        w.put('}');
        return;
    }
    default:
        w.put("null", 4);
        return;
    }
}

inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

str json_value::to_text(const json_value& value) {
    text_writer w;
    write_value(w, value);
    return w.finish();
}

bool is_json_content_type(const str& value) {
    const unsigned char* s = value.udata();
    int e = value.length();
    const void* semicolon = memchr(s, ';', size_t(e));
    if (semicolon) e = int(static_cast<const unsigned char*>(semicolon) - s);
    int b = 0;
    while (b < e && is_blank(s[b])) b++;
    while (e > b && is_blank(s[e - 1])) e--;
    static const char expected[] = "application/json";
    if (e - b != int(sizeof(expected)) - 1) return false;
    for (int i = 0; i < e - b; i++) {
        unsigned char c = s[b + i];
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        if (c != uint8_t(expected[i])) return false;
    }
    return true;
}
