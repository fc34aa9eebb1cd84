#include "clients/push_notifications.h"
#include "util/template_variables.h"
#include "clients/webclient.h"
#include "storage/table.h"
#include "config/accounts.h"
#include "config/columns/fcmregs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/escape.h"
#include "core/file.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/random.h"
#include "util/text.h"
#include "util/timezone.h"

namespace {

const char* const installation_code_file = "installation_id";

str translated(const char* section, const char* item, const str& lang) {
    return dict_translate.provided() ? dict_translate(str(section), str(item), lang) : str();
}

// The relay body of a notice document: the installation's code and the
// document as a JSON string.
str relay_body(const str& document) {
    return format_text("{\"code\":%j,\"message\":%j}", {format_arg_str(installation_code()), format_arg_str(document)});
}

// The notices other than call wake-ups know the token only: its row lets a
// rejection delete it too.
void post_notice(const str& token, const str& document) {
    push_relay_post(fcmregs::rows.find_first(fcmregs::token, token), 1, relay_body(document));
}

// The token a relay body was addressed to: "to" of the document in "message".
str body_token(const str& body) {
    return json_value::from_text(json_value::from_text(body).get_string(str("message"))).get_string(str("to"));
}

}  // namespace

str push_relay_url(int n) {
    str urls = setting_value(setting_push_url);
    if (urls.empty() || n < 1) return str();
    std::vector<str> fields = str_split(urls, ' ', -1);
    return n <= int(fields.size()) ? fields[size_t(n - 1)] : str();
}

str installation_code() {
    static str cached;
    if (!cached.empty()) return cached;
    str id = load_file(str(installation_code_file), true).trim(str(" \t\r\n"));
    if (id.empty()) {
        unsigned char bytes[16];
        if (!os_random_fill(bytes, sizeof bytes)) return str();
        id = hex_encode(str(bytes, int(sizeof bytes)), false);
        if (!write_file(id, str(installation_code_file)))
            LOG_AT(log_general, 1, 0, str("Cannot store the installation identifier"));
    }
    cached = id;
    return cached;
}

void push_relay_post(int token_row, int attempt, const str& body) {
    str url = push_relay_url(attempt);
    if (url.empty()) {
        LOG_AT(log_general, 2, 0, format_text("Failed to locate push server for attempt %d", {format_arg_int(attempt)}));
        return;
    }
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    str context = format_text("%d/%d:%s", {format_arg_int(token_row), format_arg_int(attempt), format_arg_str(body)});
    webclient_options options;
    options.attempts = 10;
    webclient_request_full(0, context, scheme, host, path, str("POST"), body,
                           http_headers::from_text(str("Content-Type: application/json\r\n")), push_relay_response,
                           options);
}

void push_relay_response(const str& arg, const str&, const str&, int code, const str& body, const http_headers&) {
    if (code < 300) return;
    int colon = arg.find(str(":"));
    if (colon < 0) return;
    std::vector<str> numbers = str_split(arg.left(colon), '/', -1);
    if (numbers.size() < 2) return;
    int row = numbers[0].to_int(), attempt = numbers[1].to_int();
    str request_body = arg.substr(colon + 1);
    if (code < 400) return;
    str reason = json_value::from_text(body).get_string(str("reason"));
    if (reason.empty()) {
        push_relay_post(row, attempt + 1, request_body);
        return;
    }
    if (row <= 0 || !fcmregs::rows.exists(row)) return;
    str token = fcmregs::rows.get(row, fcmregs::token);
    // An app that logged in again meanwhile left a new token in the row: the
    // rejection was of the old one.
    if (token != body_token(request_body)) return;
    int tenant = fcmregs::rows.get(row, fcmregs::domain).to_int();
    str account = account_name(fcmregs::rows.get(row, fcmregs::user).to_int());
    fcmregs::rows.delete_row(row);
    LOG_AT_WITH_DOMAIN(log_general, 4, tenant,
                       format_text("Push relay rejected token %s of %s (%s): registration deleted",
                                   {format_arg_str(token), format_arg_str(account), format_arg_str(reason)}));
}

void push_app_wakeup(int tenant, int token_row, const str& token, const str& message, const str& call_id,
                     const str& number, const str& name) {
    if (token.empty()) return;
    LOG_AT_WITH_DOMAIN(log_general, 7, tenant,
                       format_text("App wakeup for call with %s %s and token %s",
                                   {format_arg_str(name), format_arg_str(number), format_arg_str(token)}));
    str data = format_text("{\"data\":{\"message\":%j,\"forceStart\":\"1\"},\"to\":%j,\"priority\":\"high\"}",
                           {format_arg_str(message), format_arg_str(token)});
    str body = relay_body(data);
    if (!call_id.empty())
        body = body.left(body.length() - 1) +
               format_text(",\"callid\":%j,\"number\":%j,\"name\":%j}",
                           {format_arg_str(call_id), format_arg_str(number), format_arg_str(name)});
    push_relay_post(token_row, 1, body);
}

void push_voicemail_notification(const str& token, const str& text, const str& title) {
    if (token.empty()) return;
    post_notice(token, format_text("{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"quilm\"},\"data\":{\"message\":"
                                   "{\"action\":\"voicemail\",\"vmfrom\":%j}},\"to\":%j}",
                                   {format_arg_str(title), format_arg_str(text), format_arg_str(title),
                                    format_arg_str(token)}));
}

void push_missed_call_notification(int, int, const str& token, const std::map<str, str>& variables) {
    if (token.empty()) return;
    auto get = [&](const char* k) {
        auto it = variables.find(str(k));
        return it == variables.end() ? str() : it->second;
    };
    str lang = get("lang"), caller = get("caller");
    str text = expand_template_variables(translated("email_missed", "sms", lang), variables);
    str title = expand_template_variables(translated("pbxaui", "missedcall", lang), variables);
    post_notice(token, format_text("{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"quilm\"},\"data\":{\"message\":"
                                   "{\"action\":\"missed\",\"from\":%j}},\"to\":%j}",
                                   {format_arg_str(title), format_arg_str(text), format_arg_str(caller),
                                    format_arg_str(token)}));
}

void push_chat_document(const str& token, const str& body, const str& destination, const str& title) {
    if (token.empty()) return;
    post_notice(token, format_text("{\"notification\":{\"title\":%j,\"body\":%j,\"tag\":\"quilm\"},\"data\":{\"message\":"
                                   "{\"action\":\"chat\",\"chatdest\":%j}},\"to\":%j}",
                                   {format_arg_str(title), format_arg_str(body), format_arg_str(destination),
                                    format_arg_str(token)}));
}
