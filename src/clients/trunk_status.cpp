/*
 * Compares a reported trunk state with the cells stored in the trunk's row and writes only
 * differences. A new status writes all three cells, is logged and may be mailed; otherwise the
 * detail text and the addresses are compared and written one by one. Any write then leads on to
 * the tenant's action URL, whose variables are read back from the row, so the cells must be stored
 * first. A metrics report is mailed independently of all this.
 */
#include "clients/trunk_status.h"
#include "clients/action_url.h"
#include "clients/admin_notifications.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>

namespace {


}  // namespace

void trunk_status_changed(const str& trunk_id, const str& status, const str& minor, const str& metrics,
                          const std::set<str>& addresses) {
    int row = trunk_id.to_int();
    if (row <= 0 || !trunks::rows.exists(row)) return;
    str send_email = trunks::rows.get(row, trunks::send_email);
    str name = trunks::rows.get(row, trunks::name);
    int tenant = trunks::rows.get(row, trunks::domain).to_int();
    // The set is sorted, so the same addresses give the same text each time and the comparison
    // below sees no false change: {b, a} becomes "a b".
    str joined;
    for (const str& a : addresses) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    bool stored = false;
    // An empty status is not taken as a change; the other branch still updates the detail text and
    // the addresses.
    if (!status.empty() && status != trunks::rows.get(row, trunks::status)) {
        // For a trunk "Main" in row 12 this gives: Main (12) changed to "200 OK", followed by the
        // detail text in brackets when there is one. The log line and the mail share it.
        str change = minor.empty()
                         ? format_text("%s (%d) changed to \"%s\"",
                                       {format_arg_str(name), format_arg_int(row), format_arg_str(status)})
                         : format_text("%s (%d) changed to \"%s\" (%s)",
                                       {format_arg_str(name), format_arg_int(row), format_arg_str(status),
                                        format_arg_str(minor)});
        LOG_AT_WITH_DOMAIN(log_trunk, 2, tenant, format_text("Trunk status %s", {format_arg_str(change)}));
        trunks::rows.set(row, trunks::status, status, false, false);
        trunks::rows.set(row, trunks::minor, minor, false, false);
        trunks::rows.set(row, trunks::staadr, joined, true, false);
        stored = true;
        // The cell picks the mails: "true" for status changes, "metrics" for the reports, "all"
        // for both.
        if (send_email == "true" || send_email == "all") {
            str tenant_name = domains::rows.get(tenant, domains::name);
            str body = format_text("Trunk %s. This is a notification email for tenant %s (%s). Do not reply.",
                                   {format_arg_str(change), format_arg_str(domain_display_name(tenant)),
                                    format_arg_str(tenant_name)});
            send_admin_notification(tenant, setting_email_trunk_change,
                                    format_text("Status change on trunk %s", {format_arg_str(name)}),
                                    text_wrap_lines(body, 72), str(), true, true);
        }
    } else {
        if (minor != trunks::rows.get(row, trunks::minor)) {
            trunks::rows.set(row, trunks::minor, minor, true, false);
            stored = true;
        }
        if (joined != trunks::rows.get(row, trunks::staadr)) {
            trunks::rows.set(row, trunks::staadr, joined, true, false);
            stored = true;
        }
    }
    if (stored && tenant > 0 && domains::rows.exists(tenant)) {
        str hook = domains::rows.get(tenant, domains::trunkchange);
        if (!hook.empty()) {
            // Read back from the row, so a cell this call did not touch is sent with its stored
            // value.
            std::map<str, str> variables = {{str("status"), trunks::rows.get(row, trunks::status)},
                                            {str("minor"), trunks::rows.get(row, trunks::minor)},
                                            {str("address"), trunks::rows.get(row, trunks::staadr)}};
            send_action_url(tenant, hook, variables);
        }
    }
    if (!metrics.empty() && (send_email == "metrics" || send_email == "all"))
        send_admin_notification(tenant, setting_email_trunk_change,
                                format_text("Registration Metrics for trunk %s", {format_arg_str(name)}), metrics,
                                str(), true, true);
}
