#include "clients/sms_hook.h"
#include "clients/email_template.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "storage/table.h"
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

str sms_sender_number(int tenant) {
    str own = tenant > 0 && domains.exists(tenant) ? domains.get(tenant, str("sms_ani2")) : str();
    if (!own.empty()) return own;
    str fallback = setting_value(setting_sms_default_ani2);
    if (fallback.empty())
        LOG_AT(log_email, 5, tenant, str("Get SMS ANI: No default ANI available on the system for automatic messages"));
    return fallback;
}

void sms_from_email_headers(int account, std::vector<email_header>& headers) {
    std::vector<str> texts;
    for (auto it = headers.begin(); it != headers.end();) {
        if (it->name == "sms") {
            if (!it->value.empty()) texts.push_back(it->value);
            it = headers.erase(it);
        } else {
            ++it;
        }
    }
    if (texts.empty() || account_setting(account, str("sms_enabled")) == "false") return;
    int tenant = account_domain_id(account);
    str from = sms_sender_number(tenant);
    if (from.empty()) return;
    str name = account_display_name(account);
    for (int row : cells.find_all(str("user"), str(account))) {
        str number = cells.get(row, str("number"));
        if (number.empty()) continue;
        for (const str& text : texts) js_send_sms(tenant, from, name, number, text);
    }
}
