/*
 * Decides what a star code dialled in a call does, and joins the dialling leg to another call
 * where the code asks for it. cobj_handle_star_code tests the code against the tenant's settings
 * in a fixed order and passes the remainder after the prefix to a helper for retrieve, pickup or
 * connect. A helper finds a partner leg and joins it through cobj_after_connect; if it finds none,
 * it gives the full code to star_code_hand_over. Codes that match just the feature list go to that
 * processor directly. The result tells the caller whether the code was consumed, not whether a
 * join succeeded.
 */
#include "calls/call_star_codes.h"
#include "calls/call_hangup.h"
#include "calls/dial_number.h"
#include "calls/call_joins.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/caller_id_updates.h"
#include "calls/co_lines.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/colines.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/endpoints.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "calls/call_records.h"

provider<void(int, int, int, const str&)> starcode_process_code("starcode_process_code", provider_need::required);
provider<int(int, int, const str&)> park_retrieve_call("park_retrieve_call", provider_need::optional);
provider<int(int, int, const str&, int)> pickup_directed("pickup_directed", provider_need::required);
provider<int(int, int)> pickup_undirected("pickup_undirected", provider_need::required);
provider<void(int, int, int, const str&)> hangup_other_legs("hangup_other_legs", provider_need::optional);

namespace {

// The codes for retrieve, pickup, connect and code_c1 are absent because cobj_handle_star_code
// tests them earlier. A new code meant for the processor has to be added here, or it is reported
// as unmatched.
const column feature_code_columns[] = {
    domains::code_park, domains::code_return, domains::code_redial, domains::code_cfr, domains::code_cfaa,
    domains::code_cfae, domains::code_cfad, domains::code_cfat, domains::code_cfbe, domains::code_cfbd,
    domains::code_cfne, domains::code_cfnd, domains::code_bcide, domains::code_bcidd, domains::code_banoe,
    domains::code_banod, domains::code_dnde, domains::code_dndd, domains::code_dndt, domains::code_roomcleaned,
    domains::code_agent_login, domains::code_agent_logout, domains::code_agent_toggle, domains::code_agent_jump_in,
    domains::code_agent_jump_out, domains::code_agent_jump_toggle, domains::code_play_recs, domains::code_clrvm,
    domains::code_intercom, domains::code_govm, domains::code_sa, domains::code_rec, domains::code_transfer,
    domains::code_conf, domains::code_trace, domains::code_vme, domains::code_vmd, domains::code_barge,
    domains::code_listen, domains::code_teach, domains::code_mixin, domains::code_white, domains::code_black,
    domains::code_dnc, domains::code_cat, domains::code_page, domains::code_seize, domains::code_unseize,
    domains::code_readvm, domains::code_callcell, domains::code_wakeup, domains::code_credit, domains::code_cleanup,
    domains::code_c2, domains::code_c3, domains::code_cm, domains::code_ob};

// The pattern must hold exactly one %s, since a single value is passed on.
void progress(int call_object, int tenant, int level, const char* pattern, const str& value) {
    cobj_log(call_object, log_app, level, tenant, format_text(pattern, {format_arg_str(value)}), str());
}

// The first active leg of the call (ascending ids) that is not the given one.
int first_other_active(int call_object, int leg) {
    for (int other : cobj_active_legs(call_object))
        if (other != leg) return other;
    return 0;
}

// Takes one of three ways by the remainder: "*" looks for a caller in the account's mailbox, other
// text is an orbit, and an empty one is passed to park_retrieve_call unless the orbits setting is
// "*". It returns true on failure too, because the processor has then received the code.
bool retrieve(int call_object, int leg, int account, int tenant, const str& code, const str& rest) {
    // The account's own orbits take precedence over those of the domain.
    str orbits = account_setting(account, extensions::orbits);
    if (orbits.empty()) orbits = domains::rows.get(tenant, domains::orbits);
    cobj_log(call_object, log_app, 8, tenant,
             format_text("Code retrieve %s from orbits %s", {format_arg_str(rest), format_arg_str(orbits)}), str());
    // With "*" as the orbits setting and no orbit dialled there is no specific orbit to search, so
    // the processor gets the code instead.
    if (rest.empty() && orbits == "*") {
        star_code_hand_over(call_object, leg, account, code);
        return true;
    }
    bool joined = false;
    if (rest == "*") {
        // Finds a call by its account and its application together, so another application's call
        // for the same account does not match.
        int message = cobjs.find(cobj_col::app_account, account, cobj_col::app_name, str("mailbox"));
        if (message) {
            // This path does not pass through star_code_hand_over when it succeeds, so it sets the
            // context itself.
            call_set_context(call_object, account, str("starcode"), 0);
            int target = cobj_primary_leg(message);
            cobj_after_connect(message, leg, target);
            call_port_send_identity(legs.get(target, leg_col::port_key), account_name_addr(account, str()));
            joined = true;
        } else {
            progress(call_object, tenant, 8, "No call found for mailbox %s", account_name(account));
        }
    } else {
        int parked = park_retrieve_call(account, leg, rest);
        // Stays 0 when nothing is parked or the parked call has no leg left; both cases count as a
        // failed retrieve.
        int first = 0;
        if (parked)
            for (int l : legs.find_all(leg_col::call, parked)) {
                first = l;
                break;
            }
        if (first) {
            cobj_after_connect(parked, leg, first);
            // The join may change the legs, so the row is checked again before its port and
            // identity are read.
            if (legs.exists(first)) call_port_send_identity(legs.get(first, leg_col::port_key), legs.get(first, leg_col::to));
            joined = true;
        } else {
            progress(call_object, tenant, 8, "Could not retrieve from orbit %s", rest);
        }
    }
    if (!joined) {
        progress(call_object, tenant, 5, "Code retrieve failed %s", code);
        star_code_hand_over(call_object, leg, account, code);
    }
    return true;
}

// The remainder picks the search: with pickup code *87, dialling *87 looks for a ringing call
// without a named target, while *8741 asks for the one at 41.
bool pickup(int call_object, int leg, int account, int tenant, const str& code, const str& rest) {
    progress(call_object, tenant, 8, "Code pickup %s", code);
    int caller = rest.empty() ? pickup_undirected(account, leg) : pickup_directed(account, leg, rest, 1);
    if (!caller) {
        progress(call_object, tenant, 5, "Code pickup failed %s", code);
        star_code_hand_over(call_object, leg, account, code);
        return true;
    }
    int ringing_call = legs.get(caller, leg_col::call);
    // The caller's leg is the one kept. The other ringing legs are ended first, then the picker's
    // leg is answered with 200, and only then are the two joined.
    hangup_other_legs(ringing_call, caller, 1487, str("Request Terminated"));
    leg_set_code_and_play(leg, legs.get(leg, leg_col::port_key), str(), false, false, false, str(), 200, str("Ok"), false);
    cobj_after_connect(ringing_call, leg, caller);
    return true;
}

// Moves a conversation from the account's trunk leg to the dialling leg: the trunk leg is hung up
// and the party it was talking to is joined instead.
bool pickup_cell(int call_object, int leg, int account, int tenant, const str& code) {
    progress(call_object, tenant, 8, "Code pickup cell %s", code);
    for (int trunk_leg : account_active_legs(account)) {
        if (legs.get(trunk_leg, leg_col::trunk).empty()) continue;
        int call = legs.get(trunk_leg, leg_col::call);
        leg_hangup(call, trunk_leg, 486, str("Busy Here"));
        // The trunk leg is excluded by id, so it cannot be chosen as its own partner even if it is
        // still listed as active.
        int partner = first_other_active(call, trunk_leg);
        // Without a partner there is nobody to join, and the search goes on with the account's
        // next leg.
        if (!partner) continue;
        cobj_after_connect(call, leg, partner);
        return true;
    }
    progress(call_object, tenant, 5, "Code pickup cell failed %s", code);
    star_code_hand_over(call_object, leg, account, code);
    return true;
}

bool connect(int call_object, int leg, int account, int tenant, const str& code, const str& rest) {
    progress(call_object, tenant, 8, "Code connect %s", code);
    // The remainder is a leg id: "17" means leg 17. Text that is not an integer becomes 0 and
    // fails the test below.
    int target = rest.is_integer() ? rest.to_int() : 0;
    // The order matters: connect_code_allowed is asked only about a leg that exists, and nothing
    // is hung up until it has agreed.
    if (target > 0 && legs.exists(target) && connect_code_allowed(leg, target)) {
        int call = legs.get(target, leg_col::call);
        hangup_other_legs(call, target, 1487, str("Request Terminated"));
        cobj_after_connect(call, leg, target);
        return true;
    }
    progress(call_object, tenant, 5, "Connect failed %s", code);
    star_code_hand_over(call_object, leg, account, code);
    return true;
}

}  // namespace

