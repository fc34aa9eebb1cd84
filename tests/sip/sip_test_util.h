// Helpers shared by the SIP tests: texts with CR LF line ends, fixture files,
// assembling printed lines into a packet the way the transport does, and
// comparing two parsed messages field by field.
#pragma once
#include "core/str.h"
#include "sip/message.h"
#include "sip/printer.h"
#include <fstream>
#include <sstream>
#include <string>

namespace sip_test {

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

inline str crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return str(out.data(), int(out.size()));
}

inline std::string fixture_path(const std::string& name) {
    return std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/sip/" + name;
}

inline str read_fixture(const std::string& name) {
    std::ifstream f(fixture_path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string d = ss.str();
    return str(d.data(), int(d.size()));
}

// The packet text: start and header lines, then "Content-Length: N", the blank
// line and the body; without a Content-Length line one CR LF ends the packet.
inline str assemble(const sip_packet_lines& lines) {
    str out, body, length_name;
    bool has_length = false;
    for (const sip_packet_line& l : lines.items) {
        switch (l.kind) {
        case line_start:
        case line_header:
        case line_header_expand: out += l.text; break;
        case line_content_length: length_name = l.text; has_length = true; break;
        case line_body: body = l.text; break;
        default: break;
        }
    }
    if (!has_length) {
        out += crlf_str;
        return out;
    }
    out += length_name;
    out += str(": ");
    out += str(body.length());
    out += str("\r\n\r\n");
    out += body;
    return out;
}

inline str print(sip_message& m) {
    sip_packet_lines lines;
    m.to_lines(lines);
    return assemble(lines);
}

inline std::string describe(name_addr v) {
    std::string out = s(v.display_name) + "|" + s(v.uri.to_text()) + "|" + s(v.tag);
    for (const sip_param& p : v.parameters) out += ";" + s(p.name) + "=" + s(p.value);
    return out;
}

// Everything a parse yields, as text; how a value was written (brackets,
// quotes), the raw texts, the multipart boundary and the MIME-Version that goes
// with a multipart body are left out.
inline std::string describe(const sip_message& original) {
    sip_message m = original;
    std::ostringstream o;
    o << "request=" << m.is_request << "\nmethod=" << s(m.method) << "\nuri=" << s(m.request_uri.to_text())
      << "\nstatus=" << m.status << "\nreason=" << s(m.reason) << "\nfrom=" << describe(m.from)
      << "\nto=" << describe(m.to) << "\ncall_id=" << s(m.call_id) << "\ncseq=" << m.cseq << " "
      << s(m.cseq_method) << "\nexpires=" << s(m.rare().expires) << "\nmax_forwards=" << m.max_forwards << "\n";
    for (const str& v : m.via) o << "via=" << s(v) << "\n";
    for (const name_addr& v : m.route) o << "route=" << describe(v) << "\n";
    for (const name_addr& v : m.record_route) o << "record_route=" << describe(v) << "\n";
    for (const name_addr& v : m.rare().path) o << "path=" << describe(v) << "\n";
    for (const name_addr& v : m.rare().history_info) o << "history_info=" << describe(v) << "\n";
    for (const name_addr& v : m.contact) o << "contact=" << describe(v) << "\n";
    str media = content_media_type(m.content_type);
    for (const sip_header& h : m.headers) {
        // The printer writes MIME-Version with every multipart body.
        if (media.starts_with("multipart/") && h.name.equals_nocase("MIME-Version")) continue;
        o << "header=" << s(h.name) << ": " << s(h.value) << "\n";
    }
    // The printer takes the type from the body: without a body none is printed.
    if (!m.body_parts.empty())
        o << "content_type=" << (media.starts_with("multipart/") ? s(media) : s(m.content_type)) << "\n";
    for (const sip_body_part& p : m.body_parts) {
        o << "part type=" << s(p.content_type) << "\n";
        for (const sdp& d : p.sdps) o << "sdp=" << s(d.to_text()) << "\n";
        for (const str& c : p.contents) o << "content=" << s(c) << "\n";
    }
    return o.str();
}

}  // namespace sip_test

#include "sip/call_ports.h"
#include "sip/ring_tones.h"
#include <vector>

// A call port at the index a test names: the lower free indices are taken and
// given back, since the table hands out the lowest free one.
inline call_port& test_call_port(int index, const str& call_id) {
    std::vector<int> fillers;
    while (!call_ports.exists(index)) {
        call_port& p = call_ports.allocate();
        if (p.index != index) fillers.push_back(p.index);
    }
    for (int f : fillers) call_ports.remove(f);
    call_port& port = call_ports.at(index);
    port.call_id = call_id;
    call_port_index.emplace(call_id, index);
    return port;
}

namespace sip_test {

// A ring tone table: "vip" by User-Agent (Yealink: Call-Info; snom: nothing;
// anyone else: Alert-Info), every other name unknown.
inline std::vector<ring_tone_entry> ring_tones(const str& name) {
    if (name == "vip")
        return {{str("^Yealink"), 1, str("<{http-https-adr}/vip.wav>;info=vip")},
                {str("snom"), 2, str("")},
                {str(""), 3, str("<http://{domain}/ring.wav>;from={from-uri}")}};
    return {};
}

}  // namespace sip_test
