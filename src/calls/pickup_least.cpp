/*
 * Both kinds of pickup are resolved here to a leg id; nothing is connected yet. The directed form
 * turns a name into one account, the undirected form walks the tenant's active accounts, and both
 * test the group permission before account_ringing_leg searches that account's legs. Zero stands
 * for every failure, so a caller can't tell a refusal from an account that isn't ringing.
 */
#include "calls/pickup_least.h"
#include "calls/call_legs.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/object_store.h"

int account_ringing_leg(int account, int picker_leg) {
    if (!account) return 0;
    str own_call = legs.get(picker_leg, str("ref"));
    // Alerting legs are searched before idle ones, so an idle leg is returned only when no
    // alerting leg belongs to another call.
    for (int leg : account_active_legs_where(account, str("state"), str("alerting"))) {
        if (legs.get(leg, str("ref")) != own_call) return leg;
    }
    for (int leg : account_active_legs_where(account, str("state"), str("idle"))) {
        if (legs.get(leg, str("ref")) != own_call) return leg;
    }
    return 0;
}

int pickup_directed(int picker, int picker_leg, const str& name, int) {
    int tenant = account_domain_id(picker);
    int target = account_find_by_alias(tenant, name);
    if (!target || !tenant) return 0;
    if (!group_permission_for(tenant, picker, target, str("pickup"))) {
        LOG_AT(log_app, 5, tenant,
               format_text("User %s has no permission to pick up a call from %s",
                           {format_arg_str(account_name(picker)), format_arg_str(account_name(target))}));
        return 0;
    }
    return account_ringing_leg(target, picker_leg);
}

int pickup_undirected(int picker, int picker_leg) {
    int tenant = account_domain_id(picker);
    if (!tenant) return 0;
    for (int account : accounts_find_active(users_domain, str(tenant))) {
        if (account == picker || !group_permission_for(tenant, picker, account, str("pickup"))) continue;
        // The first permitted account with a ringing leg wins, so the order of
        // accounts_find_active decides between several ringing accounts.
        if (int leg = account_ringing_leg(account, picker_leg)) return leg;
    }
    return 0;
}

int park_retrieve_call(int, int, const str&) { return 0; }
