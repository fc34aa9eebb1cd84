#include "features/voicemail/callback_requests.h"
#include "features/voicemail/voicemail_delivery.h"
#include "calls/spoken_prompts.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/columns/messages.h"
#include "core/clock.h"
#include "core/format.h"
#include "features/voicemail/voicemail_messages.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/template_variables.h"
#include "util/timezone.h"

namespace {

void add_speech(str& out, const str& text, const str& language) {
    str words = text.trim(str(" "));
    if (words.empty()) return;
    if (!out.empty()) out.append_char(' ');
    out += format_text("$s/%s/%s", {format_arg_str(language), format_arg_str(base64_encode(words, 32768))});
}

}  // namespace

str speech_prompts_from_template(const str& text, const str& language, const std::map<str, str>& variables) {
    str rest = text, out;
    for (;;) {
        int open = rest.find('{');
        int close = rest.find('}');
        if (open < 0 || close < open) break;
        add_speech(out, rest.substr(0, open), language);
        str name = rest.substr(open + 1, close - open - 1).trim(str(" "));
        int slash = name.find('/');
        if (slash >= 0) name = name.substr(0, slash);
        auto value = variables.find(name);
        if (value != variables.end() && !value->second.empty()) {
            if (!out.empty()) out.append_char(' ');
            out += value->second;
        }
        rest = rest.substr(close + 1);
    }
    add_speech(out, rest, language);
    return out;
}

int voicemail_add_callback_request(int tenant, int mailbox, const str& number, const str& from, const str& to,
                                   const str& call_id) {
    int id = messages::rows.new_row(false);
    str language = account_web_language(mailbox);
    str display = domain_display_number(tenant, number);
    std::map<str, str> variables{{str("number"), number},
                                 {str("display"), display},
                                 {str("spell"), number_group_prompts(language, display)}};
    str text = expand_template_variables(dict_translate(str("email_voicemail"), str("callback_message"), language),
                                         variables);
    str speech = speech_prompts_from_template(dict_translate(str("email_voicemail"), str("callback_speech"), language),
                                              language, variables);
    str meta = format_text("{\"callback\":%j,\"speech\":%j,\"delete\":true}",
                           {format_arg_str(number), format_arg_str(speech)});
    messages::rows.set(id, messages::user, str(mailbox), false, true);
    messages::rows.set(id, messages::dest, str(mailbox), false, true);
    messages::rows.set(id, messages::from, from, false, true);
    messages::rows.set(id, messages::to, to, false, true);
    messages::rows.set(id, messages::did, name_addr::from_text(to).uri.get_user(), false, true);
    messages::rows.set(id, messages::start, usec_time::now().to_text(), false, true);
    messages::rows.set(id, messages::new_, str("true"), false, true);
    messages::rows.set(id, messages::callid, call_id, false, true);
    messages::rows.set(id, messages::meta, meta, false, true);
    messages::rows.set(id, messages::text, text, false, true);
    messages::rows.set(id, messages::type, str("vmail"), true, true);
    voicemail_check_and_send(id);
    mwi_update_state_run(mailbox);
    return id;
}
