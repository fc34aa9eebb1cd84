#include "web/websocket.h"
#include "config/change_feed.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "features/queues/queue_wallboard.h"
#include "net/access_list.h"
#include "sip/registration_contacts.h"
#include "sip/registrations.h"
#include "sip/transport_receive.h"
#include "util/encoding.h"
#include "util/json.h"
#include "sip/call_ports.h"
#include "sip/stream_connections.h"
#include "net/connection_accept.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include "net/tcp_connection.h"
#include "web/dtls_sessions.h"
#include "web/http_connections.h"
#include "web/web_log.h"
#include <map>

namespace {

constexpr int refresh_seconds = 10;
constexpr int removal_seconds = 15;

// Bytes a compressed message lost at its end (RFC 7692 section 7.2.2).
const str deflate_tail("\x00\x00\xff\xff", 4);

websocket_read fail(websocket_event& e, int code) {
    e.opcode = websocket_close;
    e.payload.clear();
    e.close_code = code;
    return websocket_read::failed;
}

str close_payload(int code) {
    char b[2] = {char(code >> 8), char(code & 255)};
    return str(b, 2);
}

std::map<int, websocket_session>& sessions() {
    static std::map<int, websocket_session> table;
    return table;
}

std::map<str, websocket_command_handler>& commands() {
    static std::map<str, websocket_command_handler> handlers;
    return handlers;
}

str connection_key(const tcp_connection& c) {
    return format_text("%s:%d", {format_arg_str(str(c.tls_flag ? "tls" : "tcp")), format_arg_int(c.id)});
}

http_request* websocket_connection(int id) {
    http_request* c = http_request_find(id);
    return c && c->tcp.kind == connection_kind::websocket ? c : nullptr;
}

void removal_fired(int id) { tcp_connection::remove(id); }

void arm_removal(http_request& c) {
    c.tcp.idle_timer.start(control_timer_queue, usec_from_seconds(removal_seconds), callback_argument(&removal_fired, c.id));
}

// A close frame, after which the connection goes once its output is out.
void close_connection(http_request& c, int code) {
    websocket_session* w = websocket_session_find(c.id);
    if (w && w->stream.closing) return;
    if (w) w->stream.closing = true;
    websocket_send(c.tcp, websocket_close, code ? close_payload(code) : str());
    c.tcp.close_when_done = 1;
    c.tcp.idle_timer.start(control_timer_queue, usec_from_ms(100), callback_argument(&removal_fired, c.id));
}

// A SIP message of a browser phone: a REGISTER's Call-ID is noted on the
// connection, whose end then takes that registration along.
void sip_text(http_request& c, const str& text) {
    if (text.starts_with("REGISTER ")) {
        int start = 0;
        str call_id;
        for (int line = 0; line < 64 && start < text.length(); line++) {
            int end = text.find(str("\r\n"), start);
            if (end < 0 || end == start) break;
            str l = text.substr(start, end - start);
            int colon = l.find(':');
            str name = colon < 0 ? str() : l.left(colon).trim(str(" \t")).to_lower();
            if (name == "call-id" || name == "i") call_id = l.substr(colon + 1).trim(str(" \t"));
            start = end + 2;
        }
        if (!call_id.empty()) websocket_session_of(c.id).phone_registration_key = call_id;
    }
    ip_port remote = c.tcp.socket.remote_adr();
    ip_port local = c.tcp.socket.local_adr();
    int state = access_list_state(remote, access_list_id::sip_tcp);
    deliver_sip_packet(connection_key(c.tcp), text, remote, local, str("ws"), str(), state);
}

}  // namespace

provider<void(int, int)> account_state_notify("account_state_notify", provider_need::optional);
provider<bool(http_request&, int)> websocket_grants_tenant("websocket_grants_tenant", provider_need::required);
provider<bool(http_request&, int)> websocket_grants_account("websocket_grants_account", provider_need::required);
provider<bool(http_request&)> websocket_grants_system_admin("websocket_grants_system_admin", provider_need::required);

str websocket_accept_key(const str& key) {
    return base64_encode(sha1_digest(key + str("258EAFA5-E914-47DA-95CA-C5AB0DC85B11")), -1);
}

void websocket_stream_deflate(websocket_stream& stream) {
    stream.deflate = true;
    stream.inflate.make();
    stream.inflate->reset_raw();
}

