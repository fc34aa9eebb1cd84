/*
 * Sends SIP messages on the way that a connection key names, such as a UDP socket, an accepted
 * stream, a WebSocket, a client connection or a relay tunnel. The message text is put together
 * only once the local address is known, because that address is needed for it. UDP answers written
 * between sip_udp_answers_wait and sip_udp_answers_send gather in a shared list and leave
 * together. A result of true does not prove that bytes left: it also covers queued answers,
 * ignored destinations and several ways that are gone or take nothing.
 */
#include "sip/transmit.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "util/encoding.h"
#include "net/interfaces.h"
#include "net/udp_socket.h"
#include "sip/call_ports.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/packet_log.h"
#include "sip/printer.h"
#include "sip/sip_clients.h"
#include "sip/sip_text.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "util/encoding.h"
#include "util/text.h"
#include <vector>

provider<bool(int, const str&, const ip_port&, int)> webrtc_send_request("webrtc_send_request", provider_need::optional);
provider<bool(int, int, const str&, const str&, const str&, const str&, const str&, const str&, const ip_port&, int)>
    webrtc_send_response("webrtc_send_response", provider_need::optional);
provider<bool(int)> websocket_speaks_sip("websocket_speaks_sip", provider_need::required);
provider<bool(int, const str&)> websocket_sip_frame("websocket_sip_frame", provider_need::required);

provider<bool(int, const ip_port&, const str&)> tunnel_udp_send("tunnel_udp_send", provider_need::optional);
provider<void(int, int, int, const sip_packet_lines&)> rest_sip_reply("rest_sip_reply", provider_need::optional);

namespace {

// The number after the key's kind; -1 when there is none.
int key_number(const str& key) {
    // "udp:12" gives 12; "udp:", "udp:x" and a text without a colon give -1. The kind before the
    // colon is not checked.
    int colon = key.find(':');
    if (colon < 0 || colon + 1 >= key.length()) return -1;
    str rest = key.substr(colon + 1);
    return rest.is_integer() ? rest.to_int() : -1;
}

// The socket index of a key written "udp:" and up to nine digits, the form
// every received datagram's key has; -1 for any other key, which the general
// reading takes.
int plain_udp_key_index(const str& key) {
    // Four characters of prefix and one to nine digits make lengths 5 to 13. Nine digits reach at
    // most 999999999, so the value cannot overflow an int.
    int n = key.length();
    if (n < 5 || n > 13) return -1;
    const unsigned char* d = key.udata();
    if (d[0] != 'u' || d[1] != 'd' || d[2] != 'p' || d[3] != ':') return -1;
    int value = 0;
    for (int i = 4; i < n; i++) {
        if (d[i] < '0' || d[i] > '9') return -1;
        value = value * 10 + (d[i] - '0');
    }
    return value;
}

}  // namespace

// The common form is read without making any temporary string. Other keys fall back to key_number,
// which takes the number after any kind.
int udp_key_socket_index(const str& key) {
    int index = plain_udp_key_index(key);
    return index >= 0 ? index : key_number(key);
}

namespace {

// The destination is often what a peer's Via named.
void log_send_failure(int domain, int call_port_index, const str& cseq_method, const ip_port& destination) {
    static const log_limit_site site{};
    // Asked first, so that an unwanted line costs no formatting.
    if (!port_log_wanted(log_sip, 2, domain)) return;
    port_log_limited(site, ip_adr_to_text(destination.adr, true), call_port_index, log_sip, 2, domain,
                     format_text("Sending %s to %s failed",
                                 {format_arg_str(log_quote(cseq_method)), format_arg_str(destination.to_text())}),
                     str());
}

// The SIP UDP socket bound to the port, of the destination's family when there
// is one.
udp_socket* socket_on_port(int port, const str& adr) {
    udp_socket* any = nullptr;
    for (const auto& [index, socket] : sip_udp_sockets()) {
        if (!socket.is_open() || socket.local_port() != port) continue;
        udp_socket* s = sip_udp_socket(index);
        // Binary addresses have 16 bytes for IPv6. A socket of the right family is returned at
        // once; the first one of the other family is kept in case no better one follows.
        if (socket.is_ipv6() == (adr.length() == 16)) return s;
        if (!any) any = s;
    }
    return any;
}

// Serves the failure log when no socket was found, and so no text was assembled that would have
// given the method.
str cseq_method_of(const sip_packet_lines& lines) {
    for (const sip_packet_line& l : lines.items)
        if (l.kind == line_cseq_method) return l.text;
    return str();
}

}  // namespace

