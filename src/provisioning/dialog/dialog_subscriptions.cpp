/*
 * Sends dialog documents to single watchers and ties the lamp code to the rest of the server. A
 * first NOTIFY copies the account's stored state, adapts the copy to the watcher's phone, hides
 * what the watcher may not pick up, and renders and sends it. dialog_subscriptions_start installs
 * the handlers through which setting changes, closed connections and deleted accounts reach the
 * lamps, pickup groups and web sockets. The stored state is shared by all watchers, so changes for
 * one of them are made on a copy.
 */
#include "provisioning/dialog/dialog_subscriptions.h"
#include "calls/call_legs.h"
#include "calls/call_hangup.h"
#include "calls/call_object.h"
#include "calls/ring_devices.h"
#include "config/account_delete.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "net/descriptor_table.h"
#include "provisioning/dialog/call_state_feed.h"
#include "provisioning/dialog/dialog_updates.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "provisioning/dialog/pickup_groups.h"
#include "provisioning/dialog/star_code_lamps.h"
#include "rest/tenant_settings.h"
#include "net/tcp_connection.h"
#include "web/websocket.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/phone_control.h"
#include "core/clock.h"
#include "core/dialog_state.h"
#include "provisioning/dialog/dialog_calculation.h"
#include "provisioning/dialog/dialog_documents.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"

namespace {

// What a web request reported of a call the user has on an outside device,
// while that report is still valid.
str external_call_text(int account) {
    // extts holds the end of the report's validity as a hexadecimal time. Once it has passed, only
    // extts is cleared; extcall keeps its text, but the empty check below keeps it from being
    // returned until a new end time is set.
    str until = account_setting(account, extensions::extts);
    if (until.empty()) return str();
    if (scheduler_now() < usec_time::from_hex(until)) return account_setting(account, extensions::extcall);
    account_set_setting(account, extensions::extts, str());
    return str();
}

}  // namespace

// The copy must arrive with an empty body: the states changed here show up in the document only if
// it is rendered afterwards. The tenant is that of the watching user, whose permission is checked
// for each early dialog separately, so one document can hold both ringing and busy entries.
void dialog_notify_subscription(int, int subscription, dialog_info& copy, const str& entity) {
    int watcher = registrations::rows.get(subscription, registrations::fuser).to_int();
    int tenant = account_domain_id(watcher);
    for (dialog_info_entry& e : copy.dialogs) {
        // A refused early dialog turns confirmed, so the phone shows a busy lamp rather than a
        // call to pick up.
        if (e.state != dialog_state_early || pickup_permitted(tenant, e.user, watcher)) continue;
        e.state = dialog_state_confirmed;
        e.local.target = str();
        e.remote.target = str();
    }
    str body = dialog_info_xml(copy, entity);
    subscription_send_notify(tenant, subscription, str("dialog"), str("application/dialog-info+xml"), body);
}

void dialog_subscription_first_notify(int account, int subscription) {
    int tenant = account_domain_id(account);
    const dialog_info& stored = dialog_state_stored(tenant, account);
    name_addr to = name_addr::from_text(registrations::rows.get(subscription, registrations::to));
    dialog_info copy = stored;
    // The stored body may already hold elements rendered for the unadjusted dialogs; left in
    // place, it would be sent instead of this copy's own.
    copy.body = str();
    dialog_adjust_for_user_agent(subscription, to, copy);
    dialog_notify_subscription(account, subscription, copy, to.uri.to_text());
}

namespace {

// Carries a changed account setting to the lamps and sockets that show it. An account without a
// tenant is passed over, since the star codes are looked up in the tenant's row. Names not listed
// here have no effect.
void setting_follow_ups(int account, const str& name, const str&, const str& value) {
    int tenant = account_domain_id(account);
    if (tenant <= 0) return;
    if (name == "pickups")
        pickup_groups_update_account(tenant, account);
    else if (name == "wakeup")
        websocket_push_mwi(tenant, account, str("wakeup"));
    else if (name == "cfa")
        star_code_dialog_set_now(account, domains::rows.get(tenant, domains::code_cfat), !value.empty());
    else if (name == "dnd") {
        // Do not disturb counts as off when the setting is empty or the word "false"; any other
        // text turns the lamp on. The account's dialogs are only queued here and calculated later
        // from the timer.
        star_code_dialog_set_now(account, domains::rows.get(tenant, domains::code_dndt), !value.empty() && value != "false");
        websocket_push_dnd(tenant, account);
        dialog_state_schedule_update_now(account);
    } else if (name == "vm_indicator") {
        // Only the number before the first slash counts: "2/5" lights the lamp, while "0/5" and an
        // empty value put it out.
        bool on = value.field(0, '/').trim(str(" ")).to_int() != 0;
        star_code_dialog_set_now(account, domains::rows.get(tenant, domains::code_govm), on);
    }
}

// A connection that went: its account's state is posted anew (a WebSocket
// of the account may have been its last), it watches the account's calls no
// more, and it leaves every lamp registry it entered.
void connection_released(tcp_connection& c) {
    post_user_state(c.account_id, c.domain_id);
    if (c.account_id != 0) websocket_subscribe_user_calls(account_domain_id(c.account_id), c.account_id, c.id, false);
    lamp_sockets_forget(c.id);
}

// Drops the states kept under the account's id before the pickup groups are worked out again, so
// that this last step does not find the account's old entries.
void account_gone(int tenant, int account) {
    star_code_states().erase(account);
    pickup_states().erase(account);
    dialog_state_forget(account);
    if (tenant > 0) pickup_groups_update_account(tenant, account);
}

}  // namespace

// Must run before the events it serves can reach this code. The hooks with provide hand a single
// function to callers elsewhere, while those with subscribe add a listener to an event.
void dialog_subscriptions_start() {
    dialog_subscription_start.provide(dialog_subscription_first_notify);
    dialog_state_schedule_update.provide(dialog_state_schedule_update_now);
    schedule_websocket_calls_notify.provide(schedule_websocket_calls_notify_now);
    notify_user_change.provide(notify_user_change_now);
    star_code_dialog_notify.provide(star_code_dialog_notify_now);
    account_state_notify.provide(post_user_state);
    tcp_connection_released.subscribe(connection_released);
    tcp_connection_closed.subscribe(call_state_feed_forget);
    // The watchers are told per tenant, so the hook's second argument is dropped.
    emergency_call_notify.provide([](int tenant, int) { emergency_call_watchers_notify(tenant); });
    emergency_call_ended.provide(emergency_call_watchers_notify);
    outbound_list_notify.provide(websocket_push_outbound);
    domain_pickup_lists_refresh.provide(pickup_groups_update_domain);
    account_setting_changed.subscribe(setting_follow_ups);
    account_deleted.subscribe(account_gone);
    server_loop_before_poll.subscribe(websocket_flush_account_messages);
    lamp_sockets_start();
    call_state_feed_start();
    dialog_updates_start();
    star_code_lamps_start();
    // Asking is not a pure read: a report found expired has its end time cleared on the way.
    account_external_call.provide([](int account) { return !external_call_text(account).empty(); });
}
