// libFuzzer target: the SIP message parser and printer on arbitrary bytes, read
// as a stream message and as a datagram, printed (also straight into a
// datagram with its placeholders expanded), read again, answered.
#include "fuzz_check.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "sip/sip_text.h"
#include "sip/via.h"
#include <cstddef>
#include <cstdint>

namespace {

str assemble(const sip_packet_lines& lines) {
    str out, body, length_name;
    bool has_length = false;
    for (const sip_packet_line& l : lines.items) {
        if (l.kind == line_start || l.kind == line_header || l.kind == line_header_expand) out += l.text;
        else if (l.kind == line_content_length) {
            length_name = l.text;
            has_length = true;
        } else if (l.kind == line_body) body = l.text;
    }
    if (!has_length) return out;
    out += length_name;
    out += str(": ");
    out += str(body.length());
    out += str("\r\n\r\n");
    out += body;
    return out;
}

void exercise(const str& text, sip_transport transport) {
    sip_message m = sip_message::from_text(text, transport);
    (void)m.get_header(str("Supported"), str("k"));
    (void)m.get_header_values(str("Require"), str(), true);
    (void)content_media_type(m.content_type);
    for (const sip_body_part& p : m.body_parts)
        for (const sdp& d : p.sdps) (void)d.to_text();

    sip_message copy = m;
    sip_packet_lines lines;
    copy.to_lines(lines);

    // Printed straight into a datagram with the values of its placeholders,
    // the message is the text its lines are assembled into. The copy printed
    // before has its multipart boundary drawn, as a retransmission has.
    {
        const ip_port local(ip_adr_from_text(str("192.0.2.1")), 5060);
        const str udp("udp"), key("udp:");
        sip_macro_context values{0, -1, &local, &udp, &key};
        sip_message direct = copy;
        sip_packet_lines datagram;
        direct.to_datagram_lines(datagram, &values);
        str want, want_method, got, got_method;
        assemble_sip_text(0, -1, lines, local, udp, key, want, want_method);
        assemble_sip_text(0, -1, datagram, local, udp, key, got, got_method);
        fuzz_require_equal(got, want, "datagram printed with its placeholders expanded");
        fuzz_require(got_method == want_method, "the datagram's CSeq method");
    }
    str printed = assemble(lines);
    sip_message again = sip_message::from_text(printed, transport);
    again.to_lines(lines);

    sip_message response = sip_message::make_response(200, str("OK"), m);
    response.to_lines(lines);
    apply_rport_received(m, ip_port(ip_adr_from_text(str("192.0.2.7")), 5062));
    m.set_header(str("Supported"), str("k"), str("timer"));
    m.remove_header(str("Via"), str("v"));
    m.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    exercise(text, sip_transport_none);
    exercise(text, sip_transport_udp);
    return 0;
}