namespace {

// The local address a datagram to the destination leaves from, as the packet
// log and the address placeholders name it.
ip_port udp_local_for(const udp_socket& socket, const ip_port& destination) {
    ip_port local = socket.local_address();
    // A socket bound to all addresses has none to name, so the own address towards this
    // destination is used. If there is none, the unspecified address stays. The port is the
    // socket's in each case.
    if (is_unspecified_adr(local.adr)) {
        str own = get_ip_adr(destination.adr);
        if (!own.empty()) local.adr = own;
    } else {
        local.adr = get_ip_replacement(destination.adr, local);
    }
    return local;
}

const str tx_word("Tx");

// Raised after a successful send; a waiting answer counts only when its batch has gone out.
uint64_t packets_sent = 0;

// Answers written while a receive batch is served, sent together when the
// batch ends: one system call and one wake-up of a peer for the batch instead
// of one for each. Requests never wait (their logging moves call state), and
// any send that does not wait first lets the waiting ones go, so that what
// leaves a socket keeps its order.
struct waiting_answer {
    // Not owned, and possibly gone by the time the batch leaves: socket_still_open has to confirm
    // it before use.
    udp_socket* socket;
    // The descriptor at the time of queueing, which shows whether the socket was closed or opened
    // anew since.
    int fd;
    int domain;
    int call_port_index;
    ip_port destination;
    // The address the text was assembled with, kept for the packet log.
    ip_port local;
    str text;
    str cseq_method;
};
std::vector<waiting_answer> waiting;
// Depth of open batches; answers wait while it is above zero.
int batch_depth = 0;
// Also the size of the arrays in send_waiting, so the list must be sent as soon as it reaches this
// length.
constexpr size_t most_waiting = 64;

// The socket may have closed while its answers waited.
bool socket_still_open(const udp_socket* socket, int fd) {
    // Only compares the kept pointer with the sockets that exist now and never follows it, as its
    // object may be gone.
    for (const auto& [index, s] : sip_udp_sockets())
        if (&s == socket) return s.descriptor() == fd;
    return false;
}

void send_waiting() {
    if (waiting.empty()) return;
    std::vector<waiting_answer> batch;
    // The list is emptied before anything is sent, so answers added during the sending or logging
    // go to a new list and do not move the texts that the datagrams point to.
    batch.swap(waiting);
    udp_datagram items[most_waiting];
    bool sent[most_waiting];
    size_t i = 0;
    while (i < batch.size()) {
        // The longest run for one socket goes in one call.
        size_t end = i + 1;
        while (end < batch.size() && batch[end].socket == batch[i].socket) end++;
        int n = int(end - i);
        // Sockets A, A, B, A make three calls with 2, 1 and 1 datagrams: only neighbours are
        // joined, which keeps the order. The items point into batch, which therefore stays
        // unchanged until the call returns.
        for (int k = 0; k < n; k++) items[k] = udp_datagram{&batch[i + size_t(k)].text, &batch[i + size_t(k)].destination};
        if (socket_still_open(batch[i].socket, batch[i].fd)) {
            batch[i].socket->send_many(items, sent, n);
        } else {
            // Answers for a closed socket count as failed, so each is logged below like a refused
            // one.
            for (int k = 0; k < n; k++) sent[k] = false;
        }
        for (size_t k = i; k < end; k++) {
            const waiting_answer& a = batch[k];
            // Results are numbered from the start of the run, not of the batch.
            if (!sent[k - i]) {
                log_send_failure(a.domain, a.call_port_index, a.cseq_method, a.destination);
                continue;
            }
            packets_sent++;
            log_sip_packet(a.domain, a.call_port_index, a.text, a.cseq_method, tx_word, a.local, a.destination);
        }
        i = end;
    }
    // The vector's room serves the next batch.
    batch.clear();
    // If new answers have come in meanwhile, their list is kept, since a swap would throw them
    // away with the old one.
    if (waiting.empty()) waiting.swap(batch);
}

bool send_udp_text(int domain, int call_port_index, udp_socket& socket, const ip_port& destination,
                   const ip_port& local, const str& text, const str& cseq_method) {
    // Only answers wait, known by their status line, and only for an open socket and a real port.
    // True then means queued: a failure at the later send shows in the log but no longer reaches
    // the caller.
    if (batch_depth > 0 && destination.port != 0 && socket.is_open() && text.starts_with("SIP/2.0 ")) {
        waiting.push_back(waiting_answer{&socket, socket.descriptor(), domain, call_port_index, destination, local,
                                         text, cseq_method});
        // Keeps the list within the fixed arrays of send_waiting, even if the receive batch goes
        // on.
        if (waiting.size() >= most_waiting) send_waiting();
        return true;
    }
    // Anything still waiting was written earlier and has to leave before this datagram.
    send_waiting();
    if (!socket.send_to(text, destination)) {
        log_send_failure(domain, call_port_index, cseq_method, destination);
        return false;
    }
    packets_sent++;
    log_sip_packet(domain, call_port_index, text, cseq_method, tx_word, local, destination);
    return true;
}

}  // namespace

