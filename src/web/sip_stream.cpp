#include "web/sip_stream.h"
#include "core/format.h"
#include "crypto/tls.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/framing.h"
#include "sip/message.h"
#include "sip/sip_udp.h"
#include "sip/transport_receive.h"
#include "util/random.h"
#include "web/connection_input.h"
#include "web/http_connections.h"
#include <climits>
#include <cstdint>

namespace {

bool is_white_space(int c) { return c == ' ' || c == '\r' || c == '\n'; }

// Blank lines and OPTIONS pings of a phone in device-initiated refresh mode
// are answered here, without the SIP layers.
void answer_options_ping(http_request& c, int tenant) {
    str text = complete_message(c.input);
    if (text.empty()) return;
    sip_message ping = sip_message::from_text(text, c.tls_flag ? sip_transport_tls : sip_transport_tcp);
    if (ping.via.size() != 1) return;
    name_addr from = ping.from;
    name_addr to = ping.to;
    to.set_tag(random_base36_string(6));
    c.input = c.input.substr(leading_blank_bytes(c.input) + text.length());
    c.send(format_text("SIP/2.0 200 Ok\r\nVia: %s\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d OPTIONS\r\n"
                       "Allow: INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE\r\nContent-Length: 0\r\n\r\n",
                       {format_arg_str(ping.via[0]), format_arg_str(from.to_text_compact()),
                        format_arg_str(to.to_text_compact()), format_arg_str(ping.call_id),
                        format_arg_uint(ping.cseq)}));
    str user = ping.from.uri.get_user();
    bool global = log_enabled(log_sip, 9);
    bool domain = tenant >= 1 && log_enabled_for_domain(log_sip, 9, tenant);
    if (!global && !domain) return;
    str line = format_text("OPTIONS refresh for %s", {format_arg_str(user)});
    if (global) log_message(log_sip, 9, 0, line);
    if (domain) log_message_for_domain(log_sip, 9, tenant, line);
}

// The STUN frame at the front of the input: its length, or 0 when there is
// none or it is not complete yet.
int stun_frame_length(const str& input) {
    if (input.length() < 20) return 0;
    if (input.at(0) > 1 || input.at(1) == 0) return 0;
    int length = ((input.at(2) << 8) | input.at(3)) + 20;
    return input.length() >= length ? length : 0;
}

}  // namespace

void on_sip_stream_input(http_request& connection) {
    int id = connection.id;
    ip_port remote = connection.socket.remote_adr();
    int state = access_list_state(remote, 2);
    // A blocked sender's bytes are thrown away, not kept to pile up.
    if (state < 0) {
        connection.input = str();
        return;
    }
    if (!connection.crlf_keepalive && connection.input == "\r\n\r\n") {
        LOG_AT(log_sip, 6, 0,
               format_text("SIP: Switch to device-initiated refresh from %s", {format_arg_str(remote.to_text())}));
        connection.crlf_keepalive = 1;
    }
    if (connection.crlf_keepalive && connection.input.starts_with("OPTIONS "))
        answer_options_ping(connection, connection.domain_id);
    str transport(connection.tls_flag ? "tls" : "tcp");
    str key = format_text("%s:%d", {format_arg_str(transport), format_arg_int(id)});
    ip_port local = connection.socket.local_adr();
    http_request* c = &connection;
    while (!c->input.empty()) {
        int blanks = 0;
        while (blanks < c->input.length() && is_white_space(c->input.at(blanks))) blanks++;
        if (blanks > 0) {
            str pong = c->input.left(blanks);
            c->input = c->input.substr(blanks);
            if (c->crlf_keepalive) c->send(pong);
            if (c->input.empty()) break;
        }
        if (int stun = stun_frame_length(c->input)) {
            c->input = c->input.substr(stun);
            continue;
        }
        if (c->input.length() > sip_stream_buffer_limit) {
            // The handler may remove its own connection; the caller looks it
            // up again.
            http_request::remove_http(id);
            return;
        }
        str message = complete_message(c->input);
        if (message.empty()) break;
        c->input = c->input.substr(leading_blank_bytes(c->input) + message.length());
        // The rest begins a message of its own, with a deadline of its own.
        stream_message_deadline(*c, false);
        deliver_sip_packet(key, message, remote, local, transport, str());
        if (state == 0) sip_count_attempt(message, message, remote, local, 2);
        // What the message caused may have ended the connection.
        c = http_request_find(id);
        if (!c) return;
    }
    stream_message_deadline(*c, !c->input.empty());
}

bool sip_stream_send(int id, const str& data) {
    http_request* c = http_request_find(id);
    if (!c) return false;
    return c->send(data);
}

bool sip_stream_exists(int id) { return http_request_exists(id); }

ip_port sip_stream_local_address(int id) {
    http_request* c = http_request_find(id);
    return c ? c->socket.local_adr() : ip_port();
}

// The connection's idle time becomes the seconds, also when it was longer.
void sip_stream_keep_open(int id, int seconds) {
    http_request* c = http_request_find(id);
    if (!c) return;
    int64_t ms = int64_t(seconds) * 1000;
    c->remove_after(ms > INT32_MAX ? INT32_MAX : int32_t(ms), true);
}

bool sip_stream_websocket(int id) {
    http_request* c = http_request_find(id);
    return c && c->kind == connection_kind_websocket;
}

void sip_stream_renew_tls_session(int id) {
    http_request* c = http_request_find(id);
    if (c && c->tls_session) c->tls_session->apply_session_duration();
}

bool sip_stream_other_protocol(int id) {
    http_request* c = http_request_find(id);
    if (!c) return false;
    uint32_t k = c->kind;
    return k == connection_kind_http || k == connection_kind_csta || k == connection_kind_ftp ||
           k == connection_kind_ftp_data || k == connection_kind_ldap;
}

int sip_stream_account(int id) {
    http_request* c = http_request_find(id);
    return c ? c->account_id : 0;
}

// The SIP layer hears of the end through its one door, as an empty text.
void sip_stream_closed(const str& key, const ip_port& remote, const ip_port& local, const str& transport) {
    deliver_sip_packet(key, str(), remote, local, transport, str());
}
