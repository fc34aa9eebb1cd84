/*
 * Builds a JSON fragment for an account by its type: extensions get a summary of their legs and
 * settings, group-like accounts and orbits a list of calls. Each piece starts with a comma, so the
 * caller can append the result to an object that already has a member. Nothing is stored or
 * changed.
 */
#include "features/account_state.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "features/group/call_park.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

const str col_ext("ext"), col_state("state"), col_iu("iu"), col_nolog("nolog"), col_from("from"), col_to("to"), col_is("is"), col_leg("leg"), col_domain("domain");

// The order is the priority: an extension with one connected and one alerting leg is reported as
// alerting. Reordering changes what watchers see.
const char* const leg_states[] = {"alerting", "connected", "holding", "onhold", "ringback"};
constexpr int leg_state_count = int(sizeof leg_states / sizeof leg_states[0]);

// An unlisted state ranks 5, behind all the listed ones, so it can never become the best.
int state_rank(const str& state) {
    for (int i = 0; i < leg_state_count; i++)
        if (state == leg_states[i]) return i;
    return leg_state_count;
}

str extension_fields(int account) {
    str out;
    int best = leg_state_count;
    for (int leg : legs.find_all(leg_col::account, account)) {
        int rank = state_rank(legs.get(leg, leg_col::state));
        if (rank < best) best = rank;
    }
    // Without a leg in a listed state the code member is left out altogether.
    if (best < leg_state_count) {
        out += ",\"code\":\"";
        out += leg_states[best];
        out += "\"";
    }
    bool registered = registrations::rows.find(registrations::tuser, str(account), registrations::event, str()) != 0;
    out += format_text(",\"registered\":%j", {format_arg_bool(registered)});
    out += format_text(",\"dnd\":%j", {format_arg_bool(account_in_dnd(account, 0))});
    out += format_text(",\"dnd_reason\":%j,\"dnd_cust_reason\":\"\"",
                       {format_arg_str(account_setting(account, extensions::dnd_reason))});
    return out;
}

str code_connect_of(int call) {
    int tenant = cobjs.get(call, cobj_col::domain);
    return tenant > 0 ? domains::rows.get(tenant, domains::code_connect) : str();
}

}  // namespace

// Returns nothing when the account has no calls, but an empty list when it has some and all are
// skipped below.
str account_calls_state(int account, const str& type) {
    int_set calls = cobjs.find_all(cobj_col::app_account, account, cobj_col::private_call, str());
    if (calls.empty()) return str();
    bool queue = type == "acds", hunt = type == "hunts";
    str out(",\"calls\":[");
    bool first = true;
    for (int call : calls) {
        str state = cobjs.get(call, cobj_col::state);
        if (state.empty()) continue;
        str is = cobjs.get(call, cobj_col::app_phase);
        // Queue and hunt calls are listed only once they have a phase; other types are listed
        // without one.
        if ((queue || hunt) && is.empty()) continue;
        // Depends on what was written, not on the position, because skipped calls must not leave a
        // stray comma.
        if (!first) out += ",";
        first = false;
        // The object stays open so that pickup can still be added; the brace follows after it.
        out += format_text("{\"from\":%j,\"to\":%j,\"state\":%j",
                           {format_arg_str(cobjs.get(call, cobj_col::from)), format_arg_str(cobjs.get(call, cobj_col::to)),
                            format_arg_str(state)});
        // A queue call can be picked up while ringing or next, a hunt call in any phase but
        // connected, and other types not at all.
        bool pickup = queue ? (is == "ringing" || is == "next") : hunt ? !(is == "connected") : false;
        if (pickup) {
            str code = code_connect_of(call);
            // The code is the tenant's own text: escaped whole, so a quote in
            // it cannot end the member early.
            if (!code.empty())
                out += format_text(",\"pickup\":%j",
                                   {format_arg_str(code + str(cobjs.get(call, cobj_col::primary_leg)))});
        }
        out += "}";
    }
    out += "]";
    return out;
}

// Unlike the group list, this keeps calls whose state is empty and adds the parked caller.
str orbit_calls_state(int account) {
    int_set calls = cobjs.find_all(cobj_col::app_account, account, cobj_col::private_call, str());
    if (calls.empty()) return str();
    str out(",\"calls\":[");
    bool first = true;
    for (int call : calls) {
        if (!first) out += ",";
        first = false;
        out += format_text("{\"from\":%j,\"to\":%j,\"parked\":%j,\"state\":%j}",
                           {format_arg_str(cobjs.get(call, cobj_col::from)), format_arg_str(cobjs.get(call, cobj_col::to)),
                            format_arg_str(orbit_parked_caller(call)), format_arg_str(cobjs.get(call, cobj_col::state))});
    }
    out += "]";
    return out;
}

str account_state_fields(int account) {
    str type = users::rows.get(account, users::type);
    if (type == "extensions") return extension_fields(account);
    // These types share one list; only acds and hunts are treated specially inside it.
    if (type == "hunts" || type == "hoots" || type == "srvflags" || type == "acds" || type == "attendants" ||
        type == "conferences")
        return account_calls_state(account, type);
    if (type == "orbits") return orbit_calls_state(account);
    return str();
}
