// The least HTTP client: one HTTP or HTTPS request per connection
// ("Connection: close"), enough for the failover checks, the action URLs and
// the CDR posts. Codes it makes itself: 408 after a connect or read time-out,
// 500 when no connection could be made or it closed (or its TLS session
// failed) without a result, 503 when the server certificate's name is not the
// host's. A URL it cannot serve (no host) is logged and never called back.
#pragma once
#include "core/str.h"
#include <utility>
#include <vector>

// The response callback: the request's key, the status code, the body and the
// header block.
using webclient_callback = void (*)(const str& key, int code, const str& body, const str& headers);

// Queues a GET of the URL; false when it was refused (logged; no callback).
bool webclient_get_url(int tenant, const str& key, const str& url, webclient_callback callback);
// The GET with its own connect and read time-outs in milliseconds (0: the
// client's).
bool webclient_get_with_timeouts(int tenant, const str& key, const str& url, webclient_callback callback,
                                 int connect_ms, int read_ms);
// The same with a method and a body (empty content type: none sent).
bool webclient_request(int tenant, const str& key, const str& method, const str& url, const str& content_type,
                       const str& body, webclient_callback callback);
// The check of an HTTPS server certificate's name (lower case) against the
// request's host part, made once the session names the certificate.
bool webclient_certificate_name_accepted(const str& name, const str& host);
// The connect and read time-outs in milliseconds (tests shorten them).
void webclient_set_timeouts(int connect_ms, int read_ms);
// The web client's DNS answers ("wc <id>" contexts).
void webclient_dns_answer(const str& id, const str& type, const str& host, const str& answer);
// Requests under way (tests).
int webclient_pending_count();
void webclient_clear();

// ---- requests with a context, headers and repeated attempts ----

// A header list: the name and value of each header, in order.
struct http_headers {
    std::vector<std::pair<str, str>> items;
    // One header per line (name, colon, value); lines without a colon are skipped.
    static http_headers from_text(const str& text);
    // "Name: value\r\n" per header.
    str to_text() const;
};

// Splits an http:// or https:// URL into scheme ("http" or "https"), host with
// port (":80" or ":443" added when missing) and path (a leading "/" ensured);
// other schemes give an empty host.
void split_http_url(const str& url, str& scheme, str& host, str& path);

// The answer handler: the request's context, host, path, status, body and the
// answer's header block.
using webclient_answer_handler = void (*)(const str& context, const str& host, const str& path, int status,
                                          const str& body, const str& headers);

// Queues the request (connect and read time-outs of 15000 ms). An empty host
// is answered at once with 500 ("HTTP address is empty"); a time-out is
// answered with 408 and the request is sent again while attempts remain.
void webclient_request(int log_object, const str& context, const str& scheme, const str& host, const str& path,
                       const str& method, const str& body, const http_headers& headers,
                       webclient_answer_handler handler, int attempts);
// The same with the content of the named file as the body (its size as the
// Content-Length); a file that cannot be read is answered with 500.
void webclient_request_file(int log_object, const str& context, const str& scheme, const str& host,
                            const str& path, const str& method, const str& file_name, const http_headers& headers,
                            webclient_answer_handler handler, int attempts);
// A context text as the request lists show it: a "password" member masked.
str webclient_context_masked(const str& context);
