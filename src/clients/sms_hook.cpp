#include "clients/sms_hook.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"

provider<void(int, const str&, const str&, const str&, const str&)> sms_send_hook("sms_send_hook",
                                                                                   provider_need::optional);

void js_send_sms(int tenant, const str& from, const str& name, const str& to, const str& text) {
    if (!sms_send_hook.provided()) {
        LOG_AT(log_script, 7, tenant,
               format_text("Send SMS to %s: the SMS script hook is not built, nothing done", {format_arg_str(to)}));
        return;
    }
    sms_send_hook(tenant, from, name, to, text);
}
