/*
 * Cuts texts into parts and joins them again, breaks text into lines, and walks UTF-8 byte by
 * byte. Two splitters, str_split and str_split_by, keep empty parts and obey a limit; the list,
 * set and membership functions share each_nonempty_part, which drops empty ones. Strict checking,
 * repairing and counting of UTF-8 all rest on valid_sequence_length, while the converters to code
 * points and UTF-16 decode by lead byte on their own and more loosely. The CSV functions eat their
 * argument from the front, so a caller takes a line first and then its fields. Nothing is
 * remembered between calls.
 */
#include "util/text.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <cstring>

// ---- splitting ----

std::vector<str> str_split(const str& text, char sep, int n) {
    // Parts past the limit are dropped, not left joined in the last one: "a,b,c" with n = 2 gives
    // "a" and "b". An empty text gives one empty part.
    std::vector<str> parts;
    if (n == 0) return parts;
    const char* d = text.data();
    int len = text.length();
    unsigned char u = static_cast<unsigned char>(sep);
    // One more part than separators, counted first so that the vector is allocated once and the
    // loop below knows when to stop.
    int count = 1;
    for (int i = 0; i < len; i++)
        if (static_cast<unsigned char>(d[i]) == u) count++;
    if (n > 0 && count > n) count = n;
    parts.reserve(size_t(count));
    int from = 0;
    while (int(parts.size()) < count) {
        // After a trailing separator from equals len: "a," still yields its second, empty part,
        // without a search past the end.
        const void* p = from < len ? memchr(d + from, u, size_t(len - from)) : nullptr;
        int end = p ? int(static_cast<const char*>(p) - d) : len;
        parts.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return parts;
}

std::vector<str> str_split_by(const str& text, const str& sep, int n) {
    std::vector<str> parts;
    if (n == 0) return parts;
    int len = text.length();
    int m = sep.length();
    // An empty separator would match everywhere without advancing, so it is handled apart: the
    // text falls into single bytes, "abc" with n = 2 giving "a" and "b".
    if (m == 0) {
        if (len == 0) {
            parts.push_back(str());
            return parts;
        }
        int count = (n > 0 && n < len) ? n : len;
        parts.reserve(size_t(count));
        for (int i = 0; i < count; i++) parts.push_back(text.substr(i, 1));
        return parts;
    }
    int from = 0;
    // Reaching the limit ends the loop with the remaining text unused; otherwise the piece after
    // the last separator, possibly empty, closes the list.
    while (n < 0 || int(parts.size()) < n) {
        int p = text.find(sep, from);
        if (p < 0) {
            parts.push_back(text.substr(from, len - from));
            break;
        }
        parts.push_back(text.substr(from, p - from));
        from = p + m;
    }
    return parts;
}

namespace {
// Calls add(start, end) for every non-empty run between separators.
template <typename adder>
void each_nonempty_part(const str& text, char sep, adder add) {
    // The ranges passed on are half open: ",a,,b" split at commas gives (1, 2) and (4, 5).
    const char* d = text.data();
    int len = text.length();
    int i = 0;
    while (i < len) {
        while (i < len && d[i] == sep) i++;
        int s = i;
        while (i < len && d[i] != sep) i++;
        if (i > s) add(s, i);
    }
}
}  // namespace

std::list<str> str_split_list(const str& text, char sep) {
    std::list<str> parts;
    each_nonempty_part(text, sep, [&](int s, int e) { parts.push_back(text.substr(s, e - s)); });
    return parts;
}

std::set<str> str_split_set(const str& text, char sep) {
    // Duplicates collapse, and the order is that of the set, not of the text.
    std::set<str> parts;
    each_nonempty_part(text, sep, [&](int s, int e) { parts.insert(text.substr(s, e - s)); });
    return parts;
}

// ---- joining ----

namespace {
str join_vector(const std::vector<str>& parts, const char* sep, int sep_len) {
    if (parts.empty()) return str();
    if (parts.size() == 1) return parts[0];
    // Sizes the result before any append: three parts of 2 bytes and a 1-byte separator need 6 + 2
    // = 8.
    int64_t total = int64_t(sep_len) * int64_t(parts.size() - 1);
    for (const str& p : parts) total += p.length();
    str out;
    out.reserve(int(total));
    bool first = true;
    for (const str& p : parts) {
        if (!first) out.append(sep, sep_len);
        first = false;
        out.append(p.data(), p.length());
    }
    return out;
}

template <typename container>
str join_skipping_leading(const container& parts, char sep) {
    // The separator depends on the output so far, not on the position. Empty parts at the front
    // therefore leave no trace, later ones do: "", "a", "", "b" gives "a,,b".
    str out;
    for (const str& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}
}  // namespace

// The address of the parameter serves as a text of length 1; it has no terminator, so the length
// must go with it.
str str_join(const std::vector<str>& parts, char sep) { return join_vector(parts, &sep, 1); }

str str_join_with(const std::vector<str>& parts, const str& sep) {
    return join_vector(parts, sep.data(), sep.length());
}

int format_arg_json_list(const std::vector<str>& items) { return format_arg_list_text(str_join(items, ',')); }

str str_set_join(const std::set<str>& parts, char sep) { return join_skipping_leading(parts, sep); }
str str_set_join_space(const std::set<str>& parts) { return str_set_join(parts, ' '); }
str str_list_join(const std::list<str>& parts, char sep) { return join_skipping_leading(parts, sep); }
str str_list_join_space(const std::list<str>& parts) { return str_list_join(parts, ' '); }

// ---- membership ----

bool str_list_contains(const str& text, const str& item, char sep) {
    // Whole parts are compared in place, so "ab" is not found in "abc,d". An empty item, or one
    // containing the separator, never matches. The walk has no early exit; the flag only saves
    // further comparisons.
    bool found = false;
    each_nonempty_part(text, sep, [&](int s, int e) {
        if (!found && e - s == item.length() && memcmp(text.data() + s, item.data(), size_t(e - s)) == 0)
            found = true;
    });
    return found;
}

bool str_in_word_set(const str& item, const str& word_list) {
    // An empty list restricts nothing, but a list of blanks only is not empty and so contains no
    // word.
    if (word_list.empty()) return true;
    return str_list_contains(word_list, item, ' ');
}

// ---- layout ----

namespace {
void append_blanks(str& out, int n) {
    // A negative count would turn into a huge size_t in memset.
    if (n <= 0) return;
    memset(out.writable(n), ' ', size_t(n));
}
}  // namespace

str text_wrap_lines(const str& text, int width) {
    str out;
    str rest_text = text;
    while (!rest_text.empty()) {
        str line = rest_text.take_line();
        int len = line.length();
        int i = 0;
        while (i < len && line.at(i) == ' ') i++;
        // Continuation lines are indented to the text behind a bullet, "- " or "o ": for "  -
        // item" the first line is indented by 2 and the following ones by 4.
        int cont = i;
        if (i + 1 < len && (line.at(i) == '-' || line.at(i) == 'o') && line.at(i + 1) == ' ') cont = i + 2;
        str rest = line.substr(i);
        // A line that is empty or all blanks survives as a bare CR LF, which keeps paragraphs
        // apart.
        if (rest.empty()) {
            out += crlf_str;
            continue;
        }
        bool first = true;
        while (!rest.empty()) {
            int indent = first ? i : cont;
            first = false;
            append_blanks(out, indent);
            int rl = rest.length();
            // The room left on this line. The scan walks back from there to a blank: "hello big
            // world" at width 10 starts at 10, stops at 9 and yields "hello big". If the whole
            // rest fits, the scan does not move.
            int a = width - indent;
            if (a < 0) a = 0;   // indentation at or past the width: one word per line
            while (a > 0 && a < rl && rest.at(a) != ' ') a--;
            // The first word is longer than the room. It is kept whole and overruns the width,
            // which also guarantees that each round consumes something.
            if (a == 0) {
                if (log_enabled(log_general, 9)) {
                    str msg;
                    str_format_1(msg, "Warning: Line break for %s was not possible", format_arg_str(rest));
                    log_message(log_general, 9, 0, msg, empty_str);
                }
                while (a < rl && rest.at(a) != ' ') a++;
            }
            out += rest.left(a).trim(blank_chars);
            out += crlf_str;
            // Dropping the blanks at the break makes the next round start on a word, as the a == 0
            // case relies on.
            rest = rest.substr(a).trim(blank_chars);
        }
    }
    return out;
}

str text_fold_lines(const str& text, int width) {
    // Below 3 a continuation (two blanks added) would not be shorter than what
    // was cut from it, and the folding would never end.
    if (width < 3) width = 3;
    str out;
    str rest = text;
    while (!rest.empty()) {
        int len = rest.length();
        // The last piece gets no CR LF, unlike in text_wrap_lines.
        if (len < width) {
            out += rest;
            break;
        }
        int p = -1;
        // Indexes 0 and 1 are left out because a continuation has its two blanks there; breaking
        // at them would make no headway.
        for (int k = width - 1; k >= 2; k--)
            if (rest.at(k) == ' ') { p = k; break; }
        if (p > 0) {
            out.append(rest.data(), p);
            out += crlf_str;
            // The blank at p stays in the rest, so with the added one the continuation begins with
            // two. At least 2 bytes go and 1 comes back, so the rest shrinks.
            rest = str(' ', 1) + rest.substr(p);
        } else {
            out.append(rest.data(), width);
            out += crlf_str;
            rest = str(' ', 2) + rest.substr(width);
        }
    }
    return out;
}

str html_tag_content(const str& text, const str& tag) {
    // Only the text is lowered, so tag must be given in lower case, and the content returned is
    // lower case too: "<TITLE lang=en>Hi</TITLE>" with "title" gives "hi".
    str lower = text.to_lower();
    int open = lower.find(str("<") + tag);
    if (open < 0) return str();
    str close_tag = str("</") + tag;
    close_tag += '>';
    int close = lower.find(close_tag);
    if (close < 0 || close <= open) return str();
    // The opening tag may carry attributes, so its end is searched separately and must come before
    // the closing tag.
    int gt = lower.find(str(">"), open);
    if (gt < 0 || gt >= close) return str();
    return lower.substr(gt + 1, close - gt - 1);
}

str dict_parent_section(const str& name) {
    // Only the last dot counts: "a.b.htm" gives "a.b", while ".htm" leaves nothing and gives "g".
    int dot = name.rfind('.');
    str parent = dot < 0 ? name : name.left(dot);
    return parent.empty() ? str("g") : parent;
}

// ---- counters ----

str str_increment_trailing_number(const str& text) {
    // Adds one in decimal on the digits themselves, so the length of the number does not matter
    // and leading zeros stay: "007" becomes "008", "a199" becomes "a200" and "x99" becomes "x100".
    // A text without a final digit comes back unchanged.
    int len = text.length();
    if (len == 0) return str("1");
    auto digit = [](int c) { return c >= '0' && c <= '9'; };
    if (!digit(text.at(len - 1))) return text;
    str out = text;
    char* d = out.writable_data();
    int i = len - 1;
    while (i >= 0 && digit(static_cast<unsigned char>(d[i]))) {
        if (d[i] != '9') {
            d[i]++;
            return out;
        }
        // A 9 turns to 0 and the carry moves one digit to the left.
        d[i] = '0';
        i--;
    }
    // The carry ran past the first digit of the run: a new leading 1.
    return out.left(i + 1) + str("1") + out.substr(i + 1);
}

int ms_text_to_seconds(const str& text) {
    // 64-bit sum: a saturated to_int plus 500 must not overflow.
    return int((int64_t(text.to_int()) + 500) / 1000);
}

// ---- UTF-8 ----

namespace {
inline bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }
inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at i (Unicode Table 3-7), 0 when malformed.
int valid_sequence_length(const unsigned char* s, int len, int i) {
    // Needs i < len. Each branch checks the bytes left before it reads beyond the lead.
    unsigned char b = s[i];
    int left = len - i;
    if (b < 0x80) return 1;
    // C0 and C1 are no valid leads: they could only spell ASCII in two bytes.
    if (in(b, 0xC2, 0xDF)) return left >= 2 && is_cont(s[i + 1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3) return 0;
        // The second byte has a narrower range after two leads: E0 needs A0 or more, or the value
        // would fit in two bytes, and ED at most 9F, which excludes the surrogates.
        unsigned lo = 0x80, hi = 0xBF;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        return in(s[i + 1], lo, hi) && is_cont(s[i + 2]) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4) return 0;
        // Likewise F0 needs 90 or more, to reach U+10000, and F4 at most 8F, to stay within
        // U+10FFFF.
        unsigned lo = 0x80, hi = 0xBF;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        return in(s[i + 1], lo, hi) && is_cont(s[i + 2]) && is_cont(s[i + 3]) ? 4 : 0;
    }
    return 0;
}
}  // namespace

