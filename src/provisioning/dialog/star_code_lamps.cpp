/*
 * Keeps an on/off lamp for each account and star code and presents it to phones as a dialog state:
 * one confirmed dialog for on, none for off. Setting a lamp stores it and notifies the
 * subscriptions; notifying a lamp that has no state yet derives it from settings, calls or queue
 * logins and sets it, which leads back to the notification. The two functions call each other, and
 * this ends because the state is stored before the second notification.
 */
#include "provisioning/dialog/star_code_lamps.h"
#include "calls/call_queries.h"
#include "calls/call_legs.h"
#include "config/account_delete.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "core/format.h"
#include "features/queues/queue_callback_notify.h"
#include "features/queues/queue_login.h"
#include "provisioning/dialog/dialog_subscriptions.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "provisioning/dialog/pickup_groups.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"

namespace {

str code(int tenant, column field) { return domains::rows.get(tenant, field); }

bool key_is(const str& key, int tenant, std::initializer_list<column> columns) {
    for (column c : columns) {
        // A code the tenant has not set is passed over, so it can never match a key.
        str v = code(tenant, c);
        if (!v.empty() && v == key) return true;
    }
    return false;
}

str lamp_label(int account, const str& key) {
    int tenant = account_domain_id(account);
    // The do-not-disturb and redirection codes get a translated word in the account's web
    // language; other keys show the account's own name.
    if (key_is(key, tenant, {domains::code_dndd, domains::code_dnde, domains::code_dndt}))
        return dict_translate(str("g"), str("dnd"), account_web_language(account));
    if (key_is(key, tenant, {domains::code_cfae, domains::code_cfad, domains::code_cfat}))
        return dict_translate(str("g"), str("redirection"), account_web_language(account));
    return account_display_name(account);
}

bool over_trunk(int account) {
    // One active leg with a trunk is enough, whatever the account's other legs use.
    for (int l : account_active_legs(account))
        if (!legs.get(l, leg_col::trunk).empty()) return true;
    return false;
}

// An extension that never switched DND has the setting empty: that is off.
bool dnd_set(const str& value) { return !value.empty() && value != "false"; }

// Reads the number before the first slash, so "3/5" lights the lamp and "0/5" does not.
bool first_number_set(const str& text) { return text.field(0, '/').trim(str(" ")).to_int() != 0; }

}  // namespace

std::map<int, std::map<str, star_code_state>>& star_code_states() {
    static std::map<int, std::map<str, star_code_state>> s;
    return s;
}

void star_code_dialog_set_now(int account, const str& key, bool on) {
    if (key.empty()) return;
    auto& keys = star_code_states()[account];
    auto found = keys.find(key);
    unsigned lamp = on ? 2 : 0;
    // An unchanged lamp sends nothing. A key without an entry passes even when the lamp is off, so
    // that its first state is stored and sent.
    if (found != keys.end() && found->second.lamp == lamp) return;
    star_code_state& st = keys[key];
    st.lamp = lamp;
    st.info.bump_version();
    st.info.clear();
    if (on) {
        dialog_info_entry e;
        e.id = str("1");
        e.state = dialog_state_confirmed;
        // Both ends of the dialog are the account itself, as no real call stands behind the lamp.
        e.local.identity = account_sip_uri(account, 0);
        e.remote.identity = e.local.identity;
        e.local.display = lamp_label(account, key);
        e.remote.display = e.local.display;
        st.info.dialogs.push_back(e);
    }
    // The entry must be complete by now: star_code_dialog_notify_now finds it and sends it, where
    // without it the call would come straight back here. Subscription 0 addresses all subscribers.
    star_code_dialog_notify_now(account, key, 0);
    dialog_state_schedule_update(account);
}

void star_code_dialog_notify_now(int account, const str& key, int subscription) {
    if (key.empty()) return;
    int tenant = account_domain_id(account);
    // This code is compared as a prefix further down, and every key starts with an empty string,
    // so an unset toggle has to be ruled out there first.
    str toggle = code(tenant, domains::code_agent_toggle);
    auto& all = star_code_states();
    auto keys = all.find(account);
    if (keys != all.end() && keys->second.count(key)) {
        // Subscriptions are addressed by the key followed by the account id: key "*9" of account
        // 41 is looked up as "*941".
        str target = key;
        target += str(account);
        for (int row : resource_subscriptions(tenant, target, str("dialog")).contacts) {
            if (subscription != 0 && row != subscription) continue;
            name_addr to = name_addr::from_text(registrations::rows.get(row, registrations::to));
            // Read afresh from the map for each row, so no reference has to survive the
            // notification before it.
            dialog_info copy = star_code_states()[account][key].info;
            copy.body = str();
            dialog_notify_subscription(account, row, copy, to.uri.to_text());
        }
        // A request for one subscription ends here, since it reports no change that browsers would
        // need to hear of.
        if (subscription != 0) return;
        // Browsers show only the DND and voicemail lamps; a code that equals
        // one of the others first (codes may coincide) pushes nothing.
        if (key_is(key, tenant, {domains::code_dndt}))
            websocket_push_dnd(tenant, account);
        else if (!key_is(key, tenant, {domains::code_cfat, domains::code_agent_toggle, domains::code_c3, domains::code_intercom, domains::code_pickup}) &&
                 key_is(key, tenant, {domains::code_govm}))
            websocket_push_mwi(tenant, account, str("mwi"));
        return;
    }
    // No state is stored yet, so it is derived from its source. The first matching code decides if
    // several coincide. The pickup code differs from the rest: its state is kept with the pickup
    // groups and goes to the given subscription only.
    if (key_is(key, tenant, {domains::code_dndt}))
        star_code_dialog_set_now(account, key, dnd_set(account_setting(account, extensions::dnd)));
    else if (key_is(key, tenant, {domains::code_cfat}))
        star_code_dialog_set_now(account, key, !account_setting(account, extensions::cfa).empty());
    else if (key_is(key, tenant, {domains::code_c3}))
        star_code_dialog_set_now(account, key, over_trunk(account));
    else if (key_is(key, tenant, {domains::code_intercom}))
        star_code_dialog_set_now(account, key, legs.find(leg_col::account, account) > 0);
    else if (key_is(key, tenant, {domains::code_pickup}))
        pickup_notify_subscription(tenant, account, subscription);
    else if (key_is(key, tenant, {domains::code_govm}))
        star_code_dialog_set_now(account, key, first_number_set(account_setting(account, extensions::vm_indicator)));
    else if (key_is(key, tenant, {domains::code_ob}))
        star_code_dialog_set_now(account, key, acd_callback_due_remembered(account) == 1);
    else if (!toggle.empty() && key.starts_with(toggle)) {
        // A bare toggle key asks whether the account is logged in to any queue. With a second part
        // the account must be a queue and the part names the agent: ":41" after the toggle on
        // queue 60 asks for agent 41 in queue 60. For other account types nothing is set.
        std::vector<str> parts = str_split(key, ':', -1);
        if (parts.size() < 2)
            star_code_dialog_set_now(account, key, acd_agent_logged_in_any(account));
        else if (users::rows.get(account, users::type) == "acds")
            star_code_dialog_set_now(account, key, acd_agent_logged_in(parts[1].to_int(), account));
    }
}

void star_code_lamps_start() {
    // Callers elsewhere reach the setter through this provider and need no direct link to it.
    star_code_dialog_set.provide(star_code_dialog_set_now);
}
