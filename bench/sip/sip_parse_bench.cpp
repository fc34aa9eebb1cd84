// Parsing and printing a typical INVITE with SDP (about 900 bytes) and a
// REGISTER (about 500 bytes): messages per second of our parser and printer
// beside GNU oSIP and Sofia-SIP working on the same bytes.
//
// What each side parses (printed on standard error too):
// - ours: start line and Request-URI, From, To, Contact (name-addr with URI and
//   parameters), Call-ID, CSeq, Expires, Max-Forwards into fields; each Via
//   value kept as text (its parameters are read when needed); every other
//   header (Allow, Supported, User-Agent, Content-Type ...) as name and value;
//   the SDP body into its session and media records.
// - oSIP: the same fields, plus Via split into host, port and parameters,
//   Content-Type into type and parameters, Allow and similar lists into items;
//   the SDP body with its own SDP parser.
// - Sofia-SIP: every header it knows into structures (Via, Allow, Supported
//   split too); the SDP body with its SDP parser.
// Printing: ours prints the lines and then assembles them as the transport does
// for sending (address macros expanded, Content-Length from the final body);
// the peers encode their header structures and print their SDP records.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "bench/sip/sip_parse_peers.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string lf_to_crlf(const char* text) {
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return out;
}

std::string with_body(const char* head, const char* body) {
    std::string b = lf_to_crlf(body);
    std::string h = lf_to_crlf(head);
    size_t at = h.find("@LEN@");
    h.replace(at, 5, std::to_string(b.size()));
    return h + "\r\n" + b;
}

const char invite_head[] =
    "INVITE sip:201@pbx.example.com SIP/2.0\n"
    "Via: SIP/2.0/UDP 192.168.1.50:5060;branch=z9hG4bK-524287-1---4f2d1e7a9c3b;rport\n"
    "Max-Forwards: 70\n"
    "Contact: <sip:200@192.168.1.50:5060;transport=udp>\n"
    "To: <sip:201@pbx.example.com>\n"
    "From: \"Alice Example\" <sip:200@pbx.example.com>;tag=8a1b2c3d\n"
    "Call-ID: ZGQ1MTk2NmY0NmU0YjE1ZmM3YmRlZjYwNDg5YjY3ZmM\n"
    "CSeq: 2 INVITE\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE\n"
    "Content-Type: application/sdp\n"
    "Supported: replaces, norefersub, extended-refer, timer\n"
    "User-Agent: Example Phone 4.2.1\n"
    "Allow-Events: presence, kpml, talk\n"
    "Content-Length: @LEN@\n";
const char invite_sdp[] =
    "v=0\n"
    "o=- 3922347765 3922347765 IN IP4 192.168.1.50\n"
    "s=pbx\n"
    "c=IN IP4 192.168.1.50\n"
    "t=0 0\n"
    "m=audio 16384 RTP/AVP 0 8 9 18 101\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:8 PCMA/8000\n"
    "a=rtpmap:9 G722/8000\n"
    "a=rtpmap:18 G729/8000\n"
    "a=fmtp:18 annexb=no\n"
    "a=rtpmap:101 telephone-event/8000\n"
    "a=fmtp:101 0-15\n"
    "a=ptime:20\n"
    "a=sendrecv\n";
const char register_head[] =
    "REGISTER sip:pbx.example.com SIP/2.0\n"
    "Via: SIP/2.0/UDP 192.168.1.50:5060;branch=z9hG4bK-524287-1---7c1d9e2f4a6b;rport\n"
    "Max-Forwards: 70\n"
    "Contact: <sip:200@192.168.1.50:5060;rinstance=5a4e2b1c9d8f7e6a;transport=udp>;expires=3600\n"
    "To: \"Alice Example\" <sip:200@pbx.example.com>\n"
    "From: \"Alice Example\" <sip:200@pbx.example.com>;tag=3f9a7b21\n"
    "Call-ID: YjQ5NzM0ZWQxNWI2MmFlNzA0ZWYzZTM0OWJkNDdmNzM\n"
    "CSeq: 1 REGISTER\n"
    "Expires: 3600\n"
    "Supported: replaces, outbound\n"
    "User-Agent: Example Phone 4.2.1\n"
    "Content-Length: @LEN@\n";

