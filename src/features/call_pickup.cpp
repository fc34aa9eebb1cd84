#include "features/call_pickup.h"
#include "calls/call_legs.h"
#include "config/catalogue.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "core/str.h"
#include "sip/registration_contacts.h"
#include "storage/object_store.h"
#include "storage/table.h"

namespace {

// The caller's leg of a call ringing at the account: the call's other leg
// beside the account's alerting leg.
int ringing_caller_leg(int target) {
    for (int leg : account_active_legs(target)) {
        if (legs.get(leg, str("state")) != "alerting" || legs.get(leg, str("inbound")) == "true") continue;
        int call = legs.get(leg, str("ref")).to_int();
        int primary = cobj_primary_leg(call);
        int caller = primary && primary != leg ? primary : cobj_other_leg(call, leg);
        if (caller) return caller;
    }
    return 0;
}

}  // namespace

int call_pickup_directed(int account, int, const str& target_name, int) {
    int tenant = users.get(account, users_domain).to_int();
    int target = account_find_by_alias(tenant, target_name);
    if (!target || target == account || !pickup_permitted(tenant, target, account)) return 0;
    return ringing_caller_leg(target);
}

int call_pickup_undirected(int account, int) {
    int tenant = users.get(account, users_domain).to_int();
    for (int target : group_permission_targets(tenant, account, str("pickup"), str("extensions"))) {
        if (target == account) continue;
        int caller = ringing_caller_leg(target);
        if (caller) return caller;
    }
    return 0;
}
