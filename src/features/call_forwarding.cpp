/*
 * Decides whether a call is to be forwarded now and how long a phone may ring first. A forwarding
 * condition is JSON text that selects either weekly times or a service flag. The caller filter is
 * applied first, then the schedule, and a condition that names nothing usable forwards the call
 * rather than blocking it. The timeouts share one fallback rule.
 */
#include "features/call_forwarding.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "calls/call_records.h"

provider<bool(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&, const str&,
              const str&, const str&, bool)>
    working_hours_match("working_hours_match", provider_need::optional);

namespace {

void condition_log(int call, int tenant, const char* text) { cobj_log(call, log_app, 8, tenant, str(text), str()); }

// The reasons of the schedule test go to the call's log; without a call the
// test says nothing.
void schedule_log(int call, int tenant, const char* text) {
    if (call) condition_log(call, tenant, text);
}

}  // namespace

bool forwarding_condition_met(int call, int tenant, int account, const str& times, int leg, const str& filter) {
    // A leg with an account is internal; no leg at all counts as external. A filter other than the
    // two words lets both kinds through.
    bool internal = leg && legs.has_value(leg, leg_col::account);
    if (filter == "internal" && !internal) {
        condition_log(call, tenant, "Not forwarding external call");
        return false;
    }
    if (filter == "external" && internal) {
        condition_log(call, tenant, "Not forwarding internal call");
        return false;
    }
    return forward_schedule_applies(call, tenant, account, times);
}

bool forward_schedule_applies(int call, int tenant, int account, const str& times) {
    if (times.empty()) {
        schedule_log(call, tenant, "Forward all calls");
        return true;
    }
    json_value condition = json_value::from_text(times);
    str selected = condition.get_string(str("selected"));
    // Nothing selected means no restriction, the same as an empty condition.
    if (selected.empty()) {
        schedule_log(call, tenant, "No forward condition selected");
        return true;
    }
    const json_items& days = condition.get_array(str("days")).array_items();
    // The count of 7 protects the indexing below. With any other number of days the selected word
    // is looked up as a flag alias instead.
    if ((selected == "specify" || selected == "specify2") && days.size() == 7) {
        schedule_log(call, tenant, "Forwarding based on specific times");
        // The days run from Monday; the schedule test takes Sunday first.
        str day[7];
        // For i = 0 the index is 6, Sunday; for i = 1 it is 0, Monday. An entry that is not text
        // becomes an empty day.
        for (int i = 0; i < 7; i++) day[i] = days[(i + 6) % 7].type() == json_type_string ? days[(i + 6) % 7].text_value() : str();
        // The weekday and time are taken in the account's own time zone, not the server's.
        str now = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), timezone_of_account(account));
        return working_hours_match(account, now, condition.get_string(str("holidays")), day[0], day[1], day[2], day[3],
                                   day[4], day[5], day[6], str(), selected == "specify2");
    }
    // A leading minus turns the test round: -900 forwards while flag 900 is active, 900 while it
    // is inactive.
    bool when_active = selected.starts_with("-");
    str name = when_active ? selected.substr(1) : selected;
    int flag = account_find_by_alias(tenant, name);
    // An unknown flag forwards, so removing a flag that a condition names turns that condition
    // into forwarding at all times.
    if (!flag) {
        schedule_log(call, tenant, "No forwarding condition found");
        return true;
    }
    if (call)
        cobj_log(call, log_app, 8, tenant,
                 format_text(when_active ? "Forwarding if %s is active" : "Forwarding if %s is inactive",
                             {format_arg_str(name)}),
                 str());
    // The state is compared as text; one that is neither "true" nor "false" forwards in neither
    // direction.
    return account_service_flag_state_text(flag) == (when_active ? "true" : "false");
}

// The first whole number wins: "15" and "20" give 15. A 0 counts as set and is returned, not
// replaced by the default of 30.
int ringing_timeout_seconds(const str& first, const str& second) {
    if (first.is_integer()) return first.to_int();
    if (second.is_integer()) return second.to_int();
    return 30;
}

// -1 stands for no mailbox, which callers must tell apart from a time in seconds.
int extension_mailbox_timeout(int account) {
    if (!account_has_voice_mailbox(account)) return -1;
    return ringing_timeout_seconds(account_setting(account, extensions::mb_timeout),
                                   domains::rows.get(account_domain_id(account), domains::mb_timeout));
}

// The account's own value comes before the tenant's.
int extension_cfn_timeout(int account) {
    return ringing_timeout_seconds(account_setting(account, extensions::cfn_timeout),
                                   domains::rows.get(account_domain_id(account), domains::cfn_timeout));
}

// No account setting is consulted here, only the tenant's value and then the default.
int domain_noanswer_timeout(int account) {
    return ringing_timeout_seconds(domains::rows.get(account_domain_id(account), domains::noa_timeout), str());
}
