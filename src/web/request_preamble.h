// The request preamble's session and credential stages and the routing of
// REST and signed-in requests: the session cookie, the origin a session is
// bound to, an account's own Basic credentials, the REST entry and the pages
// of signed-in and not-signed-in sessions.
#pragma once
#include "core/registry.h"
#include "core/str.h"

class http_request;
struct request_view;

// The REST dispatcher below "rest/": connection, method, path (the URL up to
// the first "?" or "&"), body, Content-Type as sent, Host trimmed and
// lower-cased, query. Without it every REST path is answered 404.
extern provider<void(http_request& connection, const str& method, const str& path, const str& body,
                     const str& content_type, const str& host, const str& query)>
    rest_dispatch;
// The form handler of a signed-in page (a POST, or a GET with variables).
// Absent: 404.
// Filled by the web pages' form handlers.
extern provider<void(http_request& connection, const str& page)> post_file;

// The older sign-in stages of the chain: "post.htm" with credentials, Basic
// credentials in the URL, an administrator by URL parameters (each true when
// it answered the request), and the login form of a session not signed in.
// Filled by the REST sign-in code.
extern provider<bool(http_request& connection, const request_view& view)> post_htm_stage;
extern provider<bool(http_request& connection, const request_view& view)> url_basic_stage;
extern provider<bool(http_request& connection, const request_view& view)> url_admin_stage;
extern provider<void(http_request& connection, const request_view& view)> login_form_stage;

// The value of a parameter of a ";"-separated header value (quotes
// respected and removed), trimmed; empty when absent.
str header_parameter(const str& value, const str& name);
// The session key of a Cookie header value: its "session" parameter cut
// before the first "-".
str session_key_of_cookie(const str& cookie);
// The host of an Origin value ("scheme://host[:port]", IPv6 in brackets),
// lower-cased.
str origin_host(const str& origin);
// Whether a session may be bound to the origin: its host is sys_adr, a tenant
// name or alias, or the request's own host.
bool origin_acceptable(const str& origin, const str& request_host);

// Stages 2 to 4: the redirect of a host with a trailing dot, the page for a
// host that is none of ours, the move to https a browser asks for. True when
// the request was answered.
bool preamble_host_stages(http_request& connection, const request_view& view);
// Stage 11: plain requests to a tenant whose links use https move there.
bool preamble_hsts_redirect(http_request& connection, const request_view& view);
// Stage 5: the session of the cookie becomes the connection's.
void preamble_session_cookie(http_request& connection, const request_view& view);
// Stages 12 and 13. True when the request was answered (a foreign origin).
bool preamble_session_and_credentials(http_request& connection, const request_view& view);
// Stage 16. True when the path is below "rest/".
bool route_rest(http_request& connection, const request_view& view);
// Stages 38 and 39 for a connection with a session. True when answered.
bool route_session_pages(http_request& connection, const request_view& view, const str& page);
