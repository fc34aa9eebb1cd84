#include "features/do_not_disturb.h"
#include "calls/call_control.h"
#include "calls/call_legs.h"
#include "clients/action_url.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/time_policy.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "config/account_hooks.h"
#include "features/queues/activity_records.h"
#include "features/queues/queue_activity.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_wallboard.h"
#include "sip/feature_events.h"
#include "sip/registration_report.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <map>
#include <memory>

namespace {

std::map<int, std::unique_ptr<timer>>& dnd_timers() {
    static std::map<int, std::unique_ptr<timer>> timers;
    return timers;
}

void arm_timer(int account, int64_t seconds) {
    std::unique_ptr<timer>& t = dnd_timers()[account];
    if (!t) t = std::make_unique<timer>();
    t->start(control_timer_queue, seconds * 1000000, callback_argument(dnd_expired, account));
}

void drop_timer(int account) {
    auto it = dnd_timers().find(account);
    if (it == dnd_timers().end()) return;
    it->second->cancel();
    dnd_timers().erase(it);
}

// own_url: the users column; shared_url: the domains column of the same name.
void send_webhooks(int account, int tenant, column own_url, column shared_url, const std::map<str, str>& variables) {
    str own = users::rows.get(account, own_url);
    if (!own.empty()) send_action_url(tenant, own, variables);
    str shared = domains::rows.get(tenant, shared_url);
    if (!shared.empty()) send_action_url(tenant, shared, variables);
}

}  // namespace

int64_t dnd_period_seconds(const str& duration, int64_t start, const str& zone) {
    int64_t length = 0;
    if (duration == "eod") {
        local_time_fields f = time_to_local_fields(start, zone);
        length = local_time_to_epoch(zone, f.year, f.month, f.day, 0, 0, 0) - start + 86400;
    } else if (duration.is_integer()) {
        length = duration.to_long();
    }
    // A hundred years is "for ever" to a person, and keeps the end and the
    // timer's microseconds far from any overflow.
    constexpr int64_t longest = int64_t(100) * 366 * 86400;
    return length < 0 ? 0 : length > longest ? longest : length;
}

void account_set_dnd(int account, const str& source, const str& value, const str& reason, const str& duration,
                     const str& forward) {
    if (!(users::rows.get(account, users::type) == extensions_table_name)) return;
    int row = users::rows.get(account, users::id).to_int();
    if (row == 0) return;
    str old_dnd = extensions::rows.get(row, extensions::dnd);
    str old_reason = extensions::rows.get(row, extensions::dnd_reason);
    int tenant = account_domain_id(account);
    bool on = value == "true";

    str effective = duration;
    if (on && effective.empty()) effective = extensions::rows.get(row, extensions::dnd_duration);
    if (on && effective.empty()) effective = domains::rows.get(tenant, domains::dnd_duration);
    if (on && effective.empty()) effective = str("eot");

    if (on) {
        bool allowed = !forward.empty() && call_forward_permitted(tenant, account, forward);
        if (!forward.empty() && !allowed)
            LOG_AT_WITH_DOMAIN(log_general, 4, tenant,
                               format_text("Call forward DND destination %s for user %s is not allowed",
                                           {format_arg_str(forward), format_arg_str(account_name(account))}));
        extensions::rows.set(row, extensions::dnd_forward, allowed ? forward : str(), true, true);
    }

    bool unchanged = old_dnd == value && old_reason == reason;
    if (unchanged) {
        if (!on) return;
        if (effective == "eot" && extensions::rows.get(row, extensions::dnd_expiry).empty()) return;
    } else {
        extensions::rows.set(row, extensions::dnd, value, false, true);
        extensions::rows.set(row, extensions::dnd_reason, reason, true, true);
        str code = domains::rows.get(tenant, domains::code_dndt);
        if (!code.empty()) star_code_dialog_set(account, code, !(value == "false"));
        notify_feature_event(account, feature_event_dnd, 0);
        for (int queue : acd_agent_queues_logged_in(tenant, account))
            acd_agent_activity_record(account, queue, str(on ? "dndon" : "dndoff"), source, on);
        csta_notify_feature(account, str("dnd"), value);
    }

    usec_time start = usec_time::now();
    if (!(old_dnd == value)) {
        std::map<str, str> variables;
        variables[str("state")] = value;
        variables[str("domain")] = domain_name(tenant);
        variables[str("extension")] = account_name(account);
        if (on) {
            variables[str("duration")] = effective;
            variables[str("forward")] = forward;
            variables[str("reason")] = reason;
        }
        if (on)
            send_webhooks(account, tenant, users::acturl_dnd, domains::acturl_dnd, variables);
        else
            send_webhooks(account, tenant, users::acturl_cleardnd, domains::acturl_cleardnd, variables);
        pms_notify_dnd(tenant, account_name(account), str(on ? "1" : "0"));
        pms_script_dnd(tenant, account, on, reason);
        notify_extension_status(account, true, false);
        for (int queue : acd_agent_queues(tenant, account)) acd_schedule_wallboard_update(tenant, queue);
        local_time_fields local = time_to_local_fields(int64_t(start.seconds()), timezone_of_user_account(account));
        if (on)
            activity_begin(tenant, account, 0, str("dnd"), local);
        else
            activity_end(tenant, account, 0, str("dnd"), local);
    }

    if (!on) {
        drop_timer(account);
        return;
    }
    if (effective == "eot") {
        // A period that had an end now has none: its timer must not end it.
        drop_timer(account);
        extensions::rows.set(row, extensions::dnd_expiry, str(":eot"), true, true);
        return;
    }
    bool end_of_day = effective == "eod";
    int64_t length = dnd_period_seconds(effective, int64_t(start.seconds()), timezone_of_account(account));
    usec_time end(start.v + uint64_t(length) * 1000000u);
    str text = end.to_text();
    if (end_of_day) text += str(":eod");
    extensions::rows.set(row, extensions::dnd_expiry, text, true, true);
    arm_timer(account, length);
}

void dnd_expired(int account) {
    resource_scope scope("DND expired");
    dnd_timers().erase(account);
    account_set_dnd(account, str("auto"), str("false"), str(), str(), str());
}

void dnd_restore_expiry(int account) {
    str expiry = account_setting(account, extensions::dnd_expiry);
    int colon = expiry.find(':');
    str first = colon < 0 ? expiry : expiry.substr(0, colon);
    if (first.empty()) return;
    int64_t remaining = int64_t(usec_time::from_seconds_text(first).seconds()) - int64_t(usec_time::now().seconds());
    if (remaining <= 0) dnd_expired(account);
    else arm_timer(account, remaining);
}

str dnd_statistics() {
    return format_text("{\"dnd_timeouts\":%d}", {format_arg_int(int(dnd_timers().size()))});
}

void dnd_restore_all() {
    for (int account : users::rows.find_all(users::type, extensions_table_name)) dnd_restore_expiry(account);
}

void dnd_start() { dnd_switch.provide(account_set_dnd); }
