/*
 * Turns one address header value into display name, URI, tag and parameters, and prints it back.
 * set_text works out the borders of the pieces as positions in one source text, lets the URI parse
 * itself and gives the bytes behind it to read_parameters, a state machine that fills tag and
 * parameters. Printing goes through append_text, which joins display name, URI and parameters;
 * to_text_compact drops the brackets where it can. The tag lives outside the parameter list, so
 * reading, setting and printing each treat it separately.
 */
#include "sip/name_addr.h"
#include "sip/char_classes.h"
#include "sip/text_piece.h"
#include "util/str_builder.h"
#include <cstring>

namespace {

inline bool is_trim_byte(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Moves both ends inwards in place; a range of nothing but blanks ends with a equal to b, which
// callers treat as empty.
inline void trim_bounds(const unsigned char* d, int& a, int& b) {
    while (a < b && is_trim_byte(d[a])) a++;
    while (b > a && is_trim_byte(d[b - 1])) b--;
}

bool all_token_bytes(const str& s) {
    const unsigned char* d = s.udata();
    for (int i = 0; i < s.length(); i++)
        if (!token_chars.contains(d[i])) return false;
    return true;
}

}  // namespace

name_addr name_addr::from_text(const str& text) {
    name_addr v;
    v.set_text(text);
    return v;
}

name_addr name_addr::from_uri(const sip_uri& value) {
    name_addr v;
    v.uri = value;
    // Lets to_text_compact print the address bare; to_text writes brackets regardless of this
    // flag.
    v.angle_brackets = false;
    v.quoted_display_name = true;
    return v;
}

void name_addr::clear() {
    display_name.clear();
    tag.clear();
    uri.clear();
    parameters.clear();
    angle_brackets = false;
    quoted_display_name = true;
}

void name_addr::set_text(const str& text) { set_text(piece_source(text), 0, text.length()); }

void name_addr::set_text(const str& text, int from, int to) { set_text(piece_source(text), from, to); }

void name_addr::set_text(const piece_source& source, int from, int to) {
    // Only an empty range resets the tag and parameters as well; a range of blanks goes on below
    // and leaves them as they were.
    if (from >= to) {
        clear();
        return;
    }
    // Positions in text throughout: the value is cut into pieces without copies.
    const str& text = source.text();
    const unsigned char* d = text.udata();
    int lo = from, hi = to;
    trim_bounds(d, lo, hi);
    if (!display_name.empty()) display_name.clear();
    quoted_display_name = lo < hi && d[lo] == '"';
    bool bracket = false;
    int start = lo;   // where the rest begins

    if (quoted_display_name) {
        bracket = true;
        int close = -1;
        int q = find_byte(d, lo + 1, hi, '"');
        // A backslash before the first quote means that this quote may be an escaped one, so the
        // closing quote must be searched pair by pair. Without a backslash the first quote closes
        // the name, which can then be taken as one unchanged piece.
        bool escapes = find_byte(d, lo + 1, q, '\\') < q;
        if (!escapes) {
            close = q < hi ? q : -1;
        } else {
            for (int i = lo + 1; i < hi; i++) {
                if (d[i] == '\\') {
                    i++;
                    continue;
                }
                if (d[i] == '"') {
                    close = i;
                    break;
                }
            }
        }
        int end = close >= 0 ? close : hi;
        if (!escapes) {
            source.into(display_name, lo + 1, end);
        } else {
            str name;
            name.reserve(end - lo);
            for (int i = lo + 1; i < end; i++) {
                if (d[i] == '\\') {
                    // Reached only when the closing quote is missing and the value ends in a
                    // backslash, which is dropped.
                    if (++i >= end) break;
                }
                name.append_char(char(d[i]));
            }
            display_name = name;
        }
        if (close >= 0) start = close + 1;
    } else {
        // A bare name is whatever stands before "<"; without "<" there is no name and the value
        // starts directly with the URI.
        int at = find_byte(d, lo, hi, '<');
        if (at < hi) {
            int da = lo, db = at;
            trim_bounds(d, da, db);
            source.into(display_name, da, db);
            start = at;
            bracket = true;
        }
    }

    int a = start, b = hi;
    trim_bounds(d, a, b);
    // pa equal to pb means no header parameters, which also holds when "<" is never closed: the
    // URI then takes everything up to the end.
    int ua = a, ub = b, pa = b, pb = b;   // URI and parameter texts
    // Inside brackets a ";" belongs to the URI, outside it starts the header parameters:
    // "<sip:a@b;lr>;tag=x" gives the URI "sip:a@b;lr" and tag "x", while "sip:a@b;tag=x" gives
    // "sip:a@b" and the same tag.
    if (a < b && d[a] == '<') {
        int g = find_byte(d, a + 1, b, '>');
        ua = a + 1;
        if (g < b) {
            ub = g;
            trim_bounds(d, ua, ub);
            pa = g + 1;
            trim_bounds(d, pa, pb);
            if (pa < pb && d[pa] == ';') pa++;
            trim_bounds(d, pa, pb);
        }
    } else {
        int sc = a + 1 < b ? find_byte(d, a + 1, b, ';') : b;
        if (sc < b) {
            ub = sc;
            trim_bounds(d, ua, ub);
            pa = sc + 1;
            trim_bounds(d, pa, pb);
            if (pa < pb && d[pa] == ';') pa++;
            trim_bounds(d, pa, pb);
        }
    }
    if (ua == 0 && ub == text.length()) uri.text = text;
    else source.into(uri.text, ua, ub);
    uri.changed = false;
    uri.parse();
    angle_brackets = bracket;
    if (pa < pb) read_parameters(source, pa, pb);
}

void name_addr::read_parameters(const piece_source& source, int from, int to) {
    const str& text = source.text();
    // A parameter is stored as soon as its end is seen; skip then passes over leftovers up to the
    // next ";". For tag=a1;lr;x="p;q" the tag becomes a1, lr gets an empty value and x gets p;q,
    // since a ";" within quotes is plain content.
    enum state_t { between, in_name, after_name, before_value, plain_value, quoted_value, escaped, skip };
    const unsigned char* d = text.udata();
    state_t state = between;
    int ns = 0, ne = 0;   // name
    int vs = 0;           // start of a plain value, or the opening quote of a quoted one
    str quoted;           // a quoted value as gathered
    // The parser's own set_parameter: "tag" goes to the tag, the rest is appended.
    auto store_range = [&](int a, int b) {
        // Setting bit 0x20 lower-cases an ASCII letter ("T" 0x54 becomes 0x74), so the name
        // matches in any case.
        if (ne - ns == 3 && (d[ns] | 0x20) == 't' && (d[ns + 1] | 0x20) == 'a' && (d[ns + 2] | 0x20) == 'g') {
            source.into(tag, a, b);
            return;
        }
        if (parameters.empty()) parameters.reserve(4);
        parameters.emplace_back();
        set_piece(parameters.back().name, d, ns, ne);
        source.into(parameters.back().value, a, b);
    };
    auto store_text = [&](const str& value) {
        // Creates the entry with an empty value first, so that back() below is this parameter. The
        // gathered text replaces the value because, with escapes removed, it may no longer be a
        // contiguous range of the source.
        store_range(0, 0);
        if (ne - ns == 3 && (d[ns] | 0x20) == 't' && (d[ns + 1] | 0x20) == 'a' && (d[ns + 2] | 0x20) == 'g') tag = value;
        else parameters.back().value = value;
    };

    for (int i = from; i < to; i++) {
        int c = d[i];
        switch (state) {
        case between:
            // Blanks and surplus ";" are passed over here, so empty parameters leave no entry.
            if (token_byte[c]) {
                ns = i;
                state = in_name;
            }
            break;
        case in_name:
            if (token_byte[c]) {
                while (i + 1 < to && token_byte[d[i + 1]]) i++;
                break;
            }
            ne = i;
            if (c == '=') state = before_value;
            else if (c == ';') {
                store_range(0, 0);
                state = between;
            } else state = after_name;
            break;
        case after_name:
            if (c == '=') state = before_value;
            else if (c == ';') {
                store_range(0, 0);
                state = between;
            }
            break;
        case before_value:
            if (is_trim_byte(c)) break;
            vs = i;
            if (c == '"') {
                quoted.clear();
                state = quoted_value;
            } else state = plain_value;
            break;
        case plain_value:
            if (token_byte[c]) {
                while (i + 1 < to && token_byte[d[i + 1]]) i++;
                break;
            }
            store_range(vs, i);
            // If something other than ";" ended the value, the rest is ignored up to the next one:
            // "x=1 2;y=3" gives x "1" and y "3".
            state = c == ';' ? between : skip;
            break;
        case quoted_value:
            if (c == '"') {
                store_text(quoted);
                state = skip;
            } else if (c == '\\') state = escaped;
            else quoted.append_char(char(c));
            break;
        case escaped:
            // The byte after a backslash is taken literally, so an escaped quote does not end the
            // value.
            quoted.append_char(char(c));
            state = quoted_value;
            break;
        case skip:
            if (c == ';') state = between;
            break;
        }
    }
    // The loop stores a parameter only on the byte that follows it, so one that runs up to the end
    // of the range is still open and is stored here.
    switch (state) {
    case in_name:
        ne = to;
        store_range(0, 0);
        break;
    case after_name:
    case before_value:
        store_range(0, 0);
        break;
    case plain_value:
    case quoted_value:
        // Without its closing quote a value is taken as written, quote included.
        store_range(vs, to);
        break;
    case escaped:
        store_text(quoted);
        break;
    default:
        break;
    }
}

void name_addr::append_parameters(str& out) const {
    if (!tag.empty()) {
        out.append(";tag=", 5);
        out += tag;
    }
    for (const sip_param& p : parameters) {
        out += ';';
        out += p.name;
        // A parameter with an empty value goes out as its bare name, as in ";lr".
        if (p.value.empty()) continue;
        out += '=';
        // Values are kept unquoted, so their content decides here: abc goes out bare even if it
        // was read in quotes, while p;q is quoted again because its ";" would otherwise start a
        // new parameter.
        out += all_token_bytes(p.value) ? p.value : quote_with_backslashes(p.value);
    }
}

str name_addr::to_text() {
    str out;
    out.reserve(display_name.length() + uri.text.length() + tag.length() + 24);
    append_text(out);
    return out;
}

void name_addr::append_text(str& out) {
    if (!display_name.empty()) {
        append_display_name(out, display_name, quoted_display_name);
        out += ' ';
    }
    out += '<';
    out += uri.to_text();
    out += '>';
    append_parameters(out);
}

str name_addr::to_text_compact() {
    // Without brackets, set_text would read the URI's own parameters back as header parameters, so
    // a URI that has some keeps its brackets.
    if (angle_brackets || !display_name.empty() || uri.parameter_count() > 0) return to_text();
    str out = uri.to_text();
    if (tag.empty() && parameters.empty()) return out;
    append_parameters(out);
    return out;
}

str name_addr::get_parameter(const str& name) const {
    // An absent parameter and one without a value both give an empty text. Only the list is
    // searched; the tag is read with get_tag.
    const sip_param* p = sip_param_find(parameters, name);
    return p ? p->value : str();
}

void name_addr::set_parameter(const str& name, const str& value) {
    if (name.equals_nocase("tag")) {
        tag = value;
        return;
    }
    if (parameters.empty()) parameters.reserve(4);
    // Appends without looking for an existing entry, so setting the same name twice leaves two;
    // replace_parameter avoids that.
    parameters.push_back(sip_param{name, value});
}

void name_addr::replace_parameter(const str& name, const str& value) {
    if (name.equals_nocase("tag")) {
        tag = value;
        return;
    }
    for (sip_param& p : parameters)
        if (p.name.equals_nocase(name)) {
            p.value = value;
            return;
        }
    // A name not found in the list is added at its end.
    parameters.push_back(sip_param{name, value});
}

str quote_display_name(const str& name, bool quoted) {
    str out;
    append_display_name(out, name, quoted);
    return out;
}

void append_display_name(str& out, const str& name, bool quoted) {
    const unsigned char* d = name.udata();
    int n = name.length();
    bool special = false, line_break = false;
    for (int i = 0; i < n; i++) {
        if (d[i] == '"' || d[i] == '\\') special = true;
        if (d[i] == '\r' || d[i] == '\n') line_break = true;
    }
    if (!special && !line_break) {   // the usual name: copied whole
        if (!quoted) {
            out += name;
            return;
        }
        // One extension by n + 2 bytes holds the name and both quotes; all of them are filled
        // here.
        char* w = out.writable(n + 2);
        w[0] = '"';
        memcpy(w + 1, d, size_t(n));
        w[n + 1] = '"';
        return;
    }
    // Escapes have a meaning only inside quotes, so a name with a quote or backslash is quoted
    // even when the bare form was asked for: A"B goes out as "A\"B". A line break alone does not
    // force quotes.
    if (quoted || special) out += '"';
    for (int i = 0; i < n; i++) {
        int c = d[i];
        // A line break would end the header line: a display name never carries one.
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') out += '\\';
        out.append_char(char(c));
    }
    if (quoted || special) out += '"';
}