uint64_t sip_packets_sent() { return packets_sent; }

void sip_packet_sent_count() { packets_sent++; }

bool send_on_udp_socket(int domain, int call_port_index, udp_socket& socket, const ip_port& destination,
                        const sip_packet_lines& lines, str* wire_text) {
    // An ignored destination counts as sent, but nothing is logged or counted and wire_text stays
    // as it was.
    if (sip_debug_ignored(destination.adr, false)) return true;
    ip_port local = udp_local_for(socket, destination);
    str text, cseq_method;
    static const str udp_word("udp"), udp_key_kind("udp:");
    assemble_sip_text(domain, call_port_index, lines, local, udp_word, udp_key_kind, text, cseq_method);
    if (!send_udp_text(domain, call_port_index, socket, destination, local, text, cseq_method)) return false;
    // Filled only on success, which for a waiting answer means that it was queued; callers with no
    // use for the text pass null.
    if (wire_text) *wire_text = text;
    return true;
}

// Calls nest, and only the closing of the outermost batch sends. Each call needs its
// sip_udp_answers_send, or later answers keep waiting until the list is full or a direct send
// pushes them out.
void sip_udp_answers_wait() { batch_depth++; }

void sip_udp_answers_send() {
    // A call without an open batch must not take the depth below zero, or the next batch would not
    // collect.
    if (batch_depth > 0) batch_depth--;
    if (batch_depth == 0) send_waiting();
}

// Takes a finished text, so no lines are assembled here; the local address is worked out only for
// the packet log.
bool send_text_on_udp_socket(int domain, int call_port_index, int socket_index, const ip_port& destination,
                             const str& text, const str& cseq_method) {
    udp_socket* socket = sip_udp_socket(socket_index);
    // Unlike sending by key, a missing or closed socket is reported as a failure.
    if (!socket || !socket->is_open()) return false;
    if (sip_debug_ignored(destination.adr, false)) return true;
    return send_udp_text(domain, call_port_index, *socket, destination, udp_local_for(*socket, destination), text,
                         cseq_method);
}

namespace {

// The wire text of a message on an accepted connection, with the addresses
// it goes between.
void assemble_for_connection(int connection_id, int domain, int call_port_index, bool tls,
                             const sip_packet_lines& lines, ip_port& local, ip_port& remote, str& text,
                             str& cseq_method) {
    // The remote address is read first, since the choice of the local address depends on it.
    remote = stream_connection_remote_address(connection_id);
    local = stream_connection_local_address(connection_id);
    local.adr = get_ip_replacement(remote.adr, local);
    const char* transport = tls ? "tls" : "tcp";
    // The key is built anew from the connection's id, for example "tls:17", whatever key the
    // caller came with; the tunnel's streams get this form too.
    str key = format_text("%s:%d", {format_arg_cstr(transport), format_arg_int(connection_id)});
    assemble_sip_text(domain, call_port_index, lines, local, str(transport), key, text, cseq_method);
}

}  // namespace

