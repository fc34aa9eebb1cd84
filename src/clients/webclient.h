// The least HTTP client: one plain HTTP request per connection ("Connection:
// close"), enough for the failover checks and the action URLs. Codes it makes
// itself: 408 after a connect or read time-out, 500 when no connection could be
// made or it closed without a result. A URL it cannot serve (no host, or https
// before TLS clients exist) is logged and never called back.
#pragma once

class str;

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
// The connect and read time-outs in milliseconds (tests shorten them).
void webclient_set_timeouts(int connect_ms, int read_ms);
// The web client's DNS answers ("wc <id>" contexts).
void webclient_dns_answer(const str& id, const str& type, const str& host, const str& answer);
// Requests under way (tests).
int webclient_pending_count();
void webclient_clear();
