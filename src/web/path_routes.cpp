#include "web/path_routes.h"
#include "clients/webclient.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "core/file.h"
#include "core/format.h"
#include "net/ip_port.h"
#include "script/integrations.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "web/http_connections.h"
#include "web/phone_provisioning.h"
#include "web/request_args.h"
#include "web/request_dispatch.h"
#include "web/request_preamble.h"
#include "web/request_statistics.h"
#include "web/web_auth.h"
#include "web/web_files.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include "web/web_text.h"

provider<str(const str&)> acme_http_challenge("acme_http_challenge", provider_need::optional);
provider<void(http_request&, const str&, const str&, const str&, const str&, const str&, const str&, const str&)>
    app_request("app_request", provider_need::optional);
provider<str(const str&, const str&, const str&)> pnp_match_http_request("pnp_match_http_request",
                                                                          provider_need::optional);
provider<std::vector<str>()> pnp_prefix_user_agents("pnp_prefix_user_agents", provider_need::optional);
provider<void(http_request&, const str&, const str&)> call_control_page("call_control_page", provider_need::optional);
provider<bool(http_request&, int, const str&, const str&, const str&, const str&)> receive_sms_request(
    "receive_sms_request", provider_need::optional);
provider<bool(http_request&, int, const str&, const str&, const str&, const str&, const str&)> receive_pms_request(
    "receive_pms_request", provider_need::optional);
provider<void(web_session&, const str&, int&, str&, str&)> soap_dispatch("soap_dispatch", provider_need::optional);
provider<void(http_request&, const str&, int&, str&, str&)> web_json_request("web_json_request",
                                                                             provider_need::optional);
provider<void(http_request&, const str&, const str&, const str&)> post_multipart("post_multipart",
                                                                                 provider_need::optional);

namespace {

const str blanks(" \t\r\n");

str header(http_request& c, const request_view& v, const char* name) { return c.headers.value(v.head, name); }

int host_tenant(const request_view& v) {
    if (v.host_tenant < 0) v.host_tenant = domain_find_by_name(v.host);
    return v.host_tenant;
}

str query_of(const request_view& v) {
    int q = v.local_path.find('?');
    return q < 0 ? str() : v.local_path.substr(q + 1);
}

str client_text(http_request& c) { return ip_adr_to_text(c.tcp.socket.remote_adr().adr, true); }

// Stage 8.
bool acme_challenge(http_request& c, const request_view& v) {
    if (!acme_http_challenge.provided() || !v.url.starts_with("/.well-known/acme-challenge/")) return false;
    c.send_static_reply(acme_http_challenge(v.url), str("application/octet-stream"), str(), true);
    count_http_uri(v.local_path);
    return true;
}

// Stage 9.
bool app_path(http_request& c, const request_view& v) {
    if (!app_request.provided() || !v.local_path.starts_with("app/")) return false;
    try {
        app_request(c, v.method, v.url, v.body, v.content_type, header(c, v, "Host"), header(c, v, "User-Agent"),
                    header(c, v, "Authorization"));
    } catch (...) {
        LOG_AT(log_script, 1, 0, str("API threw exception"), v.url);
    }
    return true;
}

// Stage 10.
bool provisioning(http_request& c, const request_view& v) {
    if (!pnp_match_http_request.provided() || c.has_session()) return false;
    int q = v.local_path.find('?');
    str path = q < 0 ? v.local_path : v.local_path.left(q);
    if (!may_be_provisioning_path(path)) return false;
    str user_agent = header(c, v, "User-Agent");
    str file = pnp_match_http_request(v.host, path, user_agent);
    if (file.empty()) return false;
    c.tcp.domain_id = host_tenant(v);
    // Not cleared first: the variables of the connection's earlier requests
    // stay unless overwritten, all but the facts of that one request (its
    // account, MAC, challenge, content type), which must not carry over.
    provisioning_forget_request_facts(c.variables);
    parse_request_args(query_of(v), c.variables);
    c.variables[str("body")] = v.body;
    c.variables[str("resource")] = v.url;
    c.variables[str("host")] = v.host;
    c.variables[str("http_host")] = header(c, v, "Host");
    c.variables[str("http_scheme")] = str(c.tcp.tls_flag ? "https://" : "http://");
    c.variables[str("user-agent")] = user_agent;
    LOG_AT(log_prov, 9, c.tcp.domain_id, format_text("Provision for User-Agent %s", {format_arg_str(user_agent)}));
    c.provision(file, v.head + v.body, c.variables);
    return true;
}

bool soap_trusted(http_request& c, const request_view& v) {
    return soap_client_trusted(c.tcp.socket.remote_adr().adr, header(c, v, "Authorization"));
}

}  // namespace

bool route_before_hsts(http_request& c, const request_view& v) {
    return acme_challenge(c, v) || app_path(c, v) || provisioning(c, v);
}

bool route_call_control(http_request& c, const request_view& v) {
    if (!call_control_page.provided()) return false;
    const str& p = v.page;
    if (p != "remote_call.htm" && p != "answer_call.htm" && p != "hangup_call.htm" && p != "holdresume_call.htm")
        return false;
    call_control_page(c, v.local_path, v.head + v.body);
    return true;
}

