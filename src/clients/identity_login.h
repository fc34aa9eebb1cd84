// The token login of action URLs with "auth":"rackspace": before each such
// action URL the identity service is asked afresh for a token and a project
// id, the action URL waiting in identity_logins until it answers.
#pragma once
#include "clients/action_url.h"
#include "core/str.h"
#include <map>

class json_value;

struct identity_login {
    int tenant = 0;
    str description;
    std::map<str, str> variables;
    webclient_callback callback = nullptr;
    str argument;
    str auth;
    str user;
    str pass;
};

// Pending logins by login number; numbers are never reused within a run.
std::map<int, identity_login>& identity_logins();
// The identity service the logins go to (HTTPS, default port).
extern const char* const identity_service_host;

// Queues the login of one action URL; its answer sends the action URL. A login
// the web client refuses is answered at once with 500 through the callback.
void identity_login_start(int tenant, const str& description, const std::map<str, str>& variables,
                          webclient_callback callback, const str& argument, const json_value& parsed);
void identity_login_response(const str& argument, const str& host, const str& path, int code, const str& body,
                             const http_headers& headers);
// {"rackspace_requests":N}, N the pending logins.
str identity_logins_json();
