#include "sip/transmit.h"
#include "core/format.h"
#include "core/log.h"
#include "net/interfaces.h"
#include "net/udp_socket.h"
#include "sip/packet_log.h"
#include "sip/printer.h"
#include "sip/receive_side.h"
#include "sip/sip_text.h"

provider<bool(int, const str&, sip_connection_state&)> sip_connection_use("sip_connection_use",
                                                                          provider_need::required);

namespace {

// The number after the key's kind; -1 when there is none.
int key_number(const str& key) {
    int colon = key.find(':');
    if (colon < 0 || colon + 1 >= key.length()) return -1;
    str rest = key.substr(colon + 1);
    return rest.is_integer() ? rest.to_int() : -1;
}

void log_send_failure(int domain, int call_port_index, const str& cseq_method, const ip_port& destination) {
    port_log(call_port_index, log_sip, 2, domain,
             format_text("Sending %s to %s failed", {format_arg_str(cseq_method), format_arg_str(destination.to_text())}),
             str());
}

udp_socket* socket_on_port(int port, const str& adr) {
    udp_socket* any = nullptr;
    for (auto& [index, socket] : sip_udp_sockets) {
        if (!socket.is_open() || socket.local_port() != port) continue;
        if (socket.is_ipv6() == (adr.length() == 16)) return &socket;
        if (!any) any = &socket;
    }
    return any;
}

}  // namespace

udp_socket* sip_udp_socket_for_family(const str& adr) {
    bool ipv6 = adr.length() == 16;
    for (auto& [index, socket] : sip_udp_sockets)
        if (socket.is_open() && socket.is_ipv6() == ipv6) return &socket;
    return nullptr;
}

bool send_on_udp_socket(int domain, int call_port_index, udp_socket& socket, const ip_port& destination,
                        const sip_packet_lines& lines) {
    if (sip_debug_ignored(destination.adr, false)) return true;
    ip_port local = socket.local_address();
    if (is_unspecified_adr(local.adr)) {
        str own = get_ip_adr(destination.adr);
        if (!own.empty()) local.adr = own;
    } else {
        local.adr = get_ip_replacement(destination.adr, local);
    }
    str text, cseq_method;
    assemble_sip_text(domain, call_port_index, lines, local, str("udp"), str("udp:"), text, cseq_method);
    socket.set_destination(destination);
    if (!socket.send(text)) {
        log_send_failure(domain, call_port_index, cseq_method, destination);
        return false;
    }
    log_sip_packet(domain, call_port_index, text, cseq_method, str("Tx"), local, destination);
    return true;
}

bool send_on_sip_connection(int connection_id, int domain, int call_port_index, const sip_packet_lines& lines) {
    sip_connection_state state;
    if (!sip_connection_use(connection_id, str(), state)) return true;
    ip_port local = state.local;
    local.adr = get_ip_replacement(state.remote.adr, state.local);
    const char* transport = state.tls ? "tls" : "tcp";
    str key = format_text("%s:%d", {format_arg_cstr(transport), format_arg_int(connection_id)});
    str text, cseq_method;
    assemble_sip_text(domain, call_port_index, lines, local, str(transport), key, text, cseq_method);
    if (!sip_debug_ignored(state.remote.adr, false)) {
        if (!sip_connection_use(connection_id, text, state) || !state.sent) {
            log_send_failure(domain, call_port_index, cseq_method, state.remote);
            return false;
        }
    }
    log_sip_packet(domain, call_port_index, packet_log_text(state.tls, text), cseq_method, str("Tx"), local,
                   state.remote);
    return true;
}

bool send_on_websocket(int, int, int, const sip_packet_lines&) { return false; }

bool sip_send_by_key(int domain, int call_port_index, const str& connection_key, const ip_port& destination,
                     const sip_packet_lines& lines, const str& transport) {
    if (connection_key.empty()) {
        if (transport != "udp") return true;
        udp_socket* socket = sip_udp_socket_for_family(destination.adr);
        if (!socket) {
            str method;
            for (const sip_packet_line& l : lines.items)
                if (l.kind == line_cseq_method) method = l.text;
            log_send_failure(domain, call_port_index, method, destination);
            return false;
        }
        return send_on_udp_socket(domain, call_port_index, *socket, destination, lines);
    }
    str kind = connection_key.field(0, ':');
    int number = key_number(connection_key);
    if (kind == "udp") {
        auto it = sip_udp_sockets.find(number);
        if (it == sip_udp_sockets.end() || !it->second.is_open() || destination.is_unset()) return true;
        return send_on_udp_socket(domain, call_port_index, it->second, destination, lines);
    }
    if (kind == "trunk") {
        udp_socket* socket = socket_on_port(number, destination.adr);
        if (!socket || destination.is_unset()) return true;
        return send_on_udp_socket(domain, call_port_index, *socket, destination, lines);
    }
    if (kind == "tcp" || kind == "tls") {
        sip_connection_state state;
        if (number < 0 || !sip_connection_use(number, str(), state)) return true;
        if (state.websocket) return send_on_websocket(number, domain, call_port_index, lines);
        return send_on_sip_connection(number, domain, call_port_index, lines);
    }
    // SIP client connections, the push relay and the tunnels are not there yet.
    return true;
}

bool sip_connection_alive(const str& connection_key) {
    str kind = connection_key.field(0, ':');
    int number = key_number(connection_key);
    if (kind == "udp") {
        auto it = sip_udp_sockets.find(number);
        return it != sip_udp_sockets.end() && it->second.is_open();
    }
    if (kind == "tcp" || kind == "tls") {
        sip_connection_state state;
        return number >= 0 && sip_connection_use(number, str(), state);
    }
    if (kind == "ctcp" || kind == "ctls") return false;
    return true;
}

bool send_via_sip_client(int, int, const ip_port&, const str&, const sip_packet_lines&, const str&, const str&,
                         const str&) {
    return true;
}