websocket_read websocket_next_event(websocket_stream& s, str& input, websocket_event& e) {
    e = websocket_event();
    for (;;) {
        int n = input.length();
        if (n < 2) return websocket_read::need_more;
        const unsigned char* d = input.udata();
        bool fin = d[0] & 0x80;
        int rsv = d[0] & 0x70;
        int opcode = d[0] & 0x0f;
        // RFC 6455 5.1: a client masks every frame; a server closes on one that is not.
        if (!(d[1] & 0x80)) return fail(e, websocket_close_protocol_error);
        uint64_t length = d[1] & 0x7f;
        int pos = 2;
        if (length == 126) {
            if (n < 4) return websocket_read::need_more;
            length = (uint64_t(d[2]) << 8) | d[3];
            pos = 4;
        } else if (length == 127) {
            if (n < 10) return websocket_read::need_more;
            length = 0;
            for (int i = 2; i < 10; i++) length = (length << 8) | d[i];
            if (length >> 63) return fail(e, websocket_close_protocol_error);
            pos = 10;
        }
        // Refused before its bytes arrive: nobody waits for a frame too big to keep.
        if (length > uint64_t(s.message_limit)) return fail(e, websocket_close_too_big);
        if (uint64_t(n) < uint64_t(pos) + 4 + length) return websocket_read::need_more;
        const unsigned char* mask = d + pos;
        int len = int(length);
        str payload(reinterpret_cast<const char*>(d + pos + 4), len);
        char* p = payload.writable_data();
        for (int i = 0; i < len; i++) p[i] = char(p[i] ^ mask[i & 3]);
        input = input.substr(pos + 4 + len);

        if (opcode >= 8) {
            if (!fin || len > 125 || rsv || (opcode != websocket_close && opcode != websocket_ping &&
                                             opcode != websocket_pong))
                return fail(e, websocket_close_protocol_error);
            e.opcode = opcode;
            e.payload = payload;
            return websocket_read::event;
        }
        if (opcode == websocket_continuation) {
            if (!s.fragment_opcode || rsv) return fail(e, websocket_close_protocol_error);
        } else if (opcode == websocket_text || opcode == websocket_binary) {
            // RSV1 marks a compressed message, and only where deflate was agreed.
            if (s.fragment_opcode || (rsv & 0x30) || ((rsv & 0x40) && !s.deflate))
                return fail(e, websocket_close_protocol_error);
            s.fragment_opcode = opcode;
            s.fragment_compressed = rsv & 0x40;
            s.fragments.clear();
        } else {
            return fail(e, websocket_close_protocol_error);
        }
        if (s.fragments.length() + len > s.message_limit) return fail(e, websocket_close_too_big);
        s.fragments += payload;
        if (!fin) continue;
        e.opcode = s.fragment_opcode;
        e.payload = s.fragments;
        s.fragments.clear();
        s.fragment_opcode = 0;
        if (s.fragment_compressed) {
            s.fragment_compressed = false;
            // The window stays from message to message (context takeover); each
            // message starts at a block boundary.
            s.inflate->reset_raw();
            s.inflate->set_output_limit(s.message_limit);
            str plain = s.inflate->inflate(e.payload + deflate_tail);
            if (s.inflate->failed())
                return fail(e, s.inflate->over_limit() ? websocket_close_too_big : websocket_close_protocol_error);
            e.payload = plain;
        }
        return websocket_read::event;
    }
}

str websocket_frame(int opcode, const str& payload) {
    str out;
    int len = payload.length();
    out += char(0x80 | (opcode & 0x0f));
    if (len < 126) {
        out += char(len);
    } else if (len < 65536) {
        out += char(126);
        out += char(len >> 8);
        out += char(len & 255);
    } else {
        out += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += char(shift >= 32 ? 0 : (uint32_t(len) >> shift) & 255);
    }
    out += payload;
    return out;
}

websocket_session& websocket_session_of(int connection) { return sessions()[connection]; }

websocket_session* websocket_session_find(int connection) {
    auto it = sessions().find(connection);
    return it == sessions().end() ? nullptr : &it->second;
}

void websocket_send(tcp_connection& c, int opcode, const str& payload) { c.send(websocket_frame(opcode, payload)); }

void websocket_refresh_timer(int id) {
    http_request* c = websocket_connection(id);
    if (!c) return;
    websocket_send(c->tcp, websocket_ping, str());
    websocket_session_of(id).refresh_timer.start(control_timer_queue, usec_from_seconds(refresh_seconds),
                                                 callback_argument(&websocket_refresh_timer, id));
}

void websocket_arm_timers(http_request& c) {
    websocket_session_of(c.id).refresh_timer.start(control_timer_queue, usec_from_seconds(refresh_seconds),
                                                   callback_argument(&websocket_refresh_timer, c.id));
    arm_removal(c);
}

