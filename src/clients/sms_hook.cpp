/*
 * Hands an outgoing SMS to one of three script hooks: plain text, text with a WAV, or text with an
 * attachment. Each send function first asks its own hook whether it is provided; if not, it logs
 * one line and returns, so the caller gets no error either way. The sending number comes from a
 * separate provider that is called without such a check.
 */
#include "clients/sms_hook.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"

provider<void(int, const str&, const str&, const str&, const str&)> sms_send_hook("sms_send_hook",
                                                                                   provider_need::optional);
provider<void(int, const str&, const str&, const str&, const str&, const str&)> sms_send_wav_hook(
    "sms_send_wav_hook", provider_need::optional);
provider<void(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&, const str&)>
    sms_send_mms_hook("sms_send_mms_hook", provider_need::optional);
// Required, unlike the three hooks above: sms_sender_number calls it directly and has no fallback.
provider<str(int)> sms_automatic_sender("sms_automatic_sender", provider_need::required);

namespace {

// Shared by the three send functions; it logs the recipient but not the text.
void log_not_sent(int tenant, const str& to) {
    LOG_AT(log_script, 7, tenant,
           format_text("Send SMS to %s: the SMS script hook is not built, nothing done", {format_arg_str(to)}));
}

}  // namespace

void js_send_sms(int tenant, const str& from, const str& name, const str& to, const str& text) {
    if (!sms_send_hook.provided()) return log_not_sent(tenant, to);
    sms_send_hook(tenant, from, name, to, text);
}

void js_send_sms_wav(int tenant, const str& from, const str& name, const str& to, const str& text, const str& wav) {
    if (!sms_send_wav_hook.provided()) return log_not_sent(tenant, to);
    sms_send_wav_hook(tenant, from, name, to, text, wav);
}

void js_send_mms(int tenant, const str& from, const str& name, const str& to, const str& text,
                 const str& content_type, const str& content, const str& url, const str& filename) {
    if (!sms_send_mms_hook.provided()) return log_not_sent(tenant, to);
    sms_send_mms_hook(tenant, from, name, to, text, content_type, content, url, filename);
}

str sms_sender_number(int tenant) { return sms_automatic_sender(tenant); }
