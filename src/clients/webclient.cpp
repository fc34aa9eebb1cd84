#include "clients/webclient.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/tls.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/ip_port.h"
#include "net/tcp_socket.h"
#include "net/address_watchlist.h"
#include "util/address.h"
#include "core/file.h"
#include <map>
#include <memory>

namespace {

constexpr int code_timeout = 408, code_no_connection = 500, code_name_mismatch = 503;
// A response larger than this is cut off: these requests read small answers.
constexpr int response_most = 4 * 1024 * 1024;

int connect_timeout_ms = 10000;
int read_timeout_ms = 30000;
int next_id = 1;

struct request {
    int id = 0;
    int tenant = 0;
    str key;
    str host;              // the host part: the name the certificate must carry
    str authority;         // host and port as the URL gave them
    ip_port address;
    int scheme_kind = 0;   // 0 plain HTTP, 1 HTTPS
    bool verify_name = true;
    bool name_verified = false;
    tls session;
    str text;
    str response;
    webclient_callback callback = nullptr;
    int read_ms = 0;
    tcp_socket connection;
    int registered_fd = -1;
    timer deadline;
    // Requests with an answer handler keep what a repeated attempt needs.
    webclient_answer_handler answer = nullptr;
    str context, scheme, host_port, path, method, body, header_text;
    int attempts = 1;
};

// What a request with an answer handler adds to a plain one.
struct answer_request {
    webclient_answer_handler answer = nullptr;
    str context, scheme, host_port, path, method, body, header_text;
    int attempts = 1;
};

bool queue_request(int tenant, const str& key, const str& method, const str& url, const str& content_type,
                   const str& body, webclient_callback callback, int connect_ms, int read_ms,
                   const answer_request* extra = nullptr);
constexpr int answer_timeout_ms = 15000;

std::map<int, std::unique_ptr<request>> requests;

void finish(int id, int code, const str& body, const str& headers) {
    auto it = requests.find(id);
    if (it == requests.end()) return;
    std::unique_ptr<request> r = std::move(it->second);
    requests.erase(it);
    if (r->registered_fd >= 0) descriptor_remove(r->registered_fd);
    r->connection.release();
    r->deadline.cancel();
    if (r->answer) {
        if (code == code_timeout && r->attempts > 1) {
            answer_request again{r->answer, r->context, r->scheme, r->host_port, r->path,
                                 r->method, r->body, r->header_text, r->attempts - 1};
            str url = r->scheme + str("://") + r->host_port + r->path;
            if (queue_request(r->tenant, r->key, r->method, url, str(), r->body, nullptr, answer_timeout_ms,
                              answer_timeout_ms, &again))
                return;
        }
        r->answer(r->context, r->host_port, r->path, code, body, headers);
        return;
    }
    if (r->callback) r->callback(r->key, code, body, headers);
}

// The TLS owner side of a request: records to its socket, plaintext to its
// response. The key is the request id.
bool tls_write(const str& key, const str& bytes) {
    auto it = requests.find(key.to_int());
    if (it == requests.end()) return false;
    return it->second->connection.send(bytes);
}

void tls_input(const str& key, const str& plaintext) {
    auto it = requests.find(key.to_int());
    if (it == requests.end()) return;
    str& response = it->second->response;
    if (response.length() + plaintext.length() <= response_most) response += plaintext;
}

const tls_owner request_tls_owner{tls_write, tls_input, nullptr, nullptr};

str owner_key(int id) { return format_text("%d", {format_arg_int(id)}); }

// Starts the session once the connection is up; the request waits in it
// until the server's Finished is verified.
void start_tls(request& r) {
    LOG_AT_WITH_DOMAIN(log_webclient, 9, r.tenant, str("Initialize TLS connection"));
    r.name_verified = false;
    tls_client_options o;
    o.log_domain = r.tenant;
    o.log_unfiltered = sip_watchlist_contains(r.address.adr);
    o.log_prefix = str("HTTP ") + r.authority;
    o.verify_peer_name = r.verify_name;
    o.peer_name = r.host;
    tls_client_start(r.session, o);
    tls_owner_send(request_tls_owner, owner_key(r.id), r.session, r.text);
}

void timed_out(int id) {
    resource_scope scope("Web client");
    auto it = requests.find(id);
    if (it == requests.end()) return;
    LOG_AT(log_webclient, 4, it->second->tenant,
           format_text("HTTP client: Time-out for %s", {format_arg_str(it->second->host)}));
    finish(id, code_timeout, str(), str());
}

// A response is complete when the stream ended, or when its Content-Length is in.
bool complete(const str& response, bool ended, int& code, str& headers, str& body) {
    int end = response.find(str("\r\n\r\n"));
    if (end < 0) return false;
    headers = response.left(end + 2);
    body = response.substr(end + 4);
    code = headers.word(1, str(" ")).to_int();
    str length = headers.header_value(str("Content-Length"), ':', str(" \t"));
    if (!length.empty()) return body.length() >= length.to_int();
    return ended;
}

uint8_t request_wants(int id) {
    auto it = requests.find(id);
    if (it == requests.end()) return wants_nothing;
    const request& r = *it->second;
    return r.connection.is_connecting() || r.connection.has_pending_output() ? wants_read_write : wants_read;
}

int request_ready(int, int id, const descriptor_ready& ready) {
    resource_scope scope("Web client");
    auto it = requests.find(id);
    if (it == requests.end()) return 0;
    request& r = *it->second;
    if (r.connection.is_connecting()) {
        int state = r.connection.finish_connect();
        if (state < 0) {
            finish(id, code_no_connection, str(), str());
            return 0;
        }
        if (state == 0) return 0;
        r.deadline.start(control_timer_queue, int64_t(r.read_ms) * 1000, callback_argument(timed_out, id));
        if (r.scheme_kind == 1) start_tls(r);
    }
    if (ready.writable || r.connection.has_pending_output()) r.connection.send(str());
    if (!ready.readable && !ready.failed) return 0;
    str bytes = r.connection.receive();
    bool ended = bytes.empty() && r.connection.peer_closed();
    bool usable = true;
    if (r.scheme_kind == 1) {
        if (!bytes.empty()) usable = tls_owner_receive(request_tls_owner, owner_key(id), r.session, bytes);
        if (!r.name_verified && r.verify_name) {
            str name = r.session.peer_certificate_name.to_lower();
            if (!name.empty()) {
                if (!webclient_certificate_name_accepted(name, r.host)) {
                    LOG_AT_WITH_DOMAIN(log_webclient, 2, r.tenant,
                                       format_text("Certificate mismatch for %s", {format_arg_str(r.host)}));
                    finish(id, code_name_mismatch, str(), str());
                    return 1;
                }
                r.name_verified = true;
            }
        }
    } else if (r.response.length() + bytes.length() <= response_most) {
        r.response += bytes;
    }
    int code = 0;
    str headers, body;
    if (complete(r.response, ended, code, headers, body) && code > 0) {
        finish(id, code, body, headers);
        return 1;
    }
    // A failed session (a refused certificate) yields nothing more: the
    // request ends here rather than at its time-out.
    if (ended || !usable) finish(id, code_no_connection, str(), str());
    return bytes.empty() ? 0 : 1;
}

void connect(request& r) {
    r.connection.connect(r.address);
    int fd = r.connection.descriptor();
    if (!fd_is_valid(fd)) {
        finish(r.id, code_no_connection, str(), str());
        return;
    }
    // Over TLS the request goes into the session once the connect is done.
    if (r.scheme_kind == 0) r.connection.send(r.text);
    r.registered_fd = fd;
    descriptor_add(fd, {.group = service_group::webclient,
                        .owner = "webclient",
                        .handler = request_ready,
                        .key = r.id,
                        .wants_now = request_wants});
}

bool queue_request(int tenant, const str& key, const str& method, const str& url, const str& content_type,
                   const str& body, webclient_callback callback, int connect_ms, int read_ms,
                   const answer_request* extra) {
    str rest = url;
    int scheme_kind = 0;
    if (rest.starts_with("https://")) {
        scheme_kind = 1;
        rest = rest.substr(8);
    } else if (rest.starts_with("http://")) {
        rest = rest.substr(7);
    }
    int slash = rest.find('/');
    str authority = slash < 0 ? rest : rest.left(slash);
    str path = slash < 0 ? str("/") : rest.substr(slash);
    str host = hostport_host(authority);
    if (host.empty() || authority.find('@') >= 0) {
        LOG_AT(log_webclient, 4, tenant, format_text("HTTP client: Cannot resolve URL %s", {format_arg_str(url)}));
        return false;
    }
    str port_text = hostport_port(authority);
    int port = port_text.empty() ? (scheme_kind == 1 ? 443 : 80) : port_text.to_int();
    if (port < 1 || port > 65535) {
        LOG_AT(log_webclient, 4, tenant, format_text("HTTP client: Cannot resolve URL %s", {format_arg_str(url)}));
        return false;
    }
    auto r = std::make_unique<request>();
    request& ref = *r;
    ref.id = next_id++;
    ref.tenant = tenant;
    ref.key = key;
    ref.host = host;
    ref.authority = authority;
    ref.scheme_kind = scheme_kind;
    ref.address.port = port;
    ref.callback = callback;
    ref.read_ms = read_ms > 0 ? read_ms : read_timeout_ms;
    ref.text = format_text("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Quilm PBX\r\nConnection: close\r\n",
                           {format_arg_str(method), format_arg_str(path), format_arg_str(authority)});
    if (!content_type.empty())
        ref.text += format_text("Content-Type: %s\r\n", {format_arg_str(content_type)});
    if (extra) {
        ref.text += extra->header_text;
        ref.answer = extra->answer;
        ref.context = extra->context;
        ref.scheme = extra->scheme;
        ref.host_port = extra->host_port;
        ref.path = extra->path;
        ref.method = extra->method;
        ref.body = extra->body;
        ref.header_text = extra->header_text;
        ref.attempts = extra->attempts;
    }
    if (!body.empty() || method == "POST" || method == "PUT")
        ref.text += format_text("Content-Length: %d\r\n", {format_arg_int(body.length())});
    ref.text += str("\r\n") + body;
    int id = ref.id;
    requests[id] = std::move(r);
    ref.deadline.start(control_timer_queue, int64_t(connect_ms > 0 ? connect_ms : connect_timeout_ms) * 1000,
                       callback_argument(timed_out, id));
    if (host_needs_dns(host)) {
        dns_resolve_then_call(host, format_text("wc %d", {format_arg_int(id)}), str("a"));
        return true;
    }
    ref.address.adr = ip_adr_from_text(host);
    connect(ref);
    return true;
}

}  // namespace

