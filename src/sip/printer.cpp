#include "sip/printer.h"
#include "config/settings.h"
#include "core/constants.h"
#include "sip/char_classes.h"
#include "sip/message.h"
#include "sip/mime_parts.h"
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

// Writes n pieces end to end into the empty text out.
struct piece {
    const char* p;
    int n;
};
piece of(const str& s) { return piece{s.data(), s.length()}; }

void write_pieces(str& out, std::initializer_list<piece> pieces) {
    int total = 0;
    for (const piece& x : pieces) total += x.n;
    char* w = out.writable(total);
    for (const piece& x : pieces) {
        if (x.n > 0) memcpy(w, x.p, size_t(x.n));
        w += x.n;
    }
}

str& add(sip_packet_lines& lines, int kind) {
    lines.items.emplace_back();
    sip_packet_line& l = lines.items.back();
    l.kind = kind;
    return l.text;
}

#define PIECE(s) piece{s, int(sizeof(s) - 1)}

void header_line(sip_packet_lines& lines, int kind, piece name, const str& value) {
    write_pieces(add(lines, kind), {name, of(value), PIECE("\r\n")});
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
void address_line(sip_packet_lines& lines, int kind, piece prefix, name_addr& value) {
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
    str& out = add(lines, kind);
    if (!simple) {
        out.reserve(total + 16);
        out.append(prefix.p, prefix.n);
        value.append_text(out);
        out.append("\r\n", 2);
        return;
    }
    char* w = out.writable(total);
    auto put = [&](const char* p, int n) {
        if (n > 0) memcpy(w, p, size_t(n));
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

}  // namespace

void sip_packet_lines_from_text(const str& text, sip_packet_lines& lines) {
    lines.items.clear();
    lines.items.push_back(sip_packet_line{line_header, text});
}

void sip_message::to_lines(sip_packet_lines& lines) {
    // ASCII case is all that lower-casing can change in "true".
    const bool compact = setting_value(setting_short_header).equals_nocase("true");
    lines.items.clear();
    lines.items.reserve(via.size() + route.size() + record_route.size() + path.size() + contact.size() +
                        history_info.size() + headers.size() + 16);

    char number[24];
    if (is_request) {
        write_pieces(add(lines, line_start),
                     {of(method), PIECE(" "), of(request_uri.to_text()), PIECE(" SIP/2.0\r\n")});
    } else {
        write_pieces(add(lines, line_start),
                     {PIECE("SIP/2.0 "), piece{number, decimal(number, status)}, PIECE(" "), of(reason),
                      PIECE("\r\n")});
    }

    for (const str& v : via) header_line(lines, line_header_expand, compact ? PIECE("v: ") : PIECE("Via: "), v);
    for (name_addr& r : route) address_line(lines, line_header_expand, PIECE("Route: "), r);
    for (name_addr& r : record_route) address_line(lines, line_header_expand, PIECE("Record-Route: "), r);
    for (name_addr& p : path) address_line(lines, line_header_expand, PIECE("Path: "), p);
    address_line(lines, line_header_expand, compact ? PIECE("f: ") : PIECE("From: "), from);
    address_line(lines, line_header_expand, compact ? PIECE("t: ") : PIECE("To: "), to);
    header_line(lines, line_header, compact ? PIECE("i: ") : PIECE("Call-ID: "), call_id);
    write_pieces(add(lines, line_header), {PIECE("CSeq: "), piece{number, decimal(number, cseq)}, PIECE(" "),
                                           of(cseq_method), PIECE("\r\n")});
    if (is_request)
        write_pieces(add(lines, line_header),
                     {PIECE("Max-Forwards: "), piece{number, decimal(number, max_forwards)}, PIECE("\r\n")});
    for (name_addr& c : contact)
        address_line(lines, line_header_expand, compact ? PIECE("m: ") : PIECE("Contact: "), c);
    for (name_addr& h : history_info) address_line(lines, line_header, PIECE("History-Info: "), h);
    for (const sip_header& h : headers)
        write_pieces(add(lines, line_header_expand), {of(h.name), PIECE(": "), of(h.value), PIECE("\r\n")});
    if (!expires.empty()) header_line(lines, line_header, PIECE("Expires: "), expires);

    // SDP objects become their text; a retransmission then prints the same body.
    for (sip_body_part& p : body_parts) {
        if (p.sdps.empty()) continue;
        for (const sdp& s : p.sdps) p.contents.push_back(s.to_text());
        p.content_type = content_type_sdp;
        p.sdps.clear();
    }

    str body, type;
    if (body_parts.size() < 2) {
        if (body_parts.size() == 1 && !body_parts[0].contents.empty()) {
            type = body_parts[0].content_type;
            body = body_parts[0].contents[0];
        }
    } else {
        // A relayed message may carry its own MIME-Version among the other headers.
        if (!has_mime_version(headers)) add(lines, line_header) = str("MIME-Version: 1.0\r\n");
        if (boundary.empty()) {
            str candidate = mime_new_boundary();
            while (occurs_in_contents(body_parts, candidate)) candidate = mime_new_boundary();
            boundary = candidate;
        }
        type = str("multipart/mixed; boundary=");
        type += boundary;
        for (const sip_body_part& p : body_parts) {
            body.append("--", 2);
            body += boundary;
            body.append("\r\n", 2);
            if (!p.content_disposition.empty()) {
                body.append("Content-Disposition: ", 21);
                body += p.content_disposition;
                body.append("\r\n", 2);
            }
            if (!p.content_id.empty()) {
                body.append("Content-ID: ", 12);
                body += p.content_id;
                body.append("\r\n", 2);
            }
            for (const str& c : p.contents) {
                body.append("Content-Type: ", 14);
                body += p.content_type;
                body.append("\r\n\r\n", 4);
                body += c;
                body.append("\r\n", 2);
            }
        }
        body.append("--", 2);
        body += boundary;
        body.append("--\r\n", 4);
    }
    if (!type.empty()) header_line(lines, line_header, compact ? PIECE("c: ") : PIECE("Content-Type: "), type);
    add(lines, line_content_length) = compact ? str(header_compact_l) : str(header_content_length);
    add(lines, line_body) = body;
    add(lines, line_cseq_method) = cseq_method;
}
