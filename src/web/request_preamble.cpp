/*
 * Carries a request through the host and https redirects, the session cookie, the origin check,
 * Basic credentials, the REST hand-over and the pages of a session. The stages that return a bool
 * give true once they have taken the request, and the dispatcher then stops; false lets the next
 * stage look at it. The order matters: the cookie must be read before the session and origin
 * checks, and these set the tenant and account on the connection that later stages use. The tenant
 * of the host is looked up once and kept in the view.
 */
#include "web/request_preamble.h"
#include "config/accounts.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/strong_login.h"
#include "core/format.h"
#include "crypto/hmac.h"
#include "util/encoding.h"
#include "util/text.h"
#include "web/file_replies.h"
#include "web/http_connections.h"
#include "web/request_dispatch.h"
#include "web/path_routes.h"
#include "web/request_statistics.h"
#include "sip/char_classes.h"
#include "web/web_log.h"
#include "web/web_services.h"
#include "calls/web_links.h"
#include "web/web_session.h"
#include "web/web_text.h"
#include "web/http_replies.h"

provider<void(http_request& connection, const str& method, const str& path, const str& body, const str& content_type,
              const str& host, const str& query)>
    rest_dispatch("rest_dispatch", provider_need::required);
// Optional, so route_session_pages asks provided() before the call and answers 404 when nothing is
// filled in.
provider<void(http_request& connection, const str& page)> post_file("post_file", provider_need::optional);
provider<bool(http_request& connection, const request_view& view)> post_htm_stage("post_htm_stage", provider_need::required);
provider<bool(http_request& connection, const request_view& view)> url_basic_stage("url_basic_stage", provider_need::required);
provider<bool(http_request& connection, const request_view& view)> url_admin_stage("url_admin_stage", provider_need::required);
provider<void(http_request& connection, const request_view& view)> login_form_stage("login_form_stage",
                                                                                    provider_need::required);

namespace {

const str blanks(" \t\r\n");

// The view's head is the connection's: its index serves every stage.
str header(http_request& c, const request_view& v, const char* name) { return c.headers.value(v.head, name); }

}  // namespace

// Finds a parameter in a header value made of parts separated by ";". A part without "=" is
// skipped, names are compared with their case, and the first match wins. The result is empty both
// for a missing parameter and for an empty one.
str header_parameter(const str& value, const str& name) {
    int i = 0, n = value.length();
    while (i < n) {
        int start = i;
        bool quoted = false;
        // A ";" inside quotes does not end the part: boundary="a;b" gives a;b once the quotes are
        // taken off below.
        while (i < n && (quoted || value.at(i) != ';')) {
            if (value.at(i) == '"') quoted = !quoted;
            i++;
        }
        str part = value.substr(start, i - start);
        i++;
        int eq = part.find('=');
        if (eq < 0) continue;
        if (part.left(eq).trim(blanks) != name) continue;
        str v = part.substr(eq + 1).trim(blanks);
        if (v.length() >= 2 && v.at(0) == '"' && v.at(v.length() - 1) == '"') v = v.substr(1, v.length() - 2);
        return v.trim(blanks);
    }
    return str();
}

// Only the text before the first "-" is the key: the cookie "session=abc-1" gives "abc". Without a
// session parameter the key is empty.
str session_key_of_cookie(const str& cookie) {
    str key = header_parameter(cookie, str("session"));
    int dash = key.find('-');
    return dash < 0 ? key : key.left(dash);
}

// Reduces an Origin value to its host in lower case by cutting the scheme, then any path, then the
// port. A value without a scheme is taken as starting with the host.
str origin_host(const str& origin) {
    str rest = origin.trim(blanks);
    int scheme = rest.find(str("://"));
    if (scheme >= 0) rest = rest.substr(scheme + 3);
    int slash = rest.find('/');
    if (slash >= 0) rest = rest.left(slash);
    // An IPv6 literal holds colons of its own, so it is cut at the bracket and never reaches the
    // search for the port's colon.
    if (rest.starts_with("[")) {
        int close = rest.find(']');
        return (close < 0 ? rest.substr(1) : rest.substr(1, close - 1)).to_lower();
    }
    int colon = rest.find(':');
    return (colon < 0 ? rest : rest.left(colon)).to_lower();
}

