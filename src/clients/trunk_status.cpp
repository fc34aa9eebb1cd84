#include "clients/trunk_status.h"
#include "clients/action_url.h"
#include "clients/admin_notifications.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>

namespace {

const str col_status("status"), col_minor("minor"), col_staadr("staadr"), col_send_email("send_email"),
    col_name("name"), col_domain("domain"), col_trunkchange("trunkchange");

}  // namespace

void trunk_status_changed(const str& trunk_id, const str& status, const str& minor, const str& metrics,
                          const std::set<str>& addresses) {
    int row = trunk_id.to_int();
    if (row <= 0 || !trunks.exists(row)) return;
    str send_email = trunks.get(row, col_send_email);
    str name = trunks.get(row, col_name);
    int tenant = trunks.get(row, col_domain).to_int();
    str joined;
    for (const str& a : addresses) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    bool stored = false;
    if (!status.empty() && status != trunks.get(row, col_status)) {
        str change = minor.empty()
                         ? format_text("%s (%d) changed to \"%s\"",
                                       {format_arg_str(name), format_arg_int(row), format_arg_str(status)})
                         : format_text("%s (%d) changed to \"%s\" (%s)",
                                       {format_arg_str(name), format_arg_int(row), format_arg_str(status),
                                        format_arg_str(minor)});
        LOG_AT_WITH_DOMAIN(log_trunk, 2, tenant, format_text("Trunk status %s", {format_arg_str(change)}));
        trunks.set(row, col_status, status, false, false);
        trunks.set(row, col_minor, minor, false, false);
        trunks.set(row, col_staadr, joined, true, false);
        stored = true;
        if (send_email == "true" || send_email == "all") {
            str tenant_name = domains.get(tenant, col_name);
            str body = format_text("Trunk %s. This is a notification email for tenant %s (%s). Do not reply.",
                                   {format_arg_str(change), format_arg_str(domain_display_name(tenant)),
                                    format_arg_str(tenant_name)});
            send_admin_notification(tenant, setting_email_trunk_change,
                                    format_text("Status change on trunk %s", {format_arg_str(name)}),
                                    text_wrap_lines(body, 72), str(), true, true);
        }
    } else {
        if (minor != trunks.get(row, col_minor)) {
            trunks.set(row, col_minor, minor, true, false);
            stored = true;
        }
        if (joined != trunks.get(row, col_staadr)) {
            trunks.set(row, col_staadr, joined, true, false);
            stored = true;
        }
    }
    if (stored && tenant > 0 && domains.exists(tenant)) {
        str hook = domains.get(tenant, col_trunkchange);
        if (!hook.empty()) {
            std::map<str, str> variables = {{str("status"), trunks.get(row, col_status)},
                                            {str("minor"), trunks.get(row, col_minor)},
                                            {str("address"), trunks.get(row, col_staadr)}};
            send_action_url(tenant, hook, variables);
        }
    }
    if (!metrics.empty() && (send_email == "metrics" || send_email == "all"))
        send_admin_notification(tenant, setting_email_trunk_change,
                                format_text("Registration Metrics for trunk %s", {format_arg_str(name)}), metrics,
                                str(), true, true);
}
