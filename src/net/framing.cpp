#include "net/framing.h"
#include "core/str.h"
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

bool is_blank_byte(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Whether the empty line that ends a header block (CR LF CR LF, CR CR or LF
// LF) starts at the line-end byte i: 1 with end just behind it, 0 when not, -1
// when the text ends before anything could follow i.
int block_end_at(const unsigned char* d, int n, int i, int& end) {
    if (i + 1 >= n) return -1;
    if (d[i] == '\r') {
        if (i + 3 < n && d[i + 1] == '\n' && d[i + 2] == '\r' && d[i + 3] == '\n') {
            end = i + 4;
            return 1;
        }
        if (d[i + 1] != '\r') return 0;
    } else if (d[i + 1] != '\n') {
        return 0;
    }
    end = i + 2;
    return 1;
}

// Position just behind the empty line, searched from `from`; 0 when there is none.
// Only line-end bytes can start one, and one scan finds each next one.
int block_end_from(const str& text, int from) {
    const unsigned char* d = text.udata();
    int n = text.length();
    for (int i = find_line_end(d, from, n);; i = find_line_end(d, i + 1, n)) {
        int end = 0;
        int r = block_end_at(d, n, i, end);
        if (r != 0) return r > 0 ? end : 0;
    }
}

inline bool is_line_end(unsigned char c) { return c == '\r' || c == '\n'; }
inline bool is_trim_byte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Eight bytes with their ASCII capitals lower-cased, and no other byte changed.
inline uint64_t lower_word(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t low7 = x & ~highs;
    uint64_t above_z = low7 + ones * (0x7f - 'Z');
    uint64_t from_a = low7 + ones * (0x80 - 'A');
    uint64_t capital = (from_a ^ above_z) & ~x & highs;
    return x | (capital >> 2);
}

inline uint64_t load_word(const void* p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

bool name_is(const unsigned char* p, int n, const char* lower_name, int name_length) {
    if (n != name_length) return false;
    if (n >= 8) {
        // Eight bytes at a time, the last eight overlapping the ones before.
        for (int i = 0;; i += 8) {
            if (i + 8 > n) i = n - 8;
            if (lower_word(load_word(p + i)) != load_word(lower_name + i)) return false;
            if (i + 8 == n) return true;
        }
    }
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        if (c != static_cast<unsigned char>(lower_name[i])) return false;
    }
    return true;
}

// Whether the header line [from, p) has the name (or the compact name), and
// then its value. The name runs from behind any leading colons to the next
// colon or line end, trimmed; the value from behind that colon, trimmed, read
// as a decimal with an optional sign. Non-numeric and negative values count as
// 0; large ones saturate.
bool line_length(const unsigned char* d, int from, int p, const char* name, int name_length, char compact,
                 int64_t& value) {
    int a = from;
    while (a < p && d[a] == ':') a++;
    // Most lines name another header: their first letter tells so.
    unsigned char first = a < p ? d[a] | 0x20 : 0;
    if (first != name[0] && first != static_cast<unsigned char>(compact) && first != ' ' && first != ')') return false;
    // A name that starts with the first letter starts right there, so its
    // first bytes tell at once whether it can be the name at all (Call-ID
    // and CSeq differ in the second letter).
    bool prefix = first == name[0] && first != static_cast<unsigned char>(compact);
    if (prefix && (a + name_length > p || !name_is(d + a, name_length, name, name_length))) return false;
    int e = p;
    while (e > from && is_line_end(d[e - 1])) e--;
    // The name's own bytes hold no colon or line end: the search may start behind them.
    int b = prefix ? a + name_length : a;
    while (b < e && d[b] != ':' && !is_line_end(d[b])) b++;
    int v = b + 1;
    while (a < b && is_trim_byte(d[a])) a++;
    while (b > a && is_trim_byte(d[b - 1])) b--;
    // With its first bytes known to be the name, only its length is left to tell.
    bool named = prefix ? b - a == name_length
                        : name_is(d + a, b - a, name, name_length) ||
                              (compact && b - a == 1 && (d[a] | 0x20) == static_cast<unsigned char>(compact));
    if (!named) return false;
    value = 0;
    while (v < e && is_trim_byte(d[v])) v++;
    if (v < e && d[v] == '+') v++;
    if (v < e && d[v] == '-') return true;
    for (; v < e && d[v] >= '0' && d[v] <= '9'; v++) {
        int digit = d[v] - '0';
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            return true;
        }
        value = value * 10 + digit;
    }
    return true;
}

// The first bytes a line naming Content-Length can start with, as line_length
// reads it: a colon, or "c", the compact form's letter, a blank or ")" once bit
// 5 is set. Every other line is passed without reading it.
struct first_bytes {
    bool may[256] = {};
    constexpr explicit first_bytes(char compact) {
        may[':'] = true;
        for (int c = 0; c < 256; c++) {
            int lower = c | 0x20;
            if (lower == 'c' || (compact && lower == static_cast<unsigned char>(compact)) || lower == ' ' ||
                lower == ')')
                may[c] = true;
        }
    }
};
constexpr first_bytes sip_length_first_bytes('l'), http_length_first_bytes(0);

// The end of the header block that starts at start (as block_end_from finds
// it; 0 when there is none) and the body length of the first line in it that
// names the header (0 when none does), in one walk over its lines. A line
// ends at CR, LF, CR LF or LF CR, and a CR LF followed by a blank or tab
// continues it (a folded header); every line-end byte the walk passes, the
// second one of a pair too, is looked at for the empty line, so the walk
// stops where the search for the block's end would.
int block_end_and_length(const str& text, int start, const char* name, int name_length, char compact,
                         int64_t& length) {
    const unsigned char* d = text.udata();
    int n = text.length();
    bool named = false;
    length = 0;
    const first_bytes& may_name = compact == 'l' ? sip_length_first_bytes : http_length_first_bytes;
    for (int from = start;;) {
        int end = 0, p = 0;
        for (int i = from;;) {
            i = find_line_end(d, i, n);
            // The usual line end, CR LF before the next header's first byte,
            // can neither start the empty line nor fold the line.
            if (i + 2 < n && d[i] == '\r' && d[i + 1] == '\n' && !is_line_end(d[i + 2]) && d[i + 2] != ' ' &&
                d[i + 2] != '\t') {
                p = i + 2;
                break;
            }
            int r = block_end_at(d, n, i, end);
            if (r < 0) return 0;
            if (r > 0) {
                // The line the empty line closes ends at i or right behind it.
                p = d[i] == '\r' && d[i + 1] == '\n' && end > i + 2 ? i + 2 : i + 1;
                break;
            }
            if (d[i] == '\r' && d[i + 1] != '\n') {
                p = i + 1;
                break;
            }
            if (d[i] == '\n' && d[i + 1] != '\r') {
                p = i + 1;
                break;
            }
            // A pair: its second byte may start the empty line.
            r = block_end_at(d, n, i + 1, end);
            if (r < 0) return 0;
            if (r > 0 || d[i] == '\n' || (d[i + 2] != ' ' && d[i + 2] != '\t')) {
                p = i + 2;
                break;
            }
            i += 3;
        }
        if (!named && may_name.may[d[from]]) named = line_length(d, from, p, name, name_length, compact, length);
        if (end > 0) return end;
        from = p;
    }
}

// Where the first complete message of the buffer starts and ends; false while
// more bytes are needed.
bool complete_bounds(const str& buffer, char compact, str* expect, int& start, int& stop) {
    start = leading_blank_bytes(buffer);
    int64_t length = 0;
    int end = block_end_and_length(buffer, start, "content-length", 14, compact, length);
    if (end == 0) return false;
    if (expect) {
        static const str trim_set(" \t\r\n");
        *expect = buffer.substr(start, end - start).header_value(str("Expect"), ':', trim_set);
    }
    int64_t available = int64_t(buffer.length() - start) - int64_t(end - start);
    if (length > available) return false;
    stop = end + int(length);
    return true;
}

str complete(const str& buffer, char compact, str* expect) {
    int start = 0, stop = 0;
    if (!complete_bounds(buffer, compact, expect, start, stop)) return str();
    return buffer.substr(start, stop - start);
}

}  // namespace

int leading_blank_bytes(const str& buffer) {
    const unsigned char* d = buffer.udata();
    int n = buffer.length();
    int i = 0;
    while (i < n && is_blank_byte(d[i])) i++;
    return i;
}

int header_block_end(const str& text) { return block_end_from(text, leading_blank_bytes(text)); }

str message_body_after_blank_line(const str& text) {
    int end = header_block_end(text);
    return end == 0 ? str() : text.substr(end);
}

str message_header_part(const str& text) {
    int start = leading_blank_bytes(text);
    int end = block_end_from(text, start);
    return end == 0 ? str() : text.substr(start, end - start);
}

str complete_message(const str& buffer) { return complete(buffer, 'l', nullptr); }

bool complete_message_bounds(const str& buffer, int& start, int& stop) {
    return complete_bounds(buffer, 'l', nullptr, start, stop);
}

str complete_http_message(const str& buffer, str& expect) { return complete(buffer, 0, &expect); }