// Compares hosts only, so another port or scheme on the same host passes here; the session's bound
// origin is what tells those apart. An origin with no host is refused before the comparison, even
// when the request has no host either.
bool origin_acceptable(const str& origin, const str& request_host) {
    str h = origin_host(origin);
    if (h.empty()) return false;
    if (h == request_host.to_lower()) return true;
    str sys = setting_value(setting_sys_adr).to_lower();
    if (!sys.empty() && h == sys) return true;
    // The lookup is the exact one because the other lets a tenant holding "localhost" stand in for
    // unknown names, which would accept foreign origins.
    return domain_find_by_name_exact(h) > 0;
}

namespace {

// A tenant's name or alias (with the tenant that holds "localhost" standing
// in for unknown names), or the system's own host name.
bool own_host_name(const str& name) {
    if (name.empty()) return false;
    if (domain_find_by_name(name) > 0) return true;
    str sys = setting_value(setting_sys_adr).to_lower();
    return !sys.empty() && name.to_lower() == sys;
}

// The head must be complete, with its closing blank line, since nothing is sent after it.
void send_redirect_head(http_request& c, int status, const char* reason, const str& head) {
    c.send(head);
    c.log_reply(status, str(reason), head, str());
}

// Any result from 0 up counts as looked up, so a host without a tenant is not searched again for
// the same request.
int host_tenant(const request_view& v) {
    if (v.host_tenant < 0) v.host_tenant = domain_find_by_name(v.host);
    return v.host_tenant;
}

// The https host of a tenant's links, when its links use https.
bool https_links(const request_view& v, str& host, str& port) {
    str scheme;
    web_link_address(host_tenant(v), scheme, host, port);
    return scheme == "https";
}

}  // namespace

// Runs before the session cookie is read, so nothing here may rely on a session. The port comes
// from the raw Host header because the view's host is already stripped of it.
bool preamble_host_stages(http_request& c, const request_view& v) {
    str port = address_port_part(header(c, v, "Host"));
    // 2: a host with a trailing dot moves to the name without it.
    if (v.host.ends_with(".")) {
        // Only names of our own are redirected. Host "PBX.:8080" over http moves to host "pbx"
        // with port 8080; an unknown name with a dot goes on to the next check.
        str name = v.host.left(v.host.length() - 1).to_lower();
        if (own_host_name(name)) {
            str location = format_text("%s://%s", {format_arg_cstr(c.tcp.tls_flag ? "https" : "http"), format_arg_str(name)});
            if (!port.empty()) location += ":" + port;
            send_redirect_head(c, 301, "Moved Permanently",
                               format_text("%s 301 Moved Permanently\r\nContent-Length: 0\r\nLocation: %s\r\n\r\n",
                                           {format_arg_str(c.version), format_arg_str(location)}));
            return true;
        }
    }
    // 3: a host that is none of ours.
    if (setting_value(setting_ignore_wrong_domain) == "true" && !own_host_name(v.host)) {
        // Where a tenant holds "localhost", own_host_name accepts every name that is not empty, so
        // this page is then left for requests without a host.
        c.send_web_file(str("invalid.htm"), str(), 0, 0);
        count_http_uri(v.local_path);
        return true;
    }
    // 4: the browser asks to be moved to https.
    if (!c.tcp.tls_flag && header(c, v, "Upgrade-Insecure-Requests") == "1") {
        // Only a plain connection gets here; a redirect on one that already uses TLS would lead
        // the browser round in a loop. Tenants whose links do not use https fall through.
        str link_host, link_port;
        if (https_links(v, link_host, link_port)) {
            // Links without a host of their own stay on the request's host.
            str target = link_host.empty() ? v.host : link_host;
            if (!link_port.empty()) target += ":" + link_port;
            str head = format_text("%s 307 Moved Temporarily\r\nLocation: https://%s\r\n",
                                   {format_arg_str(c.version), format_arg_str(target)});
            str hsts = setting_value(setting_hsts);
            if (!hsts.empty()) head += format_text("Strict-Transport-Security: %s\r\n", {format_arg_str(hsts)});
            // The answer depends on that request header, so Vary keeps a cache from giving the
            // redirect to clients that did not send it.
            head += "Vary: Upgrade-Insecure-Requests\r\nContent-Length: 0\r\n\r\n";
            send_redirect_head(c, 307, "Moved Temporarily", head);
            return true;
        }
    }
    return false;
}

