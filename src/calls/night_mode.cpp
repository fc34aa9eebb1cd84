/*
 * Picks where a tenant's calls go at night by testing the conditions from left to right, each
 * against the destination at the same position. The first pair that holds decides; pairs that
 * cannot be used are passed over, and an empty result means no redirection. Each decision is
 * logged through night_log.
 */
#include "calls/night_mode.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "util/text.h"
#include <algorithm>

namespace {

void night_log(int level, int tenant, const str& text) {
    // The general log and the tenant's own log are asked separately, so a line can go to both, to
    // one or to neither.
    bool global = log_enabled(log_app, level);
    bool own = tenant > 0 && log_enabled_for_domain(log_app, level, tenant);
    if (global) log_message(log_app, level, tenant, text);
    if (own) log_message_for_domain(log_app, level, tenant, text);
}

// Whether the account named by the item is a service flag, and its state.
bool service_flag(int tenant, const str& name, bool& set) {
    // On false, set is left untouched, so callers must test the result before they read it.
    int account = account_find_by_alias(tenant, name);
    if (!account || !account_is_service_flag(account)) return false;
    set = account_service_flag_state_text(account) == "true";
    return true;
}

}  // namespace

str night_mode_destination(int tenant, const str& conditions, const str& destinations) {
    std::vector<str> c = str_split(conditions, ' ', -1), d = str_split(destinations, ' ', -1);
    if (conditions.empty() || destinations.empty()) return str();
    // Conditions or destinations left over without a partner are ignored.
    size_t n = std::min(c.size(), d.size());
    for (size_t i = 0; i < n; i++) {
        // Lower case is for recognising the markers; flag names are taken from c[i] as written.
        str condition = c[i].to_lower();
        str destination = account_normalize_phone_number(tenant, d[i]);
        if (condition.empty() || destination.empty()) continue;
        if (condition == "#t") {
            night_log(7, tenant, format_text("Night mode: Redirect all calls to %s", {format_arg_str(destination)}));
            return account_normalize_phone_number(tenant, destination);
        }
        if (condition == "#e") {
            // Here the destination names the extension to ask, and the call goes to that
            // extension's cfa setting. With conditions "#e 80" and destinations "40 70", calls
            // follow 40's setting if it has one, else go to 70 while flag 80 is set.
            int ext = account_find_by_alias(tenant, destination);
            if (!account_is_extension(ext)) continue;
            str cfa = account_setting(ext, extensions::cfa);
            if (cfa.empty()) continue;
            night_log(7, tenant, format_text("Follow night service from extension %s to %s",
                                             {format_arg_str(destination), format_arg_str(cfa)}));
            return account_normalize_phone_number(tenant, cfa);
        }
        bool set = false;
        if (condition.starts_with("#n")) {
            // "#n80" holds while flag 80 is not set. A name that is no service flag is passed over
            // without a log line.
            if (service_flag(tenant, c[i].substr(2), set) && !set) {
                night_log(7, tenant, format_text("Night mode: Goto night service %s", {format_arg_str(destination)}));
                return account_normalize_phone_number(tenant, destination);
            }
            continue;
        }
        if (service_flag(tenant, c[i], set)) {
            if (!set) continue;
            night_log(7, tenant, format_text("Night mode: Goto night service %s", {format_arg_str(destination)}));
            return account_normalize_phone_number(tenant, destination);
        }
        // Reached only when the name is no service flag; the search then goes on with the next
        // pair.
        night_log(3, tenant, format_text("Night mode: Account %s is not a Service Flag", {format_arg_str(condition)}));
    }
    return str();
}
