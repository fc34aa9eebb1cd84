#include "web/http_connections.h"
#include "web/websocket.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/resource_scope.h"
#include "config/change_feed.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include "net/ip_port.h"
#include "web/http_input.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include "web/xsi_channels.h"
#include "media/wav_file.h"

namespace {

void connection_released(tcp_connection& c);

// The HTTP sides by connection id. Whoever makes the first one hears of every
// connection's end from then on: no side outlives its connection.
std::map<int, http_request>& requests() {
    static std::map<int, http_request> table;
    static const bool watching = [] {
        tcp_connection_released.subscribe(connection_released);
        return true;
    }();
    (void)watching;
    return table;
}

std::map<int, std::set<int>>& user_map() {
    static std::map<int, std::set<int>> m;
    return m;
}

std::set<int>& admin_set() {
    static std::set<int> s;
    return s;
}

std::set<int>& provisioning_set() {
    static std::set<int> s;
    return s;
}

// ---- what the web server hears of a connection's end ----
// Only what the web keeps itself: the other areas' clean-ups hear of the
// connection's end from the connection table, each from its own start.

// The connection left the table: its HTTP side goes first, out of the
// table before anything below runs, so that what they set off never reaches it.
void connection_released(tcp_connection& c) {
    const int id = c.id;
    auto node = requests().extract(id);
    if (c.kind == connection_kind::websocket) websocket_connection_forget(id, c.account_id);
    xsi_channel_close(id, c.domain_id);
    if (!node.empty()) http_body_release(node.mapped());
    // A WebSocket side goes with the HTTP side that upgraded to it.
    websocket_session_end(c);
    // The tenants' setting-change listeners the connection's WebSocket joined.
    account_feed_forget(id);
    node = {};
    if (tcp_connection_count() == 0) {
        if (!user_map().empty()) {
            LOG_AT(log_general, 0, 0, str("Cleaning websocket user map up"));
            user_map().clear();
        }
        if (!admin_set().empty()) {
            LOG_AT(log_general, 0, 0, str("Cleaning websocket admin map up"));
            admin_set().clear();
        }
    }
}

// ---- the protocols of the web ports ----

// A registration over the connection or a signed-in session on it: such
// connections are never shed and not capped per address. CSTA, LDAP and
// relay connections are vouched for by their own sign-in (a CSTA session, a
// bind, the relay's secret or address), which notes the connection
// authorised or gives it its account; until then, and FTP always (its PASS
// takes any password), they are strangers like any other. A request made
// inside the system is no stranger's.
}  // namespace

bool http_connection_vouched(const tcp_connection& c) {
    http_request* h = http_request_find(c.id);
    if (!h) return false;
    if (h->internal_request) return true;
    const web_session* s = h->has_session() ? &h->get_session() : nullptr;
    return s && s->level != session_level_none;
}

namespace {

bool http_streaming(const tcp_connection& c) {
    http_request* h = http_request_find(c.id);
    return h && h->wav_streaming();
}

bool http_pump(tcp_connection& c) { return http_request_of(c).send_pending_output(); }

void http_close(tcp_connection& c) { tcp_connection_log_end(log_webserver, 8, c, "Delete HTTP connection %d from %s"); }

}  // namespace

void web_connection_protocols_register() {
    // A web port's connection before its first bytes told what it is: the
    // web server answers for it meanwhile (its deadline, its shedding).
    const connection_protocol web{
        // Blank lines, or the first eight bytes of a CSTA frame: no more than
        // a request's head.
        .stranger_input_most = http_head_limit,
        .told_by_first_bytes = true,
        .input_dropped_when_closing = true,
        .vouched = http_connection_vouched,
        .streaming = http_streaming,
        .pump = http_pump,
        .timed_out = http_connection_timed_out,
        .message_ended = http_message_ended,
    };
    connection_protocol_register(connection_kind::web, web);
    const connection_protocol http{
        .tls_prefix = "HTTP ",
        .recognise = http_recognise,
        .stranger_input_most = http_stranger_input_most,
        .input_admitted = http_input_admitted,
        .input_dropped_when_closing = true,
        .sends_deferred = true,
        .input = http_connection_input,
        .vouched = http_connection_vouched,
        .streaming = http_streaming,
        .pump = http_pump,
        .timed_out = http_connection_timed_out,
        .message_ended = http_message_ended,
        .close = http_close,
    };
    connection_protocol_register(connection_kind::http, http);

    websocket_protocol_register();

    connection_input_unlimited.provide(http_input_unlimited);
    connection_input_too_long.provide(http_input_too_long);
    requests();
}

// ---- the HTTP sides ----

http_request::http_request(tcp_connection& connection) : tcp(connection), id(connection.id) {}

http_request::~http_request() { http_body_spool_drop(*this); }

http_request* http_request_create() {
    tcp_connection* c = tcp_connection_create();
    return &http_request_of(*c);
}

http_request& http_request_of(tcp_connection& connection) {
    return requests().try_emplace(connection.id, connection).first->second;
}

bool http_request_exists(int id) { return requests().count(id) != 0; }

http_request* http_request_find(int id) {
    auto it = requests().find(id);
    return it == requests().end() ? nullptr : &it->second;
}

http_request& http_request_by_id(int id) {
    if (http_request* c = http_request_find(id)) return *c;
    // Callers that ask for a connection they do not know get an object whose
    // sends go nowhere; it is emptied each time so that nothing written to
    // it lasts.
    static tcp_connection inert_connection;
    static http_request inert(inert_connection);
    inert.session_id.clear();
    inert_connection.input.clear();
    inert.head.clear();
    inert.variables.clear();
    inert.cookies.clear();
    inert_connection.output.reset();
    inert_connection.held.clear();
    inert_connection.account_id = 0;
    inert_connection.domain_id = 0;
    inert_connection.kind = connection_kind::web;
    inert_connection.close_when_done = 0;
    return inert;
}

const std::map<int, http_request>& http_requests() { return requests(); }

void http_requests_clear() {
    tcp_connections_clear();
    requests().clear();
    user_map().clear();
    admin_set().clear();
}

std::map<int, std::set<int>>& websocket_user_map() { return user_map(); }

std::set<int>& websocket_admin_set() { return admin_set(); }

std::set<int>& provisioning_watchers() { return provisioning_set(); }

bool http_request::send(const str& bytes) { return tcp.send(bytes); }

bool http_request::flush() { return tcp.flush(); }

str http_request::header(const char* name) { return headers.value(head, name); }

void http_request::refresh_session_timer(const str& key) {
    if (!has_session()) return;
    web_session* s = key.equals(session_id) ? stored_session() : web_session_find(key);
    if (!s) return;
    int delay = setting_value(setting_session_timeout).to_int();
    if (delay < 1) delay = 3600;
    if (int64_t(s->lifetime) > delay) delay = int(s->lifetime > INT32_MAX ? INT32_MAX : s->lifetime);
    s->expiry.start(control_timer_queue, usec_from_seconds(delay), callback_argument(&http_request::remove_session, key));
}

void http_request::remove_session(const str& key) {
    resource_scope scope("Remove session");
    web_session* s = web_session_find(key);
    int tenant = s ? s->attribute(str("domain")).to_int() : 0;
    LOG_WEB(log_webserver, 8, tenant, format_text("Remove http session %s", {format_arg_str(web_session_key_hint(key))}));
    web_session_remove(key);
}