// Moves a plain request to https when the HSTS setting has a value and the tenant's links use
// https. The dispatcher calls it after route_before_hsts, so what that stage takes is still served
// over plain http.
bool preamble_hsts_redirect(http_request& c, const request_view& v) {
    str hsts = setting_value(setting_hsts);
    if (c.tcp.tls_flag || hsts.empty()) return false;
    str link_host, link_port;
    if (!https_links(v, link_host, link_port)) return false;
    // Unlike the redirect in preamble_host_stages, this one keeps the request's host and takes
    // only the port from the links. Host "pbx", link port 8443 and URL "/a?b=1" lead to
    // pbx:8443/a?b=1.
    str target = v.host;
    if (!link_port.empty()) target += ":" + link_port;
    send_redirect_head(c, 301, "Moved Permanently",
                       format_text("%s 301 Moved Permanently\r\nLocation: https://%s%s\r\nContent-Length: 0\r\n"
                                   "Strict-Transport-Security: %s\r\n\r\n",
                                   {format_arg_str(c.version), format_arg_str(target), format_arg_str(v.url),
                                    format_arg_str(hsts)}));
    return true;
}

void preamble_session_cookie(http_request& c, const request_view& v) {
    c.set_session(session_key_of_cookie(header(c, v, "Cookie")));
}

namespace {

// Answers 403 itself, so the caller must report the request as taken. The bound origin serves only
// the log line and is empty when there is no session.
void refuse_origin(http_request& c, const request_view& v, const str& origin, const str& bound) {
    LOG_LIMITED_WITH_DOMAIN(log_webserver, 2, c.tcp.domain_id, tcp_connection_peer(c.tcp),
                            format_text("Request from domain %s is not the same like %s",
                                        {format_arg_str(origin), format_arg_str(bound)}));
    c.origin.clear();
    // A REST client is told why, as by every other REST refusal.
    if (v.local_path.starts_with("rest/"))
        c.send_bare_reply(403, str("Forbidden"), str("application/json"),
                          rest_refusal_body("foreign_origin", str("Origin")));
    else
        c.send_bare_reply(403, str("Forbidden"), str(), str());
    count_http_uri(v.local_path);
}

// Stage 13: an account's own Basic credentials, on its tenant's host.
void account_basic_credentials(http_request& c, const request_view& v) {
    // Each failed check just returns: the connection keeps account 0 and no reply is sent, so
    // later stages decide what a request without an account may do.
    str words = header(c, v, "Authorization");
    if (words.empty()) return;
    std::vector<str> parts = str_split(words, ' ', -1);
    if (parts.size() < 2 || parts[0] != "Basic") return;
    str decoded = base64_decode(parts[1]);
    str user = decoded.field(0, ':');
    int tenant = host_tenant(v);
    // Without a tenant for the host there is nowhere to look for the name, and the account stays
    // 0.
    int account = tenant ? account_find_by_alias(tenant, user) : 0;
    if (!account || !account_is_extension(account)) return;
    str pass = account_setting(account, extensions::web_pass);
    // An empty password must never match, or "user:" alone would sign in.
    if (pass.empty() || !account_has_strong_login(account)) return;
    // The whole "user:password" text is compared, so a password may itself contain ":". The
    // constant-time comparison does not tell by its duration how much of the text was right.
    if (!constant_time_equal(decoded, user + ":" + pass)) return;
    c.tcp.domain_id = tenant;
    c.tcp.account_id = account;
    LOG_WEB(log_webserver, 8, tenant,
            format_text("User %s authenticated with Basic authentication", {format_arg_str(user)}));
}

}  // namespace

