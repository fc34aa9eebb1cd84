#include "net/framing.h"
#include "core/str.h"
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

bool is_blank_byte(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Position just behind the empty line, searched from `from`; 0 when there is none.
// Only line-end bytes can start one, and one scan finds each next one.
int block_end_from(const str& text, int from) {
    const unsigned char* d = text.udata();
    int n = text.length();
    for (int i = find_line_end(d, from, n);; i = find_line_end(d, i + 1, n)) {
        if (i + 1 >= n) return 0;
        if (d[i] == '\r') {
            if (i + 3 < n && d[i + 1] == '\n' && d[i + 2] == '\r' && d[i + 3] == '\n') return i + 4;
            if (d[i + 1] == '\r') return i + 2;
        } else if (d[i + 1] == '\n') {
            return i + 2;
        }
    }
}

inline bool is_line_end(unsigned char c) { return c == '\r' || c == '\n'; }
inline bool is_trim_byte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Line starts of a header block: a line ends at CR, LF, CR LF or LF CR, and a
// CR LF followed by a blank or tab continues it (a folded header). One scan
// finds each next line-end byte, so the block is read once however its lines end.
struct line_cursor {
    const unsigned char* d;
    int len;

    // Start of the line after the one at i.
    int next_line_start(int i) const {
        for (;;) {
            i = find_line_end(d, i, len);
            if (i + 1 >= len) return len;
            if (d[i] == '\r') {
                if (d[i + 1] != '\n') return i + 1;
                if (i + 2 >= len) return len;
                if (d[i + 2] != ' ' && d[i + 2] != '\t') return i + 2;
                i += 3;
                continue;
            }
            if (d[i + 1] != '\r') return i + 1;
            return i + 2 < len ? i + 2 : len;
        }
    }
};

bool name_is(const unsigned char* p, int n, const char* lower_name, int name_length) {
    if (n != name_length) return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        if (c != static_cast<unsigned char>(lower_name[i])) return false;
    }
    return true;
}

// The body length the first header line of the block [0, len) with the name
// (or the compact name) gives. A line's name runs from behind any leading
// colons to the next colon or line end, trimmed; its value from behind that
// colon, trimmed, read as a decimal with an optional sign. Absent, non-numeric
// and negative values count as 0; large ones saturate.
int64_t length_value(const unsigned char* d, int len, const char* name, int name_length, char compact) {
    line_cursor lines{d, len};
    for (int from = 0; from < len;) {
        int p = lines.next_line_start(from);
        int a = from;
        while (a < p && d[a] == ':') a++;
        // Most lines name another header: their first letter tells so.
        unsigned char first = a < p ? d[a] | 0x20 : 0;
        if (first != name[0] && first != static_cast<unsigned char>(compact) && first != ' ' && first != ')') {
            if (p <= from) break;
            from = p;
            continue;
        }
        // A name that starts with the first letter starts right there, so its
        // first bytes tell at once whether it can be the name at all (Call-ID
        // and CSeq differ in the second letter).
        if (first == name[0] && first != static_cast<unsigned char>(compact) &&
            (a + name_length > p || !name_is(d + a, name_length, name, name_length))) {
            if (p <= from) break;
            from = p;
            continue;
        }
        int e = p;
        while (e > from && is_line_end(d[e - 1])) e--;
        int b = a;
        while (b < e && d[b] != ':' && !is_line_end(d[b])) b++;
        int v = b + 1;
        while (a < b && is_trim_byte(d[a])) a++;
        while (b > a && is_trim_byte(d[b - 1])) b--;
        bool named = name_is(d + a, b - a, name, name_length) ||
                     (compact && b - a == 1 && (d[a] | 0x20) == static_cast<unsigned char>(compact));
        if (named) {
            while (v < e && is_trim_byte(d[v])) v++;
            if (v < e && d[v] == '+') v++;
            if (v < e && d[v] == '-') return 0;
            int64_t value = 0;
            for (; v < e && d[v] >= '0' && d[v] <= '9'; v++) {
                int digit = d[v] - '0';
                if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
                value = value * 10 + digit;
            }
            return value;
        }
        if (p <= from) break;
        from = p;
    }
    return 0;
}

str complete(const str& buffer, char compact, str* expect) {
    int start = leading_blank_bytes(buffer);
    int end = block_end_from(buffer, start);
    if (end == 0) return str();
    if (expect) {
        static const str trim_set(" \t\r\n");
        *expect = buffer.substr(start, end - start).header_value(str("Expect"), ':', trim_set);
    }
    int64_t length = length_value(buffer.udata() + start, end - start, "content-length", 14, compact);
    int64_t available = int64_t(buffer.length() - start) - int64_t(end - start);
    if (length > available) return str();
    return buffer.substr(start, end - start + int(length));
}

}  // namespace

int leading_blank_bytes(const str& buffer) {
    int n = buffer.length();
    int i = 0;
    while (i < n && is_blank_byte(buffer.at(i))) i++;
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

str complete_http_message(const str& buffer, str& expect) { return complete(buffer, 0, &expect); }
