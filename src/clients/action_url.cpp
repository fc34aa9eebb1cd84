#include "clients/action_url.h"
#include "clients/webclient.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/template_variables.h"

namespace {

void action_url_answered(const str& url, const str&, const str&, int code, const str&, const http_headers&) {
    LOG_AT(log_webclient, code >= 200 && code < 300 ? 7 : 3, 0,
           format_text("Action URL %s returned %d", {format_arg_str(url), format_arg_int(code)}));
}

struct pending_action_url {
    action_url_callback callback = nullptr;
    str context;
};
// Requests in flight, keyed by the number handed to the web client as its
// argument; the web client calls back exactly once per queued request.
std::map<uint32_t, pending_action_url>& pending_callbacks() {
    static std::map<uint32_t, pending_action_url> pending;
    return pending;
}
uint32_t next_callback_key = 0;

str without_line_breaks(const str& text) {
    return text.replace_all(str("\r"), str("")).replace_all(str("\n"), str(""));
}

void action_url_callback_answered(const str& arg, const str& host, const str& path, int code, const str& body,
                                  const http_headers& headers) {
    action_url_answered(host + path, arg, body, code, body, headers);
    auto& pending = pending_callbacks();
    auto it = pending.find(static_cast<uint32_t>(arg.to_int()));
    if (it == pending.end()) return;
    pending_action_url entry = it->second;
    pending.erase(it);
    if (entry.callback) entry.callback(entry.context, code);
}

// The request of a description: false (logged) when it names no usable URL.
bool build_request(int tenant, const str& settings, const std::map<str, str>& variables, str& scheme, str& host,
                   str& path, str& method, str& body, http_headers& headers) {
    json_value v = json_value::from_text(settings);
    str url = action_url_target(settings, variables);
    if (url.empty()) {
        LOG_AT(log_webclient, 5, tenant, str("Action URL without url, nothing sent"));
        return false;
    }
    split_http_url(without_line_breaks(url), scheme, host, path);
    if (host.empty()) {
        LOG_AT(log_webclient, 4, tenant, format_text("HTTP client: Cannot resolve URL %s", {format_arg_str(url)}));
        return false;
    }
    method = without_line_breaks(v.get_string(str("method")).to_upper());
    if (method.empty()) method = "GET";
    body = action_url_body(settings, variables);
    str type = without_line_breaks(v.get_string(str("type")));
    if (!type.empty()) add_http_header(headers, str("Content-Type"), type);
    if (v.has_object(str("headers"))) {
        for (const auto& [name, value] : v.get_object(str("headers")).object_members()) {
            if (value.type() != json_type_string) continue;
            str clean_name = without_line_breaks(name).trim(' ');
            if (clean_name.empty() || clean_name.find(':') >= 0) continue;
            add_http_header(headers, clean_name,
                            without_line_breaks(expand_template_variables(value.text_value(), variables)));
        }
    }
    str user = v.get_string(str("user"));
    if (!user.empty()) {
        str credentials = base64_encode(user + str(":") + v.get_string(str("pass")), -1);
        headers.add(str("Authorization"), str("Basic ") + credentials, true);
    }
    return true;
}

}  // namespace

bool send_action_url_with_handler(int tenant, const str& settings, const std::map<str, str>& variables,
                                  action_url_handler handler, const str& key) {
    if (settings.trim(str(" \t\r\n")).empty()) return false;
    str scheme, host, path, method, body;
    http_headers headers;
    if (!build_request(tenant, settings, variables, scheme, host, path, method, body, headers)) return false;
    return webclient_request(tenant, key, scheme, host, path, method, body, headers, handler, 1);
}

bool send_action_url_with_callback(int tenant, const str& settings, const std::map<str, str>& variables,
                                   action_url_callback callback, const str& context) {
    if (settings.trim(str(" \t\r\n")).empty()) return false;
    str scheme, host, path, method, body;
    http_headers headers;
    if (!build_request(tenant, settings, variables, scheme, host, path, method, body, headers)) return false;
    uint32_t key = ++next_callback_key;
    pending_callbacks()[key] = pending_action_url{callback, context};
    // A request the web client does not queue is never answered: its entry
    // would wait for ever.
    if (!webclient_request(tenant, format_text("%d", {format_arg_uint(key)}), scheme, host, path, method, body,
                           headers, action_url_callback_answered, 1)) {
        pending_callbacks().erase(key);
        return false;
    }
    return true;
}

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
    str body = action_url_body(description, variables);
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

str action_url_body(const str& description, const std::map<str, str>& variables) {
    json_value v = json_value::from_text(description);
    str type = v.get_string(str("type")).to_lower();
    enum { as_given, as_json, as_form, as_xml } kind = as_given;
    if (type.find(str("json")) >= 0) kind = as_json;
    else if (type.find(str("x-www-form-urlencoded")) >= 0) kind = as_form;
    else if (type.find(str("xml")) >= 0) kind = as_xml;
    if (kind == as_given) return expand_template_variables(v.get_string(str("body")), variables);
    std::map<str, str> encoded;
    for (const auto& [name, value] : variables) {
        if (kind == as_form) {
            encoded[name] = url_encode(value);
        } else if (kind == as_xml) {
            encoded[name] = format_text("%m", {format_arg_str(value)});
        } else {
            // The value goes inside the template's own quotes: the escaped
            // string without the quotes of its own.
            str quoted = format_text("%j", {format_arg_str(value)});
            encoded[name] = quoted.length() >= 2 ? quoted.substr(1, quoted.length() - 2) : str();
        }
    }
    return expand_template_variables(v.get_string(str("body")), encoded);
}
