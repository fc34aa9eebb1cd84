#include "web/http_replies.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/resource_scope.h"
#include "core/version.h"
#include "net/address_watchlist.h"
#include "util/date_format.h"
#include "util/deflate.h"
#include "util/text.h"
#include "web/http_connections.h"
#include "web/throttling.h"
#include "web/web_log.h"
#include "web/web_services.h"
#include "calls/web_links.h"
#include "web/web_session.h"
#include "web/web_text.h"
#include <cstring>
#include <ctime>
#include <map>

namespace {

constexpr int deflate_floor = 256;            // bodies up to this size go as they are
constexpr int reply_deflate_ceiling = 0xFFFFF;
constexpr int log_body_bytes = 2048;
constexpr size_t reply_times_kept = 10;

const char* const compressible_types[] = {"text/plain",      "text/xml",         "text/html",       "text/css",
                                          "text/javascript", "application/json", "application/xml", "image/svg+xml"};

struct delayed_reply {
    int connection = 0;
    timer fire;
};

std::map<int, delayed_reply>& delayed_replies() {
    static std::map<int, delayed_reply> table;
    return table;
}
int delayed_reply_counter = 0;

// Whether the reply has to wait for the rate limit: the same request target
// answered on this connection less than the limit ago.
bool rate_limited(http_request& c, int limit) {
    usec_time now = scheduler_now();
    for (auto it = c.reply_times.begin(); it != c.reply_times.end();) {
        if (usec_time::diff_ms(now, it->second) > limit) it = c.reply_times.erase(it);
        else ++it;
    }
    while (c.reply_times.size() > reply_times_kept) {
        auto earliest = c.reply_times.begin();
        for (auto it = c.reply_times.begin(); it != c.reply_times.end(); ++it)
            if (it->second < earliest->second) earliest = it;
        c.reply_times.erase(earliest);
    }
    if (c.reply_times.count(c.rate_limit_key)) return true;
    c.reply_times[c.rate_limit_key] = now;
    return false;
}

// The fixed lines of a reply head.
const char cache_line[] = "\r\nCache-Control: no-cache\r\nServer: ";
const char deflate_line[] = "Content-Encoding: deflate\r\n";
const char type_line[] = "Content-Type: ";
const char nosniff_line[] = "\r\nX-Content-Type-Options: nosniff\r\n";
const char length_line[] = "Content-Length: ";

template <size_t n>
constexpr int literal_length(const char (&)[n]) {
    return int(n - 1);
}

// Copies of a known length compile to a few moves.
template <size_t n>
char* put(char* w, const char (&literal)[n]) {
    memcpy(w, literal, n - 1);
    return w + n - 1;
}

char* put(char* w, const char* bytes, int n) {
    if (n > 0) memcpy(w, bytes, size_t(n));
    return w + n;
}

char* put(char* w, const str& text) { return put(w, text.data(), text.length()); }

// The decimal text of v ending at end (at most 11 bytes); its first byte's place.
char* decimal_digits(char* end, int v) {
    unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
    do {
        *--end = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *--end = '-';
    return end;
}

}  // namespace

bool is_compressible_type(const str& type) {
    for (const char* t : compressible_types)
        if (type == t) return true;
    return false;
}

str hsts_header(const str& host) {
    str value = setting_value(setting_hsts);
    if (value.empty()) return str();
    str scheme, link_host, port;
    web_link_address(domain_find_by_name(host), scheme, link_host, port);
    if (scheme != "https") return str();
    return format_text("Strict-Transport-Security: %s\r\n", {format_arg_str(value)});
}

str deflate_if_accepted(http_request& c, const str& type, const str& body, str& header_lines) {
    if (body.length() <= deflate_floor || !is_compressible_type(type) || c.content_coding != "deflate") return body;
    header_lines += "Content-Encoding: deflate\r\n";
    return zlib_compress(body);
}

int delayed_reply_count() { return int(delayed_replies().size()); }

void delayed_replies_clear() { delayed_replies().clear(); }

// ---- members ----

void http_request::send_header_and_body(const str& header, const str& body) {
    send(head_only || body.empty() ? header : header + body);
}

void http_request::send_reply(int status, const str& reason, const str& type, const str& body) {
    if (status >= 200 && status <= 299) last_reply_body = body;
    else if (status >= 400 && status <= 499) last_refusal_body = body;
    if (internal_request) return;
    str sent = body;
    bool deflate = body.length() > deflate_floor && body.length() <= reply_deflate_ceiling &&
                   is_compressible_type(type) && content_coding == "deflate";
    if (deflate) sent = zlib_compress(body);
    // The head and the body in one text, measured first and then written in
    // place: every REST answer passes here, and appending piece by piece
    // paid a length scan and a copy call for each fixed line.
    char status_digits[16], length_digits[16];
    char* status_text = decimal_digits(status_digits + sizeof status_digits, status);
    char* length_text = decimal_digits(length_digits + sizeof length_digits, sent.length());
    int status_length = int(status_digits + sizeof status_digits - status_text);
    int length_length = int(length_digits + sizeof length_digits - length_text);
    str server = server_name();
    str extra = extra_reply_headers();
    bool typed = deflate || !type.empty();
    int header_length = version.length() + 1 + status_length + 1 + reason.length() + literal_length(cache_line) +
                        server.length() + 2 + (deflate ? literal_length(deflate_line) : 0) +
                        (typed ? literal_length(type_line) + type.length() + literal_length(nosniff_line) : 0) +
                        literal_length(length_line) + length_length + 2 + extra.length() + 2;
    str text;
    char* w = text.writable(header_length + (head_only ? 0 : sent.length()));
    w = put(w, version);
    *w++ = ' ';
    w = put(w, status_text, status_length);
    *w++ = ' ';
    w = put(w, reason);
    w = put(w, cache_line);
    w = put(w, server);
    w = put(w, "\r\n");
    if (deflate) w = put(w, deflate_line);
    if (typed) {
        w = put(w, type_line);
        w = put(w, type);
        w = put(w, nosniff_line);
    }
    w = put(w, length_line);
    w = put(w, length_text, length_length);
    w = put(w, "\r\n");
    w = put(w, extra);
    w = put(w, "\r\n");
    if (!head_only) put(w, sent);
    str header = text.left(header_length);
    int limit = setting_value(setting_rest_rate_limit).to_int();
    if (limit >= 1 && rate_limited(*this, limit)) {
        // Held in order: later replies of this connection wait behind it.
        int key = ++delayed_reply_counter;
        tcp.held.push_back(held_reply{text, key, false});
        delayed_reply& d = delayed_replies()[key];
        d.connection = id;
        d.fire.start(control_timer_queue, usec_from_ms(limit), callback_argument(&http_request::send_delayed_reply, key));
    } else {
        send(text);
    }
    log_reply(status, reason, header, body);
}

void http_request::send_json_ok(const str& body) { send_reply(200, str("Ok"), str("application/json"), body); }

void http_request::send_error_reply(int status) {
    const char* reason = status == 400 ? "Bad Request"
                         : status == 403 ? "Permission Denied"
                         : status == 404 ? "Not Found"
                                         : "Other";
    // A script or the billing answering a REST request later refuses it as
    // the REST interface does, with its reason.
    int end = 0;
    while (end < head.length() && head.at(end) != '\r' && head.at(end) != '\n') end++;
    if (!head.left(end).word(1, str(" ")).starts_with("/rest/")) return send_reply(status, str(reason), str(), str());
    const char* code = status == 400   ? "bad_request"
                       : status == 403 ? "permission_denied"
                       : status == 404 ? "not_found"
                                       : "refused";
    send_reply(status, str(reason), str("application/json"), rest_refusal_body(code, str()));
}

str rest_refusal_body(const str& code, const str& field) {
    return format_text("{\"error\":%j,\"field\":%j}", {format_arg_str(code), format_arg_str(field)});
}

void http_request_reply_by_id(int id, int status, const str& reason, const str& type, const str& body) {
    if (http_request* c = http_request_find(id)) c->send_reply(status, reason, type, body);
}

void http_request_json_ok_by_id(int id, const str& body) {
    if (http_request* c = http_request_find(id)) c->send_json_ok(body);
}

void http_request_error_reply_by_id(int id, int status) {
    if (http_request* c = http_request_find(id)) c->send_error_reply(status);
}

void http_request::send_delayed_reply(int key) {
    auto it = delayed_replies().find(key);
    if (it == delayed_replies().end()) return;
    int connection = it->second.connection;
    delayed_replies().erase(it);
    http_request* c = http_request_find(connection);
    if (!c) return;
    for (held_reply& h : c->tcp.held)
        if (h.key == key) h.ready = true;
    c->tcp.release_held();
}

void http_request::send_bare_reply(int status, const str& reason, const str& type, const str& body) {
    str sent = body;
    str extra = extra_reply_headers();
    str header;
    if (body.length() > deflate_floor && is_compressible_type(type) && content_coding == "deflate") {
        {
            resource_scope scope("Compress", type);
            sent = zlib_compress(body);
        }
        header = format_text("%s %d %s\r\nContent-Encoding: deflate\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                             {format_arg_str(version), format_arg_int(status), format_arg_str(reason),
                              format_arg_str(type), format_arg_int(sent.length()), format_arg_str(extra)});
    } else {
        header = format_text("%s %d %s\r\nContent-Type: %s\r\nX-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n%s\r\n",
                             {format_arg_str(version), format_arg_int(status), format_arg_str(reason),
                              format_arg_str(type), format_arg_int(sent.length()), format_arg_str(extra)});
    }
    send_header_and_body(header, sent);
    log_reply(status, reason, header, body);
}

