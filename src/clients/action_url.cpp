#include "clients/action_url.h"
#include "clients/webclient.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "util/json.h"
#include "util/template_variables.h"

namespace {

void action_url_answered(const str& url, const str&, const str&, int code, const str&, const http_headers&) {
    LOG_AT(log_webclient, code >= 200 && code < 300 ? 7 : 3, 0,
           format_text("Action URL %s returned %d", {format_arg_str(url), format_arg_int(code)}));
}

}  // namespace

str action_url_target(const str& description, const std::map<str, str>& variables) {
    std::map<str, str> encoded;
    for (const auto& [name, value] : variables) encoded[name] = url_encode(value);
    return expand_template_variables(json_value::from_text(description).get_string(str("url")), encoded);
}

bool send_action_url(int tenant, const str& description, const std::map<str, str>& variables) {
    json_value v = json_value::from_text(description);
    str url = action_url_target(description, variables);
    if (url.empty()) {
        LOG_AT(log_webclient, 5, tenant, str("Action URL without url, nothing sent"));
        return false;
    }
    str method = v.get_string(str("method")).to_upper();
    if (method.empty()) method = "GET";
    str body = expand_template_variables(v.get_string(str("body")), variables);
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    if (host.empty()) {
        LOG_AT(log_webclient, 4, tenant, format_text("HTTP client: Cannot resolve URL %s", {format_arg_str(url)}));
        return false;
    }
    http_headers headers;
    str type = v.get_string(str("type"));
    if (!type.empty()) add_http_header(headers, str("Content-Type"), type);
    webclient_request(tenant, url, scheme, host, path, method, body, headers, action_url_answered, 1);
    return true;
}
