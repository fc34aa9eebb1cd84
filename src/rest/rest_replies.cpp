#include "rest/rest_replies.h"
#include "rest/rest_auth.h"
#include "config/event_log.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include "web/web_session.h"

void rest_json_ok(http_request& c, const str& body) { c.send_reply(200, str("Ok"), str("application/json"), body); }

void rest_permission_denied(http_request& c) { c.send_reply(403, str("Permission Denied"), str(), str()); }

void rest_not_found(http_request& c) { c.send_reply(404, str("Not Found"), str(), str()); }

namespace {

// A caller who has not signed in may send refused calls at any rate: its
// lines go out once per address and interval. A signed-in one's each tell.
void log_refusal(http_request& c, const str& text) {
    if (c.has_session() || c.tcp.authorised_noted) LOG_WEB(log_webserver, 4, c.tcp.domain_id, text);
    else LOG_LIMITED_WITH_DOMAIN(log_webserver, 4, c.tcp.domain_id, rest_client_address(c), text);
}

}  // namespace

void rest_unsupported(http_request& c, const str& word) {
    int tenant = c.tcp.domain_id;
    if (log_enabled(log_webserver, 4) || (tenant > 0 && log_enabled_for_domain(log_webserver, 4, tenant)))
        log_refusal(c, format_text("REST: Unsupported call for %s", {format_arg_str(word)}));
    rest_not_found(c);
}

void rest_unsupported_text(http_request& c, const str& text) {
    log_refusal(c, text);
    rest_not_found(c);
}

void rest_not_built(http_request& c, const str& word) { rest_unsupported(c, word); }

void rest_json_append(str& out, const str& text) {
    out += '"';
    out += json_escape_utf8(text);
    out += '"';
}

str rest_client_address(http_request& c) { return ip_adr_to_text(c.tcp.socket.remote_adr().adr, true); }

str rest_header(http_request& c, const char* name) { return c.header(name); }

event_origin rest_event_origin(http_request& c) {
    // Basic credentials decide over a session (the checks read them first) and
    // carry none: the change log names their administrator and the client's
    // address, as a session of his would.
    if (!c.header("Authorization").empty()) {
        str name = rest_basic_login_name(c);
        if (!name.empty()) return event_origin{rest_client_address(c), name};
    }
    web_session& s = c.get_session();
    return event_origin{s.attribute(str("ipadr")), s.attribute(str("login_name"))};
}