void websocket_connection_receive(http_request& connection) {
    const int id = connection.id;
    http_request* c = &connection;
    websocket_session* w = &websocket_session_of(id);
    // A sign-in on the connection (a session's, an account's) lets its messages grow.
    w->stream.message_limit =
        connection_vouched(c->tcp) ? websocket_message_limit : websocket_stranger_message_limit;
    while (!c->tcp.input.empty()) {
        if (w->stream.closing) {
            c->tcp.input.clear();
            return;
        }
        websocket_event e;
        websocket_read r = websocket_next_event(w->stream, c->tcp.input, e);
        if (r == websocket_read::need_more) {
            stream_message_deadline(c->tcp, !c->tcp.input.empty());
            return;
        }
        stream_message_deadline(c->tcp, false);
        if (r == websocket_read::failed) {
            LOG_LIMITED_WITH_DOMAIN(log_webserver, 5, c->tcp.domain_id, tcp_connection_peer(c->tcp),
                                    format_text("Websocket connection %d: closing with %d",
                                                {format_arg_int(id), format_arg_int(e.close_code)}));
            c->tcp.input.clear();
            close_connection(*c, e.close_code);
            return;
        }
        arm_removal(*c);
        switch (e.opcode) {
        case websocket_ping:
            websocket_send(c->tcp, websocket_pong, e.payload);
            break;
        case websocket_pong:
            break;
        case websocket_close: {
            int code = e.payload.length() >= 2 ? (e.payload.at(0) << 8) | e.payload.at(1) : 0;
            c->tcp.input.clear();
            close_connection(*c, code);
            return;
        }
        case websocket_text:
            // A SIP message never starts with "{": an app that speaks SIP sends its JSON commands alike.
            if (w->stream.sip && !e.payload.starts_with("{")) sip_text(*c, e.payload);
            else process_websocket_command(*c, e.payload);
            break;
        default:
            LOG_WEB(log_webserver, 7, c->tcp.domain_id,
                    format_text("Websocket connection %d: binary message ignored", {format_arg_int(id)}));
            break;
        }
        // What the message caused may have ended the connection.
        c = http_request_find(id);
        w = websocket_session_find(id);
        if (!c || !w) return;
    }
}

void websocket_connection_send_text(int connection, const str& text) {
    if (http_request* c = websocket_connection(connection)) websocket_send(c->tcp, websocket_text, text);
}

bool websocket_carries_sip(int connection) {
    websocket_session* w = websocket_connection(connection) ? websocket_session_find(connection) : nullptr;
    return w && w->stream.sip;
}

bool websocket_sip_send(int connection, const str& text) {
    http_request* c = websocket_connection(connection);
    websocket_session* w = c ? websocket_session_find(connection) : nullptr;
    if (!w || !w->stream.sip || w->stream.closing) return false;
    return c->send(websocket_frame(websocket_text, text));
}

void websocket_command_register(const str& action, websocket_command_handler handler) {
    commands()[action] = handler;
}

bool process_websocket_command(http_request& connection, const str& text) {
    // A command that would expand past what one document may hold is not read.
    if (json_text_bounds(text) != 0) {
        LOG_LIMITED_WITH_DOMAIN(log_webserver, 4, connection.tcp.domain_id, tcp_connection_peer(connection.tcp),
                                format_text("Websocket: command of %d bytes refused: too large a JSON document",
                                    {format_arg_int(text.length())}));
        return false;
    }
    json_value command = json_value::from_text(text);
    str action = command.get_string(str("action"));
    auto it = commands().find(action);
    if (action.empty() || it == commands().end()) {
        LOG_LIMITED_WITH_DOMAIN(log_webserver, 5, connection.tcp.domain_id, tcp_connection_peer(connection.tcp),
                                format_text("Websocket: unknown command %s", {format_arg_str(action)}), text.left(200));
        return false;
    }
    it->second(connection, command);
    return true;
}

namespace {

void command_sip_register(http_request& connection, const json_value&) {
    if (connection.tcp.account_id == 0 || connection.tcp.domain_id == 0) {
        LOG_LIMITED_WITH_DOMAIN(log_webserver, 5, connection.tcp.domain_id, tcp_connection_peer(connection.tcp),
                                format_text("Websocket connection %d: sip-register without an account",
                                            {format_arg_int(connection.id)}));
        return;
    }
    account_feed_subscribe(connection.tcp.domain_id, connection.id);
}

void command_provisioning(http_request& connection, const json_value&) {
    // The device list shows addresses of the whole system's phones.
    if (!websocket_admin_set().count(connection.id)) {
        LOG_LIMITED_WITH_DOMAIN(log_webserver, 4, connection.tcp.domain_id, tcp_connection_peer(connection.tcp),
                                format_text("Websocket connection %d: prov needs a system administrator",
                                            {format_arg_int(connection.id)}));
        return;
    }
    provisioning_watchers().insert(connection.id);
    LOG_WEB(log_webserver, 7, connection.tcp.domain_id,
            format_text("Websocket connection %d watches the provisioning list", {format_arg_int(connection.id)}));
}

// The queues a wallboard follows; the queue decides which of them the
// connection's user may watch.
void command_wallboard(http_request& connection, const json_value& command) {
    if (connection.tcp.account_id <= 0 || connection.tcp.domain_id <= 0) return;
    acd_wallboard_request(connection.id, connection.tcp.domain_id, connection.tcp.account_id, command);
}

}  // namespace

