// Reading the wire text of one SIP message into a sip_message. The parser trusts
// its input: nothing is rejected, what it cannot recognise becomes an empty field
// or an other header, and every read stays inside the text.
#include "sip/message.h"
#include "core/constants.h"
#include "util/mime_parts.h"
#include "sip/text_piece.h"
#include "util/str_builder.h"
#include <climits>
#include <cstring>

namespace {

inline bool is_trim_byte(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_line_end(int c) { return c == '\r' || c == '\n'; }

// The message text, cut into lines and pieces; pieces share its buffer.
struct text_view {
    piece_source source;
    const unsigned char* d;
    int n;

    str slice(int a, int b) const { return source.piece(a, b); }
    void slice_into(str& field, int a, int b) const { source.into(field, a, b); }
    str trimmed(int a, int b) const {
        while (a < b && is_trim_byte(d[a])) a++;
        while (b > a && is_trim_byte(d[b - 1])) b--;
        return slice(a, b);
    }
    // One line from pos: [start, end); pos moves past its line end (CR, LF,
    // CR LF or LF CR). At the end of the text the line is empty.
    void next_line(int& pos, int& start, int& end) const {
        start = pos;
        pos = find_line_end(d, pos, n);
        end = pos;
        pos = skip_line_end(d, pos, n);
    }
};

// Decimal value: leading blanks and tabs, an optional sign, digits; saturates.
int64_t decimal_value(const unsigned char* d, int a, int b) {
    while (a < b && (d[a] == ' ' || d[a] == '\t')) a++;
    bool negative = false;
    if (a < b && (d[a] == '-' || d[a] == '+')) negative = d[a++] == '-';
    int64_t v = 0;
    for (; a < b && d[a] >= '0' && d[a] <= '9'; a++)
        if (v < INT64_MAX / 16) v = v * 10 + (d[a] - '0');
    return negative ? -v : v;
}

// A length value: digits only (no sign), at most 15 of them; -1 for anything else.
int64_t plain_number(const unsigned char* d, int a, int b) {
    if (a >= b || b - a > 15) return -1;
    int64_t v = 0;
    for (; a < b; a++) {
        if (d[a] < '0' || d[a] > '9') return -1;
        v = v * 10 + (d[a] - '0');
    }
    return v;
}

int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : (v < -INT_MAX ? -INT_MAX : int(v)); }

// CSeq number: leading blanks and tabs, an optional "+", digits; 0 without digits.
uint32_t cseq_number(const unsigned char* d, int a, int b) {
    while (a < b && (d[a] == ' ' || d[a] == '\t')) a++;
    if (a < b && d[a] == '+') a++;
    uint64_t v = 0;
    for (; a < b && d[a] >= '0' && d[a] <= '9'; a++) {
        v = v * 10 + uint64_t(d[a] - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return uint32_t(v);
}

// Whether the n bytes at d are the lower-case name, ignoring ASCII case.
bool bytes_equal_nocase(const unsigned char* d, int n, const char* lower_name) {
    for (int i = 0; i < n; i++) {
        int c = d[i];
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != static_cast<unsigned char>(lower_name[i]) || lower_name[i] == 0) return false;
    }
    return lower_name[n] == 0;
}

// The headers that have a field or list of their own; the compact forms the
// parser knows are f, t, i, c, l, m and v.
enum header_kind {
    kind_other, kind_from, kind_to, kind_call_id, kind_cseq, kind_content_type,
    kind_content_length, kind_contact, kind_expires, kind_route, kind_record_route,
    kind_path, kind_history_info, kind_via, kind_max_forwards
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "header name keys are little-endian words");

// Header names are letters and "-": setting bit 5 of every byte lower-cases
// the letters and keeps "-" (the only other byte that turns into "-", CR,
// ends lines). A name then compares as one or two words, loaded at offsets
// that keep every load inside the name, with the words of a lower-case key.
constexpr uint32_t key4(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
constexpr uint64_t key8(const char* s) { return uint64_t(key4(s)) | uint64_t(key4(s + 4)) << 32; }
inline uint32_t lower4(const unsigned char* d, int at) {
    uint32_t w;
    memcpy(&w, d + at, 4);
    return w | 0x20202020u;
}
inline uint64_t lower8(const unsigned char* d, int at) {
    uint64_t w;
    memcpy(&w, d + at, 8);
    return w | 0x2020202020202020ull;
}

header_kind kind_of(const unsigned char* d, int len) {
    switch (len) {
    case 1:
        switch (d[0] | 0x20) {
        case 'f': return kind_from;
        case 't': return kind_to;
        case 'i': return kind_call_id;
        case 'c': return kind_content_type;
        case 'l': return kind_content_length;
        case 'm': return kind_contact;
        case 'v': return kind_via;
        default: return kind_other;
        }
    case 2: return (d[0] | 0x20) == 't' && (d[1] | 0x20) == 'o' ? kind_to : kind_other;
    case 3: return (d[0] | 0x20) == 'v' && (d[1] | 0x20) == 'i' && (d[2] | 0x20) == 'a' ? kind_via : kind_other;
    case 4: {
        const uint32_t w = lower4(d, 0);
        if (w == key4("from")) return kind_from;
        if (w == key4("cseq")) return kind_cseq;
        if (w == key4("path")) return kind_path;
        return kind_other;
    }
    case 5: return lower4(d, 0) == key4("rout") && (d[4] | 0x20) == 'e' ? kind_route : kind_other;
    case 7: {
        const uint32_t w = lower4(d, 0), x = lower4(d, 3);
        if (w == key4("call") && x == key4("l-id")) return kind_call_id;
        if (w == key4("cont") && x == key4("tact")) return kind_contact;
        if (w == key4("expi") && x == key4("ires")) return kind_expires;
        return kind_other;
    }
    case 12: {
        const uint64_t w = lower8(d, 0);
        const uint32_t x = lower4(d, 8);
        if (w == key8("content-") && x == key4("type")) return kind_content_type;
        if (w == key8("record-r") && x == key4("oute")) return kind_record_route;
        if (w == key8("history-") && x == key4("info")) return kind_history_info;
        if (w == key8("max-forw") && x == key4("ards")) return kind_max_forwards;
        return kind_other;
    }
    case 14:
        return lower8(d, 0) == key8("content-") && lower8(d, 6) == key8("t-length") ? kind_content_length : kind_other;
    default: return kind_other;
    }
}

bool is_blank_or_tab(unsigned char c) { return c == ' ' || c == '\t'; }

// A Via value: comma-separated elements, none empty, none with an empty
// parameter or a ";" at its end.
bool via_value_ok(const unsigned char* d, int a, int b) {
    int start = a;
    for (int i = a; i <= b; i++) {
        if (i < b && d[i] != ',') continue;
        int s = start, e = i;
        while (s < e && is_blank_or_tab(d[s])) s++;
        while (e > s && is_blank_or_tab(d[e - 1])) e--;
        if (s == e || d[e - 1] == ';') return false;
        for (int k = s; k + 1 < e; k++) {
            if (d[k] != ';') continue;
            int n = k + 1;
            while (n < e && is_blank_or_tab(d[n])) n++;
            if (n < e && d[n] == ';') return false;
        }
        start = i + 1;
    }
    return true;
}

// A From, To or Contact value. For From and To (singular) a display name
// that is not quoted may hold tokens and blanks only.
bool address_value_ok(const unsigned char* d, int a, int b, bool singular) {
    bool quoted = false, angled = false, any_angle = false, question = false;
    int name_end = -1;   // where the first "<" outside quotes is
    unsigned char previous = 0;
    for (int i = a; i < b; i++) {
        unsigned char c = d[i];
        if (quoted) {
            if (c == '\\' && i + 1 < b) i++;
            else if (c == '"') quoted = false;
            previous = c;
            continue;
        }
        if (c == '"' && !angled) {
            quoted = true;
        } else if (c == '<') {
            if (angled) return false;
            angled = any_angle = true;
            if (name_end < 0) name_end = i;
            if (i + 1 < b && is_blank_or_tab(d[i + 1])) return false;
        } else if (c == '>') {
            if (!angled || is_blank_or_tab(previous)) return false;
            angled = false;
        } else if (c == ';' && !angled) {
            int n = i + 1;
            while (n < b && is_blank_or_tab(d[n])) n++;
            if (n == b || d[n] == ';') return false;
        } else if (c == '?' && !angled) {
            question = true;
        } else if (c == ',' && singular && !angled) {
            return false;
        }
        previous = c;
    }
    if (quoted || angled) return false;
    if (question && !any_angle) return false;
    if (singular && name_end > a && d[a] != '"') {
        static const char separators[] = ",;:\\/[]?={}()@";
        for (int i = a; i < name_end; i++)
            if (memchr(separators, d[i], sizeof separators - 1)) return false;
    }
    return true;
}

// Later From and To headers replace earlier ones whole.
void read_address(name_addr& field, const piece_source& text, int a, int b, bool& seen) {
    if (seen) field.clear();
    seen = true;
    field.set_text(text, a, b);
}

// Stores the header value [a, b) of the text, trimmed, into its field or list.
void store_known(sip_message& m, header_kind kind, const piece_source& source, int a, int b, bool& from_seen,
                 bool& to_seen) {
    const str& text = source.text();
    const unsigned char* v = text.udata();
    switch (kind) {
    case kind_from: read_address(m.from, source, a, b, from_seen); return;
    case kind_to: read_address(m.to, source, a, b, to_seen); return;
    case kind_call_id: source.into(m.call_id, a, b); return;
    case kind_cseq: {
        int i = a;
        while (i < b && (v[i] == ' ' || v[i] == '\t')) i++;
        int s = i;
        while (i < b && v[i] != ' ' && v[i] != '\t') i++;
        m.cseq = cseq_number(v, s, i);
        // The method is the second word.
        while (i < b && (v[i] == ' ' || v[i] == '\t')) i++;
        int ms = i;
        while (i < b && v[i] != ' ' && v[i] != '\t' && !is_line_end(v[i])) i++;
        set_piece(m.cseq_method, text, ms, i);
        return;
    }
    case kind_content_type: source.into(m.content_type, a, b); return;
    case kind_content_length: return;
    case kind_contact: name_addr_list_append(m.contact, source, a, b); return;
    case kind_expires: source.into(m.edit_rare().expires, a, b); return;
    case kind_route: name_addr_list_append(m.route, source, a, b); return;
    case kind_record_route: name_addr_list_append(m.record_route, source, a, b); return;
    case kind_path: name_addr_list_append(m.edit_rare().path, source, a, b); return;
    case kind_history_info: name_addr_list_append(m.edit_rare().history_info, source, a, b); return;
    case kind_via: via_list_append(m.via, source, a, b); return;
    case kind_max_forwards: m.max_forwards = clamp_int(decimal_value(v, a, b)); return;
    case kind_other: return;
    }
}

}  // namespace

void sip_message::parse_headers() {
    int n = raw_text.length();
    if (n == 0) return;
    const text_view t{piece_source(raw_text), raw_text.udata(), n};
    const unsigned char* d = t.d;

    int pos = 0, ls, le;
    t.next_line(pos, ls, le);

    // Start line: words separated by runs of blanks.
    int i = ls;
    while (i < le && d[i] == ' ') i++;
    int ms = i;
    i = find_byte(d, i, le, ' ');
    t.slice_into(method, ms, i);
    is_request = !(i - ms == 7 && memcmp(d + ms, "SIP/2.0", 7) == 0);
    while (i < le && d[i] == ' ') i++;
    int ws = i;
    i = find_byte(d, i, le, ' ');
    int we = i;
    faults = 0;
    if (is_request) {
        // RFC 3261 25.1: Method SP Request-URI SP SIP-Version, single blanks,
        // nothing after the version.
        int vs = we;
        while (vs < le && d[vs] == ' ') vs++;
        int ve = find_byte(d, vs, le, ' ');
        int me = find_byte(d, ms, le, ' ');
        if (ms != ls || me == ms || ws != me + 1 || we == ws || vs != we + 1 || vs >= le || ve != le)
            faults |= sip_fault_start_line;
        else if (!(ve - vs == 7 && bytes_equal_nocase(d + vs, 3, "sip") && memcmp(d + vs + 3, "/2.0", 4) == 0))
            faults |= sip_fault_version;
        status = 0;
        t.slice_into(request_uri.text, ws, we);
        request_uri.changed = false;
        request_uri.parse();
    } else {
        status = clamp_int(decimal_value(d, ws, we));
        // The reason phrase runs from the third word, words being separated by
        // blanks and tabs here, to the end of the line.
        int j = ws;
        while (j < le && !is_trim_byte(d[j])) j++;
        reason = t.trimmed(j, le);
    }

    // Header lines, with folded continuation lines joined by one blank.
    bool have_length = false, from_seen = false, to_seen = false;
    unsigned singular_seen = 0;
    int64_t body_length = 0, plain_length = 0;
    int ps = -1, pe = -1;   // the pending header in the text
    str folded;             // the pending header when continuation lines were joined
    bool is_folded = false;
    // One header: the bytes [a, b) of src.
    auto finish_range = [&](const piece_source& src, int a, int b) {
        const unsigned char* hd = src.text().udata();
        int colon = find_byte(hd, a, b, ':');
        int na = a, nb = colon;
        while (na < nb && is_trim_byte(hd[na])) na++;
        while (nb > na && is_trim_byte(hd[nb - 1])) nb--;
        int va = colon;
        while (va < b && hd[va] == ':') va++;
        while (va < b && is_trim_byte(hd[va])) va++;
        while (b > va && is_trim_byte(hd[b - 1])) b--;
        header_kind kind = kind_of(hd + na, nb - na);
        if (kind == kind_from || kind == kind_to || kind == kind_call_id || kind == kind_cseq) {
            unsigned bit = 1u << unsigned(kind);
            if (singular_seen & bit) faults |= sip_fault_header;
            singular_seen |= bit;
        }
        if (is_request) {
            bool ok = kind == kind_via ? via_value_ok(hd, va, b)
                      : kind == kind_from || kind == kind_to ? address_value_ok(hd, va, b, true)
                      : kind == kind_contact ? (b - va == 1 && hd[va] == '*') || address_value_ok(hd, va, b, false)
                                             : true;
            if (!ok) faults |= sip_fault_header;
        }
        if (kind == kind_content_length) {
            // The body is read by the lenient value as ever; a value that is
            // not a plain number, or differs from an earlier one, is a fault.
            int64_t value = plain_number(hd, va, b);
            if (value < 0 || (have_length && value != plain_length)) faults |= sip_fault_length;
            plain_length = value;
            have_length = true;
            body_length = decimal_value(hd, va, b);
        } else if (kind != kind_other) {
            store_known(*this, kind, src, va, b, from_seen, to_seen);
        } else if (nb > na) {
            if (headers.empty()) headers.reserve(16);
            headers.emplace_back();
            src.into(headers.back().name, na, nb);
            src.into(headers.back().value, va, b);
        }
    };
    // A folded header was joined into a text of its own; any other is read in place.
    auto finish = [&]() {
        if (is_folded) {
            str joined = folded;
            finish_range(piece_source(joined), 0, joined.length());
            is_folded = false;
        } else {
            finish_range(t.source, ps, pe);
        }
        ps = -1;
    };
    for (;;) {
        t.next_line(pos, ls, le);
        if (ls == le) {
            if (ps >= 0) finish();
            break;
        }
        if (d[ls] == ' ' || d[ls] == '\t') {
            int c = ls;
            while (c < le && (d[c] == ' ' || d[c] == '\t')) c++;
            if (c == le || ps < 0) {
                if (ps < 0 && c < le) {   // a continuation with nothing before it starts the header
                    ps = ls;
                    pe = le;
                }
                continue;
            }
            if (!is_folded) {
                folded = t.slice(ps, pe);
                is_folded = true;
            }
            folded += ' ';
            folded.append(reinterpret_cast<const char*>(d + c), le - c);
            continue;
        }
        if (ps >= 0) finish();
        ps = ls;
        pe = le;
    }

    if ((singular_seen & (1u << unsigned(kind_cseq))) && (cseq >= 0x80000000u || cseq_method.empty()))
        faults |= sip_fault_header;
    // RFC 3261 18.3: a datagram without Content-Length carries its body to its end.
    if (!have_length && transport == sip_transport_udp) body_length = n - pos;
    if (body_length < 1) {
        body_parts.clear();
        return;
    }
    int available = n - pos;
    // RFC 3261 18.3: a datagram shorter than its announced body is refused.
    if (transport == sip_transport_udp && body_length > available) faults |= sip_fault_length;
    int length = body_length < available ? int(body_length) : available;
    raw_body = t.slice(pos, pos + length);
    parse_body(raw_body);
}

void sip_message::parse_body(const str& body) {
    // The media type: before the first ";", trimmed; its top-level type before
    // the first "/", trimmed. Compared in place, without lower-cased copies.
    const unsigned char* ct = content_type.udata();
    int ma = 0, mb = find_byte(ct, 0, content_type.length(), ';');
    while (ma < mb && is_trim_byte(ct[ma])) ma++;
    while (mb > ma && is_trim_byte(ct[mb - 1])) mb--;
    int ta = ma, tb = find_byte(ct, ma, mb, '/');
    while (tb > ta && is_trim_byte(ct[tb - 1])) tb--;
    if (bytes_equal_nocase(ct + ta, tb - ta, "multipart")) {
        const unsigned char* c = content_type.udata();
        int cn = content_type.length();
        int semi = 0;
        while (semi < cn && c[semi] != ';') semi++;
        while (semi < cn && c[semi] == ';') semi++;
        str params = content_type.substr(semi).trim(blank_chars);
        str part_boundary = param_list_get(params, str("boundary"), ';').trim(blank_chars);
        std::vector<str> parts = mime_split_parts(body, part_boundary);
        for (const str& part : parts) {
            const char* pd = part.data();
            int pn = part.length();
            int header_end = -1, content_start = -1;
            if (pn >= 2 && pd[0] == '\r' && pd[1] == '\n') {
                header_end = 0;   // no part headers
                content_start = 2;
            } else {
                for (int k = 0; k + 4 <= pn; k++)
                    if (pd[k] == '\r' && pd[k + 1] == '\n' && pd[k + 2] == '\r' && pd[k + 3] == '\n') {
                        header_end = k;
                        content_start = k + 4;
                        break;
                    }
            }
            // A text without a header block is a preamble (or a broken part): no
            // content of the message.
            if (header_end < 0) continue;
            str part_type;
            str header_block = part.left(header_end);
            while (!header_block.empty()) {
                str line = header_block.take_line();
                int colon = line.find(':');
                if (colon < 0) continue;
                if (line.left(colon).trim(blank_chars).equals_nocase("Content-Type"))
                    part_type = line.substr(colon + 1).trim(blank_chars);
            }
            // The CR LF before a delimiter belongs to the delimiter (RFC 2046):
            // left in the content, every relay of the body would add one more.
            int content_end = pn;
            if (content_end - content_start >= 2 && pd[content_end - 2] == '\r' && pd[content_end - 1] == '\n')
                content_end -= 2;
            str content = part.substr(content_start, content_end - content_start);
            if (content_media_type(part_type) == content_type_sdp) {
                body_parts.emplace_back();
                body_parts.back().content_type = content_type_sdp;
                body_parts.back().sdps.emplace_back(content);
            } else {
                body_parts.push_back(sip_body_part(content, part_type));
            }
        }
        return;
    }
    if (bytes_equal_nocase(ct + ma, mb - ma, "application/sdp")) {
        body_parts.emplace_back();
        body_parts.back().content_type = content_type_sdp;
        body_parts.back().sdps.emplace_back(body);
        return;
    }
    body_parts.push_back(sip_body_part(body, content_type));
}

void sip_message::apply_header(const str& name, const str& value) {
    if (name.empty()) return;
    header_kind kind = kind_of(name.udata(), name.length());
    if (kind == kind_other) {
        headers.push_back(sip_header{name, value});
        return;
    }
    bool from_seen = true, to_seen = true;
    const unsigned char* v = value.udata();
    int a = 0, b = value.length();
    while (a < b && is_trim_byte(v[a])) a++;
    while (b > a && is_trim_byte(v[b - 1])) b--;
    store_known(*this, kind, piece_source(value), a, b, from_seen, to_seen);
}