// Uses the same trunk test as pickup_cell, so a true answer means that helper has a leg to try,
// though not that it will find a partner.
bool account_has_trunk_leg(int account) {
    for (int leg : account_active_legs(account))
        if (!legs.get(leg, leg_col::trunk).empty()) return true;
    return false;
}

// Compares by prefix, so a code followed by digits still matches: with a code of *90, the text
// *90123 is accepted.
bool feature_code_match(int tenant, const str& text) {
    for (column code : feature_code_columns)
        if (has_code_prefix(text, domains::rows.get(tenant, code))) return true;
    return false;
}

void star_code_hand_over(int call_object, int leg, int account, const str& code) {
    // The context is set before the processor runs, so the processor already finds the call in it.
    call_set_context(call_object, account, str("starcode"), 0);
    starcode_process_code(call_object, leg, account, code);
}

bool cobj_handle_star_code(int call_object, int leg, int account, int tenant, const str& code) {
    if (code.empty()) return false;
    progress(call_object, tenant, 8, "Handle star code %s", code);
    str code_cfr = domains::rows.get(tenant, domains::code_cfr);
    // For a hotdesk account only codes beginning with code_cfr go further; the rest return false
    // here, before a pickup or retrieve can start.
    if (account_setting(account, extensions::euse) == "hotdesk" && !has_code_prefix(code, code_cfr)) return false;
    str retrieve_code = domains::rows.get(tenant, domains::code_retrieve);
    if (has_code_prefix(code, retrieve_code))
        return retrieve(call_object, leg, account, tenant, code, code.substr(retrieve_code.length()));
    str pickup_code = domains::rows.get(tenant, domains::code_pickup);
    if (has_code_prefix(code, pickup_code))
        return pickup(call_object, leg, account, tenant, code, code.substr(pickup_code.length()));
    str c1 = domains::rows.get(tenant, domains::code_c1);
    str c3 = domains::rows.get(tenant, domains::code_c3);
    // These two must equal the dialled text, not just begin it. code_c1 goes to pickup_cell
    // regardless of trunk legs, while code_c3 needs one; without it, code_c3 falls through to the
    // feature list, which also contains it.
    if ((!c1.empty() && code == c1) || (!c3.empty() && code == c3 && account_has_trunk_leg(account)))
        return pickup_cell(call_object, leg, account, tenant, code);
    str connect_code = domains::rows.get(tenant, domains::code_connect);
    if (has_code_prefix(code, connect_code))
        return connect(call_object, leg, account, tenant, code, code.substr(connect_code.length()));
    // False leaves the text to the caller, with nothing handed over and no line released.
    if (!feature_code_match(tenant, code)) {
        progress(call_object, tenant, 5, "%s does not match any star code", code);
        return false;
    }
    progress(call_object, tenant, 8, "Other star code %s", code);
    star_code_hand_over(call_object, leg, account, code);
    // Reached only by codes from the feature list, since the helpers above return earlier. Account
    // 0 can own no line and is skipped.
    if (account) {
        int line = colines::rows.find(colines::user, str(account));
        if (line) {
            int held = colines::rows.get(line, colines::leg).to_int();
            // A line that holds a leg is given up through that leg; one that is merely assigned
            // has just its user cleared.
            if (held) coline_release_leg(held);
            else colines::rows.set(line, colines::user, str(), true, true);
        }
    }
    return true;
}
