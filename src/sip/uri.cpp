/*
 * Splits a URI text into unescaped parts and joins the parts into text again. set_text stores the
 * text and runs parse, which walks it once from the scheme through user, host and port to the
 * parameters and headers. The setters change a part and raise the changed flag; to_text sees the
 * flag and lets rebuild escape and join the parts. Lookups and comparison work on the parts alone.
 * Code that writes a public part directly must raise the flag itself, or to_text returns the old
 * text.
 */
#include "sip/uri.h"
#include "sip/char_classes.h"
#include "sip/text_piece.h"
#include <cstring>

namespace {

// Bytes that end a part while scanning a URI, one bit per kind of part.
enum : unsigned char { host_end = 1, bracket_byte = 2, parameter_name_end = 4, parameter_end = 8 };

// Filled at compile time with one entry for each byte value, so an unsigned byte is a valid index.
// "=" ends a name but not a value: in "a=b=c" the name is "a" and the value "b=c".
struct stop_table {
    unsigned char bits[256] = {};
    constexpr stop_table() {
        bits[uint8_t(';')] = host_end | parameter_name_end | parameter_end;
        bits[uint8_t('?')] = host_end | parameter_name_end | parameter_end;
        bits[uint8_t(':')] = host_end;
        bits[uint8_t('[')] = bracket_byte;
        bits[uint8_t(']')] = bracket_byte;
        bits[uint8_t('=')] = parameter_name_end;
    }
};
constexpr stop_table stop_table_value;
constexpr const unsigned char* stop_bytes = stop_table_value.bits;

// First byte of ";?:[]" at or after i, or n; sixteen bytes at a time.
int find_host_stop(const unsigned char* d, int i, int n) {
#ifdef __SSE2__
    const __m128i semi = _mm_set1_epi8(';'), question = _mm_set1_epi8('?'), colon = _mm_set1_epi8(':'),
                  open = _mm_set1_epi8('['), close = _mm_set1_epi8(']');
    // Bit k of the result stands for the byte at + k. The load reads sixteen bytes whatever n is,
    // so a position passed in needs that many readable bytes behind it.
    auto hits = [&](int at) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, semi), _mm_cmpeq_epi8(w, question)),
                                 _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, colon), _mm_cmpeq_epi8(w, open)),
                                              _mm_cmpeq_epi8(w, close)));
        return unsigned(_mm_movemask_epi8(m));
    };
    // A host is mostly shorter than sixteen bytes: the sixteen that end the
    // text spare the byte-wise walk.
    int at = scan_sixteens(i, n, hits);
    // A negative result means the wide scan gave no position; the byte-wise loop then decides and
    // ends at n when there is no stop.
    if (at >= 0) return at;
#endif
    while (i < n && !(stop_bytes[d[i]] & (host_end | bracket_byte))) i++;
    return i;
}

inline bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_trim_byte(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the piece from a up to the first ";", CR or LF (or n) is optional
// blanks, an optional "-", at least one digit and optional blanks. Walked from
// the front so that a host name answers at its first letter.
bool is_integer_piece(const unsigned char* d, int a, int n) {
    while (a < n && d[a] == ' ') a++;
    if (a < n && d[a] == '-') a++;
    int digits = a;
    while (a < n && is_digit(d[a])) a++;
    // No digit means no integer, so in "sip:" the word before the colon is taken as a scheme with
    // an empty host.
    if (a == digits) return false;
    while (a < n && d[a] == ' ') a++;
    return a == n || d[a] == ';' || d[a] == '\r' || d[a] == '\n';
}

// First byte at or after i that ends a parameter name (";", "?", "=") or, when
// names is false, a parameter value (";", "?"); n when there is none.
int find_parameter_stop(const unsigned char* d, int i, int n, bool names) {
#ifdef __SSE2__
    // For values the third comparison repeats the one for ";", so one scan serves both cases
    // without finding "=".
    const __m128i semi = _mm_set1_epi8(';'), question = _mm_set1_epi8('?'),
                  equals = names ? _mm_set1_epi8('=') : semi;
    auto hits = [&](int at) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, semi), _mm_cmpeq_epi8(w, question)),
                                 _mm_cmpeq_epi8(w, equals));
        return unsigned(_mm_movemask_epi8(m));
    };
    int at = scan_sixteens(i, n, hits);
    if (at >= 0) return at;
#endif
    const unsigned char stop = names ? parameter_name_end : parameter_end;
    while (i < n && !(stop_bytes[d[i]] & stop)) i++;
    return i;
}

