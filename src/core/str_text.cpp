#include "core/str_text.h"
#include "core/str.h"
#include "core/utf8.h"
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

inline bool is_crlf(unsigned char c) { return c == '\r' || c == '\n'; }
inline bool is_blank_tab(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A 256-bit membership table, so that scanning a long text against a set does
// not search the set for every byte.
struct byte_set {
    uint64_t bits[4] = {0, 0, 0, 0};
    explicit byte_set(const str& set) {
        const unsigned char* p = set.udata();
        for (int i = 0, n = set.length(); i < n; i++) bits[p[i] >> 6] |= uint64_t(1) << (p[i] & 63);
    }
    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// The position after the first line end at or after `from`, the line counting
// starting afresh at `from`; with `nth` > 1 the position after the nth line end.
// A line end counts only at the byte that follows it; without one, the length.
int line_start_at(const unsigned char* d, int len, int from, int nth, bool fold) {
    enum { in_text, after_cr, after_lf, after_crlf, after_lfcr };
    if (nth <= 0) return from < len ? from : len;
    int state = in_text;
    int count = 0;
    for (int i = from; i < len; i++) {
        // Most bytes are line text: they are passed over without the states.
        if (state == in_text) {
            // Eight bytes at a time while none of them is a CR or LF.
            constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            while (i + 8 <= len) {
                uint64_t w;
                memcpy(&w, d + i, 8);
                uint64_t cr = w ^ (ones * '\r'), lf = w ^ (ones * '\n');
                if ((((cr - ones) & ~cr) | ((lf - ones) & ~lf)) & highs) break;
                i += 8;
            }
            while (i < len && d[i] != '\r' && d[i] != '\n') i++;
            if (i == len) break;
        }
        unsigned char c = d[i];
        bool ends = false;
        switch (state) {
        case in_text:
            if (c == '\r') state = after_cr;
            else if (c == '\n') state = after_lf;
            break;
        case after_cr:
            if (c == '\n') state = after_crlf;
            else ends = true;
            break;
        case after_lf:
            if (c == '\r') state = after_lfcr;
            else ends = true;
            break;
        case after_crlf:
            if (fold && is_blank_tab(c)) state = in_text;
            else ends = true;
            break;
        default:   // after LF CR
            ends = true;
            break;
        }
        if (ends) {
            if (++count == nth) return i;
            state = c == '\r' ? after_cr : (c == '\n' ? after_lf : in_text);
        }
    }
    return len;
}

// Header names are compared without allocating: this runs for every line of
// every received SIP and HTTP message.
bool equal_nocase(const unsigned char* p, int n, const str& name) {
    if (n != name.length()) return false;
    const unsigned char* q = name.udata();
    for (int i = 0; i < n; i++) {
        unsigned char x = p[i], y = q[i];
        if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
        if (y >= 'A' && y <= 'Z') y = uint8_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Start of the nth word (n counted from 0), separators before the first word
// skipped; -1 when there is no such word. `is_sep` tells a separator byte.
template <typename sep_test>
int nth_token_start(const unsigned char* d, int len, int n, sep_test is_sep) {
    int i = 0;
    while (i < len && is_sep(d[i])) i++;
    if (i >= len) return -1;
    for (int k = 0; k < n; k++) {
        while (i < len && !is_sep(d[i])) i++;
        if (i >= len) return -1;
        while (i < len && is_sep(d[i])) i++;
        if (i >= len) return -1;
    }
    return i;
}

// Signed decimal parse shared by to_int and to_long: blanks and tabs, one "+",
// one "-", digits. The magnitude saturates at `limit` (the positive limit; a
// negative value may reach limit + 1) instead of wrapping, so that a
// Content-Length of 4294967297 never reads as 1.
int64_t parse_signed(const unsigned char* d, int len, uint64_t limit) {
    // Most texts read so are cells and fields of a few plain digits: nine
    // digits stay below either limit, so they need no blanks, sign or
    // saturation checks.
    if (len <= 9 && len > 0 && is_digit(d[0])) {
        uint64_t v = 0;
        for (int k = 0; k < len && is_digit(d[k]); k++) v = v * 10 + unsigned(d[k] - '0');
        return int64_t(v);
    }
    int i = 0;
    while (i < len && is_blank_tab(d[i])) i++;
    if (i < len && d[i] == '+') i++;
    bool neg = false;
    if (i < len && d[i] == '-') { neg = true; i++; }
    if (i >= len || !is_digit(d[i])) return 0;
    uint64_t cap = neg ? limit + 1 : limit;
    uint64_t v = 0;
    for (; i < len && is_digit(d[i]); i++) {
        unsigned dig = d[i] - '0';
        if (v > (cap - dig) / 10) { v = cap; for (; i < len && is_digit(d[i]); i++) {} break; }
        v = v * 10 + dig;
    }
    if (!neg) return int64_t(v);
    // -(limit + 1) is the type's most negative value; build it without overflow.
    return v == 0 ? 0 : -int64_t(v - 1) - 1;
}

// Decimal text of a magnitude with an optional minus; `digits` requested
// characters (the minus counting as one) give leading zeros, unless more are
// asked than the type has positions (`max_positions`).
// Written from the last digit backwards straight into the value: numbers
// become text on every printed message, most of them a few digits long.
void print_decimal(str& out, bool neg, uint64_t mag, int digits, int max_positions) {
    // Two digits per division: the numbers printed most are ids and random
    // tags of nine or ten digits.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char buf[48];
    int at = int(sizeof buf);
    while (mag >= 100) {
        unsigned pair = unsigned(mag % 100) * 2;
        mag /= 100;
        buf[--at] = pairs[pair + 1];
        buf[--at] = pairs[pair];
    }
    if (mag >= 10) {
        buf[--at] = pairs[mag * 2 + 1];
        buf[--at] = pairs[mag * 2];
    } else {
        buf[--at] = char('0' + mag);
    }
    int width = digits - (neg ? 1 : 0);
    if (width > max_positions) width = 0;
    while (int(sizeof buf) - at < width) buf[--at] = '0';
    if (neg) buf[--at] = '-';
    int n = int(sizeof buf) - at;
    __builtin_memcpy(out.writable(n), buf + at, size_t(n));
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

}  // namespace

bool char_in_set(unsigned char c, const str& set) {
    int n = set.length();
    return n > 0 && memchr(set.data(), c, size_t(n)) != nullptr;
}

namespace {
str bytes_combine(const str& a, const str& b, bool use_xor) {
    int la = a.length(), lb = b.length();
    int m = la < lb ? la : lb;
    int total = la > lb ? la : lb;
    str r;
    if (total == 0) return r;
    unsigned char* o = reinterpret_cast<unsigned char*>(r.writable(total));
    const unsigned char* pa = a.udata();
    const unsigned char* pb = b.udata();
    for (int i = 0; i < m; i++) o[i] = use_xor ? uint8_t(pa[i] ^ pb[i]) : uint8_t(pa[i] & pb[i]);
    if (total > m) memset(o + m, 0, size_t(total - m));
    return r;
}
}  // namespace

str str_bytes_and(const str& a, const str& b) { return bytes_combine(a, b, false); }
str str_bytes_xor(const str& a, const str& b) { return bytes_combine(a, b, true); }

// ---- number to text ----

str::str(int value, int digits) : v{} {
    bool neg = value < 0;
    uint64_t mag = neg ? uint64_t(-int64_t(value)) : uint64_t(value);
    print_decimal(*this, neg, mag, digits, 10);
}

str::str(long value, int digits) : v{} {
    bool neg = value < 0;
    uint64_t mag = neg ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    print_decimal(*this, neg, mag, digits, 19);
}

str::str(unsigned value, int digits) : v{} { print_decimal(*this, false, value, digits, 10); }

str::str(unsigned long value, int digits) : v{} { print_decimal(*this, false, value, digits, 20); }

str::str(double value) : v{} {
    // std::to_chars never consults the locale, so the decimal point is always
    // "."; fixed notation with six decimals as "%lf" writes it. The largest
    // double has 309 integer digits.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
    int n = res.ec == std::errc() ? int(res.ptr - buf) : 0;
    if (n > 31) n = 31;
    construct(buf, n);
}

// ---- searching ----

int str::find(const str& needle) const { return find(needle, 0); }

int str::find(const str& needle, int from) const {
    int len = length();
    if (len == 0) return -1;
    int m = needle.length();
    if (m == 0) return 0;
    if (len < m) return -1;
    if (from < 0) from = 0;
    if (from > len - m) return -1;
    const char* d = data();
    const void* p = memmem(d + from, size_t(len - from), needle.data(), size_t(m));
    return p ? int(static_cast<const char*>(p) - d) : -1;
}

int str::rfind(const str& needle) const {
    int len = length();
    if (len == 0) return -1;
    int m = needle.length();
    if (m == 0) return len;
    if (len < m) return -1;
    const unsigned char* d = udata();
    const unsigned char* nd = needle.udata();
    for (int i = len - m; i >= 0; i--)
        if (d[i] == nd[0] && memcmp(d + i, nd, size_t(m)) == 0) return i;
    return -1;
}

int str::find(char c) const {
    int len = length();
    if (len == 0) return -1;
    const void* p = memchr(data(), static_cast<unsigned char>(c), size_t(len));
    return p ? int(static_cast<const char*>(p) - data()) : -1;
}

int str::rfind(char c) const {
    int len = length();
    if (len == 0) return -1;
    const void* p = memrchr(data(), static_cast<unsigned char>(c), size_t(len));
    return p ? int(static_cast<const char*>(p) - data()) : -1;
}

bool str::contains(char c) const { return find(c) >= 0; }

// ---- trimming ----
// A trimmed long text keeps sharing its node however much was cut: trimming
// is done on every received header and must not copy message bodies.

namespace {
template <typename pred>
void trim_bounds(const unsigned char* d, int len, bool left, bool right, pred is_cut, int& a, int& b) {
    a = 0;
    b = len;
    if (left) while (a < b && is_cut(d[a])) a++;
    if (right) while (b > a && is_cut(d[b - 1])) b--;
}

// The piece [a, b) of s: s itself when nothing was cut, a short copy up to 15
// bytes, else a value sharing s's node (`node_start` is s's start offset in it).
str trim_result(const str& s, int a, int b, int node_start) {
    int n = b - a;
    if (n <= 0) return str();
    if (n == s.length()) return s;
    if (n <= 15 || !s.is_long()) return str(s.data() + a, n);
    str r;
    r.linkto(s, node_start + a, node_start + b);
    return r;
}
}  // namespace

str str::trim(const str& set) const {
    if (set.empty()) return *this;
    byte_set bs(set);
    int a, b;
    trim_bounds(udata(), length(), true, true, [&](unsigned char c) { return bs.has(c); }, a, b);
    return trim_result(*this, a, b, is_long() ? long_start() : 0);
}

str str::trim(char c) const {
    unsigned char u = static_cast<unsigned char>(c);
    int a, b;
    trim_bounds(udata(), length(), true, true, [u](unsigned char x) { return x == u; }, a, b);
    return trim_result(*this, a, b, is_long() ? long_start() : 0);
}

str str::trim_left(const str& set) const {
    if (set.empty()) return *this;
    byte_set bs(set);
    int a, b;
    trim_bounds(udata(), length(), true, false, [&](unsigned char c) { return bs.has(c); }, a, b);
    return trim_result(*this, a, b, is_long() ? long_start() : 0);
}

str str::trim_left(char c) const {
    unsigned char u = static_cast<unsigned char>(c);
    int a, b;
    trim_bounds(udata(), length(), true, false, [u](unsigned char x) { return x == u; }, a, b);
    return trim_result(*this, a, b, is_long() ? long_start() : 0);
}

str str::trim_right(const str& set) const {
    if (set.empty()) return *this;
    byte_set bs(set);
    int a, b;
    trim_bounds(udata(), length(), false, true, [&](unsigned char c) { return bs.has(c); }, a, b);
    return trim_result(*this, a, b, is_long() ? long_start() : 0);
}

str str::trim_right(char c) const {
    unsigned char u = static_cast<unsigned char>(c);
    int a, b;
    trim_bounds(udata(), length(), false, true, [u](unsigned char x) { return x == u; }, a, b);
    return trim_result(*this, a, b, is_long() ? long_start() : 0);
}

// ---- words, fields, lines, headers ----

str str::word(int n, const str& set) const {
    int len = length();
    if (len == 0 || n < 0) return str();
    byte_set bs(set);
    auto sep = [&](unsigned char c) { return bs.has(c); };
    const unsigned char* d = udata();
    int s = nth_token_start(d, len, n, sep);
    if (s < 0) return str();
    int e = s;
    while (e < len && !sep(d[e])) e++;
    return substr(s, e - s);
}

str str::words_from(int n, const str& set) const {
    int len = length();
    if (len == 0 || n < 0) return str();
    byte_set bs(set);
    int s = nth_token_start(udata(), len, n, [&](unsigned char c) { return bs.has(c); });
    return s < 0 ? str() : substr(s);
}

str str::field(int n, char sep) const {
    int len = length();
    if (len == 0 || n < 0) return str();
    unsigned char u = static_cast<unsigned char>(sep);
    const unsigned char* d = udata();
    int s = nth_token_start(d, len, n, [u](unsigned char c) { return c == u; });
    if (s < 0) return str();
    // The field taken ends at a line end as well, so that the last field of a
    // header line does not run into the next line.
    int e = s;
    while (e < len && d[e] != u && !is_crlf(d[e])) e++;
    return substr(s, e - s);
}

str str::fields_from(int n, char sep) const {
    int len = length();
    if (len == 0 || n < 0) return str();
    unsigned char u = static_cast<unsigned char>(sep);
    int s = nth_token_start(udata(), len, n, [u](unsigned char c) { return c == u; });
    return s < 0 ? str() : substr(s);
}

int str::line_start(int n, bool fold) const {
    int len = length();
    if (n <= 0) return 0;
    return line_start_at(udata(), len, 0, n, fold);
}

int str::line_end(int n, bool fold) const {
    int p = line_start(n + 1, fold);
    const unsigned char* d = udata();
    while (p > 0 && is_crlf(d[p - 1])) p--;
    return p;
}

str str::line(int n) const {
    int len = length();
    if (n < 0) return str();
    int s = line_start(n, false);
    if (s >= len) return str();
    // Without folding a line holds no CR or LF, so it ends at the first one.
    const unsigned char* d = udata();
    int e = s;
    while (e < len && !is_crlf(d[e])) e++;
    return substr(s, e - s);
}

str str::take_line() {
    int len = length();
    if (len == 0) return str();
    int p = line_start(1, false);
    if (p >= len) {
        str r = trim_right(crlf_str);
        clear();
        return r;
    }
    str r = line(0);
    str rest = substr(p);
    *this = static_cast<str&&>(rest);
    return r;
}

str str::header_line(const str& name, const str& other_name, char sep, const str& set) const {
    int len = length();
    const unsigned char* d = udata();
    unsigned char u = static_cast<unsigned char>(sep);
    byte_set bs(set);
    bool use_other = !other_name.empty();
    int from = 0;
    while (from < len) {
        int p = line_start_at(d, len, from, 1, true);
        int e = p;
        while (e > from && is_crlf(d[e - 1])) e--;
        // Name field: leading separators skipped; ends at the separator or a line end.
        int a = from;
        while (a < e && d[a] == u) a++;
        int b = a;
        while (b < e && d[b] != u && !is_crlf(d[b])) b++;
        while (a < b && bs.has(d[a])) a++;
        while (b > a && bs.has(d[b - 1])) b--;
        if (equal_nocase(d + a, b - a, name) || (use_other && equal_nocase(d + a, b - a, other_name)))
            return substr(from, e - from);
        if (p <= from) break;
        from = p;
    }
    return str();
}

str str::header_value(const str& name, char sep, const str& set) const {
    return header_value_alt(name, str(), sep, set);
}

str str::header_value_alt(const str& name, const str& other_name, char sep, const str& set) const {
    str l = header_line(name, other_name, sep, set);
    int len = l.length();
    if (len == 0) return str();
    const unsigned char* d = l.udata();
    unsigned char u = static_cast<unsigned char>(sep);
    int a = 0;
    while (a < len && d[a] == u) a++;
    while (a < len && d[a] != u && !is_crlf(d[a])) a++;
    return l.substr(a + 1).trim(set);
}

// ---- text to number ----

int str::to_int() const { return int(parse_signed(udata(), length(), 2147483647u)); }

int64_t str::to_long() const { return parse_signed(udata(), length(), uint64_t(INT64_MAX)); }

uint32_t str::to_unsigned() const {
    const unsigned char* d = udata();
    int len = length();
    int i = 0;
    while (i < len && is_blank_tab(d[i])) i++;
    if (i < len && d[i] == '+') i++;
    uint64_t v = 0;
    for (; i < len && is_digit(d[i]); i++) {
        v = v * 10 + (d[i] - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return uint32_t(v);
}

double str::to_double() const {
    if (empty()) return 0;
    // The C locale, whatever the process locale: a "," decimal point set by a
    // library must not change how settings and SDP values read.
    str z = *this;
    z += zero_byte_str;
    return strtod_l(z.data(), nullptr, c_locale());
}

bool str::is_integer() const {
    const unsigned char* d = udata();
    int len = length();
    int i = 0;
    while (i < len && is_blank_tab(d[i])) i++;
    if (i < len && d[i] == '-') i++;
    int digits = 0;
    while (i < len && is_digit(d[i])) { i++; digits++; }
    while (i < len && is_blank_tab(d[i])) i++;
    return digits > 0 && i == len;
}

bool str::is_digits() const {
    const unsigned char* d = udata();
    int len = length();
    for (int i = 0; i < len; i++)
        if (!is_digit(d[i])) return false;
    return true;
}

bool str::is_decimal() const {
    const unsigned char* d = udata();
    int len = length();
    int i = 0;
    while (i < len && is_blank_tab(d[i])) i++;
    if (i < len && d[i] == '-') i++;
    int digits = 0, points = 0;
    while (i < len && (is_digit(d[i]) || d[i] == '.')) {
        if (d[i] == '.') {
            if (++points > 1) return false;
        } else {
            digits++;
        }
        i++;
    }
    while (i < len && is_blank_tab(d[i])) i++;
    return digits > 0 && i == len;
}

// ---- case and replacement ----

str str::to_lower() const { return empty() ? str() : utf8_to_lower(*this); }

str str::to_upper() const { return empty() ? str() : utf8_to_upper(*this); }

str str::replace_all(const str& search, const str& replacement) const {
    int m = search.length();
    if (m == 0) return *this;
    int p = find(search, 0);
    if (p < 0) return *this;
    str out;
    int from = 0;
    while (p >= 0) {
        out.append(data() + from, p - from);
        out += replacement;
        from = p + m;
        p = find(search, from);
    }
    out.append(data() + from, length() - from);
    return out;
}

// ---- bytes in place ----

void str::set_at(int index, unsigned char byte) {
    if (index < 0) return;
    int len = length();
    if (index >= len) {
        char* room = writable(index + 1 - len);
        memset(room, 0, size_t(index + 1 - len));
    }
    writable_data()[index] = static_cast<char>(byte);
}

void str::put_at(const str& text, int offset) {
    int n = text.length();
    if (offset < 0 || n == 0) return;
    int len = length();
    if (offset + n > len) {
        char* room = writable(offset + n - len);
        memset(room, 0, size_t(offset + n - len));
    }
    // A copy of this value's own bytes would be read through the buffer being written.
    str source = text;
    memcpy(writable_data() + offset, source.data(), size_t(n));
}

void str::xor_prefix(unsigned char byte, int count) {
    if (count <= 0) return;
    int len = length();
    if (len < count) {
        char* room = writable(count - len);
        memset(room, 0, size_t(count - len));
    }
    char* d = writable_data();
    for (int i = 0; i < count; i++) d[i] = static_cast<char>(static_cast<unsigned char>(d[i]) ^ byte);
}
