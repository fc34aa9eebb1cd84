#include "rest/rest_replies.h"
#include "rest/rest_auth.h"
#include "config/event_log.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/tcp_connection.h"
#include "web/http_replies.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include "web/web_session.h"

void rest_json_ok(http_request& c, const str& body) { c.send_reply(200, str("Ok"), str("application/json"), body); }

const char* rest_status_reason(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Permission Denied";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 413: return "Request Entity Too Large";
        case 415: return "Unsupported Media Type";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
    }
    return "Other";
}

void rest_refuse(http_request& c, int status, const char* code, const str& field) {
    c.send_reply(status, str(rest_status_reason(status)), str("application/json"), rest_refusal_body(code, field));
}

void rest_permission_denied(http_request& c) { rest_refuse(c, 403, "permission_denied", str()); }

void rest_not_found(http_request& c) { rest_refuse(c, 404, "not_found", str()); }

namespace {

const str* running_method = nullptr;
const str* running_path = nullptr;

}  // namespace

rest_request_named::rest_request_named(const str& method, const str& path)
    : method_(running_method), path_(running_path) {
    running_method = &method;
    running_path = &path;
}

rest_request_named::~rest_request_named() {
    running_method = method_;
    running_path = path_;
}

str rest_request_resource() {
    if (!running_method || !running_path) return str();
    str text = *running_method + " " + running_path->field(0, '?'), out;
    for (int i = 0; i < text.length(); i++) {
        int b = text.at(i);
        out += char(b < 0x20 || b == 0x7f ? '?' : b);
    }
    return out;
}

str rest_unsupported_line(const str& text) {
    str resource = rest_request_resource();
    if (resource.empty()) return text;
    // Many handlers serve a tenant's route and the system's alike and name
    // "domain admins" in either: a route below /rest/system/ is the system
    // administrators', and its line says so.
    static const str tenant_word("REST: Unsupported call for domain admins");
    bool system_route = running_path && running_path->starts_with("/rest/system/");
    str shown = system_route && text == tenant_word ? str("REST: Unsupported call for system admins") : text;
    return format_text("%s: %s", {format_arg_str(shown), format_arg_str(resource)});
}

namespace {

// A caller who has not signed in may send refused calls at any rate: its
// lines go out once per address and interval. A signed-in one's each tell.
void log_refusal(http_request& c, const str& text) {
    if (c.has_session() || c.tcp.authorised_noted) LOG_WEB(log_webserver, 4, c.tcp.domain_id, text);
    else LOG_LIMITED_WITH_DOMAIN(log_webserver, 4, c.tcp.domain_id, rest_client_address(c), text);
}

bool refusal_logged(http_request& c) {
    int tenant = c.tcp.domain_id;
    return log_enabled(log_webserver, 4) || (tenant > 0 && log_enabled_for_domain(log_webserver, 4, tenant));
}

}  // namespace

void rest_unsupported(http_request& c, const str& word) {
    // The word is the handler's; the resource is what the caller asked for.
    if (refusal_logged(c))
        log_refusal(c, rest_unsupported_line(format_text("REST: Unsupported call for %s", {format_arg_str(word)})));
    rest_refuse(c, 404, "unsupported", str());
}

void rest_unsupported_text(http_request& c, const str& text) {
    if (refusal_logged(c)) log_refusal(c, rest_unsupported_line(text));
    rest_refuse(c, 404, "unsupported", str());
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