// The field becomes the piece [a, b) of t, unescaped when it holds a "%".
void set_unescaped(str& field, const unsigned char* t, int a, int b) {
    // The piece is cut out before it is unescaped, so a separator that was written as an escape
    // becomes plain content and cannot split the URI.
    set_piece(field, t, a, b);
    if (find_byte(t, a, b, '%') < b) uri_unescape(field);
}

// The name is [ns, ne) and the value [vs, ve); for ";lr" the second range is empty and so is the
// value.
void add_pair(std::vector<sip_param>& list, const unsigned char* t, int ns, int ne, int vs, int ve) {
    if (list.empty()) list.reserve(4);
    list.emplace_back();
    set_unescaped(list.back().name, t, ns, ne);
    set_unescaped(list.back().value, t, vs, ve);
}

bool is_tel(const str& scheme) { return scheme.length() == 3 && scheme.equals("tel"); }

const str& value_or_empty(const sip_param* p) { return p ? p->value : empty_str; }

// Names whose presence on one side alone makes two URIs differ. "transport" is not among them: a
// URI with ";transport=tcp" equals the same one without it, while ";user=phone" on one side does
// not.
bool is_dominant_parameter(const str& name) {
    return name.equals_nocase("user") || name.equals_nocase("ttl") || name.equals_nocase("method") ||
           name.equals_nocase("maddr");
}

// Parameters present in one URI only are ignored, except those that change where
// or how the request is sent.
bool parameters_agree(const std::vector<sip_param>& mine, const std::vector<sip_param>& theirs) {
    // Looks only at the names in mine, so a dominant parameter found just in theirs goes
    // unnoticed; the comparison therefore calls this in both directions.
    for (const sip_param& p : mine) {
        const sip_param* q = sip_param_find(theirs, p.name);
        if (q) {
            if (!p.value.equals(q->value)) return false;
        } else if (is_dominant_parameter(p.name)) {
            return false;
        }
    }
    return true;
}

void set_in_list(std::vector<sip_param>& list, const str& name, const str& value) {
    for (sip_param& p : list)
        if (p.name.equals_nocase(name)) {
            // The first match keeps its place and its spelling of the name; further pairs of the
            // same name stay as they are.
            p.value = value;
            return;
        }
    list.push_back(sip_param{name, value});
}

}  // namespace

// The pointer leads into the list itself, so it must not be used after the list has grown or been
// cleared.
const sip_param* sip_param_find(const std::vector<sip_param>& list, const str& name) {
    for (const sip_param& p : list)
        if (p.name.equals_nocase(name)) return &p;
    return nullptr;
}

sip_uri sip_uri::from_text(const str& text) {
    sip_uri u;
    u.set_text(text);
    return u;
}

sip_uri sip_uri::from_parts(const str& scheme, const str& user, const str& host, const str& port) {
    sip_uri u;
    u.scheme = scheme;
    u.user = user;
    u.host = host;
    u.port = port;
    // The text is still empty at this point; the flag makes to_text build it from the parts, which
    // are stored without parsing.
    u.changed = true;
    return u;
}

void sip_uri::set_text(const str& value) {
    // parse leaves the flag alone, so it is lowered here; otherwise to_text would rebuild and lose
    // the original spelling.
    changed = false;
    text = value;
    parse();
}

void sip_uri::clear() {
    scheme.clear();
    user.clear();
    password.clear();
    host.clear();
    port.clear();
    parameters.clear();
    headers.clear();
    // Parts and text are both empty afterwards, so they agree and nothing needs a rebuild.
    changed = false;
    text.clear();
}

