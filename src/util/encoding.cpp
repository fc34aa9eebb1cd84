#include "util/encoding.h"
#include "core/str.h"

namespace {

const char hex_lower_digits[] = "0123456789abcdef";
const char hex_upper_digits[] = "0123456789ABCDEF";

const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char base64url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decoder tables: the 6-bit value, skip for bytes outside the alphabet, stop
// for a byte that ends the text.
constexpr signed char skip = -1;
constexpr signed char stop = -2;

struct decode_table {
    signed char v[256];
};

constexpr decode_table make_base64_table(char c62, char c63, bool pad_stops) {
    decode_table t{};
    for (int i = 0; i < 256; i++) t.v[i] = skip;
    for (int i = 0; i < 26; i++) {
        t.v['A' + i] = static_cast<signed char>(i);
        t.v['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; i++) t.v['0' + i] = static_cast<signed char>(52 + i);
    t.v[static_cast<unsigned char>(c62)] = 62;
    t.v[static_cast<unsigned char>(c63)] = 63;
    if (pad_stops) t.v[static_cast<unsigned char>('=')] = stop;
    return t;
}

constexpr decode_table make_base32_table() {
    decode_table t{};
    for (int i = 0; i < 256; i++) t.v[i] = skip;
    for (int i = 0; i < 26; i++) t.v['A' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; i++) t.v['2' + i] = static_cast<signed char>(26 + i);
    return t;
}

constexpr decode_table base64_table = make_base64_table('+', '/', true);
constexpr decode_table base64url_table = make_base64_table('-', '_', false);
constexpr decode_table base32_table = make_base32_table();

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

str base64_encode_with(const str& bytes, int groups, const char* alphabet, bool pad) {
    str out;
    int n = bytes.length();
    if (n == 0) return out;
    const unsigned char* s = bytes.udata();
    int total_groups = (n + 2) / 3;
    int breaks = 0;
    if (groups == 0) breaks = 1;
    else if (groups > 0) breaks = (total_groups - 1) / groups;
    int tail = n % 3;
    int chars = 4 * total_groups;
    if (!pad && tail != 0) chars -= 3 - tail;
    char* w = out.writable(chars + 2 * breaks);
    int full = n / 3;   // groups of three whole bytes
    int since_break = 0;
    int g = 0;
    while (g < total_groups) {
        if (since_break == groups) {
            *w++ = '\r';
            *w++ = '\n';
            since_break = 0;
        }
        // The whole groups up to the next break, without per-group tests.
        int run = full - g;
        if (groups > 0 && run > groups - since_break) run = groups - since_break;
        if (run > 0) {
            const unsigned char* p = s + 3 * g;
            for (int j = 0; j < run; j++, p += 3) {
                uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                w[0] = alphabet[v >> 18];
                w[1] = alphabet[(v >> 12) & 63];
                w[2] = alphabet[(v >> 6) & 63];
                w[3] = alphabet[v & 63];
                w += 4;
            }
            g += run;
            since_break += run;
            continue;
        }
        // The final group of one or two bytes.
        uint32_t b0 = s[3 * g];
        uint32_t b1 = tail == 2 ? s[3 * g + 1] : 0;
        uint32_t v = (b0 << 16) | (b1 << 8);
        *w++ = alphabet[v >> 18];
        *w++ = alphabet[(v >> 12) & 63];
        if (tail == 2) *w++ = alphabet[(v >> 6) & 63];
        else if (pad) *w++ = '=';
        if (pad) *w++ = '=';
        g++;
        since_break++;
    }
    return out;
}

// Joins values of `bits` bits most significant first; a byte is written each
// time eight bits are complete.
str decode_with(const str& text, const decode_table& table, int bits) {
    str out;
    int n = text.length();
    if (n == 0) return out;
    const unsigned char* s = text.udata();
    char* w = out.writable(int(int64_t(n) * bits / 8) + 1);
    int k = 0;
    uint32_t acc = 0;
    int have = 0;
    for (int i = 0; i < n; i++) {
        // Four plain Base64 characters on a byte boundary make three bytes at
        // once; anything else (breaks, padding, skipped bytes) goes one by one.
        if (bits == 6 && have == 0) {
            while (i + 4 <= n) {
                int a = table.v[s[i]], b = table.v[s[i + 1]], c = table.v[s[i + 2]], d = table.v[s[i + 3]];
                if ((a | b | c | d) < 0) break;
                uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
                w[k] = static_cast<char>(v >> 16);
                w[k + 1] = static_cast<char>(v >> 8);
                w[k + 2] = static_cast<char>(v);
                k += 3;
                i += 4;
            }
            if (i >= n) break;
        }
        int v = table.v[s[i]];
        if (v < 0) {
            if (v == stop) break;
            continue;
        }
        acc = (acc << bits) | uint32_t(v);
        have += bits;
        if (have >= 8) {
            have -= 8;
            w[k++] = static_cast<char>(acc >> have);
        }
    }
    return out.left(k);
}

}  // namespace

str hex_encode(const str& bytes, bool upper) {
    str out;
    int n = bytes.length();
    if (n == 0) return out;
    const char* digits = upper ? hex_upper_digits : hex_lower_digits;
    const unsigned char* s = bytes.udata();
    char* w = out.writable(2 * n);
    for (int i = 0; i < n; i++) {
        w[2 * i] = digits[s[i] >> 4];
        w[2 * i + 1] = digits[s[i] & 15];
    }
    return out;
}

str hex_decode(const str& text) {
    str out;
    int pairs = text.length() / 2;
    if (pairs == 0) return out;
    const unsigned char* s = text.udata();
    char* w = out.writable(pairs);
    for (int i = 0; i < pairs; i++) {
        int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return str();
        w[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

int hex_to_int(const str& text) {
    uint32_t v = 0;
    const unsigned char* s = text.udata();
    for (int i = 0, n = text.length(); i < n; i++) {
        int d = hex_value(s[i]);
        if (d < 0) return 0;
        v = (v << 4) | uint32_t(d);
    }
    return static_cast<int>(v);
}

str hex_abbrev(const str& bytes) {
    int n = bytes.length();
    if (n <= 7) return hex_encode(bytes, true);
    str out = hex_encode(bytes.left(4), true);
    out += "..";
    out += hex_encode(bytes.substr(n - 4, 4), true);
    return out;
}

uint32_t bytes_to_uint_be(const str& bytes) {
    uint32_t v = 0;
    const unsigned char* s = bytes.udata();
    for (int i = 0, n = bytes.length(); i < n; i++) v = (v << 8) | s[i];
    return v;
}

str uint_to_bytes_be(uint32_t value, int n) {
    return ulong_to_bytes_be(value, 2 * n);
}

str ulong_to_bytes_be(uint64_t value, int count) {
    str out;
    int n = count / 2;
    if (n <= 0) return out;
    char* w = out.writable(n);
    for (int i = n - 1; i >= 0; i--) {
        w[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

str base64_encode(const str& bytes, int groups) {
    return base64_encode_with(bytes, groups, base64_alphabet, true);
}

str base64url_encode(const str& bytes, int groups, bool pad) {
    return base64_encode_with(bytes, groups, base64url_alphabet, pad);
}

str base64_decode(const str& text) { return decode_with(text, base64_table, 6); }

str base64url_decode(const str& text) { return decode_with(text, base64url_table, 6); }

str base32_decode(const str& text) { return decode_with(text, base32_table, 5); }

int str_leading_blanks(const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length(), i = 0;
    while (i < n && (s[i] == 0 || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == ' ')) i++;
    return i;
}