// The pre-transport macros of a message sent on UDP from 192.168.1.50:5060,
// with the audio port of the call.
struct macro_value {
    const char* name;
    const char* value;
};
const macro_value macros[] = {
    {"trans", "udp"}, {"adr", "192.168.1.50"}, {"port", "5060"}, {"server-port", "5060"},
    {"contact-adr", "192.168.1.50"}, {"trunk-adr", "192.168.1.50"}, {"contact-port", "5060"}, {"alias", ""},
    {"adrs", "192.168.1.50"}, {"ipv", "IP4"}, {"lport", "16384"}, {"cport", "16385"}, {"avp", "RTP/AVP"},
};

// Appends the text with every "{x-pre-NAME}" replaced by its value (an unknown
// one by nothing), as the transport does before sending.
void append_expanded(str& out, const str& text) {
    const char* p = text.data();
    const char* end = p + text.length();
    while (p < end) {
        const char* open = static_cast<const char*>(memchr(p, '{', size_t(end - p)));
        if (!open) break;
        const char* close = static_cast<const char*>(memchr(open, '}', size_t(end - open)));
        if (!close || end - open < 7 || memcmp(open, "{x-pre-", 7) != 0) {
            out.append(p, int(open - p) + 1);
            p = open + 1;
            continue;
        }
        out.append(p, int(open - p));
        const char* name = open + 7;
        size_t name_length = size_t(close - name);
        for (const macro_value& m : macros) {
            if (strlen(m.name) == name_length && memcmp(m.name, name, name_length) == 0) {
                out.append(m.value, int(strlen(m.value)));
                break;
            }
        }
        p = close + 1;
    }
    out.append(p, int(end - p));
}

// The packet text as the transport assembles it from the printed lines.
str assemble(const sip_packet_lines& lines) {
    int total = 64;
    const str* body = nullptr;
    for (const sip_packet_line& l : lines.items) {
        total += l.text.length();
        if (l.kind == line_body) body = &l.text;
    }
    str final_body;
    if (body) append_expanded(final_body, *body);
    str out;
    out.reserve(total);
    for (const sip_packet_line& l : lines.items) {
        if (l.kind == line_start || l.kind == line_header_expand) {
            append_expanded(out, l.text);
        } else if (l.kind == line_header) {
            out += l.text;
        } else if (l.kind == line_content_length) {
            out += l.text;
            out.append(": ", 2);
            out += str(final_body.length());
            out.append("\r\n\r\n", 4);
        }
    }
    out += final_body;
    return out;
}

struct results {
    double ours, osip, sofia;
};

// The machine may be shared: each rate is the best of many short rounds, and
// the rounds of the three take turns so that a busy spell hits all of them.
constexpr int rounds = 12;
constexpr double round_ms = 80;

void keep_best(results& best, const results& r) {
    best.ours = std::max(best.ours, r.ours);
    best.osip = std::max(best.osip, r.osip);
    best.sofia = std::max(best.sofia, r.sofia);
}

results parse_rates(const std::string& text) {
    const str ours_text(text.data(), int(text.size()));
    results best{};
    for (int round = 0; round < rounds; round++) {
        results r{};
        r.ours = bench::ops_per_second(
            [&](long n) {
                for (long i = 0; i < n; i++) {
                    sip_message m = sip_message::from_text(ours_text, sip_transport_udp);
                    benchmark::DoNotOptimize(m);
                }
            },
            round_ms);
        r.osip = bench::ops_per_second([&](long n) { peer_osip_parse(text.data(), text.size(), n); }, round_ms);
        r.sofia = bench::ops_per_second([&](long n) { peer_sofia_parse(text.data(), text.size(), n); }, round_ms);
        keep_best(best, r);
    }
    return best;
}

// Printing a parsed message again, as a relay or a retransmission does. The
// peers are made to encode from their structures rather than hand back the
// received bytes.
results print_rates(const std::string& text) {
    sip_message ours = sip_message::from_text(str(text.data(), int(text.size())), sip_transport_udp);
    sip_packet_lines lines;
    results best{};
    for (int round = 0; round < rounds; round++) {
        results r{};
        r.ours = bench::ops_per_second(
            [&](long n) {
                for (long i = 0; i < n; i++) {
                    ours.to_lines(lines);
                    str packet = assemble(lines);
                    benchmark::DoNotOptimize(packet);
                }
            },
            round_ms);
        r.osip = bench::ops_per_second([&](long n) { peer_osip_print(text.data(), text.size(), n); }, round_ms);
        r.sofia = bench::ops_per_second([&](long n) { peer_sofia_print(text.data(), text.size(), n); }, round_ms);
        keep_best(best, r);
    }
    return best;
}