str http_request::extra_reply_headers() {
    str out;
    if (!origin.empty()) {
        out += "Access-Control-Allow-Origin: ";
        out += origin;
        out += "\r\nAccess-Control-Allow-Credentials: true\r\nAccess-Control-Expose-Headers: Date\r\n";
    }
    for (const str& cookie : cookies) {
        out += "Set-Cookie: ";
        out += cookie;
        out += "\r\n";
    }
    cookies.clear();
    return out;
}

str http_request::server_name() {
    web_session* s = stored_session();
    if (!s || s->level == session_level_none) return str("PBX");
    return str("PBX/") + version_string();
}

str http_request::content_type_headers(const str& type) {
    str base = type.field(0, ';').trim(str(" \t\r\n"));
    if (base.empty()) return str();
    if (base == "text/javascript")
        return str("Content-Type: text/javascript\r\nX-Content-Type-Options: nosniff\r\n") + hsts_header(host);
    if (base == "text/css")
        return str("Content-Type: text/css; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n") + hsts_header(host);
    if (base == "text/html") {
        str out;
        for (const auto& [key, line] : page_headers)
            out += format_text("%s: %s\r\n", {format_arg_str(line.first), format_arg_str(line.second)});
        if (!page_headers.count(str("content-type"))) out += "Content-Type: text/html\r\n";
        if (!page_headers.count(str("x-content-type-options"))) out += "X-Content-Type-Options: nosniff\r\n";
        if (!page_headers.count(str("strict-transport-security"))) out += hsts_header(host);
        return out;
    }
    if (base == "text/plain")
        return format_text("Content-Type: %s\r\nX-Content-Type-Options: nosniff\r\n"
                           "Content-Security-Policy: default-src 'self'; child-src 'none'; frame-ancestors 'none'\r\n",
                           {format_arg_str(type)}) +
               hsts_header(host);
    return format_text("Content-Type: %s\r\nX-Content-Type-Options: nosniff\r\n", {format_arg_str(type)}) +
           hsts_header(host);
}

