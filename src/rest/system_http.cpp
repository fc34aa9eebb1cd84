#include "rest/system_http.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "clients/webclient.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "util/json.h"
#include "util/text.h"
#include "web/http_request.h"

namespace {

constexpr int relay_timeout_ms = 5000;

bool token_char(int ch) {
    if (ch >= '0' && ch <= '9') return true;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p; p++)
        if (ch == *p) return true;
    return false;
}

}  // namespace

bool relay_header_text_valid(const str& text) {
    for (const str& raw : str_split(text, '\n', -1)) {
        str line;
        for (int i = 0; i < raw.length(); i++)
            if (raw.at(i) != '\r') line += char(raw.at(i));
        if (line.empty() || line.at(0) == ' ' || line.at(0) == '\t') continue;
        int colon = line.find(':');
        if (colon <= 0) return false;
        for (int i = 0; i < colon; i++)
            if (!token_char(line.at(i))) return false;
    }
    return true;
}

void rest_system_http_reply(const str& context, const str&, const str&, int code, const str& body,
                            const http_headers& headers) {
    int id = context.to_int();
    if (!http_request_exists(id)) return;
    http_request* c = http_request_find(id);
    if (!c) return;
    str list;
    for (const http_header& h : headers.items) {
        if (!list.empty()) list += ',';
        list += format_text("{\"name\":%j,\"value\":%j}", {format_arg_str(h.name), format_arg_str(h.value)});
    }
    c->send_json_ok(format_text("{\"code\":%j,\"data\":%j,\"headers\":[%s]}",
                                {format_arg_int(code), format_arg_str(body), format_arg_str(list)}));
}

void rest_system_http(const rest_call& record, rest_reply& reply) {
    if (!record.system_admin()) return reply.permission_denied();
    if (record.method != "POST") return reply.unsupported_text(str("REST: Unsupported request."));
    json_value json;
    rest_body_error error;
    if (!rest_body_read(record.body, rest_body_shape::object,
                        {{"url", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"method", rest_field_type::string, field_limit::account_name},
                         {"body", rest_field_type::string, field_limit::json_document},
                         {"header", rest_field_type::string, field_limit::json_document}},
                        json, error))
        return reply.body_refused(error);
    str header = json.get_string(str("header"));
    if (!relay_header_text_valid(header)) {
        rest_body_fail(error, "invalid_header", str("header"));
        return reply.body_refused(error);
    }
    str http_method = json.get_string(str("method"));
    if (http_method.empty()) http_method = str("GET");
    for (int i = 0; i < http_method.length(); i++)
        if (!token_char(http_method.at(i))) {
            rest_body_fail(error, "invalid_text", str("method"));
            return reply.body_refused(error);
        }
    str scheme, host, path;
    split_http_url(json.get_string(str("url")), scheme, host, path);
    webclient_options options;
    options.connect_timeout = relay_timeout_ms;
    options.read_timeout = relay_timeout_ms;
    options.verify_name = json.get_bool(str("validate"), true);
    webclient_request_full(0, str(record.connection.id), scheme, host, path, http_method, json.get_string(str("body")),
                           http_headers::from_text(header), rest_system_http_reply, options);
}
