/*
 * Counts, per tenant and reggrp, the accounts that were offline at some point since the last
 * snapshot, and keeps the counts as timelines rows. registration_state_update feeds the marks in
 * memory; registration_snapshot_start queues the tenants, and a timer then takes them one by one
 * through registration_snapshot, which turns marks into a row and clears them.
 * registration_offline_history reads the rows back as JSON. The marks live in one shared state,
 * the rows in the table.
 */
#include "sip/registration_statistics.h"
#include "config/columns/domains.h"
#include "config/columns/timelines.h"
#include "config/columns/users.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "core/timer.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>
#include <vector>

named_event<int, int> registration_created("registration_created");

namespace {

const str purpose_regs("regs");
constexpr int snapshot_step_ms = 100;
constexpr int snapshot_retention_seconds = 86400;

struct statistics_state {
    std::map<int, bool> account_registered;
    // Accounts that dropped or newly registered since their tenant's last snapshot.
    int_set registration_changed;
    // Tenants still to be done in the current round.
    int_set snapshot_pending;
    timer snapshot_timer;
};

statistics_state& state() {
    // Never destroyed, so the state stays valid for late callers during process exit.
    static auto* s = new statistics_state;
    return *s;
}

void arm_next() {
    statistics_state& s = state();
    // An empty set ends the round: the timer is not started again.
    if (s.snapshot_pending.empty()) return;
    s.snapshot_timer.start(control_timer_queue, int64_t(snapshot_step_ms) * 1000,
                           callback_argument(registration_snapshot_tick, s.snapshot_pending.front()));
}

// The account was deleted with its tenant before the tenant's own turn came,
// so a gone row counts as the tenant's as well.
bool account_of_tenant_or_gone(int account, const str& tenant) {
    return !users::rows.exists(account) || users::rows.get(account, users::domain) == tenant;
}

void forget_tenant(int tenant) {
    statistics_state& s = state();
    str t(tenant);
    for (auto it = s.account_registered.begin(); it != s.account_registered.end();) {
        if (account_of_tenant_or_gone(it->first, t))
            it = s.account_registered.erase(it);
        else
            ++it;
    }
    // Collected first, so that the set is not altered while it is walked.
    int_set dropped;
    for (int account : s.registration_changed)
        if (account_of_tenant_or_gone(account, t)) dropped.insert(account);
    s.registration_changed.erase_all(dropped);
    timelines::rows.delete_rows(timelines::domain, t, timelines::purpose, purpose_regs);
}

}  // namespace

void registration_state_update(int account, bool registered) {
    statistics_state& s = state();
    // An account seen for the first time starts as false, so its first registration counts as a
    // change; a refresh of a registered one does not.
    bool& marked = s.account_registered[account];
    if (!registered || !marked) s.registration_changed.insert(account);
    marked = registered;
}

void registration_snapshot_start() {
    statistics_state& s = state();
    // Replaces what an unfinished round had left, so every tenant gets its turn again.
    s.snapshot_pending = domains::rows.all_ids();
    if (s.snapshot_pending.empty()) {
        s.snapshot_timer.cancel();
        return;
    }
    arm_next();
}

void registration_snapshot_tick(int tenant) {
    registration_snapshot(tenant, usec_time::now(), snapshot_retention_seconds);
    // Without this, arm_next would pick the same tenant again and the round would never end.
    state().snapshot_pending.erase(tenant);
    arm_next();
}

void registration_snapshot(int tenant, usec_time time, int retention_seconds) {
    if (retention_seconds <= 0) {
        forget_tenant(tenant);
        return;
    }
    statistics_state& s = state();
    str t(tenant);
    for (;;) {
        int row = timelines::rows.find(timelines::domain, t, timelines::purpose, purpose_regs);
        if (row <= 0) break;
        usec_time written = usec_time::from_seconds_text(timelines::rows.get(row, timelines::time));
        // Stops at the first row found that is young enough: with 86400 seconds, a row aged 86400
        // goes and one aged 86399 stays.
        if (usec_time::diff_seconds(time, written) < retention_seconds) break;
        timelines::rows.delete_row(row);
    }
    int_set accounts = users::rows.find_all(users::domain, t);
    std::map<str, int> offline;
    for (int account : accounts) {
        str group = users::rows.get(account, users::reggrp);
        if (group.empty()) continue;
        // The entry is made before the test, so a group whose accounts all stayed registered is
        // written with 0.
        int& count = offline[group];
        auto it = s.account_registered.find(account);
        bool registered = it != s.account_registered.end() && it->second;
        // An account that dropped and came back between two snapshots still counts once. With
        // three accounts in a group, one offline, one back again and one steady, the count is 2.
        if (!registered || s.registration_changed.contains(account)) count++;
    }
    if (offline.empty()) return;
    // Only this tenant's marks go; those of other tenants wait for their own snapshot.
    s.registration_changed.erase_all(accounts);
    std::vector<str> items;
    items.reserve(offline.size());
    for (const auto& [group, count] : offline)
        items.push_back(format_text("%j:%d", {format_arg_str(group), format_arg_int(count)}));
    int row = timelines::rows.new_row(false);
    timelines::rows.set(row, timelines::domain, t, false, false);
    timelines::rows.set(row, timelines::purpose, purpose_regs, false, false);
    timelines::rows.set(row, timelines::time, time.to_text(), false, false);
    timelines::rows.set(row, timelines::content, str("{") + str_join(items, ',') + str("}"), true, false);
}

str registration_offline_history(int tenant, int window_seconds) {
    usec_time now = usec_time::now();
    std::vector<str> items;
    for (int row : timelines::rows.find_all(timelines::domain, str(tenant), timelines::purpose, purpose_regs)) {
        usec_time written = usec_time::from_seconds_text(timelines::rows.get(row, timelines::time));
        if (usec_time::diff_seconds(now, written) >= window_seconds) continue;
        // The content is a JSON object already, so it goes in as it is, without quoting.
        items.push_back(format_text("{\"timestamp\":%d,\"values\":%s}",
                                    {format_arg_int64(int64_t(written.seconds())),
                                     format_arg_str(timelines::rows.get(row, timelines::content))}));
    }
    return str("[") + str_join(items, ',') + str("]");
}

void registration_statistics_reset() {
    statistics_state& s = state();
    // Stops a pending tick before its tenants are cleared; the timelines rows stay.
    s.snapshot_timer.cancel();
    s.account_registered.clear();
    s.registration_changed.clear();
    s.snapshot_pending.clear();
}
