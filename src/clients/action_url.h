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
