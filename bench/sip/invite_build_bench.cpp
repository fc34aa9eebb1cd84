// An INVITE of a call leg completed and printed: a two-entry route set, the
// identity headers and an SDP offer, through the call port's request
// completion and the printer up to the final text, against GNU oSIP building
// and printing the same message from its parts. Also the memory one call port
// holds after an incoming INVITE, its 200 and the ACK.
#include "bench/core/bench_ratio.h"
#include "bench/sip/invite_build_peer_osip.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "sip/sdp.h"
#include "sip/sip_text.h"
#include <malloc.h>
#include <cstdio>
#include <string>

namespace {

// Both sides build from this text: main parses it into the port's local SDP and hands it unparsed
// to the peer. call_port_bytes uses it again as the body of its incoming INVITE.
const char* offer_text =
    "v=0\r\no=- 4711 4711 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 8 9 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:9 G722/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\na=ptime:20\r\na=sendrecv\r\n";

// Returns the bytes printed over the run, or 0 as soon as one completion fails, whatever was
// printed before. The caller must have set the port's parties, routes and local SDP first.
size_t ours(call_port& port, long iterations) {
    size_t total = 0;
    ip_port local(ip_adr_from_text(str("10.0.0.1")), 5060);
    for (long i = 0; i < iterations; i++) {
        sip_message m = port.make_request(sip_method_invite);
        // The body starts from the parsed SDP here, while the peer is given finished text.
        m.body_parts.push_back(sip_body_part::from_sdp(port.offer.local_sdp));
        m.content_type = str("application/sdp");
        m.add_header(str("Allow-Events"), str("refer"));
        add_allow_supported(port, m);
        m.add_header(str("Accept"), str("application/sdp"));
        m.add_header(str("User-Agent"), str("Quilm-PBX/1.0"));
        // The same port serves every iteration, so both fields are put back before completion;
        // what the last pass left in them does not carry over.
        port.failed_requests = 0;
        port.last_invite_sent.clear();
        if (!port.complete_request(m)) return 0;
        // Set by hand after completion, with the same value the peer uses, so both messages carry
        // the same Via.
        m.add_via(str("SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-4711;rport"));
        sip_packet_lines lines;
        m.to_lines(lines);
        str text, method;
        assemble_sip_text(0, port.index, lines, local, str("udp"), str(), text, method);
        total += size_t(text.length());
    }
    return total;
}

// uordblks counts the bytes in use inside malloc's arenas, hblkhd those in blocks mapped on their
// own. Without the second, large allocations would be left out.
size_t heap() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// One incoming call's port: the INVITE kept, the answer's SDPs, the ACK seen.
double call_port_bytes() {
    // Averaging over many ports thins out one-time allocations: 20,000 bytes allocated once add
    // 100 to the figure per port.
    const int ports = 200;
    str invite_text(
        "INVITE sip:100@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-1;rport\r\n"
        "From: \"Bob\" <sip:200@10.0.0.9>;tag=b1\r\nTo: <sip:100@10.0.0.1>\r\nCall-ID: in@10.0.0.9\r\n"
        "CSeq: 1 INVITE\r\nContact: <sip:200@10.0.0.9:5060>\r\nMax-Forwards: 70\r\n"
        "Allow: INVITE, ACK, CANCEL, BYE, UPDATE\r\nSupported: 100rel\r\nUser-Agent: phone/1.0\r\n"
        "Content-Type: application/sdp\r\nContent-Length: ");
    str body(offer_text);
    // The header text stops after "Content-Length: ", so the number comes from the body itself and
    // stays right when the offer changes.
    invite_text += str(body.length());
    invite_text += str("\r\n\r\n");
    invite_text += body;
    // Read after the INVITE text and the body exist, so these shared strings are not charged to
    // the ports.
    size_t before = heap();
    for (int i = 0; i < ports; i++) {
        call_port& p = call_ports.at(allocate_call_port(str("in@10.0.0.9") + str(i)));
        sip_message invite = sip_message::from_text(invite_text, sip_transport_udp);
        p.remote_party = invite.from;
        p.local_party = invite.to;
        p.local_party.tag = str("ours");
        p.record_route_set(invite);
        // The port holds its own INVITE until the clear below; the local one ends with each pass,
        // so the later heap reading counts what the port still keeps.
        p.last_invite_received = invite;
        p.offer.remote_sdp = sdp::from_text(body);
        p.offer.local_sdp = sdp::from_text(body);
        p.state_code = 200;
        p.last_invite_received.clear();   // the ACK completes the transaction
    }
    // Must be read before the shutdown, while the ports still hold their memory.
    size_t after = heap();
    call_ports_shutdown();
    return double(after - before) / ports;
}

}  // namespace

int main() {
    call_port& port = call_ports.at(allocate_call_port(str("a7b3c9d@pbx")));
    port.local_party = name_addr::from_text(str("\"Alice\" <sip:100@pbx.example>;tag=ours1"));
    port.remote_party = name_addr::from_text(str("<sip:200@pbx.example>"));
    call_port_headers& headers = port.sent_headers.edit();
    headers.asserted_identity = str("\"Alice\" <sip:+15551234@pbx.example>");
    headers.ppi = str("<sip:+15551234@pbx.example>");
    headers.privacy = str("none");
    // The peer writes the first two entries as Route headers and the third as its request URI.
    port.route_sets[str()].routes = {name_addr::from_text(str("<sip:p1@10.0.0.2;lr>")),
                                     name_addr::from_text(str("<sip:p2@10.0.0.3;lr>")),
                                     name_addr::from_text(str("<sip:200@10.0.0.9:5060>"))};
    port.offer.local_sdp = sdp::from_text(str(offer_text));
    // One message from each side before timing: the timed lambdas drop the return value, so a
    // failed build would go unnoticed there.
    if (ours(port, 1) == 0 || peer_osip_invite_build(offer_text, 1) == 0) {
        fprintf(stderr, "an INVITE was not built\n");
        return 1;
    }
    double mine = bench::ops_per_second([&](long n) { ours(port, n); });
    double theirs = bench::ops_per_second([&](long n) { peer_osip_invite_build(offer_text, n); });
    bench::print_ratio("invite_build", mine, "osip", theirs, "messages/s", 1.5);
    call_ports_shutdown();
    double bytes = call_port_bytes();
    // The ratio below is budget over use, so higher is better: 25600 bytes per port give 2.000,
    // 102400 give 0.500.
    printf("call port memory: %.0f bytes per port after INVITE, 200 and ACK (record, messages, SDPs)\n", bytes);
    // Two legs of one call within 100 KB: 51200 bytes per port.
    printf("bench-ratio: call_port_memory ours=%.0f peer=budget:51200 unit=bytes ratio=%.3f target=1\n", bytes,
           bytes > 0 ? 51200.0 / bytes : 0.0);
    return 0;
}