// Settles for whom the request acts. With a session, the tenant and account come from its
// attributes and Basic credentials are not looked at; without one, both start at 0 and only
// account_basic_credentials can set them. True means the origin was refused and the 403 is out.
bool preamble_session_and_credentials(http_request& c, const request_view& v) {
    str origin = header(c, v, "Origin");
    c.origin.clear();
    if (c.has_session()) {
        web_session& s = c.get_session();
        c.refresh_session();
        s.attributes[str("filename")] = v.local_path;
        s.attributes[str("host")] = v.host;
        s.attributes[str("scheme")] = str(c.tcp.tls_flag ? "https://" : "http://");
        s.variables = c.variables;
        c.tcp.domain_id = s.attribute(str("domain")).to_int();
        c.tcp.account_id = s.attribute(str("id")).to_int();
        // A request without an Origin header is not held against the session's bound origin.
        if (origin.empty()) return false;
        if (!origin_acceptable(origin, v.host)) {
            refuse_origin(c, v, origin, s.origin);
            return true;
        }
        // A signed-in session is bound to the first acceptable origin it meets. The session URL of
        // the REST interface binds at any level and replaces an earlier binding.
        if ((s.origin.empty() && s.level != session_level_none) || v.url == "/rest/system/session") {
            s.origin = origin;
            c.origin = origin;
            return false;
        }
        // Here the full text counts, scheme and port included: a session bound to port 8443
        // refuses the same host on port 9443, although origin_acceptable passed it.
        if (s.origin != origin) {
            refuse_origin(c, v, origin, s.origin);
            return true;
        }
        c.origin = origin;
        return false;
    }
    // A kept connection may still hold the account of its previous request; this one must not
    // inherit it.
    c.tcp.account_id = 0;
    c.tcp.domain_id = 0;
    bool credentials = !header(c, v, "Authorization").empty();
    if (!origin.empty()) {
        // A foreign origin without credentials goes on, but c.origin stays empty. With an
        // Authorization header it is refused before the credentials are tried.
        if (origin_acceptable(origin, v.host)) c.origin = origin;
        else if (credentials) {
            refuse_origin(c, v, origin, str());
            return true;
        }
    }
    account_basic_credentials(c, v);
    return false;
}

bool route_rest(http_request& c, const request_view& v) {
    if (!v.local_path.starts_with("rest/")) return false;
    c.rate_limit_key = v.url;
    // The path ends at the first "?" or "&", and a run of these is skipped before the query:
    // "/rest/user?&a=1" gives "/rest/user" and "a=1".
    int cut = 0;
    while (cut < v.url.length() && v.url.at(cut) != '?' && v.url.at(cut) != '&') cut++;
    str path = v.url.left(cut);
    int q = cut;
    while (q < v.url.length() && (v.url.at(q) == '?' || v.url.at(q) == '&')) q++;
    str query = v.url.substr(q);
    str host = header(c, v, "Host");
    if (!is_trimmed_lower_ascii(host)) host = host.trim(blanks).to_lower();
    str method = v.method;
    try {
        rest_dispatch(c, method, path, v.body, v.content_type, host, query);
    } catch (...) {
        LOG_AT(log_script, 1, 0, str("REST API threw exception"), v.url);
    }
    return true;
}

