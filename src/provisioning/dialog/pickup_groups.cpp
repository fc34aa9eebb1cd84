/*
 * Maps each watched extension to its watchers and keeps one merged pickup state per watcher. A
 * change of an extension's list rebuilds its memberships; a change of its calls recalculates the
 * state of everyone watching it and sends what differs to their subscriptions. A single
 * subscription can also be served from the stored state. Both maps are shared by all callers and
 * live as long as the process.
 */
#include "provisioning/dialog/pickup_groups.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/dialog_state.h"
#include "core/format.h"
#include "core/log.h"
#include "provisioning/dialog/dialog_calculation.h"
#include "provisioning/dialog/dialog_subscriptions.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

void log_watcher(int tenant, const char* format, int watcher) {
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant, format_text(format, {format_arg_str(account_name(watcher))}));
}

void send_copy(int watcher, int row, const dialog_info& state) {
    name_addr to = name_addr::from_text(registrations::rows.get(row, registrations::to));
    // Works on a copy, so that clearing the body leaves the stored state untouched.
    dialog_info copy = state;
    copy.body = str();
    dialog_notify_subscription(watcher, row, copy, to.uri.to_text());
}

}  // namespace

std::map<int, int_set>& pickup_groups() {
    static std::map<int, int_set> g;
    return g;
}

std::map<int, dialog_info>& pickup_states() {
    static std::map<int, dialog_info> s;
    return s;
}

void pickup_groups_update_account(int tenant, int account) {
    // An account that is not an extension keeps an empty list, so it is only taken out of the
    // groups. An extension without a list of its own uses the tenant's.
    str list;
    if (users::rows.get(account, users::type) == "extensions") {
        list = account_setting(account, extensions::pickups);
        if (list.empty()) list = domains::rows.get(tenant, domains::pickups);
    }
    auto& groups = pickup_groups();
    // The account leaves every group first, as names dropped from its list could not be found
    // otherwise. If account 40 then lists names of 41 and 42, it enters the groups of both.
    for (auto it = groups.begin(); it != groups.end();) {
        it->second.erase(account);
        it = it->second.empty() ? groups.erase(it) : std::next(it);
    }
    for (const str& name : str_split(list, ' ', -1)) {
        if (name.empty()) continue;
        int d = account_find_by_alias(tenant, name);
        if (d > 0 && users::rows.get(d, users::type) == "extensions") groups[d].insert(account);
    }
    pickup_states_update(tenant, account);
}

void pickup_groups_update_domain(int tenant) {
    for (int a : users::rows.find_all(users::domain, str(tenant), users::type, str("extensions")))
        pickup_groups_update_account(tenant, a);
}

void pickup_groups_load_all() {
    for (int a : users::rows.find_all(users::type, str("extensions")))
        pickup_groups_update_account(account_domain_id(a), a);
}

void pickup_states_update(int tenant, int account) {
    auto found = pickup_groups().find(account);
    if (found == pickup_groups().end()) return;
    // The set is copied so that the loop does not depend on the shared map while notifications
    // run.
    int_set watchers = found->second;
    str code = domains::rows.get(tenant, domains::code_pickup);
    for (int w : watchers) {
        // The account passed in is the watched one; each state calculated here belongs to a
        // watcher and covers its whole pickup group.
        dialog_info fresh;
        dialog_calc_pickup_group(tenant, w, fresh);
        auto& states = pickup_states();
        auto stored = states.find(w);
        if (stored == states.end()) {
            log_watcher(tenant, "New pickup state for user %s", w);
            stored = states.emplace(w, fresh).first;
        } else if (dialog_info_equal(stored->second, fresh)) {
            log_watcher(tenant, "No pickup state change for user %s", w);
            continue;
        } else {
            log_watcher(tenant, "Update pickup state for user %s", w);
            dialog_info_merge_ended(stored->second, fresh);
        }
        // Raised once per change and before the copies are made, so all subscriptions of a watcher
        // start from the same version.
        stored->second.bump_version();
        // Without a pickup code there is nothing to subscribe to, but the state is stored all the
        // same for the next comparison.
        if (code.empty()) continue;
        for (int row : registrations::rows.find_all(registrations::tuser, code, registrations::fuser, str(w), registrations::domain, str(tenant)))
            send_copy(w, row, stored->second);
    }
}

void pickup_notify_subscription(int tenant, int account, int row) {
    auto& states = pickup_states();
    // A stored state is sent as it is, with no new version, since nothing has changed. A first
    // calculation is stored, so later updates compare against it.
    auto stored = states.find(account);
    if (stored == states.end()) {
        dialog_info fresh;
        dialog_calc_pickup_group(tenant, account, fresh);
        stored = states.emplace(account, fresh).first;
    }
    int watcher = registrations::rows.get(row, registrations::fuser).to_int();
    send_copy(watcher, row, stored->second);
}