// All three must read the message the same way before their speeds compare.
bool readers_agree(const std::string& text) {
    sip_message ours = sip_message::from_text(str(text.data(), int(text.size())), sip_transport_udp);
    std::string ours_id(ours.call_id.data(), size_t(ours.call_id.length()));
    char id[256];
    unsigned long cseq = 0;
    if (!peer_osip_read(text.data(), text.size(), id, sizeof id, &cseq) || ours_id != id || cseq != ours.cseq)
        return false;
    if (!peer_sofia_read(text.data(), text.size(), id, sizeof id, &cseq) || ours_id != id || cseq != ours.cseq)
        return false;
    // and the SDP body alike
    unsigned long port = 0;
    if (!ours.body_parts.empty() && !ours.body_parts[0].sdps.empty() && !ours.body_parts[0].sdps[0].media.empty())
        port = (unsigned long)ours.body_parts[0].sdps[0].media[0].port.to_int();
    return peer_osip_sdp_port(text.data(), text.size()) == port && peer_sofia_sdp_port(text.data(), text.size()) == port;
}

// Sizes of the printed texts, to show that every printer wrote the whole message.
void report_sizes(const char* name, const std::string& text) {
    sip_message ours = sip_message::from_text(str(text.data(), int(text.size())), sip_transport_udp);
    sip_packet_lines lines;
    ours.to_lines(lines);
    str packet = assemble(lines);
    if (memmem(packet.data(), size_t(packet.length()), "{x-pre-", 7)) {
        fprintf(stderr, "sip_parse_bench: a macro is left in the printed %s\n", name);
        exit(1);
    }
    fprintf(stderr, "%s: %zu bytes in, printed: ours %d, oSIP %zu, Sofia-SIP %zu\n", name, text.size(),
            packet.length(), peer_osip_print(text.data(), text.size(), 1),
            peer_sofia_print(text.data(), text.size(), 1));
}

}  // namespace

int main() {
    peer_init();
    const std::string invite = with_body(invite_head, invite_sdp);
    const std::string reg = with_body(register_head, "");
    if (!readers_agree(invite) || !readers_agree(reg)) {
        fprintf(stderr, "sip_parse_bench: the parsers disagree\n");
        return 1;
    }
    fprintf(stderr, "parsed: ours fields, Via as text, other headers as text, SDP into records; oSIP and Sofia-SIP "
                    "fields and Via, Allow, Supported into structures, SDP with their SDP parsers\n");
    report_sizes("invite", invite);
    report_sizes("register", reg);

    struct {
        const char* name;
        const std::string* text;
    } messages[] = {{"invite", &invite}, {"register", &reg}};
    for (const auto& m : messages) {
        results p = parse_rates(*m.text);
        bool osip_faster = p.osip >= p.sofia;
        char name[64];
        snprintf(name, sizeof name, "sip_parse_%s", m.name);
        bench::print_ratio(name, p.ours, osip_faster ? "osip" : "sofia", std::max(p.osip, p.sofia), "msg/s", 2);
        fprintf(stderr, "%s: ours %.0f, oSIP %.0f, Sofia-SIP %.0f msg/s\n", name, p.ours, p.osip, p.sofia);
    }
    for (const auto& m : messages) {
        results p = print_rates(*m.text);
        bool osip_faster = p.osip >= p.sofia;
        char name[64];
        snprintf(name, sizeof name, "sip_print_%s", m.name);
        bench::print_ratio(name, p.ours, osip_faster ? "osip" : "sofia", std::max(p.osip, p.sofia), "msg/s", 1);
        fprintf(stderr, "%s: ours %.0f, oSIP %.0f, Sofia-SIP %.0f msg/s\n", name, p.ours, p.osip, p.sofia);
    }
    return 0;
}
