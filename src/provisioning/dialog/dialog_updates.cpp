/*
 * Recalculates dialog states from a queue and spreads each change. Scheduling an account puts it
 * in the queue once and arms a timer; notification_callback then takes accounts off in batches and
 * hands them to dialog_state_recalculate. That function compares a fresh state with the stored
 * one, and only a new or changed state gets a higher version and goes out to scripts, web sockets,
 * subscribed phones and the CSTA hooks. Queue, set and timer are shared, and list and set must
 * always hold the same accounts.
 */
#include "provisioning/dialog/dialog_updates.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/dialog_state.h"
#include "core/format.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/timer.h"
#include "features/auto_callback.h"
#include "provisioning/dialog/call_state_feed.h"
#include "provisioning/dialog/dialog_calculation.h"
#include "provisioning/dialog/dialog_documents.h"
#include "provisioning/dialog/dialog_subscriptions.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "provisioning/dialog/pickup_groups.h"
#include "script/js_hooks.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/random.h"
#include "calls/call_records.h"
#include <deque>
#include <set>

// Call-state events of monitored extensions and IVR nodes. Filled by CSTA.
provider<void(int tenant, int account, const dialog_info& info)> csta_notify_extension("csta_notify_extension",
                                                                                      provider_need::optional);
// Filled by CSTA.
provider<void(int tenant, int account, const dialog_info& info)> csta_notify_ivr_node("csta_notify_ivr_node",
                                                                                     provider_need::optional);
// An extension whose last call ended may now be called back. Filled by the
// automatic callbacks.

namespace {

// The list keeps the order of arrival, the set answers whether an account is already waiting.
std::deque<int> queue_list;
std::set<int> queue_set;
timer update_timer;

// The 10 ms delay lets several changes of one account fall together into a single recalculation.
void arm() { update_timer.start(control_timer_queue, usec_from_ms(10), callback_argument(notification_callback)); }

// Each watcher gets its own copy, because the adjustments for its phone and its pickup rights must
// not reach the stored state or the next watcher. The body is emptied so that the adjusted dialogs
// are rendered.
void send_to_subscription(int row, const dialog_info& state) {
    name_addr to = name_addr::from_text(registrations::rows.get(row, registrations::to));
    dialog_info copy = state;
    copy.body = str();
    dialog_adjust_for_user_agent(row, to, copy);
    dialog_notify_subscription(registrations::rows.get(row, registrations::tuser).to_int(), row, copy, to.uri.to_text());
}

}  // namespace

void dialog_state_schedule_update_now(int account) {
    // An account already waiting needs no second entry: its state is built from the calls as they
    // are when its turn comes.
    if (!queue_set.insert(account).second) return;
    queue_list.push_back(account);
    if (!update_timer.is_armed()) arm();
}

size_t dialog_update_queue_size() { return queue_list.size(); }
bool dialog_update_timer_armed() { return update_timer.is_armed(); }

void notification_callback() {
    // A run started otherwise than by the timer replaces the armed one.
    update_timer.cancel();
    // The setting limits how many accounts one run handles. With 3 and five accounts waiting,
    // three are done now and two after the timer fires again. The test stands at the end of the
    // loop, so a value of 0 still handles one account and the queue cannot stall.
    int n = setting_value(setting_notify_count).to_int();
    do {
        if (queue_list.empty()) return;
        int account = queue_list.front();
        queue_list.pop_front();
        // Removed before the recalculation, so a change reported while it runs queues the account
        // again instead of being lost.
        queue_set.erase(account);
        dialog_state_recalculate(account);
    } while (--n > 0);
    if (!queue_list.empty()) arm();
}

