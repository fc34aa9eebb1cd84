#include "web/request_dispatch.h"
#include "core/format.h"
#include "net/framing.h"
#include "util/date_format.h"
#include "util/text.h"
#include "web/file_replies.h"
#include "web/http_replies.h"
#include "web/http_connections.h"
#include "web/legacy_pages.h"
#include "web/page_template.h"
#include "web/path_routes.h"
#include "web/phone_provisioning.h"
#include "web/request_preamble.h"
#include "web/request_args.h"
#include "web/web_files.h"
#include "web/web_log.h"
#include "web/web_text.h"
#include "web/web_session.h"
#include "web/websocket.h"
#include <exception>
#include <set>

namespace {

const str trim_set(" \t\r\n");

// The host part of a Host value: inside the brackets of an IPv6 literal, else
// up to the first ":".
str host_part(const str& value) {
    str v = value.trim(trim_set);
    if (v.starts_with("[")) {
        int close = v.find(']');
        return (close < 0 ? v.substr(1) : v.substr(1, close - 1)).trim(trim_set);
    }
    int colon = v.find(':');
    return (colon < 0 ? v : v.left(colon)).trim(trim_set);
}

// The first three fields of the request line: separated by runs of blanks,
// ended by CR or LF; missing fields are empty.
void request_line_fields(const str& head, str& method, str& url, str& protocol) {
    const char* d = head.data();
    int e = 0;
    while (e < head.length() && d[e] != '\r' && d[e] != '\n') e++;
    str* fields[] = {&method, &url, &protocol};
    int i = 0;
    for (str* field : fields) {
        while (i < e && d[i] == ' ') i++;
        int start = i;
        while (i < e && d[i] != ' ') i++;
        *field = i > start ? head.substr(start, i - start) : str();
    }
}

bool is_old_protocol(const str& protocol) {
    if (protocol.equals("HTTP/1.1")) return false;   // nearly every request
    int slash = protocol.find('/');
    str number = slash < 0 ? str() : protocol.substr(slash + 1);
    return number.field(0, '.').to_int() <= 1 && number.field(1, '.').to_int() < 1;
}

// The request as the log shows it: the provisioning secrets and the
// passwords and tokens of the sign-in forms and URLs masked.
str request_log_masked(const str& text) {
    std::set<str> secret = pnp_secret_parameters();
    for (const char* name : {"password", "pass", "login_password", "auth", "authorization", "token"}) secret.insert(str(name));
    return request_text_masked(text, secret);
}

// Stage 14, the "close" token only: the WebSocket upgrade has its own stage.
void connection_tokens(http_request& c) {
    if (c.tcp.close_when_done) return;
    str value = c.header("Connection");
    if (value.empty()) return;
    str tokens = value.field(0, ';').trim(trim_set).to_lower();
    for (const str& token : str_split(tokens, ',', -1))
        if (token.trim(trim_set) == "close") c.tcp.close_when_done = 1;
}

void accepted_coding(http_request& c) {
    c.content_coding.clear();
    str value = c.header("Accept-Encoding");
    if (value.empty()) return;
    for (const str& item : str_split(value, ',', -1))
        if (item.trim(trim_set) == "deflate") c.content_coding = str("deflate");
}

void request_variables(http_request& c, const request_view& v) {
    c.variables.clear();
    int q = v.local_path.find('?');
    if (q >= 0) parse_request_args(v.local_path.substr(q + 1), c.variables);
    if (v.method == "POST" && v.media_type == "application/x-www-form-urlencoded") {
        std::map<str, str> form;
        parse_request_args(v.body, form);
        for (auto& [name, value] : form) c.variables[name] = value;
    }
}

// Stage 28: a file in a folder (not "img"), not a page.
bool folder_file(http_request& c, const request_view& v) {
    const str& page = v.page;
    str date;
    str content = get_file_without_bom(page, date, 0, 0);
    if ((content.empty() && date.empty()) || page.ends_with(".htm")) return false;
    str since = if_modified_since_value(v.head);
    if (!since.empty() && modified_dates_match(date, since)) {
        str head = format_text("%s 304 Not Modified\r\nDate: %s\r\nCache-Control: public\r\n\r\n",
                               {format_arg_str(c.version), format_arg_str(http_date_now())});
        c.send(head);
        c.log_reply(304, str("Not Modified"), head, str());
        return true;
    }
    str type = mime_type_for_name(page);
    if (type.starts_with("text/html")) {
        page_template_expand(c, content, page);
        c.send_buffered_reply(type, str());
        return true;
    }
    if (type.starts_with("text/javascript")) web_version_substitute(content);
    c.send_static_reply(content, type, date, true);
    return true;
}

// Stages 24 to 39: after stage 23, which may move the path into the tftp folder.
void late_stages(http_request& c, const request_view& v) {
    // 24, 25
    if (route_soap_json(c, v)) return;
    // 26
    if (v.page == "robots.txt" || v.page == "favicon.ico") {
        c.send_web_file(v.page, str(), 0, 0);
        return;
    }
    // 27
    if (route_tftp_folder(c, v)) return;
    // 28, else 29
    if (folder_file_applies(v)) {
        if (folder_file(c, v)) return;
    } else if (route_call_button_and_loop(c, v)) {
        return;
    }
    // 30
    if (post_htm_stage(c, v)) return;
    // 34, 35
    if (url_basic_stage(c, v) || url_admin_stage(c, v)) return;
    str page = v.page.empty() ? str("welcome.htm") : v.page;
    // 31, 32, 33
    if (route_legacy_pages(c, v, page)) return;
    // 37
    if (c.has_session()) {
        c.get_session().page = page;
        if (session_download_stage(c, v, page)) return;
    }
    // 38, 39
    if (c.has_session() && route_session_pages(c, v, page)) return;
    // 36: no session. Without web files the start page is not there either,
    // and the redirect to it would come back here for ever; so would one from
    // the start page itself, which stage 19 did not find.
    if (web_files_missing()) return c.send_web_files_missing();
    if (page.ends_with(".htm") && v.page != "welcome.htm") {
        c.send_redirect(str("/welcome.htm"));
        return;
    }
    c.send_error_page(404, str("Not Found"), format_text("File %s was not found on this server", {format_arg_str(page)}),
                      str());
}

void run_stages(http_request& c, const request_view& v) {
    // 1: a status line sent as a request
    if (v.method.field(0, '/') == "HTTP") return;
    // 2, 3, 4: host and transport redirects
    if (preamble_host_stages(c, v)) return;
    // 5: session cookie
    preamble_session_cookie(c, v);
    // 6: old protocol
    if (is_old_protocol(v.protocol)) c.tcp.close_when_done = 1;
    // 7: request log
    LOG_WEB(log_webserver, 9, c.tcp.domain_id,
            format_text("Request from %s for %s", {format_arg_str(c.tcp.socket.remote_adr().to_text()),
                                                   format_arg_str(request_log_masked(v.url))}),
            request_log_masked(v.head));
    // 8, 9, 10
    if (route_before_hsts(c, v)) return;
    // 11
    if (preamble_hsts_redirect(c, v)) return;
    // 12, 13: session, origin, an account's Basic credentials
    if (preamble_session_and_credentials(c, v)) return;
    // 14, 15
    if (!is_old_protocol(v.protocol) && websocket_upgrade_requested(c)) return websocket_upgrade(c, v);
    connection_tokens(c);
    accepted_coding(c);
    // 16
    if (route_rest(c, v)) return;
    // 17
    request_variables(c, v);
    // 18
    if (route_call_control(c, v)) return;
    // 19: a stored web file of exactly the page's name
    if (web_file_exists(v.page) || system_modified_file_exists(v.page)) {
        c.send_web_file(v.page, if_modified_since_value(v.head), 0, 0);
        return;
    }
    // 20, 21, 22
    if (route_receivers(c, v)) return;
    // 23
    request_view moved;
    if (route_user_agent_folder(c, v, moved)) return late_stages(c, moved);
    late_stages(c, v);
}

}  // namespace