bool webclient_certificate_name_accepted(const str& name, const str& host) {
    return certificate_name_matches(name, host);
}

void webclient_set_timeouts(int connect_ms, int read_ms) {
    connect_timeout_ms = connect_ms;
    read_timeout_ms = read_ms;
}

bool webclient_request(int tenant, const str& key, const str& method, const str& url, const str& content_type,
                       const str& body, webclient_callback callback) {
    return queue_request(tenant, key, method, url, content_type, body, callback, 0, 0);
}

bool webclient_get_url(int tenant, const str& key, const str& url, webclient_callback callback) {
    return queue_request(tenant, key, str("GET"), url, str(), str(), callback, 0, 0);
}

bool webclient_get_with_timeouts(int tenant, const str& key, const str& url, webclient_callback callback,
                                 int connect_ms, int read_ms) {
    return queue_request(tenant, key, str("GET"), url, str(), str(), callback, connect_ms, read_ms);
}

void webclient_dns_answer(const str& id_text, const str& type, const str& host, const str& answer) {
    int id = id_text.to_int();
    auto it = requests.find(id);
    if (it == requests.end() || !it->second->address.adr.empty()) return;
    if (answer.empty()) {
        if (type == "a") {
            dns_resolve_then_call(host, str("wc ") + id_text, str("aaaa"));
            return;
        }
        LOG_AT(log_webclient, 4, it->second->tenant, format_text("HTTP client: Cannot resolve URL %s",
                                                                 {format_arg_str(host)}));
        finish(id, code_no_connection, str(), str());
        return;
    }
    it->second->address.adr = ip_adr_from_text(answer);
    connect(*it->second);
}