void sip_uri::parse() {
    const unsigned char* raw = text.udata();
    int rn = text.length();
    int a = 0, b = rn;
    while (a < b && is_trim_byte(raw[a])) a++;
    while (b > a && is_trim_byte(raw[b - 1])) b--;
    if (a != 0 || b != rn) text = text.substr(a, b - a);
    // A value parsed once is usually fresh: clear only what holds something.
    if (!scheme.empty()) scheme.clear();
    if (!user.empty()) user.clear();
    if (!password.empty()) password.clear();
    if (!host.empty()) host.clear();
    if (!port.empty()) port.clear();
    if (!parameters.empty()) parameters.clear();
    if (!headers.empty()) headers.clear();
    // Fetched again because the trimming above may have replaced the text, which leaves raw and rn
    // out of date.
    const unsigned char* d = text.udata();
    int n = text.length();
    int at = find_byte(d, 0, n, '@');
    if (at == n) at = -1;

    int r = 0;   // start of the rest
    // An "@" at position 0 has no user before it and takes the other branch, which starts behind
    // it.
    if (at > 0) {
        int letters = 0;
        if (n >= 4 && memcmp(d, "sip:", 4) == 0) letters = 3;   // the usual scheme, '@' behind it
        else while (letters < at && is_letter(d[letters])) letters++;
        int us = 0;
        // Before an "@" a word of letters and a colon is a scheme without any check for a port,
        // since host and port come behind the "@".
        if (letters > 0 && letters < at && d[letters] == ':') {
            set_piece(scheme, d, 0, letters);
            us = letters + 1;
        }
        int colon = -1;
        bool escaped = false;
        // Without a "%" before it the first ":" ends the user; an escape may
        // hide one, so then the bytes are walked one by one.
        int first_colon = find_byte_within(d, us, at, n, ':');
        // The search returns its limit when it finds nothing, so equality means no "%" before the
        // colon. In "sip:100:secret@pbx" the colon at 7 ends the user "100" and the password is
        // "secret"; without a colon first_colon equals at and colon stays -1.
        if (find_byte_within(d, us, first_colon, n, '%') == first_colon) {
            if (first_colon < at) colon = first_colon;
        } else for (int i = us; i < at;) {
            if (d[i] == '%') {
                escaped = true;
                // A cut-off escape may carry i past the "@", as in "sip:a%4@h" where it goes from
                // 5 to 8; the loop then ends and the whole piece up to the "@" is the user.
                i += 3;
                continue;
            }
            if (d[i] == ':') {
                colon = i;
                break;
            }
            i++;
        }
        int user_end = colon >= 0 ? colon : at;
        set_piece(user, d, us, user_end);
        if (escaped && find_byte(d, us, user_end, '%') < user_end) uri_unescape(user);
        if (colon >= 0) set_unescaped(password, d, colon + 1, at);
        r = at + 1;
    } else {
        r = at == 0 ? 1 : 0;
        int letters = 0;
        while (r + letters < n && is_letter(d[r + letters])) letters++;
        if (letters > 0 && r + letters < n && d[r + letters] == ':') {
            // "localhost:5060" is a host and a port, "sip:gateway" a scheme and a host.
            int p = r + letters + 1;
            while (p < n && d[p] == ';') p++;
            if (!is_integer_piece(d, p, n)) {
                set_piece(scheme, d, r, r + letters);
                r += letters + 1;
            }
        }
    }

    int e = r;
    bool bracket = false;
    // Inside brackets the colons belong to the address: "[::1]:5060" gives the host "[::1]" and
    // stops at the last colon. A bracket that is never closed makes the host run to the end of the
    // text.
    for (;; e++) {
        e = find_host_stop(d, e, n);
        if (e >= n) break;
        int c = d[e];
        if (c == '[') bracket = true;
        else if (c == ']') bracket = false;
        else if (!bracket) break;
    }
    set_piece(host, d, r, e);
    r = e;

    if (r < n && d[r] == ':') {
        r++;
        int s = r;
        while (r < n && is_digit(d[r])) r++;
        // A colon without digits leaves the port empty, and a rebuilt text then has no colon
        // either.
        set_piece(port, d, s, r);
    }

    while (r < n && d[r] == ';') {
        r++;
        int ns = r;
        r = find_parameter_stop(d, r, n, true);
        int ne = r;
        if (r < n && d[r] == '=') r++;
        int vs = r;
        r = find_parameter_stop(d, r, n, false);
        // Pairs without a name, as in ";;" or ";=x", are dropped and the walk goes on with the
        // next ";".
        if (ne > ns) add_pair(parameters, d, ns, ne, vs, r);
    }

    if (r < n && d[r] == '?') {
        r++;
        // Headers are separated by "&" alone, so a ";" here is part of a name or value. Every pass
        // consumes at least one byte, even on "&&", which is why the loop ends.
        while (r < n) {
            int ns = r;
            while (r < n && d[r] != '=' && d[r] != '&') r++;
            int ne = r;
            if (r < n && d[r] == '=') r++;
            int vs = r;
            while (r < n && d[r] != '&') r++;
            int ve = r;
            if (r < n) r++;   // the "&"
            if (ne > ns) add_pair(headers, d, ns, ne, vs, ve);
        }
    }
}