void dialog_state_recalculate(int a) {
    int tenant = account_domain_id(a);
    // An account without a tenant gets neither a state nor any notice.
    if (tenant <= 0) return;
    dialog_info fresh;
    str type = users::rows.get(a, users::type);
    // An extension's calls are counted in the walk over its legs that makes
    // its dialogs, not in a second one.
    int active_calls = 0;
    if (type == "extensions")
        dialog_calc_extension_counted(tenant, a, fresh, active_calls);
    else
        dialog_state_calculate(tenant, a, fresh);
    auto& states = dialog_states();
    auto stored = states.find(a);
    str name = account_name(a);
    if (stored == states.end()) {
        LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                           format_text("Calculate dialog state for user %s", {format_arg_str(name)}));
        dialog_info& made = dialog_state_new(a);
        // The move replaces the whole new entry, its version included, so the version it was
        // created with is saved and put back. The bump further down then raises it like that of
        // any changed state.
        uint32_t version = made.version;
        made = std::move(fresh);
        made.version = version;
        // The iterator still stands at the end from the failed search; the code below needs it to
        // point at the new entry.
        stored = states.find(a);
    } else if (dialog_info_equal(stored->second, fresh)) {
        LOG_AT_WITH_DOMAIN(log_app, 9, tenant,
                           format_text("Dialog state for user %s has not changed", {format_arg_str(name)}));
        pickup_states_update(tenant, a);
        // A call that rings the extension directly shows the same entry
        // before and after its answer: the monitors learn of the answer here.
        if (type == "extensions") csta_notify_extension(tenant, a, stored->second);
        // An unchanged state keeps its version and sends no NOTIFY to the phones.
        return;
    } else {
        LOG_AT_WITH_DOMAIN(log_app, 9, tenant,
                           format_text("Dialog state for user %s has changed", {format_arg_str(name)}));
        dialog_info_merge_ended(stored->second, fresh);
    }
    dialog_info& state = stored->second;
    // Raised before anything is sent, so every receiver of this change sees the same new version.
    state.bump_version();
    js_emit_dialog_state(tenant, a, state);
    websocket_push_blf(tenant, a, state);
    for (int row : account_subscriptions(a, str("dialog")).contacts) send_to_subscription(row, state);
    if (type == "extensions") {
        str intercom = domains::rows.get(tenant, domains::code_intercom);
        if (!intercom.empty()) {
            // Phones can also watch the extension under the intercom code followed by the account
            // id: code "*8" and account 42 give "*842". These subscriptions are looked up by that
            // text, apart from the account's own above, and get the same state.
            str key = intercom;
            key += str(a);
            for (int row : resource_subscriptions(tenant, key, str("dialog")).contacts) {
                name_addr to = name_addr::from_text(registrations::rows.get(row, registrations::to));
                dialog_info copy = state;
                copy.body = str();
                dialog_adjust_for_user_agent(row, to, copy);
                dialog_notify_subscription(a, row, copy, to.uri.to_text());
            }
        }
        pickup_states_update(tenant, a);
        int row = users::rows.get(a, users::id).to_int();
        int count = active_calls;
        // The old count has to be read before the next line overwrites it. Going from 2 to 0 calls
        // starts the callback check; staying at 0 does not.
        if (count == 0 && extensions::rows.get(row, extensions::active_calls).to_int() != 0) autocallback_check(a);
        extensions::rows.set(row, extensions::active_calls, str(count), false, false);
        // The identifier is made once, from 16 random bytes (128 bits), when a username is set and
        // none exists yet; later runs keep it.
        if (!account_setting(a, extensions::lync_username).empty() && account_setting(a, extensions::lync_uuid).empty())
            account_set_setting(a, extensions::lync_uuid, format_uuid_v4(random_bytes_string(16)));
        csta_notify_extension(tenant, a, state);
    } else if (type == "ivrnodes") {
        LOG_AT_WITH_DOMAIN(log_app, 9, tenant,
                           format_text("IVR node dialog state has changed for %s", {format_arg_str(name)}));
        csta_notify_ivr_node(tenant, a, state);
    }
    // Reached for every account type once the new state is stored, but not after the early return
    // for an unchanged one.
    post_user_state(a, tenant);
    notify_user_change_now(a);
}

// Registers the function that arm() hands to the timer under its name, so this belongs before the
// first account is scheduled.
void dialog_updates_start() {
    callback_function_register("notification_callback", callback_function_id(notification_callback));
}
