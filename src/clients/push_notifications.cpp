#include "clients/push_notifications.h"
#include "util/template_variables.h"
#include "clients/webclient.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/escape.h"
#include "core/file.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"
#include "util/timezone.h"

namespace {

const char* const installation_code_file = "installation_id";
bool relay_missing_logged = false;

str translated(const char* section, const char* item, const str& lang) {
    return dict_translate.provided() ? dict_translate(str(section), str(item), lang) : str();
}

}  // namespace

str push_relay_url(int n) {
    int i = 0;
    for (const str& url : str_split_list(setting_value(setting_push_url), ' '))
        if (++i == n) return url;
    return str();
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

void push_relay_post(const str& document) {
    str url = push_relay_url(1);
    if (url.empty()) {
        if (!relay_missing_logged) LOG_AT(log_webclient, 4, 0, str("No push relay configured"));
        relay_missing_logged = true;
        return;
    }
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    str body = format_text("{\"code\":%j,\"message\":%j}", {format_arg_str(installation_code()), format_arg_str(document)});
    webclient_request(0, str(), scheme, host, path, str("POST"), body,
                      http_headers::from_text(str("Content-Type: application/json\r\n")), nullptr, 1);
}

void push_voicemail_notification(const str& token, const str& text, const str& title) {
    if (token.empty()) return;
    push_relay_post(format_text("{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"quilm\"},\"data\":{\"message\":"
                                "{\"action\":\"voicemail\",\"vmfrom\":%j}},\"to\":%j}",
                                {format_arg_str(title), format_arg_str(text), format_arg_str(title), format_arg_str(token)}));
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
    push_relay_post(format_text("{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"quilm\"},\"data\":{\"message\":"
                                "{\"action\":\"missed\",\"from\":%j}},\"to\":%j}",
                                {format_arg_str(title), format_arg_str(text), format_arg_str(caller), format_arg_str(token)}));
}

void push_chat_document(const str& token, const str& body, const str& destination, const str& title) {
    if (token.empty()) return;
    push_relay_post(format_text("{\"notification\":{\"title\":%j,\"body\":%j,\"tag\":\"quilm\"},\"data\":{\"message\":"
                                "{\"action\":\"chat\",\"chatdest\":%j}},\"to\":%j}",
                                {format_arg_str(title), format_arg_str(body), format_arg_str(destination),
                                 format_arg_str(token)}));
}

void push_relay_reset() { relay_missing_logged = false; }