int webclient_pending_count() { return int(requests.size()); }

void webclient_clear() {
    for (auto& [id, r] : requests) {
        if (r->registered_fd >= 0) descriptor_remove(r->registered_fd);
        r->deadline.cancel();
    }
    requests.clear();
}

http_headers http_headers::from_text(const str& text) {
    http_headers out;
    str rest = text;
    while (!rest.empty()) {
        str line = rest.take_line().trim(str("\r\n"));
        int colon = line.find(':');
        if (colon <= 0) continue;
        out.items.emplace_back(line.left(colon).trim(str(" \t")), line.substr(colon + 1).trim(str(" \t")));
    }
    return out;
}

str http_headers::to_text() const {
    str out;
    for (const auto& [name, value] : items) out += name + str(": ") + value + str("\r\n");
    return out;
}

void split_http_url(const str& url, str& scheme, str& host, str& path) {
    scheme = str();
    host = str();
    path = str();
    str rest;
    if (url.starts_with("http://")) {
        scheme = str("http");
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        scheme = str("https");
        rest = url.substr(8);
    } else {
        return;
    }
    int slash = rest.find('/');
    host = slash < 0 ? rest : rest.left(slash);
    path = slash < 0 ? str("/") : rest.substr(slash);
    if (host.empty()) return;
    if (hostport_port(host).empty()) host += scheme == "https" ? str(":443") : str(":80");
}

