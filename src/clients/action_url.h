// Action URLs (webhooks): a JSON object text describes where an event is sent
// and how ("url", "method", "body", "headers", "encoding", time-outs and the
// authentication "auth", "user", "pass"); variables in braces are filled in
// from a map. Failures raise the "Webhook failure" notification.
#pragma once
#include <map>

class str;
class http_headers;

using webclient_callback = void (*)(const str& arg, const str& host, const str& path, int code, const str& body,
                                    const http_headers& headers);
// "auth" (lower case), "user", "pass"; after an identity login also "token"
// and "tenant".
using action_url_auth = std::map<str, str>;

// Sends the description's request with action_url_response as its callback;
// the argument is the tenant id, or empty text when no such tenant exists.
void send_action_url(int tenant, const str& description, const std::map<str, str>& variables);
// An empty description does nothing; "rackspace" logs in first (identity
// login), every other mode goes straight to action_url_request.
void send_action_url_with_callback(int tenant, const str& description, const std::map<str, str>& variables,
                                   webclient_callback callback, const str& argument);
// Builds the request and queues it with the web client; the tenant id is its
// log tenant. A description without "url" sends nothing.
void action_url_request(int tenant, const str& description, const std::map<str, str>& variables,
                        webclient_callback callback, const str& argument, const action_url_auth& auth);
// The default callback: logs the answer; 300 or more raises the notification.
void action_url_response(const str& argument, const str& host, const str& path, int code, const str& body,
                         const http_headers& headers);

// The request's URL with the variables filled in, each value percent-encoded:
// names and numbers of callers are outside text and must not add parameters,
// paths or a fragment to the URL.
str action_url_target(const str& description, const std::map<str, str>& variables);
// The request's body with the variables filled in, each value escaped for the
// description's "encoding" ("json", "xml", "url"; as given otherwise).
str action_url_body(const str& description, const std::map<str, str>& variables);

// ---- the passwords inside stored descriptions ----
// What a masked password reads as.
extern const char* const action_url_password_mask;
// The description with its "pass" and the passwords of URL user-info
// ("scheme://user:secret@host") in any string replaced by the mask; a text
// that is no JSON object, or holds no password, comes back unchanged.
str action_url_mask_password(const str& description);
// The posted description to store over the stored one: a password that the
// post leaves out, or sends back masked, keeps the stored one ("pass" by
// member, user-info by member and place); a new password replaces it.
str action_url_keep_password(const str& stored, const str& posted);