bool send_on_sip_connection(int connection_id, int domain, int call_port_index, bool tls,
                            const sip_packet_lines& lines) {
    // A connection that is gone takes nothing and counts as success; only a refused write is a
    // failure.
    if (!stream_connection_exists(connection_id)) return true;
    ip_port local, remote;
    str text, cseq_method;
    assemble_for_connection(connection_id, domain, call_port_index, tls, lines, local, remote, text, cseq_method);
    // For an ignored peer the bytes are neither written nor counted, but the message still appears
    // in the packet log.
    if (!sip_debug_ignored(remote.adr, false)) {
        if (!stream_connection_send(connection_id, text)) {
            log_send_failure(domain, call_port_index, cseq_method, remote);
            return false;
        }
        packets_sent++;
    }
    log_sip_packet(domain, call_port_index, packet_log_text(tls, text), cseq_method, str("Tx"), local, remote);
    return true;
}

bool send_on_websocket(int connection_id, int domain, int call_port_index, bool tls, const sip_packet_lines& lines) {
    if (!stream_connection_exists(connection_id)) return true;
    ip_port local, remote;
    str text, cseq_method;
    assemble_for_connection(connection_id, domain, call_port_index, tls, lines, local, remote, text, cseq_method);
    // A WebSocket that speaks SIP gets the assembled text as a frame. Any other one gets it
    // through the WebRTC providers, answers taken apart into fields and requests as whole text.
    if (websocket_speaks_sip(connection_id)) {
        if (!websocket_sip_frame(connection_id, text)) {
            log_send_failure(domain, call_port_index, cseq_method, remote);
            return false;
        }
        packets_sent++;
        log_sip_packet(domain, call_port_index, text, cseq_method, str("Tx"), local, remote);
        return true;
    }
    // The parts the signalling form carries, read from the lines as printed.
    static const str trimmed(" \t\r\n");
    str status, call_id, from, to, cseq_number;
    for (const sip_packet_line& l : lines.items) {
        if (l.kind == line_start) {
            // For "SIP/2.0 180 Ringing" this is "180". For a request it is the target, which is
            // not used further down.
            status = l.text.word(1, str(" "));
            continue;
        }
        if (l.kind != line_header && l.kind != line_header_expand) continue;
        int colon = l.text.find(':');
        if (colon < 0) continue;
        str name = l.text.left(colon).trim(trimmed).to_lower();
        str value = l.text.substr(colon + 1).trim(trimmed);
        // The compact names i, f and t count like the long ones. If a header is repeated, the last
        // one stays.
        if (name == "call-id" || name == "i") call_id = value;
        else if (name == "from" || name == "f") from = value;
        else if (name == "to" || name == "t") to = value;
        else if (name == "cseq") cseq_number = value.word(0, str(" "));
    }
    // The body starts after the four bytes of the empty line; a text without one has no body.
    int end = text.find(str("\r\n\r\n"));
    str body = end < 0 ? str() : text.substr(end + 4);
    bool sent = text.starts_with("SIP/2.0 ")
                    ? webrtc_send_response(connection_id, status.to_int(), cseq_method, cseq_number, call_id, from, to,
                                           body, local, call_port_index)
                    : webrtc_send_request(connection_id, text, local, call_port_index);
    if (!sent) {
        log_send_failure(domain, call_port_index, cseq_method, remote);
        return false;
    }
    packets_sent++;
    log_sip_packet(domain, call_port_index, text, cseq_method, str("Tx"), local, remote);
    return true;
}

namespace {

// The SIP UDP socket a key names for a destination, as sip_send_by_key picks
// it; null when the key names another way or a UDP way that takes nothing.
udp_socket* key_udp_socket(const str& connection_key, const ip_port& destination, const str& transport) {
    // Without a key the transport decides, and only udp has a socket to offer, picked by the
    // destination's address family.
    if (connection_key.empty())
        return transport == "udp" ? sip_udp_socket(sip_udp_socket_for_family(destination.adr)) : nullptr;
    // A UDP key names only the local side, so without a destination there is nowhere to send.
    if (destination.is_unset()) return nullptr;
    int udp_index = plain_udp_key_index(connection_key);
    if (udp_index < 0) {
        str kind = connection_key.field(0, ':');
        // The number means different things: in "trunk:5060" it is a local port to search for, in
        // "udp:5" the index of a socket.
        if (kind == "trunk") return socket_on_port(key_number(connection_key), destination.adr);
        if (kind != "udp") return nullptr;
        udp_index = key_number(connection_key);
    }
    udp_socket* socket = sip_udp_socket(udp_index);
    return socket && socket->is_open() ? socket : nullptr;
}

}  // namespace

