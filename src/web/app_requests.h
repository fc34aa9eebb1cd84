// The requests of phone XML applications below "app/": the phone is known by
// the MAC address in its User-Agent, proves itself with Basic credentials of
// that address and its stored password, and the script for phone apps answers.
#pragma once
#include "core/registry.h"
#include "core/str.h"

class http_request;

struct xml_app_request {
    int tenant = 0, account = 0, device = 0;
    str method, base, path, body, content_type;
};
struct xml_app_answer {
    int code = 500;
    str explanation, content_type, body;
};
// The script's answer ("app.js"); without it every request is answered 500.
// Filled by the JavaScript hooks.
extern provider<void(const xml_app_request& request, xml_app_answer& answer)> js_xml_app;

// The MAC address in a User-Agent value, upper case: the first run of exactly
// twelve hexadecimal digits, else such a run with ":" between its digits,
// else with "-"; empty when there is none.
str mac_in_user_agent(const str& user_agent);
// The app_request provider.
void phone_app_request(http_request& connection, const str& method, const str& path, const str& body,
                       const str& content_type, const str& host, const str& user_agent, const str& authorization);
