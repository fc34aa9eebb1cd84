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
int block_end_from(const unsigned char* d, int n, int from) {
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

inline uint16_t load_pair(const void* p) {
    uint16_t w;
    memcpy(&w, p, 2);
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

// The name the framing asks every header block for, in lower case.
constexpr char length_name[] = "content-length";
constexpr int length_name_size = 14;

// Bit 5 of each letter of the name: or-ed into bytes of text, it turns the
// capitals of those letters small and keeps every other byte, so that one
// compare of eight bytes ignores their case as lower_word does.
struct name_letters {
    char bit[length_name_size];
    constexpr name_letters() : bit{} {
        for (int k = 0; k < length_name_size; k++)
            if (length_name[k] >= 'a' && length_name[k] <= 'z') bit[k] = 0x20;
    }
};
constexpr name_letters length_name_letters;

// Whether the fourteen bytes at p are the name, in two loads of eight.
inline bool is_length_name(const unsigned char* p) {
    constexpr int last = length_name_size - 8;
    return (load_word(p) | load_word(length_name_letters.bit)) == load_word(length_name) &&
           (load_word(p + last) | load_word(length_name_letters.bit + last)) == load_word(length_name + last);
}

// The value of a length header in [v, e), trimmed, read as a decimal with an
// optional sign. Non-numeric and negative values count as 0; large ones
// saturate.
inline int64_t length_value(const unsigned char* d, int v, int e) {
    while (v < e && is_trim_byte(d[v])) v++;
    if (v < e && d[v] == '+') v++;
    if (v < e && d[v] == '-') return 0;
    int64_t value = 0;
    for (; v < e && d[v] >= '0' && d[v] <= '9'; v++)
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, d[v] - '0', &value))
            return INT64_MAX;
    return value;
}

// The value of the header line [from, p) when it has that name (or the
// compact name), else -1; e is where the line-end bytes at its end start.
// The name runs from behind any leading colons to the next colon or line
// end, trimmed; the value from behind that colon. Out of line: few lines get
// here, and the walk keeps its registers.
__attribute__((noinline)) int64_t named_line_length(const unsigned char* d, int from, int e, int p, char compact) {
    int a = from;
    while (a < p && d[a] == ':') a++;
    // Most lines name another header: their first letter tells so.
    unsigned char first = a < p ? d[a] | 0x20 : 0;
    if (first != length_name[0] && first != static_cast<unsigned char>(compact) && first != ' ' && first != ')')
        return -1;
    // A name that starts with the first letter starts right there, so its
    // first bytes tell at once whether it can be the name at all.
    bool prefix = first == length_name[0] && first != static_cast<unsigned char>(compact);
    if (prefix && (a + length_name_size > p || !is_length_name(d + a))) return -1;
    // The name's own bytes hold no colon or line end: the search may start behind them.
    int b = prefix ? a + length_name_size : a;
    while (b < e && d[b] != ':' && !is_line_end(d[b])) b++;
    int v = b + 1;
    while (a < b && is_trim_byte(d[a])) a++;
    while (b > a && is_trim_byte(d[b - 1])) b--;
    // With its first bytes known to be the name, only its length is left to tell.
    bool named = prefix ? b - a == length_name_size
                        : name_is(d + a, b - a, length_name, length_name_size) ||
                              (compact && b - a == 1 && (d[a] | 0x20) == static_cast<unsigned char>(compact));
    return named ? length_value(d, v, e) : -1;
}

// The same, without the general reading for a line that starts with the
// name's first letter: the name can only start right there, and nearly every
// sender puts the colon right behind it.
__attribute__((noinline)) int64_t line_length(const unsigned char* d, int from, int e, int p, char compact) {
    if ((d[from] | 0x20) == length_name[0]) {
        if (from + length_name_size < e && d[from + length_name_size] == ':')
            return is_length_name(d + from) ? length_value(d, from + length_name_size + 1, e) : -1;
        if (from + length_name_size > p || !is_length_name(d + from)) return -1;
    }
    return named_line_length(d, from, e, p, compact);
}

