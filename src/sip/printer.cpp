#include "sip/printer.h"
#include "config/settings.h"
#include "core/constants.h"
#include "sip/char_classes.h"
#include "sip/message.h"
#include "util/mime_parts.h"
#include "sip/sip_text.h"
#include "sip/text_piece.h"
#include <cstring>

namespace {

// Every line is written into its place in the list with one exact-size write:
// a message is printed for every transmission, retransmissions included.

// Decimal digits of v into buf (at least 12 bytes); their count.
int decimal(char* buf, int64_t v) {
    char tmp[24];
    bool negative = v < 0;
    uint64_t u = negative ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
    int n = 0;
    do {
        tmp[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    int k = 0;
    if (negative) buf[k++] = '-';
    while (n) buf[k++] = tmp[--n];
    return k;
}

struct piece {
    const char* p;
    int n;
};
piece of(const str& s) { return piece{s.data(), s.length()}; }

// Where the printed lines go: each into its own entry of the list, or end to
// end into one packet text. Without the values of the placeholders the packet
// text is only good while no line whose placeholders the transport would
// expand holds a "{"; with them, such a line is expanded in place, so that the
// bytes are those the transport would have assembled from the list. The lines
// it watches are looked at once the next line starts. A message printed
// without the values rarely holds a "{" at all: that sink does not watch, looks
// for one once, over the whole text, and when there is one the message is
// printed again by a sink that watches.
class line_sink {
public:
    explicit line_sink(sip_packet_lines& list) : list(&list) {}
    explicit line_sink(bool watching) : watch(watching) {}

    // Room for one line of exactly n bytes.
    char* line(int kind, int n) {
        if (list) return list_line(kind, n);
        if (watched_n > 0) look_at_watched();
        if (used + n > room) grow(used + n);
        char* w = base + used;
        if (watch && (kind == line_start || kind == line_header_expand)) {
            watched_at = used;
            watched_n = n;
        }
        used += n;
        return w;
    }
    void line_text(int kind, const str& text) {
        if (list) {
            list->items.push_back(sip_packet_line{kind, text});
            return;
        }
        int n = text.length();
        char* w = line(kind, n);
        if (n > 0) memcpy(w, text.data(), size_t(n));
    }
    // The end of the message as the transport assembles it: the Content-Length
    // line of the body's length, the empty line, the body (whose placeholders
    // are expanded too), and the CSeq method the sender is handed.
    void finish(const str& length_name, const str& body, const str& cseq_method) {
        if (list) {
            line_text(line_content_length, length_name);
            line_text(line_body, body);
            line_text(line_cseq_method, cseq_method);
            return;
        }
        if (watch) {
            look_at_watched();
        } else if (used > 0 && memchr(base, '{', size_t(used))) {
            again = true;
            return;
        }
        str expanded_body;
        const str* final_body = &body;
        if (!body.empty() && memchr(body.data(), '{', size_t(body.length()))) {
            if (!context) plain = false;
            else if (append_expanded_macros(*context, body.data(), body.length(), expanded_body))
                final_body = &expanded_body;
        }
        if (!plain) return;
        const str& body_text = *final_body;
        char digits[24];
        int digit_count = decimal(digits, body_text.length());
        int n = length_name.length() + 2 + digit_count + 4 + body_text.length();
        if (used + n > room) grow(used + n);
        char* w = base + used;
        auto put = [&w](const char* p, int k) {
            if (k > 0) memcpy(w, p, size_t(k));
            w += k;
        };
        put(length_name.data(), length_name.length());
        put(": ", 2);
        put(digits, digit_count);
        put("\r\n\r\n", 4);
        put(body_text.data(), body_text.length());
        used += n;
        str packet;
        // The buffer was made fresh, so its bytes begin at the start of its node.
        packet.linkto(buffer, 0, used);
        out_lines->items.push_back(sip_packet_line{line_cseq_method, cseq_method});
        out_lines->items.push_back(sip_packet_line{line_packet, packet});
    }
    // Printing straight into the packet text for lines, with the placeholders'
    // values when given; without them false once a watched line held a "{".
    void start_packet(sip_packet_lines& lines, const sip_macro_context* values) {
        out_lines = &lines;
        context = values;
        grow(1024);
    }
    bool packet_plain() const { return plain; }
    // The text held a "{" that only a watching sink can tell to expand or not.
    bool print_again() const { return again; }

private:
    sip_packet_lines* list = nullptr;
    sip_packet_lines* out_lines = nullptr;
    const sip_macro_context* context = nullptr;
    str buffer, expanded;
    char* base = nullptr;
    int used = 0, room = 0;
    int watched_at = 0, watched_n = 0;
    bool plain = true;
    bool watch = true;
    bool again = false;

    __attribute__((noinline)) char* list_line(int kind, int n) {
        list->items.emplace_back();
        sip_packet_line& l = list->items.back();
        l.kind = kind;
        return l.text.writable(n);
    }
    __attribute__((noinline)) void look_at_watched() {
        if (watched_n > 0 && memchr(base + watched_at, '{', size_t(watched_n))) {
            if (context) expand_watched();
            else plain = false;
        }
        watched_n = 0;
    }
    // The watched line is the last one written: its expansion takes its place.
    void expand_watched() {
        expanded.clear();
        if (!append_expanded_macros(*context, base + watched_at, watched_n, expanded)) return;
        used = watched_at;
        int n = expanded.length();
        if (used + n > room) grow(used + n);
        memcpy(base + used, expanded.data(), size_t(n));
        used += n;
    }
    __attribute__((noinline)) void grow(int need) {
        int n = room * 2 > need ? room * 2 : need;
        str bigger;
        char* b = bigger.writable(n);
        if (used > 0) memcpy(b, base, size_t(used));
        buffer = static_cast<str&&>(bigger);
        base = b;
        room = n;
    }
};

// Writes n pieces end to end as one line. The count is known where it is
// called, so the loops unroll there.
template <size_t N>
inline void write_pieces(line_sink& out, int kind, const piece (&pieces)[N]) {
    int total = 0;
    for (const piece& x : pieces) total += x.n;
    char* w = out.line(kind, total);
    // Most pieces are a few bytes: copied in place rather than by a library call.
    for (const piece& x : pieces) {
        copy_bytes(w, x.p, x.n);
        w += x.n;
    }
}

#define PIECE(s) piece{s, int(sizeof(s) - 1)}

void header_line(line_sink& lines, int kind, piece name, const str& value) {
    write_pieces(lines, kind, {name, of(value), PIECE("\r\n")});
}

bool all_token_bytes(const str& s) {
    const unsigned char* d = s.udata();
    for (int i = 0; i < s.length(); i++)
        if (!token_byte[d[i]]) return false;
    return true;
}

// prefix, the name-addr's text (name_addr::to_text), CR LF. The usual value (a
// display name without quotes or backslashes inside, token parameter values)
// is written with one exact-size write; any other goes through to_text.
void address_line(line_sink& lines, int kind, piece prefix, name_addr& value) {
    if (value.uri.changed) value.uri.to_text();   // rebuilds the text
    const str& uri = value.uri.text;
    const str& name = value.display_name;
    bool simple = true;
    for (int i = 0; i < name.length() && simple; i++) {
        int c = name.at(i);
        simple = c != '"' && c != '\\' && c != '\r' && c != '\n';
    }
    int total = prefix.n + 1 + uri.length() + 1 + 2;
    if (!name.empty()) total += name.length() + 1 + (value.quoted_display_name ? 2 : 0);
    if (!value.tag.empty()) total += 5 + value.tag.length();
    for (const sip_param& p : value.parameters) {
        total += 1 + p.name.length();
        if (p.value.empty()) continue;
        simple = simple && all_token_bytes(p.value);
        total += 1 + p.value.length();
    }
    if (!simple) {
        str out;
        out.reserve(total + 16);
        out.append(prefix.p, prefix.n);
        value.append_text(out);
        out.append("\r\n", 2);
        lines.line_text(kind, out);
        return;
    }
    char* w = lines.line(kind, total);
    auto put = [&](const char* p, int n) {
        copy_bytes(w, p, n);
        w += n;
    };
    put(prefix.p, prefix.n);
    if (!name.empty()) {
        if (value.quoted_display_name) *w++ = '"';
        put(name.data(), name.length());
        if (value.quoted_display_name) *w++ = '"';
        *w++ = ' ';
    }
    *w++ = '<';
    put(uri.data(), uri.length());
    *w++ = '>';
    if (!value.tag.empty()) {
        put(";tag=", 5);
        put(value.tag.data(), value.tag.length());
    }
    for (const sip_param& p : value.parameters) {
        *w++ = ';';
        put(p.name.data(), p.name.length());
        if (p.value.empty()) continue;
        *w++ = '=';
        put(p.value.data(), p.value.length());
    }
    *w++ = '\r';
    *w = '\n';
}

bool occurs_in_contents(const std::vector<sip_body_part>& parts, const str& candidate) {
    for (const sip_body_part& p : parts)
        for (const str& c : p.contents)
            if (c.find(candidate) >= 0) return true;
    return false;
}

bool has_mime_version(const std::vector<sip_header>& headers) {
    for (const sip_header& h : headers)
        if (h.name.equals_nocase("MIME-Version")) return true;
    return false;
}

void print_message(sip_message& m, line_sink& lines) {
    // ASCII case is all that lower-casing can change in "true".
    const bool compact = setting_value(setting_short_header).equals_nocase("true");

    char number[24];
    if (m.is_request) {
        write_pieces(lines, line_start,
                     {of(m.method), PIECE(" "), of(m.request_uri.to_text()), PIECE(" SIP/2.0\r\n")});
    } else {
        write_pieces(lines, line_start,
                     {PIECE("SIP/2.0 "), piece{number, decimal(number, m.status)}, PIECE(" "), of(m.reason),
                      PIECE("\r\n")});
    }

    for (const str& v : m.via) header_line(lines, line_header_expand, compact ? PIECE("v: ") : PIECE("Via: "), v);
    for (name_addr& r : m.route) address_line(lines, line_header_expand, PIECE("Route: "), r);
    for (name_addr& r : m.record_route) address_line(lines, line_header_expand, PIECE("Record-Route: "), r);
    sip_rare_fields* rare = m.rare_group.made();
    if (rare)
        for (name_addr& p : rare->path) address_line(lines, line_header_expand, PIECE("Path: "), p);
    address_line(lines, line_header_expand, compact ? PIECE("f: ") : PIECE("From: "), m.from);
    address_line(lines, line_header_expand, compact ? PIECE("t: ") : PIECE("To: "), m.to);
    header_line(lines, line_header, compact ? PIECE("i: ") : PIECE("Call-ID: "), m.call_id);
    write_pieces(lines, line_header,
                 {PIECE("CSeq: "), piece{number, decimal(number, m.cseq)}, PIECE(" "), of(m.cseq_method),
                  PIECE("\r\n")});
    if (m.is_request)
        write_pieces(lines, line_header,
                     {PIECE("Max-Forwards: "), piece{number, decimal(number, m.max_forwards)}, PIECE("\r\n")});
    for (name_addr& c : m.contact)
        address_line(lines, line_header_expand, compact ? PIECE("m: ") : PIECE("Contact: "), c);
    if (rare)
        for (name_addr& h : rare->history_info) address_line(lines, line_header, PIECE("History-Info: "), h);
    for (const sip_header& h : m.headers)
        write_pieces(lines, line_header_expand, {of(h.name), PIECE(": "), of(h.value), PIECE("\r\n")});
    if (rare && !rare->expires.empty()) header_line(lines, line_header, PIECE("Expires: "), rare->expires);

    // SDP objects become their text; a retransmission then prints the same body.
    for (sip_body_part& p : m.body_parts) {
        if (p.sdps.empty()) continue;
        for (const sdp& s : p.sdps) p.contents.push_back(s.to_text());
        p.content_type = content_type_sdp;
        p.sdps.clear();
    }

    str body, type;
    if (m.body_parts.size() < 2) {
        if (m.body_parts.size() == 1 && !m.body_parts[0].contents.empty()) {
            type = m.body_parts[0].content_type;
            body = m.body_parts[0].contents[0];
        }
    } else {
        // A relayed message may carry its own MIME-Version among the other headers.
        if (!has_mime_version(m.headers)) lines.line_text(line_header, str("MIME-Version: 1.0\r\n"));
        // Kept on the message, so that a retransmission prints the same body.
        str& boundary = m.edit_rare().boundary;
        if (boundary.empty()) {
            str candidate = mime_new_boundary();
            while (occurs_in_contents(m.body_parts, candidate)) candidate = mime_new_boundary();
            boundary = candidate;
        }
        type = str("multipart/mixed; boundary=");
        type += boundary;
        for (const sip_body_part& p : m.body_parts) {
            mime_append_boundary(body, boundary);
            if (!p.content_disposition.empty()) mime_append_header(body, str("Content-Disposition"), p.content_disposition);
            if (!p.content_id.empty()) mime_append_header(body, str("Content-ID"), p.content_id);
            // A relayed SIP part travels byte for byte: its lines are not
            // rewritten as an e-mail part's are.
            for (const str& c : p.contents) {
                body.append("Content-Type: ", 14);
                body += p.content_type;
                body.append("\r\n\r\n", 4);
                body += c;
                body.append("\r\n", 2);
            }
        }
        mime_append_closing_boundary(body, boundary);
    }
    if (!type.empty()) header_line(lines, line_header, compact ? PIECE("c: ") : PIECE("Content-Type: "), type);
    lines.finish(compact ? header_compact_l : header_content_length, body, m.cseq_method);
}

}  // namespace

void sip_packet_lines_from_text(const str& text, sip_packet_lines& lines) {
    lines.items.clear();
    lines.items.push_back(sip_packet_line{line_header, text});
}

void sip_message::to_lines(sip_packet_lines& lines) {
    lines.items.clear();
    lines.items.reserve(via.size() + route.size() + record_route.size() + rare().path.size() + contact.size() +
                        rare().history_info.size() + headers.size() + 16);
    line_sink sink(lines);
    print_message(*this, sink);
}

void sip_message::to_datagram_lines(sip_packet_lines& lines, const sip_macro_context* values) {
    lines.items.clear();
    lines.items.reserve(2);
    // With the values the message is most likely one of our own, whose Vias
    // and Contacts hold placeholders: it is watched from the start. Printing
    // again gives the same lines: the first print left the message as it
    // prints (URIs rebuilt, SDP objects made text, boundary drawn).
    for (bool watch = values != nullptr;; watch = true) {
        line_sink packet(watch);
        packet.start_packet(lines, values);
        print_message(*this, packet);
        if (packet.print_again()) {
            lines.items.clear();
            continue;
        }
        if (!packet.packet_plain()) to_lines(lines);
        return;
    }
}
