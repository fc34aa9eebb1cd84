// Action URLs (webhooks): a JSON object text describes the request ("url",
// "method", "body", "type"); variables in braces are filled in from a map.
// The least form: plain HTTP through the web client, the result logged.
#pragma once
#include <map>

class str;
class http_headers;

// Sends the request the description defines; false when it could not be sent
// (no URL, or refused by the web client; logged).
bool send_action_url(int tenant, const str& description, const std::map<str, str>& variables);
// The request's URL with the variables filled in, each value percent-encoded:
// names and numbers of callers are outside text and must not add parameters,
// paths or a fragment to the URL.
str action_url_target(const str& description, const std::map<str, str>& variables);

// The request's body with the variables filled in, each value encoded for the
// body's "type": JSON string escaping for a JSON type, percent-encoding for a
// form, XML escaping for an XML type, as given for any other; a value then
// stays one value whatever it holds.
str action_url_body(const str& description, const std::map<str, str>& variables);

// The end of a request sent with a callback: the caller's context text and the
// HTTP result code (the web client's own codes included).
using action_url_callback = void (*)(const str& context, int code);
// As send_action_url, with the members "headers" (an object of header names
// and values) and "user"/"pass" (Basic authentication) as well; the callback
// runs once when the request ends. Nothing is sent for empty settings. CR and
// LF are removed from every substituted header value, so that no variable can
// add a header or a request line.
bool send_action_url_with_callback(int tenant, const str& settings, const std::map<str, str>& variables,
                                   action_url_callback callback, const str& context);
// As send_action_url_with_callback, with a handler that receives the key, the
// HTTP result code, the body and the headers of the answer (webclient_callback:
// the key is its first argument, host and path follow).
using action_url_handler = void (*)(const str& key, const str& host, const str& path, int code, const str& body,
                                    const http_headers& headers);
bool send_action_url_with_handler(int tenant, const str& settings, const std::map<str, str>& variables,
                                  action_url_handler handler, const str& key);