// What the walk over a header block needs to know of the byte behind a CR LF:
// whether it starts another line (no line end, blank or tab, which would end
// the block or fold the line), and whether a line starting with it may name
// the length as line_length reads it (a colon, or "c", the compact form's
// letter, a blank or ")" once bit 5 is set), with and without the compact
// form. Every other line is passed without reading it.
enum : uint8_t { starts_line = 1, may_name_compact = 2, may_name_full = 4 };
struct byte_kinds {
    uint8_t kind[256] = {};
    constexpr byte_kinds() {
        for (int c = 0; c < 256; c++) {
            int lower = c | 0x20;
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t') kind[c] |= starts_line;
            if (c == ':' || lower == 'c' || lower == ' ' || lower == ')') kind[c] |= may_name_compact | may_name_full;
            if (lower == 'l') kind[c] |= may_name_compact;
        }
    }
};
constexpr byte_kinds line_start_kinds;

// Where the line that has the line-end byte i ends, as the walk in
// block_end_and_length takes it: p just behind the line, and end just behind
// the empty line when the line closes the header block (else 0); p is -1 when
// the text ends before that can tell. A line ends at CR, LF, CR LF or LF CR,
// and a CR LF followed by a blank or tab continues it (a folded header).
// Every line-end byte passed, the second one of a pair too, is looked at for
// the empty line, so the walk stops where the search for the block's end
// would. Out of line: the walk takes the usual line ends itself.
struct line_break {
    int p, end;
};
__attribute__((noinline)) line_break line_end_after(const unsigned char* d, int n, int i) {
    for (;;) {
        // CR LF before the next header's first byte can neither start the
        // empty line nor fold the line.
        if (i + 2 < n && d[i] == '\r' && d[i + 1] == '\n' && !is_line_end(d[i + 2]) && d[i + 2] != ' ' &&
            d[i + 2] != '\t')
            return {i + 2, 0};
        int end = 0;
        int r = block_end_at(d, n, i, end);
        if (r < 0) return {-1, 0};
        // The line the empty line closes ends at i or right behind it.
        if (r > 0) return {d[i] == '\r' && d[i + 1] == '\n' && end > i + 2 ? i + 2 : i + 1, end};
        if ((d[i] == '\r' && d[i + 1] != '\n') || (d[i] == '\n' && d[i + 1] != '\r')) return {i + 1, 0};
        // A pair: its second byte may start the empty line.
        r = block_end_at(d, n, i + 1, end);
        if (r < 0) return {-1, 0};
        if (r > 0 || d[i] == '\n' || (d[i + 2] != ' ' && d[i + 2] != '\t')) return {i + 2, end};
        i = find_line_end(d, i + 3, n);
    }
}

// A bit for each byte of the sixteen at p that may be a CR or LF: it is one
// of 0x08 to 0x0f, which a single compare finds (the walk passes the others).
inline uint64_t line_end_bits(const unsigned char* p) {
#ifdef __SSE2__
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(w, _mm_set1_epi8(7)), _mm_set1_epi8(15))));
#else
    uint64_t bits = 0;
    for (int k = 0; k < 16; k++)
        if ((p[k] | 7) == 15) bits |= uint64_t(1) << k;
    return bits;
#endif
}

// The same for the sixty-four bytes at p.
inline uint64_t line_end_bits_64(const unsigned char* p) {
    return line_end_bits(p) | line_end_bits(p + 16) << 16 | line_end_bits(p + 32) << 32 | line_end_bits(p + 48) << 48;
}

// The same for the bytes from base to the end of a text shorter than
// sixty-four bytes; no byte behind the end is read.
uint64_t last_line_end_bits(const unsigned char* d, int n, int base) {
    uint64_t bits = 0;
    for (int k = 0; base + k < n; k += 16) {
        int at = base + k;
        if (at + 16 <= n) {
            bits |= line_end_bits(d + at) << k;
        } else if (n >= 16) {
            // The last sixteen bytes, overlapping ones already counted.
            bits |= line_end_bits(d + n - 16) >> (at - (n - 16)) << k;
        } else {
            for (int j = at; j < n; j++)
                if ((d[j] | 7) == 15) bits |= uint64_t(1) << (j - base);
        }
    }
    return bits;
}

struct block_bounds {
    int end;
    int64_t length;
};