namespace {

void answer_request_queue(int log_object, const str& context, const str& scheme, const str& host,
                          const str& path, const str& method, const str& body, const http_headers& headers,
                          webclient_answer_handler handler, int attempts) {
    if (host.empty()) {
        LOG_AT(log_webclient, 2, log_object, str("HTTP address is empty"));
        if (handler) handler(context, host, path, code_no_connection, str(), str());
        return;
    }
    answer_request extra{handler, context, scheme, host, path, method, body, headers.to_text(),
                         attempts < 1 ? 1 : attempts};
    str url = scheme + str("://") + host + path;
    if (!queue_request(log_object, context, method, url, str(), body, nullptr, answer_timeout_ms,
                       answer_timeout_ms, &extra))
        LOG_AT(log_webclient, 4, log_object,
               format_text("HTTP client: %s %s not sent", {format_arg_str(method), format_arg_str(url)}));
}

}  // namespace

void webclient_request(int log_object, const str& context, const str& scheme, const str& host, const str& path,
                       const str& method, const str& body, const http_headers& headers,
                       webclient_answer_handler handler, int attempts) {
    answer_request_queue(log_object, context, scheme, host, path, method, body, headers, handler, attempts);
}

// The file is read whole when the request is queued: the plain client sends
// one prepared text.
void webclient_request_file(int log_object, const str& context, const str& scheme, const str& host,
                            const str& path, const str& method, const str& file_name, const http_headers& headers,
                            webclient_answer_handler handler, int attempts) {
    if (!file_not_empty(file_name)) {
        LOG_AT(log_webclient, 4, log_object,
               format_text("HTTP client: Cannot read %s", {format_arg_str(file_name)}));
        if (handler) handler(context, host, path, code_no_connection, str(), str());
        return;
    }
    answer_request_queue(log_object, context, scheme, host, path, method, load_file(file_name), headers, handler,
                         attempts);
}

str webclient_context_masked(const str& context) {
    // Masked in the text itself so that the listing keeps the members' order.
    str key("\"password\":");
    int at = context.find(key);
    if (at < 0) return context;
    int open = at + key.length();
    while (open < context.length() && context.at(open) == ' ') open++;
    if (open >= context.length() || context.at(open) != '"') return context;
    int close = open + 1;
    while (close < context.length() && context.at(close) != '"') close += context.at(close) == '\\' ? 2 : 1;
    if (close >= context.length()) return context;
    return context.left(open + 1) + str("********") + context.substr(close);
}