namespace {

// The web pages' click-to-dial: the SOAP call requests with the page's own
// session. False when the request is not one of them.
bool ajax_csta_command(http_request& c, const request_view& v) {
    // Relies on request_variables having run. False leaves the request to the other handlers of
    // route_session_pages, also when the body is empty or no SOAP handler is provided.
    auto action = c.variables.find(str("action"));
    auto cmd = c.variables.find(str("cmd"));
    if (action == c.variables.end() || !(action->second == "csta") || cmd == c.variables.end()) return false;
    if (!(cmd->second == "MakeCall" || cmd->second == "ClearCall" || cmd->second == "DirectedPickup")) return false;
    if (v.body.empty() || !soap_dispatch.provided()) return false;
    // The caller makes this check for GET only; here it covers POST too, before a call is started
    // or ended with the session's rights.
    if (header(c, v, "Sec-Fetch-Site").to_lower() == "cross-site") {
        c.send_reply(403, str("Forbidden"), str(), str());
        return true;
    }
    // The status starts at 200, so a handler that leaves it alone answers with success.
    int status = 200;
    str reason, reply;
    soap_dispatch(c.get_session(), v.body, status, reason, reply);
    c.send_bare_reply(status, reason, str("application/xml"), reply);
    return true;
}

}  // namespace

// The caller must have checked that a session exists. Once called, it returns true on every path,
// so no later stage sees the request.
bool route_session_pages(http_request& c, const request_view& v, const str& page) {
    web_session& s = c.get_session();
    if (s.level == session_level_none) {
        str first = page.field(0, '/');
        // These are served before sign-in. The folder test looks at the first segment alone:
        // "img/a.png" is open, while "js.htm" is not.
        bool open = page == "welcome.htm" || page == "pbx.js" || page == "makecall.htm" || page == "makecall.js" ||
                    first == "img" || first == "css" || first == "js";
        // 38: any other page is the login form's, which answers the start page
        // again until the session signs in.
        if (!open) return login_form_stage(c, v), true;
        c.send_web_file(page, if_modified_since_value(v.head), 0, 0);
        c.session_id.clear();
        return true;
    }
    // A GET with variables counts as a submitted form: "a.htm?x=1" goes to a handler, "a.htm" is
    // served as a file. The branches below are tried in order, and the one for the SOAP command is
    // empty because the command has already replied.
    if (v.method == "POST" || (v.method == "GET" && !c.variables.empty())) {
        // A form handler acts for the session: a page of another site may not
        // drive it through a link the browser follows with the cookie.
        if (v.method == "GET" && header(c, v, "Sec-Fetch-Site").to_lower() == "cross-site") {
            c.send_reply(403, str("Forbidden"), str(), str());
        } else if (page == "ajax.htm" && ajax_csta_command(c, v)) {
        } else if (v.method == "POST" && v.media_type == "multipart/form-data" && post_multipart.provided()) {
            post_multipart(c, page, v.body, multipart_boundary(v.content_type));
        } else if (post_file.provided()) {
            post_file(c, page);
        } else {
            c.send_error_page(404, str("Not Found"),
                              format_text("File %s was not found on this server", {format_arg_str(page)}), str());
        }
    } else if (v.method == "GET" || v.method == "HEAD") {
        // An account is passed only together with its tenant; for tenant 0 the file is asked for
        // with account 0.
        int tenant = c.tcp.domain_id;
        c.send_web_file(page, if_modified_since_value(v.head), tenant, tenant ? c.tcp.account_id : 0);
    } else {
        // Reached by methods such as PUT or DELETE. The length is taken from the body itself, 29
        // bytes here, so the text can change without touching the head.
        str body("<html>Unknown request</html>\n");
        str head = format_text("%s 405 Method Not Allowed\r\nAllow: GET, POST\r\nContent-Type: text/html\r\n"
                               "X-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n\r\n",
                               {format_arg_str(c.version), format_arg_int(body.length())});
        c.send_header_and_body(head, body);
        c.log_reply(405, str("Method Not Allowed"), head, body);
    }
    // The session belongs to this request alone; the next one on the connection names its own
    // through the cookie.
    c.session_id.clear();
    return true;
}