void sip_uri::rebuild() {
    str out;
    out.reserve(scheme.length() + user.length() + password.length() + host.length() + port.length() + 32);
    // Appended in place: the room above holds the usual URI whole.
    auto put = [&out](const str& part) { out.append(part.data(), part.length()); };
    if (!scheme.empty()) {
        put(scheme);
        out.append_char(':');
    }
    // A password is printed only behind a user; with an empty user it is left out.
    if (!user.empty()) {
        put(uri_escape(user, user_chars));
        if (!password.empty()) {
            out.append_char(':');
            put(uri_escape(password, user_chars));
        }
        out.append_char('@');
    }
    // Without a host the port, parameters and headers are not printed either. Host and port go out
    // unescaped, just as parse stored them.
    if (!host.empty()) {
        put(host);
        if (!port.empty()) {
            out.append_char(':');
            put(port);
        }
        for (const sip_param& p : parameters) {
            out.append_char(';');
            put(uri_escape(p.name, param_chars));
            // An empty value prints the bare name, so ";lr=" comes back as ";lr" once the URI is
            // rebuilt.
            if (!p.value.empty()) {
                out.append_char('=');
                put(uri_escape(p.value, param_chars));
            }
        }
        bool first = true;
        for (const sip_param& h : headers) {
            out.append_char(first ? '?' : '&');
            first = false;
            put(uri_escape(h.name, header_chars));
            if (!h.value.empty()) {
                out.append_char('=');
                put(uri_escape(h.value, header_chars));
            }
        }
    }
    text = static_cast<str&&>(out);
}

// Not const because the rebuilt text is stored; later calls return it until a setter raises the
// flag again.
str sip_uri::to_text() {
    if (changed) {
        changed = false;
        rebuild();
    }
    return text;
}

// In "tel:+4312" there is no "@", so parse leaves the number in host. The scheme is compared as
// written, in lower case.
str sip_uri::get_user() const { return is_tel(scheme) ? host : user; }

str sip_uri::get_host_lower() const {
    // Hosts are nearly always written in lower case already: those are shared
    // as they are instead of being lowered into a copy.
    const unsigned char* d = host.udata();
    for (int i = 0, n = host.length(); i < n; i++)
        if ((d[i] >= 'A' && d[i] <= 'Z') || d[i] >= 0x80) return host.to_lower();
    return host;
}

str sip_uri::host_port() const {
    str out = get_host_lower();
    if (!port.empty()) {
        out += ':';
        out += port;
    }
    return out;
}

// Judged by the parts and not by the text: a text of just "@" yields no part and counts as empty.
bool sip_uri::is_empty() const {
    return scheme.empty() && user.empty() && password.empty() && host.empty() && port.empty() &&
           parameters.empty() && headers.empty();
}

void sip_uri::set_scheme(const str& value) {
    scheme = value;
    changed = true;
}

// The value is given unescaped, since rebuild escapes it. The number of a tel URI is changed
// through set_host, where get_user reads it.
void sip_uri::set_user(const str& value) {
    user = value;
    changed = true;
}

void sip_uri::set_host(const str& value) {
    host = value;
    changed = true;
}

void sip_uri::set_port(const str& value) {
    port = value;
    changed = true;
}

// An absent parameter and one without a value both give an empty string; has_parameter tells them
// apart.
str sip_uri::get_parameter(const str& name) const { return value_or_empty(sip_param_find(parameters, name)); }

bool sip_uri::has_parameter(const str& name) const { return sip_param_find(parameters, name) != nullptr; }

void sip_uri::set_parameter(const str& name, const str& value) {
    set_in_list(parameters, name, value);
    changed = true;
}

str sip_uri::get_header(const str& name) const { return value_or_empty(sip_param_find(headers, name)); }

void sip_uri::set_header(const str& name, const str& value) {
    set_in_list(headers, name, value);
    changed = true;
}

bool sip_uri::operator==(const sip_uri& o) const {
    if (!scheme.equals(o.scheme)) return false;
    // Compared through get_user so that tel URIs are matched by their number.
    if (!get_user().equals(o.get_user())) return false;
    if (!password.equals(o.password)) return false;
    if (!host.equals_nocase(o.host) && !get_host_lower().equals(o.get_host_lower())) return false;
    // Ports are compared as text and no default is filled in: a URI without a port differs from
    // the same one with ":5060".
    if (!port.equals(o.port)) return false;
    // Equal counts come first because the loop below checks only this side's headers; a header the
    // other side lacks compares like an empty value.
    if (headers.size() != o.headers.size()) return false;
    if (!parameters_agree(parameters, o.parameters) || !parameters_agree(o.parameters, parameters)) return false;
    for (const sip_param& h : headers)
        if (!h.value.equals(value_or_empty(sip_param_find(o.headers, h.name)))) return false;
    return true;
}
