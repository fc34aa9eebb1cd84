/*
 * Turns an extension's log_register setting into a report: an integer selects log lines at that
 * level, three words select mails, and other text reports nothing. Both functions read the setting
 * afresh and have to accept the same values, since a caller that asks registration_status_reported
 * first would otherwise drop a report or build a text for nothing.
 */
#include "sip/registration_report.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/settings_catalogue.h"
#include "config/table_column.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "net/blocking.h"

namespace {

constinit const table_column extension_log_register_cell(extensions::rows, extensions::log_register);

}  // namespace

provider<void(int, bool, bool)> notify_extension_status("notify_extension_status", provider_need::optional);

void registration_status_changed(int account, const str& text) {
    if (!account_is_extension(account)) return;
    str mode = extension_setting_of(account, extension_log_register_cell);
    int tenant = account_domain_id(account);
    if (mode.is_integer()) {
        int level = mode.to_int();
        LOG_AT(log_register, level, tenant, text);
        // The tenant's log has its own level check, apart from the system log above; a tenant of 0
        // or less gets the system line only.
        if (tenant > 0 && log_enabled_for_domain(log_register, level, tenant))
            log_message_for_domain(log_register, level, tenant, text);
        return;
    }
    // "email_both" passes both tests below, while "email_user" skips the administrators.
    bool both = mode == "email_both";
    if (both || mode == "email_admin") {
        admin_notification_send(tenant, setting_email_regstatus,
                                format_text("Registration status changed for %s",
                                            {format_arg_str(account_address(account))}),
                                text, str(), true, true);
    }
    if (both || mode == "email_user") notify_extension_status(account, true, true);
}

bool registration_status_reported(int account) {
    if (!account_is_extension(account)) return false;
    str mode = extension_setting_of(account, extension_log_register_cell);
    if (mode.is_integer()) {
        int level = mode.to_int();
        if (log_enabled(log_register, level)) return true;
        int tenant = account_domain_id(account);
        return tenant > 0 && log_enabled_for_domain(log_register, level, tenant);
    }
    // These words must match the ones registration_status_changed acts on.
    return mode == "email_both" || mode == "email_admin" || mode == "email_user";
}