bool is_valid_utf8(const str& text) { return is_valid_utf8(text.udata(), text.length()); }

bool is_valid_utf8(const unsigned char* s, int len) {
    int i = 0;
    while (i < len) {
        int k = valid_sequence_length(s, len, i);
        if (k == 0) return false;
        i += k;
    }
    return true;
}

str utf8_replace_invalid(const str& text) {
    if (is_valid_utf8(text)) return text;
    const unsigned char* s = text.udata();
    int len = text.length();
    str out;
    int i = 0;
    while (i < len) {
        int k = valid_sequence_length(s, len, i);
        if (k == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is passed over, so that a good character right after a broken one is
            // kept: E2 82 41 gives two U+FFFD and then "A".
            i++;
            continue;
        }
        out += text.substr(i, k);
        i += k;
    }
    return out;
}

int utf8_length(const str& text) {
    const unsigned char* s = text.udata();
    int len = text.length();
    int i = 0, count = 0;
    while (i < len) {
        int k = valid_sequence_length(s, len, i);
        // Malformed text counts as 0, the same answer as for an empty one.
        if (k == 0) return 0;
        i += k;
        count++;
    }
    return count;
}

str utf8_encode_codepoint(uint32_t cp) {
    if (cp < 0x80) return str(char(cp));
    if (cp < 0x800) return str(char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F)));
    // U+20AC, for example, splits into 2, 2 and 0x2C and becomes E2 82 AC.
    if (cp <= 0xFFFF) return str(char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F)));
    if (cp <= 0x10FFFF)
        return str(char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
                   char(0x80 | (cp & 0x3F)));
    return str();
}

