// The requests of phone XML applications below "app/": the phone is known by
// the MAC address in its User-Agent, proves itself with Basic credentials of
// that address and its stored password, and the script for phone apps answers.
#pragma once
#include "core/str.h"

class http_request;

// The MAC address in a User-Agent value, upper case: the first run of exactly
// twelve hexadecimal digits, else such a run with ":" between its digits,
// else with "-"; empty when there is none.
str mac_in_user_agent(const str& user_agent);
// The app_request provider.
void phone_app_request(http_request& connection, const str& method, const str& path, const str& body,
                       const str& content_type, const str& host, const str& user_agent, const str& authorization);
