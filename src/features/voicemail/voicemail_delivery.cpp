#include "features/voicemail/voicemail_delivery.h"
#include "clients/push_notifications.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/messages.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "features/voicemail/voicemail_email.h"
#include "features/voicemail/voicemail_messages.h"
#include "media/wav_format.h"
#include "sip/phone_number_forms.h"
#include "storage/replication.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "util/timezone.h"
#include "storage/table.h"
#include "util/template_variables.h"
#include <map>
#include <memory>
#include <set>

provider<bool(int, const str&, const str&, bool, const str&, const str&)> script_transcribe("script_transcribe",
                                                                                             provider_need::optional);

namespace {


// Messages handed to the transcription and not yet delivered, with their time-outs.
std::map<int, std::unique_ptr<timer>>& waiting() {
    static std::map<int, std::unique_ptr<timer>> w;
    return w;
}

void email_and_chat(int message) {
    voicemail_message_email(message);
    chat_notified_set announced;
    voicemail_chat_entry(message, announced, 0);
}

void app_push(int message, int owner, int tenant) {
    if (!group_permission(tenant, owner, str("app"))) return;
    int_set rows = fcmregs::rows.find_all(fcmregs::user, str(owner));
    if (rows.empty()) return;
    str caller = voicemail_push_caller(tenant, messages::rows.get(message, messages::from));
    str text = dict_translate.provided()
                   ? dict_translate(str("email_voicemail"), str("fcmtext"), account_web_language(owner))
                   : str();
    text = expand_template_variables(text, {{str("0"), caller}});
    for (int row : rows) push_voicemail_notification(fcmregs::rows.get(row, fcmregs::token), text, caller);
}

void transcription_timed_out(int message) {
    if (!waiting().count(message)) return;
    LOG_AT(log_app, 4, 0,
           format_text("No transcription of message %d after %ds, delivered without text",
                       {format_arg_int(message), format_arg_int(transcription_wait_seconds)}));
    voicemail_deliver(message, str());
}

bool transcription_on(int tenant, int owner) {
    str tenant_choice = domains::rows.get(tenant, domains::voice2text);
    bool on = tenant_choice == "true" ||
              (tenant_choice != "false" && setting_value(setting_google_voice2text_default) != "false");
    return on && account_setting(owner, extensions::voice2text) != "false";
}

}  // namespace

str voicemail_push_caller(int tenant, const str& from) {
    name_addr caller = name_addr::from_text(from);
    str user = caller.uri.get_user();
    str global = phone_number_forms::domain_global_number(tenant, user);
    str shown = domain_display_number(tenant, global);
    str display = caller.get_display_name();
    if (display.empty()) return shown;
    if (normalize_phone_number.provided() && normalize_phone_number(tenant, display) == global) return shown;
    return display + str(" ") + shown;
}

void voicemail_check_and_send(int message) {
    if (!messages::rows.exists(message)) return;
    int owner = messages::rows.get(message, messages::user).to_int();
    int tenant = account_domain_id(owner);
    LOG_AT_WITH_DOMAIN(log_app, 8, tenant, str("Check for sending voicemail message"));
    str key = domains::rows.get(tenant, domains::google_voice2text_key);
    if (key.empty()) key = setting_value(setting_google_voice2text_key);
    str file = messages::rows.get(message, messages::filename);
    if (key.empty() || file.empty() || !transcription_on(tenant, owner) || messages::rows.get(message, messages::type) == "rec") {
        LOG_AT_WITH_DOMAIN(log_email, 8, tenant, str("Sending voicemail message"));
        voicemail_deliver(message, str());
        return;
    }
    int limit = setting_value(setting_google_voice2text_max).trim(str(" ")).to_int();
    int duration = messages::rows.get(message, messages::duration).to_int();
    if (duration > limit) {
        LOG_AT_WITH_DOMAIN(log_email, 8, tenant,
                           format_text("Voicemail message is too long for transcription: %ds (limit is %ds)",
                                       {format_arg_int(duration), format_arg_int(limit)}));
        voicemail_deliver(message, str());
        return;
    }
    bool cut = false;
    str samples = wav_decode_to_linear(load_file(file, true), transcription_sample_bytes, cut);
    if (!script_transcribe.provided() ||
        !script_transcribe(message, key, samples, cut, account_audio_language(owner, tenant),
                           domains::rows.get(tenant, domains::country_code))) {
        // The owner would never hear of the message otherwise.
        LOG_AT_WITH_DOMAIN(log_script, 1, tenant, str("JavaScript threw error for transcription"));
        voicemail_deliver(message, str());
        return;
    }
    auto t = std::make_unique<timer>();
    t->start(control_timer_queue, usec_from_seconds(transcription_wait_seconds),
             callback_argument(transcription_timed_out, message));
    waiting()[message] = std::move(t);
}

void transcription_done(int message, const str& text) {
    // Delivered already after the time-out: each message goes out once.
    if (!waiting().count(message)) return;
    voicemail_deliver(message, text);
}

void voicemail_deliver(int message, const str& text) {
    waiting().erase(message);
    if (!messages::rows.exists(message)) return;
    if (!text.empty()) messages::rows.set(message, messages::text, text, true, true);
    int owner = messages::rows.get(message, messages::user).to_int();
    int tenant = account_domain_id(owner);
    str url = setting_value(setting_transcode_url);
    str file = messages::rows.get(message, messages::filename);
    if (domains::rows.get(tenant, domains::mb_transcode) == "false" || url.empty() || file.empty()) {
        email_and_chat(message);
    } else {
        std::map<str, str> values{{str("domain"), domain_name(tenant)}};
        str scheme, host, path;
        split_http_url(expand_template_variables(url, values), scheme, host, path);
        http_headers headers;
        add_http_header(headers, str("Content-Type"), str("audio/wav"));
        webclient_options options;
        webclient_request_full(tenant, str(message), scheme, host, path, str("POST"), load_file(file), headers,
                               voicemail_transcode_response, options);
    }
    app_push(message, owner, tenant);
}

void voicemail_transcode_response(const str& key, const str&, const str&, int code, const str& body,
                                  const http_headers&) {
    int message = key.to_int();
    if (!messages::rows.exists(message)) {
        LOG_AT(log_app, 4, 0, format_text("Message %d already purged", {format_arg_int(message)}));
        return;
    }
    if (code >= 200 && code <= 299 && !body.empty()) {
        str file = messages::rows.get(message, messages::filename);
        int dot = file.rfind('.');
        str mp3 = (dot < 0 ? file : file.substr(0, dot)) + str(".mp3");
        if (write_file(body, mp3)) {
            int tenant = account_domain_id(messages::rows.get(message, messages::user).to_int());
            if (replicate_audio_file.provided()) replicate_audio_file(tenant, mp3);
            messages::rows.set(message, messages::mp3, mp3, true, true);
            LOG_AT(log_app, 6, 0,
                   format_text("Wrote %d bytes for to %s", {format_arg_int(body.length()), format_arg_str(mp3)}));
        }
    }
    email_and_chat(message);
}
