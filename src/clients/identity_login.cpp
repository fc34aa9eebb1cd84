#include "clients/identity_login.h"
#include "clients/webclient.h"
#include "core/format.h"
#include "core/log.h"
#include "util/json.h"

const char* const identity_service_host = "identity.api.rackspacecloud.com";

namespace {
int last_login_number = 0;
}  // namespace

std::map<int, identity_login>& identity_logins() {
    static std::map<int, identity_login> logins;
    return logins;
}

void identity_login_start(int tenant, const str& description, const std::map<str, str>& variables,
                          webclient_callback callback, const str& argument, const json_value& parsed) {
    int number = ++last_login_number;
    identity_login& entry = identity_logins()[number];
    entry.tenant = tenant;
    entry.description = description;
    entry.variables = variables;
    entry.callback = callback;
    entry.argument = argument;
    entry.auth = parsed.get_string(str("auth")).to_lower();
    entry.user = parsed.get_string(str("user"));
    entry.pass = parsed.get_string(str("pass"));
    str body = format_text("{\"auth\":{\"RAX-KSKEY:apiKeyCredentials\":{\"username\":%j,\"apiKey\":%j}}}",
                           {format_arg_str(entry.user), format_arg_str(entry.pass)});
    str key = format_text("%d", {format_arg_int(number)});
    webclient_options options;
    // The API key is the body: it stays out of the request log.
    options.log_body = false;
    str host = str(identity_service_host) + str(":443");
    if (webclient_request_full(tenant, key, str("https"), host, str("/v2.0/tokens"),
                               str("POST"), body, http_headers::from_pair(str("Content-Type"), str("application/json")),
                               identity_login_response, options))
        return;
    // A request the web client does not queue is never answered: the entry
    // would wait for the rest of the run, and its caller with it.
    identity_login dropped = identity_logins()[number];
    identity_logins().erase(number);
    if (dropped.callback)
        dropped.callback(dropped.argument, host, str("/v2.0/tokens"), webclient_code_failed,
                         str(), http_headers());
}

void identity_login_response(const str& argument, const str& host, const str& path, int code, const str& body,
                             const http_headers& headers) {
    auto it = identity_logins().find(argument.to_int());
    if (it == identity_logins().end()) return;
    identity_login entry = it->second;
    identity_logins().erase(it);
    json_value answer = json_value::from_text(body);
    str token, project;
    const json_value& access = answer.get_object(str("access"));
    if (access.has_object(str("token"))) {
        const json_value& t = access.get_object(str("token"));
        token = t.get_string(str("id"));
        if (t.has_object(str("tenant"))) project = t.get_object(str("tenant")).get_string(str("id"));
    }
    if (!token.empty() && !project.empty()) {
        action_url_auth auth{{str("auth"), entry.auth},
                             {str("user"), entry.user},
                             {str("pass"), entry.pass},
                             {str("token"), token},
                             {str("tenant"), project}};
        action_url_request(entry.tenant, entry.description, entry.variables, entry.callback, entry.argument, auth);
        return;
    }
    int tenant = entry.tenant;
    bool system_log = log_enabled(log_webclient, 5);
    bool own_log = tenant > 0 && log_enabled_for_domain(log_webclient, 5, tenant);
    if (system_log || own_log) {
        str text = format_text("Rackspace authentication failed with code %d", {format_arg_int(code)});
        if (system_log) log_message(log_webclient, 5, tenant, text, body);
        if (own_log) log_message_for_domain(log_webclient, 5, tenant, text, body);
    }
    if (entry.callback) entry.callback(entry.argument, host, path, code, body, headers);
}

str identity_logins_json() {
    return format_text("{\"rackspace_requests\":%d}", {format_arg_int(int(identity_logins().size()))});
}
