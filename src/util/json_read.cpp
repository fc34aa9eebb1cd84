// Reading JSON text: the tokenizer, the unquoting of string tokens and the
// recursive reader. from_text does not build a token list: it cuts one token at a
// time and reads it at once, which gives the same tokens in the same order as
// json_tokenize and so the same value, in one pass over the text.
#include "util/json.h"
#include "core/log.h"
#include "util/text.h"
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>
#include <new>
#include <tuple>
#include <utility>

// The reader hands over the members of an object already sorted and unique.
struct json_members_builder {
    // room for n more members
    static void reserve(json_members& m, size_t n) { m.reserve(m.size() + n); }
    // appends a member whose name sorts after all present ones, within the room
    static void append(json_members& m, json_members::value_type&& member) {
        new (m.entries() + m.store->size) json_members::value_type(std::move(member));
        m.store->size++;
    }
};

namespace {

enum token_kind { tk_end, tk_string, tk_number, tk_true, tk_false, tk_null, tk_char };

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

inline int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

inline uint32_t hex4(const unsigned char* s) {
    return uint32_t(hex_value(s[0]) << 12 | hex_value(s[1]) << 8 | hex_value(s[2]) << 4 | hex_value(s[3]));
}

// The content of a raw string token s[0..n) (quotes included), escapes resolved.
void unquote_raw(const unsigned char* s, int n, str& out) {
    if (n < 2 || s[0] != s[n - 1]) {
        out.clear();
        return;
    }
    const unsigned char* in = s + 1;
    int len = n - 2;
    if (!memchr(in, '\\', size_t(len))) {
        out = str(in, len);
        return;
    }
    // Every escape is at least as long as what it stands for, so the result
    // fits in the length of the input.
    str buf;
    unsigned char* o0 = reinterpret_cast<unsigned char*>(buf.writable(len));
    unsigned char* o = o0;
    int i = 0;
    while (i < len) {
        unsigned char c = in[i];
        if (c != '\\') {
            *o++ = c;
            i++;
            continue;
        }
        int after = len - i - 1;   // bytes after the backslash, before the closing quote
        if (after < 1) break;
        unsigned char e = in[i + 1];
        int single = -1;
        switch (e) {
        case 'b': single = 0x08; break;
        case 'f': single = 0x0C; break;
        case 'n': single = 0x0A; break;
        case 'O': single = 0x00; break;
        case 'r': single = 0x0D; break;
        case 't': single = 0x09; break;
        case 'v': single = 0x0B; break;
        case '\'': single = '\''; break;
        case '"': single = '"'; break;
        case '\\': single = '\\'; break;
        default: break;
        }
        if (single >= 0) {
            *o++ = uint8_t(single);
            i += 2;
            continue;
        }
        if (e == 'x' && after >= 3) {
            *o++ = uint8_t(hex_value(in[i + 2]) * 16 + hex_value(in[i + 3]));
            i += 4;
            continue;
        }
        if (is_digit(e) && after >= 3) {
            int v = (e - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0');
            *o++ = uint8_t(v & 0xFF);
            i += 4;
            continue;
        }
        if (e == 'u' && after >= 5) {
            uint32_t cp = hex4(in + i + 2);
            i += 6;
            if (cp >= 0xD800 && cp <= 0xDBFF && len - i >= 6 && in[i] == '\\' && in[i + 1] == 'u') {
                uint32_t low = hex4(in + i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            // A surrogate without its partner stands for no character; writing it
            // as three bytes would leave text that is not UTF-8.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            str u = utf8_encode_codepoint(cp);
            memcpy(o, u.data(), size_t(u.length()));
            o += u.length();
            continue;
        }
        // Unknown escape, or one cut off by the closing quote: the backslash is
        // dropped and the byte after it is read as content.
        i++;
        *o++ = in[i];
        i++;
    }
    out = buf.left(int(o - o0));
}

// The order of str::compare, without a library call for the short names that
// objects mostly have.
inline int name_compare(const str& a, const str& b) {
    const unsigned char* p = a.udata();
    const unsigned char* q = b.udata();
    int la = a.length(), lb = b.length();
    int n = la < lb ? la : lb;
    for (int i = 0; i < n; i++)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Nonzero when one of the eight bytes of x equals the byte repeated in c.
inline uint64_t has_byte(uint64_t x, uint64_t c) {
    uint64_t y = x ^ c;
    return (y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull;
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// A number token: an optional minus, digits with at most one point, and an
// optional exponent. Read independently of the process locale.
bool parse_number(const unsigned char* s, int n, double& out) {
    int i = 0;
    bool neg = false;
    if (i < n && s[i] == '-') {
        neg = true;
        i++;
    }
    int digits = 0, points = 0;
    uint64_t acc = 0;
    for (; i < n; i++) {
        unsigned char c = s[i];
        if (is_digit(c)) {
            if (digits < 19) acc = acc * 10 + uint64_t(c - '0');
            digits++;
        } else if (c == '.') {
            if (++points > 1) return false;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    bool exponent = false;
    if (i < n) {
        if (s[i] != 'e' && s[i] != 'E') return false;
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-')) i++;
        int exp_digits = 0;
        while (i < n && is_digit(s[i])) {
            i++;
            exp_digits++;
        }
        if (exp_digits == 0 || i != n) return false;
        exponent = true;
    }
    // Integers of up to 15 digits are exact in a double.
    if (!exponent && points == 0 && digits <= 15) {
        out = neg ? -double(acc) : double(acc);
        return true;
    }
    const char* b = reinterpret_cast<const char*>(s);
    double d = 0;
    auto r = std::from_chars(b, b + n, d);
    if (r.ec == std::errc() && r.ptr == b + n) {
        out = d;
        return true;
    }
    // Out of range: strtod gives the infinity or the zero that stands for it.
    str z(b, n);
    z += zero_byte_str;
    out = strtod_l(z.data(), nullptr, c_locale());
    return true;
}

// Cuts the text into tokens one at a time; the current token is the one the
// reader looks at next.
struct text_source {
    const unsigned char* p;
    const unsigned char* end;
    int kind = tk_end;
    unsigned char ch = 0;
    const unsigned char* t0 = nullptr;   // token bytes; for a string the content between the quotes
    const unsigned char* t1 = nullptr;
    bool escaped = false;

    text_source(const unsigned char* b, const unsigned char* e) : p(b), end(e) { advance(); }

    void stop() {
        kind = tk_end;
        p = end;
    }

    // The punctuation between values is most of the tokens: it is cut here,
    // everything else by next_token.
    void advance() {
        if (p < end) {
            unsigned char c = *p;
            if (c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}') {
                kind = tk_char;
                ch = c;
                t0 = p;
                t1 = p + 1;
                p++;
                return;
            }
        }
        next_token();
    }

    void next_token() {
        for (;;) {
            if (p >= end) {
                kind = tk_end;
                return;
            }
            unsigned char c = *p;
            if (c == '"' || c == '\'') {
                const unsigned char* q = p + 1;
                bool esc = false;
                // Skip eight bytes at a time while none is a quote or a backslash.
                const uint64_t quote8 = 0x0101010101010101ull * c, backslash8 = 0x0101010101010101ull * '\\';
                while (end - q >= 8) {
                    uint64_t x;
                    memcpy(&x, q, 8);
                    if (has_byte(x, quote8) | has_byte(x, backslash8)) break;
                    q += 8;
                }
                for (;;) {
                    if (q >= end) {   // no closing quote: tokenizing ends here
                        stop();
                        return;
                    }
                    unsigned char b = *q;
                    if (b == c) break;
                    if (b == '\\') {
                        esc = true;
                        if (end - q < 2) {
                            stop();
                            return;
                        }
                        q += 2;
                        continue;
                    }
                    q++;
                }
                kind = tk_string;
                t0 = p + 1;
                t1 = q;
                escaped = esc;
                p = q + 1;
                return;
            }
            if (is_digit(c) || c == '-') {
                const unsigned char* q = p + 1;
                while (q < end) {
                    unsigned char b = *q;
                    if (is_digit(b) || b == '.' || b == 'e' || b == 'E' ||
                        ((b == '+' || b == '-') && (q[-1] == 'e' || q[-1] == 'E')))
                        q++;
                    else
                        break;
                }
                kind = tk_number;
                t0 = p;
                t1 = q;
                p = q;
                return;
            }
            ptrdiff_t left = end - p;
            if (c == 't' && left >= 4 && memcmp(p, "true", 4) == 0) return word(tk_true, 4);
            if (c == 'f' && left >= 5 && memcmp(p, "false", 5) == 0) return word(tk_false, 5);
            if (c == 'n' && left >= 4 && memcmp(p, "null", 4) == 0) return word(tk_null, 4);
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                p++;
                continue;
            }
            kind = tk_char;
            ch = c;
            t0 = p;
            t1 = p + 1;
            p++;
            return;
        }
    }

    void word(int k, int n) {
        kind = k;
        t0 = p;
        t1 = p + n;
        p += n;
    }

    bool is_char(unsigned char c) const { return kind == tk_char && ch == c; }
    void consume() { advance(); }

    // out is empty: the usual case of a text without escapes is built in place.
    void take_string(str& out) {
        if (!escaped && !out.is_long())
            out.construct(reinterpret_cast<const char*>(t0), int(t1 - t0));
        else
            unquote_raw(t0 - 1, int(t1 - t0) + 2, out);
        advance();
    }

    bool take_number(double& d) {
        if (!parse_number(t0, int(t1 - t0), d)) return false;
        advance();
        return true;
    }

    str token_text() const {
        str r;
        if (kind == tk_string)
            unquote_raw(t0 - 1, int(t1 - t0) + 2, r);
        else if (kind != tk_end)
            r = str(t0, int(t1 - t0));
        return r;
    }
};

// Reads a token list made by json_tokenize (or by hand) from its next token on.
struct list_source {
    json_token_list& list;
    int kind = tk_end;
    unsigned char ch = 0;
    bool stopped = false;

    explicit list_source(json_token_list& l) : list(l) { classify(); }

    void classify() {
        if (stopped || list.next >= list.tokens.size()) {
            kind = tk_end;
            return;
        }
        const json_token& t = list.tokens[list.next];
        if (t.quoted) {
            kind = tk_string;
        } else if (t.text == "true") {
            kind = tk_true;
        } else if (t.text == "false") {
            kind = tk_false;
        } else if (t.text == "null") {
            kind = tk_null;
        } else if (t.text.length() == 1 && !is_digit(t.text.at(0))) {
            kind = tk_char;
            ch = uint8_t(t.text.at(0));
        } else {
            kind = tk_number;   // anything else is a number or, failing that, no value
        }
    }

    void stop() {
        stopped = true;
        kind = tk_end;
    }
    bool is_char(unsigned char c) const { return kind == tk_char && ch == c; }
    void consume() {
        list.next++;
        classify();
    }
    void take_string(str& out) {
        out = list.tokens[list.next].text;
        consume();
    }
    bool take_number(double& d) {
        const str& t = list.tokens[list.next].text;
        if (!parse_number(t.udata(), t.length(), d)) return false;
        consume();
        return true;
    }
    str token_text() const { return kind == tk_end ? str() : list.tokens[list.next].text; }
};

constexpr log_limit_site json_fault_site{json_fault_lines};

// Elements and members are gathered on stacks shared by all levels and moved
// into their value once the array or object is complete, so that each array or
// object gets one block of the right size.
template <class S>
struct reader {
    S& src;
    std::vector<json_value> item_stack;
    std::vector<json_members::value_type> member_stack;
    std::vector<uint32_t> order;
    // Something was skipped or the text ended early: what was read is not the
    // whole text.
    bool broken = false;

    explicit reader(S& s) : src(s) {}

    // The text may be any peer's (a REST or WebSocket body before a sign-in):
    // its faults make at most json_fault_lines lines a minute, the rest
    // counted, and the caller that refuses the text says why for its caller.
    void complain(const char* what) {
        broken = true;
        if (!log_enabled(log_general, 5)) return;
        str msg(what);
        msg += src.token_text();
        log_limited_message(json_fault_site, str(), log_limit_system, log_general, 5, 0, msg);
    }

    bool at_container() const { return src.kind == tk_char && (src.ch == '[' || src.ch == '{'); }

    // Reads one value into out, which is null on entry. depth counts the arrays
    // and objects around it.
    void value(json_value& out, int depth) {
        switch (src.kind) {
        case tk_string:
            out.type() = json_type_string;
            src.take_string(out.text_value());
            return;
        case tk_true:
        case tk_false:
            out.type() = json_type_bool;
            out.bool_value() = src.kind == tk_true;
            src.consume();
            return;
        case tk_null:
            src.consume();
            return;
        case tk_number: {
            double d;
            if (src.take_number(d)) {
                out.type() = json_type_number;
                out.number_value() = d;
            } else {
                broken = true;
            }
            return;
        }
        case tk_char:
            if (src.ch != '[' && src.ch != '{') {
                broken = true;
                return;
            }
            // Every level is a stack frame: text from outside must not choose
            // how deep the reader recurses. Reading ends here, keeping what is built.
            if (depth >= json_max_depth) {
                if (log_enabled(log_general, 5))
                    log_limited_message(json_fault_site, str(), log_limit_system, log_general, 5, 0,
                                        str("JSON: Nesting deeper than 256 levels"));
                broken = true;
                src.stop();
                return;
            }
            if (src.ch == '[')
                array(out, depth + 1);
            else
                object(out, depth + 1);
            return;
        default:
            broken = true;
            return;
        }
    }

    void array(json_value& out, int depth) {
        src.consume();
        out.type() = json_type_array;
        size_t base = item_stack.size();
        bool element_due = true, closed = false, after_comma = false;
        while (src.kind != tk_end) {
            if (src.is_char(']')) {
                if (after_comma && element_due) broken = true;   // [1,]
                src.consume();
                closed = true;
                break;
            }
            if (element_due) {
                if (at_container()) {
                    // reading it uses the stack: read aside, then push
                    json_value v;
                    value(v, depth);
                    item_stack.push_back(std::move(v));
                } else {
                    item_stack.emplace_back();
                    value(item_stack.back(), depth);
                }
                element_due = false;
            } else if (src.is_char(',')) {
                src.consume();
                element_due = true;
                after_comma = true;
            } else {
                complain("JSON: Expect comma but got ");
                break;
            }
        }
        if (!closed) broken = true;
        json_items& items = out.array_items_mutable();
        items.reserve(item_stack.size() - base);
        items.insert(items.end(), std::make_move_iterator(item_stack.begin() + ptrdiff_t(base)),
                     std::make_move_iterator(item_stack.end()));
        item_stack.erase(item_stack.begin() + ptrdiff_t(base), item_stack.end());
    }

    void object(json_value& out, int depth) {
        src.consume();
        out.type() = json_type_object;
        size_t base = member_stack.size();
        str name;
        enum { want_name, want_colon, want_value, want_separator } state = want_name;
        bool open = true, after_comma = false;
        while (open && src.kind != tk_end) {
            switch (state) {
            case want_name:
                if (src.is_char('}')) {
                    if (after_comma) broken = true;   // {"a":1,}
                    src.consume();
                    open = false;
                } else if (src.kind != tk_string) {
                    complain("JSON: Expect name but got ");
                    open = false;
                } else {
                    src.take_string(name);
                    state = want_colon;
                }
                break;
            case want_colon:
                if (!src.is_char(':')) {
                    complain("JSON: Expect colon but got ");
                    open = false;
                } else {
                    src.consume();
                    state = want_value;
                }
                break;
            case want_value:
                if (at_container()) {
                    json_value v;
                    value(v, depth);
                    member_stack.emplace_back(std::move(name), std::move(v));
                } else {
                    member_stack.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(name)),
                                              std::forward_as_tuple());
                    value(member_stack.back().second, depth);
                }
                state = want_separator;
                break;
            case want_separator:
                if (src.is_char('}')) {
                    src.consume();
                    open = false;
                } else if (!src.is_char(',')) {
                    complain("JSON: Expect comma but got ");
                    open = false;
                } else {
                    src.consume();
                    state = want_name;
                    after_comma = true;
                }
                break;
            }
        }
        if (open) broken = true;
        finish_object(out.object_members_mutable(), base);
    }

    // Moves the members read since base into the map in name order; of members
    // with the same name the last one read wins.
    void finish_object(json_members& members, size_t base) {
        size_t n = member_stack.size() - base;
        json_members::value_type* e = member_stack.data() + base;
        if (n == 0) return;
        json_members_builder::reserve(members, n);
        bool sorted = true;
        for (size_t i = 1; i < n && sorted; i++) sorted = name_compare(e[i - 1].first, e[i].first) < 0;
        if (sorted) {
            for (size_t i = 0; i < n; i++) json_members_builder::append(members, std::move(e[i]));
        } else {
            order.resize(n);
            for (size_t i = 0; i < n; i++) order[i] = uint32_t(i);
            std::sort(order.begin(), order.end(), [e](uint32_t a, uint32_t b) {
                int c = name_compare(e[a].first, e[b].first);
                return c < 0 || (c == 0 && a < b);
            });
            for (size_t k = 0; k < n; k++) {
                uint32_t i = order[k];
                if (k + 1 < n && name_compare(e[order[k + 1]].first, e[i].first) == 0) continue;
                json_members_builder::append(members, std::move(e[i]));
            }
        }
        member_stack.erase(member_stack.begin() + ptrdiff_t(base), member_stack.end());
    }
};

}  // namespace

json_value json_value::from_text(const str& text) {
    text_source src(text.udata(), text.udata() + text.length());
    reader<text_source> r(src);
    json_value v;
    r.value(v, 0);
    return v;
}

json_value json_value::from_text(const str& text, bool& whole) {
    text_source src(text.udata(), text.udata() + text.length());
    reader<text_source> r(src);
    json_value v;
    r.value(v, 0);
    whole = !r.broken && src.kind == tk_end;
    return v;
}

int json_text_bounds(const str& text) {
    text_source src(text.udata(), text.udata() + text.length());
    int64_t values = 0;
    int depth = 0;
    // Every token but the punctuation between values starts a value; a
    // closing bracket ends one level.
    while (src.kind != tk_end) {
        if (src.kind == tk_char) {
            unsigned char c = src.ch;
            if (c == '[' || c == '{') {
                if (++depth > json_max_depth) return 400;
                values++;
            } else if (c == ']' || c == '}') {
                if (depth > 0) depth--;
            }
        } else {
            values++;
        }
        if (values > json_max_values) return 413;
        src.advance();
    }
    return 0;
}


int json_text_complete_type(const str& text) {
    text_source src(text.udata(), text.udata() + text.length());
    // first_*: just inside a container, where its closing bracket may come.
    enum expect { value, first_value, name, first_name, colon, after_value };
    // The open containers, '{' or '['; kept off the call stack, so that the
    // nesting a text chooses never chooses the stack depth.
    char shallow[64];
    std::vector<char> deep;
    int depth = 0;
    auto top = [&]() { return depth <= int(sizeof shallow) ? shallow[depth - 1] : deep.back(); };
    expect want = value;
    int type = -1;
    for (; src.kind != tk_end; src.advance()) {
        bool scalar = src.kind == tk_string || src.kind == tk_number || src.kind == tk_true || src.kind == tk_false ||
                      src.kind == tk_null;
        switch (want) {
        case value:
        case first_value:
            if (want == first_value && src.is_char(']')) {
                if (--depth >= int(sizeof shallow)) deep.pop_back();
                want = after_value;
            } else if (src.is_char('{') || src.is_char('[')) {
                if (type < 0) type = src.ch == '{' ? json_type_object : json_type_array;
                if (depth < int(sizeof shallow)) shallow[depth] = char(src.ch);
                else deep.push_back(char(src.ch));
                depth++;
                want = src.ch == '{' ? first_name : first_value;
            } else if (scalar) {
                if (type < 0)
                    type = src.kind == tk_string   ? json_type_string
                           : src.kind == tk_number ? json_type_number
                           : src.kind == tk_null   ? json_type_null
                                                   : json_type_bool;
                want = after_value;
            } else {
                return -1;
            }
            break;
        case name:
        case first_name:
            if (want == first_name && src.is_char('}')) {
                if (--depth >= int(sizeof shallow)) deep.pop_back();
                want = after_value;
            } else if (src.kind == tk_string) {
                want = colon;
            } else {
                return -1;
            }
            break;
        case colon:
            if (!src.is_char(':')) return -1;
            want = value;
            break;
        case after_value:
            if (depth == 0) return -1;   // something after the whole value
            if (src.is_char(',')) {
                want = top() == '{' ? name : value;
            } else if (src.is_char(top() == '{' ? '}' : ']')) {
                if (--depth >= int(sizeof shallow)) deep.pop_back();
                want = after_value;
            } else {
                return -1;
            }
            break;
        }
    }
    return want == after_value && depth == 0 ? type : -1;
}

json_value json_value::parse_tokens(json_token_list& tokens) {
    list_source src(tokens);
    reader<list_source> r(src);
    json_value v;
    r.value(v, 0);
    return v;
}

json_token_list json_tokenize(const str& text) {
    json_token_list list;
    text_source src(text.udata(), text.udata() + text.length());
    while (src.kind != tk_end) {
        json_token t;
        t.quoted = src.kind == tk_string;
        t.text = src.token_text();
        list.tokens.push_back(std::move(t));
        src.consume();
    }
    return list;
}

str json_unquote_string(const str& raw) {
    str out;
    unquote_raw(raw.udata(), raw.length(), out);
    return out;
}

bool json_is_number_char(int c) { return is_digit(c) || c == '.' || c == 'E' || c == 'e'; }

int json_hex_digit_value(int c) { return hex_value(c); }