bool sip_send_by_key(int domain, int call_port_index, const str& connection_key, const ip_port& destination,
                     const sip_packet_lines& lines, const str& transport, str* wire_text) {
    // Null can mean a way other than UDP or a UDP way that cannot be used; the checks below tell
    // these apart.
    if (udp_socket* socket = key_udp_socket(connection_key, destination, transport))
        return send_on_udp_socket(domain, call_port_index, *socket, destination, lines, wire_text);
    // With no key and no socket, udp is a real failure and is logged, while other transports have
    // nothing to send on and count as done.
    if (connection_key.empty()) {
        if (transport != "udp") return true;
        log_send_failure(domain, call_port_index, cseq_method_of(lines), destination);
        return false;
    }
    // The UDP ways whose socket is gone, or that have no destination, take nothing.
    str kind = connection_key.field(0, ':');
    if (kind == "udp" || kind == "trunk") return true;
    int id = 0;
    if (kind == "rest") {
        // The number follows the five characters of "rest:", so "rest:42" gives 42.
        rest_sip_reply(domain, call_port_index, connection_key.substr(5).to_int(), lines);
        return true;
    }
    if (stream_connection_id(connection_key, id)) {
        if (!stream_connection_exists(id)) return true;
        // WebSockets have a framing of their own. A connection that speaks another protocol takes
        // nothing, which again counts as success.
        if (stream_connection_websocket(id)) return send_on_websocket(id, domain, call_port_index, kind == "tls", lines);
        if (stream_connection_other_protocol(id)) return true;
        return send_on_sip_connection(id, domain, call_port_index, kind == "tls", lines);
    }
    uint32_t client_id = 0;
    if (sip_client_id(connection_key, client_id)) {
        sip_client* client = sip_client_find(client_id);
        // A missing client is a failure here, unlike a missing accepted connection above.
        if (!client || client->is_closed()) return false;
        client->send(domain, call_port_index, lines);
        // The send gives no result, so a client found closed afterwards is taken as a failed send.
        return !client->is_closed();
    }
    // The relay tunnel: a stream is a connection object of its own ("ttc:" or
    // "ttl:", the tunnel's id, the connection's id, ...); a datagram goes back
    // framed from the local address the relay received it at ("tud:", the
    // tunnel's id, that address in hexadecimal, its port).
    if (kind == "ttc" || kind == "ttl") {
        // Fields count from 0: in "ttc:3:17:..." the tunnel is 3 and the connection 17. From there
        // the message goes like one on an accepted connection.
        id = connection_key.field(2, ':').to_int();
        if (!stream_connection_exists(id)) return true;
        return send_on_sip_connection(id, domain, call_port_index, kind == "ttl", lines);
    }
    if (kind == "tud") {
        // Without a tunnel provider, a destination or a port in the key, the datagram is dropped
        // and counts as done.
        if (!tunnel_udp_send.provided() || destination.is_unset() || connection_key.field(3, ':').empty()) return true;
        // The local address comes from the key and not from a socket here, so the message names
        // the address at which the relay was reached.
        ip_port local(hex_decode(connection_key.field(2, ':')), connection_key.field(3, ':').to_int());
        static const str udp_word("udp"), udp_key_kind("udp:");
        str text, cseq_method;
        assemble_sip_text(domain, call_port_index, lines, local, udp_word, udp_key_kind, text, cseq_method);
        if (!tunnel_udp_send(connection_key.field(1, ':').to_int(), destination, text)) {
            log_send_failure(domain, call_port_index, cseq_method, destination);
            return false;
        }
        packets_sent++;
        log_sip_packet(domain, call_port_index, text, cseq_method, str("Tx"), local, destination);
        return true;
    }
    // An "fcm" key's request was parked before it came here; other keys have no way out.
    return true;
}