bool route_receivers(http_request& c, const request_view& v) {
    // 20: the page is counted whether or not a gateway takes it.
    count_http_uri(v.page);
    int tenant = host_tenant(v);
    if (receive_sms_request.provided() &&
        receive_sms_request(c, tenant, v.method, v.local_path, v.head + v.body, v.method.field(0, '/')))
        return true;
    // 21
    if (tenant > 0 && receive_pms_request.provided()) {
        str prefix = domains::rows.get(tenant, domains::pms_recv_prefix);
        if (!prefix.empty() && receive_pms_request(c, tenant, prefix, v.method, v.local_path, v.head, v.body))
            return true;
    }
    // 22
    str segment = v.page.field(0, '/');
    if (tenant > 0 && !segment.empty()) {
        str integration = integration_by_prefix(tenant, segment);
        if (!integration.empty()) {
            int line_end = v.head.find('\n');
            http_headers headers = http_headers::from_text(line_end < 0 ? str() : v.head.substr(line_end + 1));
            LOG_AT(log_webserver, 8, 0, str("Receive from CRM"), v.body);
            js_hook_onhttp(tenant, integration, c.id, v.method, str(c.tcp.tls_flag ? "https" : "http"), v.local_path,
                           v.body, headers);
            return true;
        }
    }
    return false;
}

bool route_user_agent_folder(http_request& c, const request_view& v, request_view& moved) {
    c.user_agent = header(c, v, "User-Agent");
    if (!pnp_prefix_user_agents.provided() || v.local_path.empty() || v.local_path.starts_with("tftp/")) return false;
    str agent = c.user_agent.to_lower();
    for (const str& prefix : pnp_prefix_user_agents()) {
        if (prefix.empty() || agent.find(prefix.to_lower()) < 0) continue;
        LOG_LIMITED(log_prov, 5, c.tcp.domain_id, tcp_connection_peer(c.tcp),
                    format_text("Loading file %s from UA \"%s\" from the tftp folder",
                                {format_arg_str(v.local_path), format_arg_str(c.user_agent)}));
        moved = v;
        moved.local_path = "tftp/" + v.local_path;
        int q = moved.local_path.find('?');
        if (q < 0) q = moved.local_path.find('&');
        moved.page = q < 0 ? moved.local_path : moved.local_path.left(q);
        return true;
    }
    return false;
}

bool route_soap_json(http_request& c, const request_view& v) {
    // 24
    if ((v.media_type == "text/xml" || v.media_type == "application/xml") && soap_dispatch.provided()) {
        if (!soap_trusted(c, v)) {
            LOG_AT(log_soap, 7, 0,
                   format_text("SOAP: Request from untrusted IP address %s", {format_arg_str(client_text(c))}));
            return false;
        }
        int status = 200;
        str reason, reply;
        if (!v.body.empty()) {
            if (c.has_session()) {
                soap_dispatch(c.get_session(), v.body, status, reason, reply);
            } else {
                LOG_AT(log_soap, 8, 0,
                       format_text("SOAP: Request from IP address %s without a session",
                                   {format_arg_str(client_text(c))}));
                web_session temporary;
                temporary.level = session_level_root;
                temporary.attributes[str("domain")] = str(host_tenant(v) > 0 ? host_tenant(v) : 0);
                // What the activity log names for the changes of the request.
                temporary.attributes[str("ipadr")] = client_text(c);
                str basic_user = soap_trusted_basic_user(header(c, v, "Authorization"));
                if (!basic_user.empty()) temporary.attributes[str("login_name")] = basic_user;
                soap_dispatch(temporary, v.body, status, reason, reply);
            }
        }
        c.send_bare_reply(status, reason, str("application/xml"), reply);
        return true;
    }
    // 25
    if (v.media_type == "application/json" && web_json_request.provided()) {
        LOG_AT(log_soap, 9, 0, format_text("Received JSON from %s", {format_arg_str(client_text(c))}));
        int status = 200;
        str reason("Ok"), reply;
        if (soap_trusted(c, v)) web_json_request(c, v.body, status, reason, reply);
        c.send_bare_reply(status, reason, v.media_type, reply);
        return true;
    }
    return false;
}

bool route_tftp_folder(http_request& c, const request_view& v) {
    if (v.page.field(0, '/') != "tftp" || !path_is_safe(v.page)) return false;
    const str& name = v.page;
    if (file_not_empty(name) && !is_directory(name)) {
        str type = mime_type_for_name(name);
        if (file_size(name) >= tftp_chunked_bytes) c.send_file_chunked(name, type);
        else c.send_static_reply(load_file(name, true), type, str(), true);
        return true;
    }
    c.send_error_page(404, str("Not Found"), str("File was not found"), str());
    return true;
}

bool folder_file_applies(const request_view& v) {
    const str& page = v.page;
    return page == v.local_path && page.field(0, '/') != "img" && !page.field(1, '/').empty() && path_is_safe(page);
}

bool route_call_button_and_loop(http_request& c, const request_view& v) {
    if (v.page == "usr_callbutton.htm") {
        c.send_web_file(v.page, str(), 0, 0);
        return true;
    }
    if (v.page.field(0, '/') == "x.cgi") {
        c.send_error_page(500, str("Loop Detected"), str("Request would create a loop"), str());
        return true;
    }
    return false;
}

str multipart_boundary(const str& content_type) {
    int semicolon = content_type.find(';');
    if (semicolon < 0) return str();
    return header_parameter(content_type.substr(semicolon + 1).trim(blanks), str("boundary")).trim(blanks);
}