// The end of the header block that starts at start (as block_end_from finds
// it; 0 when there is none) and the body length of the first line in it that
// names the header (0 when none does), in one walk over its lines. The bytes
// that may be line ends are found sixty-four at a time and taken from the bits
// in order, so the usual line, ending in CR LF before the next header, costs a
// few instructions instead of a search of its own; the other line ends go to
// line_end_after. Out of line and made for each form of the name, so that the
// walk has the registers to itself.
template <char compact>
__attribute__((noinline)) block_bounds block_end_and_length(const unsigned char* d, int n, int start) {
    if (start >= n) return {0, 0};
    constexpr unsigned may_name = compact ? may_name_compact : may_name_full;
    const uint8_t* kinds = line_start_kinds.kind;
    // from: the line's first byte; the line-end bytes before it have been
    // passed (the LF of a CR LF whose CR ended the bits before, those of a
    // folded line). may: whether line_length must read the line.
    int from = start;
    unsigned may = kinds[d[start]] & may_name;
    for (int base = start;; base += 64) {
        // The last bits of a longer text come from its last sixty-four bytes.
        uint64_t bits = base + 64 <= n ? line_end_bits_64(d + base)
                        : n >= 64      ? line_end_bits_64(d + n - 64) >> (base - (n - 64))
                                       : last_line_end_bits(d, n, base);
        while (bits) {
            int i = base + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (i < from) continue;
            int p, end = 0;
            unsigned kind;
            if (i + 2 < n && load_pair(d + i) == load_pair("\r\n") && ((kind = kinds[d[i + 2]]) & starts_line)) {
                p = i + 2;
                // The LF's bit, unless it lies in the next bits.
                bits &= bits - 1;
            } else if (i + 3 < n && d[i] == '\r' && d[i + 1] == '\n' && d[i + 2] == '\r' && d[i + 3] == '\n') {
                // The empty line as nearly every sender writes it.
                p = i + 2;
                end = i + 4;
                kind = 0;
            } else {
                if (!is_line_end(d[i])) continue;
                line_break at = line_end_after(d, n, i);
                if (at.p < 0) return {0, 0};
                p = at.p;
                end = at.end;
                kind = end ? 0 : kinds[d[p]];
            }
            // Call-ID, CSeq and the like are told by their second letter
            // without a call. Once the length is read only the end is left
            // to find.
            if (may && ((d[from] | 0x20) != 'c' || (d[from + 1] | 0x20) == 'o')) {
                // A line the walk took at its first line-end byte ends there.
                int e = i;
                if (p != i + 2) {
                    e = p;
                    while (e > from && is_line_end(d[e - 1])) e--;
                }
                int64_t length = line_length(d, from, e, p, compact);
                if (length >= 0) return {end ? end : block_end_from(d, n, p), length};
            }
            if (end) return {end, 0};
            from = p;
            may = kind & may_name;
        }
        if (base + 64 >= n) return {0, 0};
    }
}

// Where the first complete message of the buffer starts and ends; false while
// more bytes are needed. end is where its header block ends, 0 while that is
// incomplete.
template <char compact>
bool message_bounds(const str& buffer, int& start, int& end, int& stop) {
    const unsigned char* d = buffer.udata();
    int n = buffer.length();
    start = leading_blank_bytes(buffer);
    block_bounds block = block_end_and_length<compact>(d, n, start);
    end = block.end;
    if (end == 0 || block.length > int64_t(n - end)) return false;
    stop = end + int(block.length);
    return true;
}

}  // namespace

int leading_blank_bytes(const str& buffer) {
    const unsigned char* d = buffer.udata();
    int n = buffer.length();
    int i = 0;
    while (i < n && is_blank_byte(d[i])) i++;
    return i;
}

int header_block_end(const str& text) {
    return block_end_from(text.udata(), text.length(), leading_blank_bytes(text));
}

str message_body_after_blank_line(const str& text) {
    int end = header_block_end(text);
    return end == 0 ? str() : text.substr(end);
}

str message_header_part(const str& text) {
    int start = leading_blank_bytes(text);
    int end = block_end_from(text.udata(), text.length(), start);
    return end == 0 ? str() : text.substr(start, end - start);
}

str complete_message(const str& buffer) {
    int start = 0, end = 0, stop = 0;
    if (!message_bounds<'l'>(buffer, start, end, stop)) return str();
    return buffer.substr(start, stop - start);
}

bool complete_message_bounds(const str& buffer, int& start, int& stop) {
    int end = 0;
    return message_bounds<'l'>(buffer, start, end, stop);
}

str complete_http_message(const str& buffer, str& expect) {
    int start = 0, end = 0, stop = 0;
    bool complete = message_bounds<0>(buffer, start, end, stop);
    if (end > 0) {
        static const str trim_set(" \t\r\n");
        expect = buffer.substr(start, end - start).header_value(str("Expect"), ':', trim_set);
    }
    return complete ? buffer.substr(start, stop - start) : str();
}
