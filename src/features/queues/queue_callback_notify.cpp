/*
 * Remembers for each queue whether acd_next_callup_entry finds a due entry, and tells subscribers
 * only when a fresh answer differs from the remembered one. The update routine does the comparing,
 * and the recheck feeds it the queues last seen without a due entry. Closing a queue is separate
 * from that state: it snapshots the waiting calls, sorts them by entry time and redirects them one
 * by one.
 */
#include "features/queues/queue_callback_notify.h"
#include "calls/call_legs.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_callbacks.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <algorithm>
#include <map>
#include <vector>

namespace {

std::map<int, bool>& due_states() {
    static std::map<int, bool> states;
    return states;
}

const char* with_or_without(bool due) { return due ? "with" : "without"; }

}  // namespace

void acd_callback_notification_update(int tenant, int queue) {
    bool due = acd_next_callup_entry(queue) > 0;
    auto& states = due_states();
    auto found = states.find(queue);
    // The first look at a queue only records a baseline, so no subscription is told.
    if (found == states.end()) {
        states[queue] = due;
        acd_log(9, queue, tenant,
                format_text("Initialize callback notification %s pending calls", {format_arg_cstr(with_or_without(due))}));
        return;
    }
    if (found->second == due) return;
    // Stored before the early returns below, so a change counts as seen even when the tenant has
    // no code or nobody subscribes.
    found->second = due;
    acd_log(9, queue, tenant,
            format_text("Update callback notification %s pending calls", {format_arg_cstr(with_or_without(due))}));
    str code = domains::rows.get(tenant, domains::code_ob);
    if (code.empty()) return;
    // The key is the code followed by the queue id: code "*9" and queue 12 give "*912".
    int count = int(resource_subscriptions(tenant, code + str(queue), str("dialog")).contacts.size());
    if (count == 0) return;
    acd_log(9, queue, tenant, format_text("Notify %d subscriptions", {format_arg_int(count)}));
    // The lamp of the queue's key carries the one confirmed dialog while
    // callbacks are due and none without, to every subscription of the key.
    star_code_dialog_set(queue, code, due);
}

void acd_recheck_callback_notifications() {
    // An entry can become due merely because time passes. Ids are copied first because the updates
    // write to the map being walked.
    std::vector<int> idle;
    for (const auto& [queue, due] : due_states())
        if (!due) idle.push_back(queue);
    for (int queue : idle) acd_callback_notification_update(account_domain_id(queue), queue);
}

int acd_callback_due_remembered(int queue) {
    auto found = due_states().find(queue);
    return found == due_states().end() ? -1 : found->second ? 1 : 0;
}

void acd_callback_notifications_clear() { due_states().clear(); }

void acd_close_queue(int queue, const str& destination) {
    int tenant = account_domain_id(queue);
    LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                       format_text("Closing ACD %s and redirect calls to %s",
                                   {format_arg_str(account_name(queue)), format_arg_str(destination)}));
    struct waiting {
        usec_time entered;
        int call;
    };
    std::vector<waiting> calls;
    for (int call : cobjs.find_all(cobj_col::app_name, str("acd"), cobj_col::app_account, queue)) {
        if (!acd_phase_waits(acd_call_phase(call))) continue;
        calls.push_back({usec_time::from_seconds_text(acd_call_entered(call)), call});
    }
    std::sort(calls.begin(), calls.end(), [](const waiting& a, const waiting& b) {
        // Equal entry times fall back to the call id, which keeps the order fixed.
        return a.entered < b.entered || (a.entered == b.entered && a.call < b.call);
    });
    for (const waiting& w : calls) {
        // Posted before the redirect, while the phase is still the one the call waited in.
        acd_post_call_data(queue, w.call, cobjs.get(w.call, cobj_col::app_phase), str("admin"));
        call_object* record = cobjs.record(w.call);
        if (!record) continue;
        acd_call view(*record);
        view.redirect(destination, str("admin"));
    }
}
