/*
 * Answers questions about accounts, tenants and legs by reading the configuration tables and the
 * leg table, without changing either. Settings are resolved from the most specific to the most
 * general, with a fallback when a value is missing or not positive. The leg functions select by
 * account and then by state, and they differ in which states they count.
 */
#include "calls/call_queries.h"
#include "core/int_set.h"
#include "calls/dial_plans.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {


// Zero and negative numbers are ruled out before the table is asked.
bool dial_plan_exists(int id) { return id > 0 && dial_plan::rows.exists(id); }

int tenant_default_plan(int tenant) { return domains::rows.get(tenant, domains::default_dialplan).to_int(); }

}  // namespace

int cobj_domain(int call_object) { return cobjs.get(call_object, cobj_col::domain); }

// Without the first test an unset code would match every number, since any text starts with the
// empty one.
bool has_code_prefix(const str& number, const str& code) { return !code.empty() && number.starts_with(code); }

// The order decides: the plan of the agent's queue, then the hotel room's, then the account's own,
// then the tenant's default. A room plan or own plan that names no row falls through to the next;
// the default is returned unchecked.
int account_dial_plan_id(int account) {
    int tenant = account_domain_id(account);
    bool extension = account_is_extension(account);
    if (extension && account_setting(account, extensions::use_acd_dp) == "true") {
        int queue = account_setting(account, users::acdani).to_int();
        if (account_is_acd(queue)) return acd_agent_dial_plan(account, queue, tenant);
    }
    if (extension && account_setting(account, extensions::euse) == "hotel") {
        column room_plan = domains::roomdp;
        // A checked-in room with access level "1" uses roomdp1 and with any other level roomdp0; a
        // room not checked in uses roomdp.
        if (account_setting(account, extensions::checked_in) == "true")
            room_plan = account_setting(account, extensions::access_level) == "1" ? domains::roomdp1 : domains::roomdp0;
        int plan = domains::rows.get(tenant, room_plan).to_int();
        if (dial_plan_exists(plan)) return plan;
    }
    int plan = account_setting(account, users::dial_plan).to_int();
    return dial_plan_exists(plan) ? plan : tenant_default_plan(tenant);
}

int domain_max_call_duration(int tenant) {
    if (tenant > 0 && domains::rows.exists(tenant)) {
        int own = domains::rows.get(tenant, domains::max_call_duration).to_int();
        // A tenant value of 3600 wins; 0 or less means the system setting applies.
        if (own > 0) return own;
    }
    return setting_value(setting_max_call_duration).to_int();
}

int account_leg_count(int account) { return legs.count(leg_col::account, account); }

int account_active_leg_count(int account) {
    int n = 0;
    for (int leg : legs.find_all(leg_col::account, account)) {
        const str& state = legs.cell(leg, leg_col::state);
        if (state == "terminated") continue;
        // An inbound leg counts from the start, an outbound one only once it is connected or on
        // hold, so an outbound leg in "alerting" is left out.
        if (legs.cell(leg, leg_col::inbound) == "true" || state == "connected" || state == "onhold" || state == "holding")
            n++;
    }
    return n;
}

// Wider than account_active_leg_count: an outbound leg that is still alerting is in this set.
int_set account_active_legs(int account) {
    int_set out;
    for (int leg : legs.find_all(leg_col::account, account))
        if (legs.cell(leg, leg_col::state) != "terminated") out.insert(leg);
    return out;
}

bool account_has_active_leg(int account) {
    // Must use the same state test as account_active_legs, or the two would disagree; it stops at
    // the first match.
    for (int leg : legs.find_all(leg_col::account, account))
        if (legs.cell(leg, leg_col::state) != "terminated") return true;
    return false;
}

event_origin leg_source_address_session(int leg) {
    event_origin origin;
    // With no leg the origin keeps its default values.
    if (leg > 0) origin.address = legs.get(leg, leg_col::remote_address);
    return origin;
}

bool leg_has_ext_and_trunk(int leg) {
    return legs.has_value(leg, leg_col::account) && !legs.get(leg, leg_col::trunk).empty();
}