request_view request_view_of(const str& request) {
    header_index headers;
    return request_view_of(request, headers);
}

request_view request_view_of(const str& request, header_index& headers) {
    request_view v;
    // The head and the body as message_header_part and
    // message_body_after_blank_line give them, the blank line found once.
    int end = header_block_end(request);
    if (end > 0) {
        int start = leading_blank_bytes(request);
        v.head = request.substr(start, end - start);
        v.body = request.substr(end);
    }
    request_line_fields(v.head, v.method, v.url, v.protocol);
    v.host = host_part(headers.value(v.head, "Host"));
    v.content_type = headers.value_alt(v.head, "Content-Type", "c");
    v.media_type = v.content_type.find(';') < 0 && is_trimmed_lower_ascii(v.content_type)
                       ? v.content_type
                       : v.content_type.field(0, ';').trim(trim_set).to_lower();
    int i = 0;
    while (i < v.url.length() && v.url.at(i) == '/') i++;
    v.local_path = v.url.substr(i);
    int q = v.local_path.find('?');
    if (q < 0) q = v.local_path.find('&');
    v.page = q < 0 ? v.local_path : v.local_path.left(q);
    return v;
}

void dispatch_guarded(http_request& c, const request_view& v,
                      void (*stages)(http_request& connection, const request_view& view)) {
    uint32_t before = c.replies;
    try {
        stages(c, v);
    } catch (...) {
        LOG_WEB(log_webserver, 1, c.tcp.domain_id, str("Request handler threw exception"), v.url);
        if (c.replies == before) {
            c.tcp.output.reset();
            c.send_error_page(500, str("Internal Server Error"), str("The request could not be handled"), str());
        }
    }
}

void http_request::dispatch(const str& request) {
    request_view v = request_view_of(request, headers);
    head = v.head;
    version = v.protocol;
    host = v.host;
    head_only = v.method == "HEAD";
    dispatch_guarded(*this, v, run_stages);
}