void utf8_to_codepoints(const str& text, std::vector<int>& out) {
    out.clear();
    const unsigned char* s = text.udata();
    int len = text.length();
    int i = 0;
    while (i < len) {
        unsigned char b = s[i];
        int left = len - 1 - i;   // bytes after the lead
        // A complete-length sequence with a wrong continuation byte is skipped whole and adds
        // nothing. Overlong forms and surrogates are not refused here as they are in
        // valid_sequence_length.
        if (in(b, 0xC0, 0xDF) && left >= 1) {
            if (is_cont(s[i + 1])) out.push_back(int(((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)));
            i += 2;
        } else if (in(b, 0xE0, 0xEF) && left >= 2) {
            if (is_cont(s[i + 1]) && is_cont(s[i + 2]))
                out.push_back(int(((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)));
            i += 3;
        } else if (in(b, 0xF0, 0xF7) && left >= 3) {
            if (is_cont(s[i + 1]) && is_cont(s[i + 2]) && is_cont(s[i + 3]))
                out.push_back(int(((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                                  (s[i + 3] & 0x3Fu)));
            i += 4;
        } else if (in(b, 0xF8, 0xFB)) {
            // Five- and six-byte forms give no code point. The step may carry i past len, which
            // simply ends the loop.
            i += 5;
        } else if (in(b, 0xFC, 0xFD)) {
            i += 6;
        } else {
            // ASCII lands here, but also stray continuation bytes and leads cut off by the end of
            // the text; each gives its own byte value, so a final E9 gives 233.
            out.push_back(b);
            i++;
        }
    }
}

str utf8_to_utf16le(const str& text) {
    const unsigned char* s = text.udata();
    int len = text.length();
    str out;
    if (len == 0) return out;
    // An upper bound: no input byte produces more than one 16-bit unit.
    out.reserve(2 * len);
    int i = 0;
    while (i < len) {
        unsigned char b = s[i];
        if (in(b, 0xC0, 0xDF)) {
            // Unlike in utf8_to_codepoints, a lead cut off by the end of the text is dropped.
            if (i + 1 < len && is_cont(s[i + 1])) {
                uint32_t cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
                // Low byte first: C3 A9 is U+00E9 and is written as E9 00.
                out += str(char(cp & 0xFF), char(cp >> 8));
            }
            i += 2;
        } else if (in(b, 0xE0, 0xEF)) {
            if (i + 2 < len && is_cont(s[i + 1]) && is_cont(s[i + 2])) {
                uint32_t cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                out += str(char(cp & 0xFF), char(cp >> 8));
            }
            i += 3;
        } else if (in(b, 0xF0, 0xF7)) {
            // Characters above U+FFFF would take two units; they are skipped, and no surrogate
            // pair is written.
            i += 4;
        } else if (in(b, 0xF8, 0xFB)) {
            i += 5;
        } else if (in(b, 0xFC, 0xFD)) {
            i += 6;
        } else {
            out += str(char(b), char(0));
            i++;
        }
    }
    return out;
}

str csv_take_field(str& line, char separator) {
    int n = line.length();
    // An empty last field and a used-up line look alike to the caller: after "a," the first call
    // leaves an empty line.
    if (n == 0) return str();
    // Quoting counts only from the very first byte; a quote after a blank is ordinary text.
    if (line.at(0) != '"') {
        int end = line.find(separator);
        if (end < 0) {
            str field = line;
            line.clear();
            return field;
        }
        str field = line.left(end);
        line = line.substr(end + 1);
        return field;
    }
    // For "a""b",c the field is a"b and the line left is c.
    str field;
    int i = 1;
    for (; i < n; i++) {
        int c = line.at(i);
        if (c != '"') {
            field.append_char(char(c));
        } else if (line.at(i + 1) == '"' && i + 1 < n) {
            field.append_char('"');
            i++;
        } else {
            break;
        }
    }
    // The search starts at the closing quote, so separators inside the quotes are not seen.
    int end = line.find(str(&separator, 1), i);
    if (end < 0) line.clear();
    else line = line.substr(end + 1);
    return field;
}

str csv_take_line(str& text) {
    int n = text.length();
    bool quoted = false;
    int end = n;
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        // A doubled quote flips the state twice and so leaves it unchanged. An unclosed quote
        // makes the line run to the end of the text.
        if (c == '"') quoted = !quoted;
        else if (c == '\n' && !quoted) {
            end = i;
            break;
        }
    }
    str line = text.left(end);
    text = end < n ? text.substr(end + 1) : str();
    return line.trim(str("\r\n"));
}