namespace {

// Lets in one address with one port, and passes the maximum call duration for the entry. An unset
// peer adds nothing.
void admit_exactly(const ip_port& peer, access_list_id list) {
    if (peer.is_unset()) return;
    // The prefix covers the whole address plus 16 bits of port: 4 bytes make 48 bits, 16 bytes
    // make 144.
    access_list_add_entry(peer, int(peer.adr.length()) * 8 + 16, true, list,
                          setting_value(setting_max_call_duration).to_int(), str());
}

}  // namespace

// Follows the same key kinds as sending does, to find out where the peer's packets come from. Keys
// of other kinds, such as "rest", admit nobody.
void admit_call_peer(const str& connection_key, const ip_port& destination, const str& transport) {
    str kind = connection_key.field(0, ':');
    if (connection_key.empty()) {
        if (transport == "udp") admit_exactly(destination, access_list_id::sip_udp);
        return;
    }
    // On datagram ways the peer is the destination itself.
    if (kind == "udp" || kind == "trunk" || kind == "tud") {
        admit_exactly(destination, access_list_id::sip_udp);
        return;
    }
    int id = 0;
    if (kind == "ttc" || kind == "ttl") {
        std::vector<str> fields = str_split(connection_key, ':', -1);
        // Fewer than five fields make no full tunnel key: "ttc:3:17" is left alone although it has
        // a connection id.
        if (fields.size() < 5) return;
        id = fields[2].to_int();
    } else if (!stream_connection_id(connection_key, id)) {
        return;
    }
    if (!stream_connection_exists(id)) return;
    // On a stream the socket's remote address counts and not the destination passed in. TLS peers
    // go to the same list as TCP ones.
    admit_exactly(stream_connection_remote_address(id), access_list_id::sip_tcp);
    stream_connection_renew_tls_session(id);
}

bool sip_send_message_by_key(int domain, int call_port_index, const str& connection_key, const ip_port& destination,
                             sip_message& message, const str& transport, str* wire_text) {
    udp_socket* socket = key_udp_socket(connection_key, destination, transport);
    // An ignored destination takes the general way below, where send_on_udp_socket drops it and
    // reports success.
    if (socket && !sip_debug_ignored(destination.adr, false)) {
        ip_port local = udp_local_for(*socket, destination);
        static const str udp_word("udp"), udp_key_kind("udp:");
        // Holds pointers to local and the static words, so these must live until the lines are
        // made. They are the same values that assemble_sip_text gets, so both stages work with one
        // local address.
        sip_macro_context values{domain, call_port_index, &local, &udp_word, &udp_key_kind};
        sip_packet_lines lines;
        message.to_datagram_lines(lines, &values);
        str text, cseq_method;
        assemble_sip_text(domain, call_port_index, lines, local, udp_word, udp_key_kind, text, cseq_method);
        if (!send_udp_text(domain, call_port_index, *socket, destination, local, text, cseq_method)) return false;
        if (wire_text) *wire_text = text;
        return true;
    }
    // All other ways, and UDP ways that cannot be used, get ordinary lines; sip_send_by_key then
    // sorts out which case it is.
    sip_packet_lines lines;
    message.to_lines(lines);
    return sip_send_by_key(domain, call_port_index, connection_key, destination, lines, transport, wire_text);
}

bool sip_connection_alive(const str& connection_key) {
    str kind = connection_key.field(0, ':');
    if (kind == "udp") {
        udp_socket* socket = sip_udp_socket(key_number(connection_key));
        return socket && socket->is_open();
    }
    int id = 0;
    if (stream_connection_id(connection_key, id)) return stream_connection_exists(id);
    uint32_t client_id = 0;
    if (sip_client_id(connection_key, client_id)) {
        sip_client* client = sip_client_find(client_id);
        // The client has to be open here, while sending accepts one that is merely not closed.
        return client && client->is_open();
    }
    // Kinds without a check of their own, among them an empty key, "trunk" and the tunnel kinds,
    // count as alive.
    return true;
}


