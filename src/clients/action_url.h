// Action URLs (webhooks): a JSON object text describes the request ("url",
// "method", "body", "type"); variables in braces are filled in from a map.
// The least form: plain HTTP through the web client, the result logged.
#pragma once
#include <map>

class str;

// Sends the request the description defines; false when it could not be sent
// (no URL, or refused by the web client; logged).
bool send_action_url(int tenant, const str& description, const std::map<str, str>& variables);
// The request's URL with the variables filled in, each value percent-encoded:
// names and numbers of callers are outside text and must not add parameters,
// paths or a fragment to the URL.
str action_url_target(const str& description, const std::map<str, str>& variables);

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
