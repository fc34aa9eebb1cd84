#include "sip/pending_packets.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "sip/char_classes.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "util/address.h"

namespace {

// The address placeholders only; the text assembly of the transport fills
// the rest once it exists.
str expand_address_macros(const str& text, const ip_port& local, const str& transport) {
    if (text.find('{') < 0) return text;
    str address = ip_adr_to_text(local.adr, true);
    str port(local.port);
    return text.replace_all(str("{x-pre-trans}"), transport)
        .replace_all(str("{x-pre-adr}"), address)
        .replace_all(str("{x-pre-port}"), port)
        .replace_all(str("{x-pre-contact-adr}"), address)
        .replace_all(str("{x-pre-trunk-adr}"), address)
        .replace_all(str("{x-pre-contact-port}"), port)
        .replace_all(str("{x-pre-ipv}"), str(local.adr.length() == 16 ? "IP6" : "IP4"));
}

str assemble(const sip_packet_lines& lines, const ip_port& local, const str& transport) {
    str out, body, length_name;
    for (const sip_packet_line& l : lines.items) {
        switch (l.kind) {
        case line_start: out = expand_address_macros(l.text, local, transport); break;
        case line_header_expand: out += expand_address_macros(l.text, local, transport); break;
        case line_header: out += l.text; break;
        case line_content_length: length_name = l.text; break;
        case line_body: body = expand_address_macros(l.text, local, transport); break;
        default: break;
        }
    }
    if (length_name.empty()) {
        out += "\r\n";
        return out;
    }
    out += length_name;
    out += ": ";
    out += str(body.length());
    out += "\r\n\r\n";
    out += body;
    return out;
}

// Where a response goes: received (else the sent-by host) and rport (else the
// sent-by port, 5060 when none).
bool response_destination(const str& via, ip_port& destination) {
    str rest = via.words_from(1, str(" \t"));
    int semi = rest.find(';');
    str sent_by = (semi < 0 ? rest : rest.left(semi)).trim(str(" \t\r\n"));
    str host = via_parameter(via, str("received"));
    if (host.empty()) host = address_host_part(sent_by);
    str port = via_parameter(via, str("rport"));
    if (port.empty()) port = address_port_part(sent_by);
    if (host_needs_dns(host)) return false;
    destination = ip_port(ip_adr_from_text(host), port.empty() ? 5060 : port.to_int());
    return destination.port > 0 && destination.port < 65536;
}

}  // namespace

void send_sip_lines(int, int, const str& key, const ip_port& destination, const sip_packet_lines& lines,
                    const str&, bool) {
    int id = 0;
    if (stream_connection_id(key, id)) {
        str transport = key.left(3);
        stream_connection_send(id, assemble(lines, stream_connection_local_address(id), transport));
        return;
    }
    int index = -1;
    if (key.starts_with("udp:")) index = key.substr(4).to_int();
    else if (key.empty()) index = sip_udp_socket_for_family(destination.adr);
    udp_socket* socket = index < 0 ? nullptr : sip_udp_socket(index);
    if (!socket) return;
    socket->send_to(assemble(lines, socket->local_address_for(destination), str("udp")), destination);
}

void send_packet(const sip_message& message) {
    if (message.is_request) {
        LOG_AT(log_sip, 5, 0, format_text("send_packet %s: requests are not sent yet", {format_arg_str(message.method)}));
        return;
    }
    if (message.via.empty()) {
        LOG_AT(log_sip, 3, 0,
               format_text("Via is empty for %s, cannot send reply", {format_arg_str(message.cseq_method)}));
        return;
    }
    ip_port destination;
    int id = 0;
    if (!stream_connection_id(message.connection_key, id) && !response_destination(message.via[0], destination))
        return;
    sip_message copy = message;
    sip_packet_lines lines;
    copy.to_lines(lines);
    send_sip_lines(copy.log_domain, copy.call_port_index, copy.connection_key, destination, lines,
                   copy.cseq_method, false);
}

void handle_sip_response(sip_message&) {}

bool message_repetition(sip_message&) { return false; }
