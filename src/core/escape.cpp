#include "core/escape.h"
#include "core/str.h"
#include <cstdint>
#include <cstring>

// Each escaper measures its result first and then writes it into one buffer of
// the exact size; a text that needs no change is returned as a shared copy.

namespace {

const char hex_upper[] = "0123456789ABCDEF";
const char hex_lower[] = "0123456789abcdef";

bool is_continuation(unsigned b) { return b >= 0x80 && b <= 0xBF; }

// Length of the well-formed UTF-8 sequence starting at i (RFC 3629), 0 when the
// bytes there do not begin one or it is cut off by the end of the text.
int utf8_sequence_length(const unsigned char* s, int n, int i) {
    unsigned b = s[i];
    int need;
    unsigned lo = 0x80, hi = 0xBF;   // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) { need = 2; lo = 0xA0; }
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) { need = 2; hi = 0x9F; }
    else if (b == 0xF0) { need = 3; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    if (i + need >= n) return 0;
    unsigned second = s[i + 1];
    if (second < lo || second > hi) return 0;
    for (int k = 2; k <= need; k++)
        if (!is_continuation(s[i + k])) return 0;
    return need + 1;
}

// The escape of a control byte as JSON readers expect it; 0 for none.
constexpr char json_short_escape(unsigned b) {
    switch (b) {
    case 0x08: return 'b';
    case 0x0C: return 'f';
    case 0x0A: return 'n';
    case 0x0D: return 'r';
    case 0x09: return 't';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
    }
}

// What JSON escaping does with each byte: nothing (0), a two-byte escape, a
// six-byte \u00XX escape, or (UTF-8 form) the start of a sequence to check.
enum json_class : uint8_t { json_plain = 0, json_short = 1, json_long = 2, json_sequence = 4 };

struct json_classes {
    uint8_t ascii[256];
    uint8_t utf8[256];
    constexpr json_classes() : ascii{}, utf8{} {
        for (unsigned b = 0; b < 256; b++) {
            // 0x0B is written as \u000B: JSON has no \v escape and strict readers refuse it.
            uint8_t c = json_short_escape(b) ? json_short : b < 0x20 ? json_long : json_plain;
            ascii[b] = c == json_plain && b > 0x7E ? uint8_t(json_long) : c;
            utf8[b] = c == json_plain && b >= 0x80 ? uint8_t(json_sequence) : c;
        }
    }
};
constexpr json_classes json_class_of;

// The top bit of each byte lane of w that holds a control byte, '"', '\\',
// 0x7F or a byte from 0x80. A borrow can mark a lane above a marked one, never
// one below, so the lowest mark is exact.
inline uint64_t json_word_marks(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    uint64_t control = (w - ones * 0x20) & ~w;
    uint64_t q = w ^ (ones * 0x22), quote = (q - ones) & ~q;
    uint64_t k = w ^ (ones * 0x5C), backslash = (k - ones) & ~k;
    uint64_t d = w ^ (ones * 0x7F), del = (d - ones) & ~d;
    return (control | quote | backslash | del | w) & tops;
}

inline uint64_t load_word(const unsigned char* p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

// The first index from i on whose byte is not plain in classes (n when none):
// runs of plain bytes are passed a word at a time.
inline int json_next_special(const unsigned char* s, int n, int i, const uint8_t* classes) {
    while (i + 8 <= n) {
        uint64_t marks = json_word_marks(load_word(s + i));
        if (marks == 0) {
            i += 8;
            continue;
        }
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest lane is the first byte");
        i += __builtin_ctzll(marks) >> 3;
        if (classes[s[i]] != json_plain) return i;
        i++;   // 0x7F, plain in the UTF-8 form
    }
    for (; i < n; i++)
        if (classes[s[i]] != json_plain) return i;
    return n;
}

char* put_u_escape(char* w, unsigned b) {
    w[0] = '\\';
    w[1] = 'u';
    w[2] = '0';
    w[3] = '0';
    w[4] = hex_upper[b >> 4];
    w[5] = hex_upper[b & 15];
    return w + 6;
}

bool xml_special(unsigned b) { return b == '\'' || b == '"' || b == '&' || b == '<' || b == '>'; }

// The control bytes outside TAB, LF and CR: no character of XML 1.0.
bool xml_forbidden(unsigned b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

bool url_plain(unsigned b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '.' ||
           b == '-';
}

int hex_value(unsigned b) {
    if (b >= '0' && b <= '9') return int(b - '0');
    if (b >= 'a' && b <= 'f') return int(b - 'a' + 10);
    if (b >= 'A' && b <= 'F') return int(b - 'A' + 10);
    return -1;
}

// The escaped text of a text whose bytes are classed by classes; a text with a
// sequence that is not well-formed UTF-8 (only the UTF-8 form finds one) gets
// the ASCII form. Runs of plain bytes are measured and copied whole.
str json_escape_with(const str& text, const uint8_t* classes) {
    const unsigned char* s = text.udata();
    int n = text.length();
    int extra = 0;
    for (int i = json_next_special(s, n, 0, classes); i < n; i = json_next_special(s, n, i, classes)) {
        uint8_t c = classes[s[i]];
        if (c == json_sequence) {
            int k = utf8_sequence_length(s, n, i);
            if (k == 0) return json_escape_with(text, json_class_of.ascii);
            i += k;
            continue;
        }
        extra += c == json_short ? 1 : 5;
        i++;
    }
    if (extra == 0) return text;
    str r;
    char* w = r.writable(n + extra);
    int from = 0;
    for (int i = json_next_special(s, n, 0, classes); i < n; i = json_next_special(s, n, i + 1, classes)) {
        unsigned b = s[i];
        uint8_t c = classes[b];
        if (c == json_sequence) continue;   // checked above: copied with its run
        memcpy(w, s + from, size_t(i - from));
        w += i - from;
        from = i + 1;
        if (c == json_short) {
            *w++ = '\\';
            *w++ = json_short_escape(b);
        } else {
            w = put_u_escape(w, b);
        }
    }
    memcpy(w, s + from, size_t(n - from));
    return r;
}

}  // namespace

namespace {

// The bytes of the printable character at i (1 for ASCII, the sequence's
// length for UTF-8), 0 when the byte there begins none.
int printable_length(const unsigned char* s, int n, int i) {
    unsigned b = s[i];
    if (b < 0x80) return b >= 0x20 && b != 0x7F ? 1 : 0;
    int k = utf8_sequence_length(s, n, i);
    // U+0080 to U+009F, the C1 controls: C2 80 to C2 9F.
    if (k == 2 && b == 0xC2 && s[i + 1] < 0xA0) return 0;
    return k;
}

// The top bit of each byte lane of w that holds a control byte, 0x7F or a
// byte from 0x80: the lanes printable_length must look at. As in
// json_word_marks, the lowest mark is exact.
inline uint64_t line_word_marks(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    uint64_t control = (w - ones * 0x20) & ~w;
    uint64_t d = w ^ (ones * 0x7F), del = (d - ones) & ~d;
    return (control | del | w) & tops;
}

}  // namespace

bool is_printable_line(const str& bytes) {
    const unsigned char* s = bytes.udata();
    int n = bytes.length();
    for (int i = 0; i < n;) {
        // Runs of printable ASCII, most of every line, a word at a time.
        if (i + 8 <= n) {
            uint64_t marks = line_word_marks(load_word(s + i));
            if (marks == 0) {
                i += 8;
                continue;
            }
            i += __builtin_ctzll(marks) >> 3;
        }
        int k = printable_length(s, n, i);
        if (k == 0) return false;
        i += k;
    }
    return true;
}

namespace {

// What printable_line shows of the character or byte at i: its length
// there, and in `taken` the bytes of the text it stands for. A text shown
// as it is (`escaping` false) is all printable characters.
inline int shown_length(const unsigned char* s, int n, int i, bool escaping, int& taken) {
    taken = printable_length(s, n, i);
    if (taken > 0) return escaping && s[i] == '\\' ? 2 : taken;
    taken = 1;
    return s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ? 2 : 6;
}

// printable_line's escaped form of s[0, end), end at a character's end;
// `length` is its length.
str escaped_line(const unsigned char* s, int n, int end, int length) {
    str r;
    char* w = r.writable(length);
    for (int i = 0; i < end;) {
        int k = printable_length(s, n, i);
        unsigned b = s[i];
        if (k > 0) {
            if (b == '\\') *w++ = '\\';
            memcpy(w, s + i, size_t(k));
            w += k;
            i += k;
            continue;
        }
        if (b == '\t' || b == '\n' || b == '\r') {
            *w++ = '\\';
            *w++ = b == '\t' ? 't' : b == '\n' ? 'n' : 'r';
        } else {
            w = put_u_escape(w, b);
        }
        i++;
    }
    return r;
}

int decimal_digits(int64_t v) {
    int d = 1;
    while (v >= 10) { v /= 10; d++; }
    return d;
}

// The start of the UTF-8 sequence that the first `most` bytes would cut in
// two, or `most` itself.
int character_end_before(const unsigned char* s, int n, int most) {
    for (int j = most; j > 0 && j > most - 4; j--) {
        if (!is_continuation(s[j])) {
            int k = utf8_sequence_length(s, n, j);
            return j < most && k > 0 && j + k > most ? j : most;
        }
    }
    return most;
}

}  // namespace

str printable_line(const str& bytes) { return printable_line_within(bytes, 0x7FFFFFFF); }

str printable_line_within(const str& bytes, int most) {
    const unsigned char* s = bytes.udata();
    int n = bytes.length();
    bool escaping = !is_printable_line(bytes);
    if (!escaping && n <= most) return bytes;
    int64_t length = 0;
    int taken;
    for (int i = 0; i < n; i += taken) length += shown_length(s, n, i, escaping, taken);
    if (length <= most) return escaped_line(s, n, n, int(length));
    // The note takes at most as many digits as the whole length has.
    static const char cut_head[] = " ... [", cut_tail[] = " bytes cut]";
    int room = most - int(sizeof cut_head - 1) - decimal_digits(length) - int(sizeof cut_tail - 1);
    int end = 0, shown = 0;
    while (end < n) {
        int w = shown_length(s, n, end, escaping, taken);
        if (shown + w > room) break;
        shown += w;
        end += taken;
    }
    str r = escaping ? escaped_line(s, n, end, shown) : bytes.left(end);
    r.append(cut_head, int(sizeof cut_head - 1));
    r += str(long(length - shown));
    r.append(cut_tail, int(sizeof cut_tail - 1));
    return r;
}

str quote_within(const str& bytes, int most) {
    int n = bytes.length();
    if (n <= most) return bytes;
    int end = character_end_before(bytes.udata(), n, most < 0 ? 0 : most);
    str r = bytes.left(end);
    r.append(" ... (", 6);
    r += str(long(n - end));
    r.append(" bytes more)", 12);
    return r;
}

str json_escape_ascii(const str& text) { return json_escape_with(text, json_class_of.ascii); }

str json_escape_utf8(const str& text) { return json_escape_with(text, json_class_of.utf8); }

namespace {

str xml_escape_with(const str& text, bool drop_forbidden) {
    const unsigned char* s = text.udata();
    int n = text.length();
    int extra = 0;
    bool forbidden = false;
    for (int i = 0; i < n; i++) {
        switch (s[i]) {
        case '\'': case '"': extra += 5; break;   // &apos; &quot;
        case '&': extra += 4; break;              // &amp;
        case '<': case '>': extra += 3; break;    // &lt; &gt;
        default: if (drop_forbidden && xml_forbidden(s[i])) forbidden = true; break;
        }
    }
    if (extra == 0 && !forbidden) return text;
    str r;
    char* w = r.writable(n + extra);
    char* start = w;
    for (int i = 0; i < n; i++) {
        unsigned b = s[i];
        // A byte XML 1.0 allows in no document would make the whole file
        // unreadable to the phone's parser: it is left out.
        if (drop_forbidden && xml_forbidden(b)) continue;
        if (!xml_special(b)) {
            *w++ = char(b);
            continue;
        }
        const char* e = b == '\'' ? "&apos;" : b == '"' ? "&quot;" : b == '&' ? "&amp;" : b == '<' ? "&lt;" : "&gt;";
        while (*e) *w++ = *e++;
    }
    return r.left(int(w - start));
}

}  // namespace

str xml_escape(const str& text) { return xml_escape_with(text, true); }

str xml_escape_keeping_bytes(const str& text) { return xml_escape_with(text, false); }

str url_encode(const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length();
    int extra = 0;
    for (int i = 0; i < n; i++)
        if (!url_plain(s[i])) extra += 2;
    if (extra == 0) return text;
    str r;
    char* w = r.writable(n + extra);
    for (int i = 0; i < n; i++) {
        unsigned b = s[i];
        if (url_plain(b)) {
            *w++ = char(b);
        } else {
            *w++ = '%';
            *w++ = hex_lower[b >> 4];
            *w++ = hex_lower[b & 15];
        }
    }
    return r;
}

str url_decode_form(const str& text, bool keep_plus) {
    const unsigned char* s = text.udata();
    int n = text.length();
    // Decoding never lengthens a text: the bytes go to a buffer of the input's
    // length, on the stack when it is short, and what was written is kept.
    auto decode = [&](char* out) {
        int k = 0;
        for (int i = 0; i < n; i++) {
            unsigned b = s[i];
            if (b == '%' && i + 2 < n) {
                int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
                if (h >= 0 && l >= 0) {
                    out[k++] = char(h * 16 + l);
                    i += 2;
                    continue;
                }
            }
            if (b == '+' && !keep_plus) out[k++] = ' ';
            else if (b == '&') out[k++] = '\n';
            else if (b == '=') out[k++] = ':';
            else out[k++] = char(b);
        }
        return k;
    };
    if (n == 0) return str();
    if (n <= 64) {
        char small[64];
        int k = decode(small);
        return str(small, k);
    }
    str r;
    int k = decode(r.writable(n));
    return r.left(k);
}