void websocket_commands_start() {
    websocket_command_register(str("sip-register"), command_sip_register);
    websocket_command_register(str("prov"), command_provisioning);
    websocket_command_register(str("wallboard"), command_wallboard);
}

void notify_provisioning_watchers() {
    // A copy: a send may end a connection, which leaves the set.
    std::set<int> watchers = provisioning_watchers();
    for (int id : watchers)
        if (http_request* c = websocket_connection(id)) websocket_send(c->tcp, websocket_text, str("{\"prov\":\"true\"}"));
}

std::set<int> account_websocket_ids(int account) {
    auto it = websocket_user_map().find(account);
    return it == websocket_user_map().end() ? std::set<int>() : it->second;
}

bool account_has_websocket(int account) {
    auto it = websocket_user_map().find(account);
    return it != websocket_user_map().end() && !it->second.empty();
}

// Connections do not keep the token their app logged in with (the login
// writes it to fcmregs only), so push_rows is left as it is.
bool account_websocket_broadcast(int account, const str& text, int_set*) {
    bool any = false;
    for (int id : account_websocket_ids(account)) {
        http_request* c = websocket_connection(id);
        if (!c) continue;
        any = true;
        websocket_send(c->tcp, websocket_text, text);
    }
    return any;
}

void account_websocket_send_text(int account, const str& text) { account_websocket_broadcast(account, text, nullptr); }

void websocket_connection_forget(int id, int account) {
    if (account != 0) {
        auto it = websocket_user_map().find(account);
        if (it != websocket_user_map().end()) {
            it->second.erase(id);
            if (it->second.empty()) websocket_user_map().erase(it);
        }
    }
    websocket_admin_set().erase(id);
    provisioning_watchers().erase(id);
}

void websocket_session_end(tcp_connection& connection) {
    auto node = sessions().extract(connection.id);
    if (node.empty() || node.mapped().phone_registration_key.empty()) return;
    str call_id = node.mapped().phone_registration_key;
    sip_registration* r = registration_find(call_id);
    if (!r) return;
    if (r->connection_key == connection_key(connection) || registration_contact_is_webrtc(r->last_contact)) {
        LOG_WEB(log_webserver, 6, connection.domain_id,
                format_text("Websocket connection %d: removing registration %s",
                            {format_arg_int(connection.id), format_arg_str(call_id)}));
        remove_registration(call_id);
    }
}

bool webrtc_json_request(int, const str&, const ip_port&, int) { return false; }

bool webrtc_json_response(int, int, const str&, const str&, const str&, const str&, const str&, const str&,
                          const ip_port&, int) {
    return false;
}

void webrtc_call_start(const str& call_id, const str& connection_key, int tenant) {
    dtls_session_open(call_id, tenant);
    int id = 0;
    if (stream_connection_id(connection_key, id) && websocket_connection(id)) websocket_call_map[call_id] = id;
}

void websocket_close_connection(http_request& c, int code) { close_connection(c, code); }

namespace {

void websocket_input(tcp_connection& c, usec_time) { websocket_connection_receive(http_request_of(c)); }

void close_websocket(tcp_connection& c) {
    tcp_connection_log_end(log_webserver, 6, c, "Delete websocket connection %d from %s");
    remove_registration_quiet(format_text("wrtc-%d", {format_arg_int(c.id)}));
}

}  // namespace

void websocket_protocol_register() {
    // Its pings and their answers keep a WebSocket or end it.
    const connection_protocol websocket{
        .name = "WebSocket",
        .scope = "TCP Websocket",
        .counter = "http_all",
        .counter_tcp = "http_tcp",
        .counter_tls = "http_tls",
        .stranger_input_most = websocket_stranger_message_limit + websocket_frame_head_most,
        .own_timers = true,
        .input = websocket_input,
        .vouched = http_connection_vouched,
        .close = close_websocket,
    };
    connection_protocol_register(connection_kind::websocket, websocket);
}