void http_request::send_redirect(const str& location) {
    slowdown(*this, 1);
    str target = location.replace_all(str("\r"), str()).replace_all(str("\n"), str());
    str body = format_text("<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected "
                           "automatically, please click <a href=\"%s\">here</a>\r\n</body></html>\r\n",
                           {format_arg_str(html_attribute_escape(target))});
    // A sign-in that answers with a redirect hands its session cookie over here.
    str cookie_lines;
    for (const str& cookie : cookies) cookie_lines += "Set-Cookie: " + cookie + "\r\n";
    cookies.clear();
    str header = format_text("%s 302 Moved Temporarily\r\nLocation: %s\r\nContent-Type: text/html\r\n"
                             "X-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n"
                             "%sContent-Length: %d\r\n\r\n",
                             {format_arg_str(version), format_arg_str(target), format_arg_str(cookie_lines),
                              format_arg_int(body.length())});
    send_header_and_body(header, body);
    log_reply(302, str("Moved Temporarily"), header, body);
}

void http_request::log_reply(int status, const str& reason, const str& header, const str& body) {
    replies++;
    if (close_after_reply) {
        close_after_reply = false;
        tcp.close_when_done = 1;
    }
    int effective = log_level_for_domain(log_webserver, tcp.domain_id);
    bool watched = sip_watchlist_contains(tcp.socket.remote_adr().adr);
    if (effective < 7 && !watched) return;
    if (watched) effective = 9;
    auto level = [watched](int l) { return watched ? 0 : l; };
    str text = format_text("HTTP: Return %d %s", {format_arg_int(status), format_arg_str(reason)});
    if (body.length() >= log_body_bytes) text += format_text(" (%d bytes)", {format_arg_int(body.length())});
    str part = body.left(log_body_bytes);
    bool printable = !body.empty() && is_valid_utf8(part);
    if (!printable) {
        if (effective > 8) LOG_WEB(log_webserver, level(9), tcp.domain_id, text, header);
        else LOG_WEB(log_webserver, level(7), tcp.domain_id, text);
    } else if (effective <= 7) {
        LOG_WEB(log_webserver, level(7), tcp.domain_id, text);
    } else if (effective == 8) {
        LOG_WEB(log_webserver, level(8), tcp.domain_id, text, part);
    } else {
        LOG_WEB(log_webserver, level(9), tcp.domain_id, text, header + part);
    }
}
