// The HTTP and HTTPS client of the control thread, through which every outbound
// request of the system passes. Requests queue per connection key (the scheme
// text, ":" and the host text) on one webclient each, which sends them one at a
// time, in queue order, over one TCP or TLS connection that it keeps open for
// the next request while the server allows it; each result reaches the
// request's callback later. Codes of the client's own: 500 (the request cannot
// be carried out, or its response grew past webclient_response_most), 408
// (time-out after the last attempt), 503 (the server certificate does not name
// the host). A URL the client cannot serve (no host) is logged and never
// called back.
#pragma once
#include "core/str.h"
#include "net/outside_address.h"
#include <cstdint>
#include <vector>

// ---- header lists ----

// One header field; a sensitive value (credentials, tokens) never reaches a log.
struct http_header {
    str name;
    str value;
    bool sensitive = false;
};

// The ordered header fields of a request or a response; duplicates stay
// separate entries in the order they were added.
class http_headers {
public:
    std::vector<http_header> items;

    // A list of every header of the text, first line included.
    static http_headers from_text(const str& text);
    // A list of one header, not sensitive.
    static http_headers from_pair(const str& name, const str& value);
    void add(const str& name, const str& value, bool sensitive);
    // Appends the headers of the text: one per LF-separated line (CR bytes
    // trimmed, empty lines and lines without ':' skipped); a line beginning
    // with a blank or TAB continues the previous header. skip_first_line
    // passes over a status or request line.
    void parse(const str& text, bool skip_first_line);
    // The value of the first header of that name in any letter case; empty
    // when there is none.
    str value_of(const str& name) const;
    // "%s: %s\n" per header, for log details only.
    str to_text() const;
};
// A header that is not sensitive.
void add_http_header(http_headers& list, const str& name, const str& value);

// The result of a request: the caller's argument, host, path, the code, the
// body and the response headers (both empty for the client's own codes).
using webclient_callback = void (*)(const str& arg, const str& host, const str& path, int code, const str& body,
                                    const http_headers& headers);

constexpr int webclient_code_failed = 500;
constexpr int webclient_code_timeout = 408;
constexpr int webclient_code_name_mismatch = 503;
// A response that grows beyond this ends its request with 500 and closes the
// connection: the callers read small answers, and an unbounded receive buffer
// would let a server fill the memory.
constexpr int webclient_response_most = 4 * 1024 * 1024;

// One request, a value copied into its connection's queue.
struct web_request {
    uint32_t serial = 0;
    str arg;        // the caller's own text, handed back unchanged
    str host;       // host name or address, optionally ":" and a port
    str path;       // path with query
    str resource;   // shown in log lines and the status; the path when the caller gives none
    str method;
    str body;
    http_headers headers;
    str body_file;  // a file streamed as the body, never held in memory
    webclient_callback callback = nullptr;
    int scheme_kind = 0;    // 0 plain HTTP, 1 HTTPS
    int log_domain = 0;     // tenant whose own log gets the request's lines too
    int attempts = 1;       // tries of a request that ends with 408
    uint32_t connect_timeout = 15000;   // ms, name resolution and connect
    uint32_t read_timeout = 15000;      // ms, up to the first and between two receptions
    bool verify_name = true;
    bool log_body = true;
    // A tenant's request connects only to addresses outside the system, and
    // never shares a connection with the system's own requests to that host.
    client_reach reach = client_reach::any;

    // The request text for the wire and its copy for the log (sensitive
    // values and every Authorization value after its scheme word masked; the
    // first 8192 bytes of an in-memory body when log_body is set; without it
    // the answer's body stays out of the log too, and a request line holding
    // "rest_data=" is cut there).
    void format(str& text, str& log) const;
    // {"arg":...,"host":...,"resource":...,"method":...,"filename":...,"attempts":N};
    // a "password" member of the argument masked.
    str to_json() const;
};

// The choices of webclient_request_full beyond the request itself.
struct webclient_options {
    uint32_t connect_timeout = 15000;
    uint32_t read_timeout = 15000;
    int attempts = 1;
    bool verify_name = true;
    bool log_body = true;
    str resource;
    client_reach reach = client_reach::any;
};

// ---- requests; the outcome arrives through the callback ----

// An empty host is not queued: "HTTP address is empty" and, with a callback,
// 500 at once. A queue already holding max_web_requests requests drops the
// request (logged, never called back). False when the request was not queued.
bool webclient_request_full(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                            const str& method, const str& body, const http_headers& headers,
                            webclient_callback callback, const webclient_options& options);
// Time-outs of 15000 ms, the name check and the body log on.
bool webclient_request(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                       const str& method, const str& body, const http_headers& headers, webclient_callback callback,
                       int attempts);
// The file's content is the body, streamed in pieces; an empty host is only
// logged.
void webclient_upload_file(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                           const str& method, const http_headers& headers, webclient_callback callback,
                           const str& body_file, int attempts);
// GET with "Accept: */*", one attempt.
void webclient_get(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                   webclient_callback callback);
// The GET of a URL; false (logged "HTTP client: Cannot resolve URL %s", no
// callback) when the URL is not http or https, or its request was dropped.
bool webclient_get_url(int log_domain, const str& arg, const str& url, webclient_callback callback);
bool webclient_get_url_timeouts(int log_domain, const str& arg, const str& url, webclient_callback callback,
                                uint32_t connect_timeout, uint32_t read_timeout);

// ---- status and control ----

// {"count":N,"counters":[{"host":N},...]}: the requests in all queues and the
// requests handed to the client per host since the start.
str web_requests_size();
// [{"name":key,"state":{...}},...] of every connection in key order.
str webclient_status_json();
// Every connection goes with its queue, without callbacks; the counters stay.
void webclient_reset_all();
// True when every queue is empty.
bool webclient_all_idle();
// The requests in all queues.
int webclient_pending_count();
// Copies of them, queue by queue in key order.
std::vector<web_request> webclient_pending_requests();
// The server loop's step before poll: connections that are idle, without an
// armed timer and with an empty queue are removed ("Closing connection %s").
void webclients_remove_idle();
// Names the client's timer callbacks for the statistics.
void webclient_register_callbacks();

// ---- texts ----

// http:// or https:// (any letter case) URL into the scheme ("http" or
// "https"), the host with its port (":80" or ":443" added when missing) and
// the path (a leading "/" ensured); another scheme leaves host and path empty
// and the scheme unchanged.
void split_http_url(const str& url, str& scheme, str& host, str& path);
// Cuts one response from the front of the buffer: true with its header text
// and body when it is complete (the buffer keeps what follows), false while
// more bytes are needed (buffer and outputs untouched). Closed: the stream
// ended, so a response without length ends there.
bool parse_http_response(const str& method, str& buffer, bool closed, str& header_text, str& body);
// The status code of a header text: its second field as a number.
int http_response_code(const str& header_text);
// Every byte TAB, LF, CR or 32 to 126; the empty text counts as printable.
bool is_printable_text(const str& text);
// The check of an HTTPS server certificate's name (lower case) against the
// request's host part, made once the session names the certificate.
bool webclient_certificate_name_accepted(const str& name, const str& host);
// A context text as the request lists show it: a "password" member masked.
str webclient_context_masked(const str& context);
