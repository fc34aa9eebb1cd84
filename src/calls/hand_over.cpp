/*
 * Decides where an incoming call goes once its routing state is filled in: it joins the call a
 * Replaces header names, plays the cell phone options, or dials a number. route_hand_over tries
 * the cases in a fixed order and the first that applies ends the routing; the helpers that return
 * bool tell whether they took the call. The helpers only read the routing state. A refusal hangs
 * up the new call object with a SIP code, and the cases that dial go through dial(), which uses
 * the account and dial plan of the routing state.
 */
#include "calls/hand_over.h"
#include "core/clock.h"
#include "calls/attended_transfer.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_joins.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_star_codes.h"
#include "calls/dial_number.h"
#include "calls/leg_responses.h"
#include "calls/route_incoming_call.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/trunks.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/leg_control.h"
#include "sip/incoming_call.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"
#include "calls/call_records.h"

// The scheduled calls come with the feature codes' timers.
provider<void(usec_time, int, const str&, const str&, const str&)> scheduled_call_add("scheduled_call_add",
                                                                                provider_need::optional);

namespace {

const str col_cid("cid"), col_ref("ref"), col_id("id"), col_state("state"), col_domain("domain"),
    col_inbound("inbound"), col_iu("iu"), col_type("type");

const str not_available("Not Available");
const str busy_here("Busy Here");

bool trunk_is_teams(int trunk) { return trunk > 0 && trunks::rows.get(trunk, trunks::teams) == "true"; }

// A hoot account is closed unless its transfer setting is exactly "true"; accounts of other types
// are never closed.
bool paging_closed(int account) { return account_is_hoot(account) && account_setting(account, hoots::transfer) != "true"; }

void app_log(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, 7, tenant, text); }

void dial(const routing_state& r, int call_object, const str& number) {
    cobj_dial_number(r.account, r.dial_plan, call_object, number);
}

// The Replaces value names the new call itself: nothing to join.
bool names_own_call(int call_object, int new_leg, int target) {
    // The target may be the new leg itself or another leg of the same call object.
    return target == new_leg || legs.get(target, leg_col::call) == call_object;
}

// An INVITE with Replaces from a Teams trunk: the transfer target takes over
// the remote party of the call the Replaces names. False when the call goes
// on with the pickup and dialling steps (no such leg, or a leg the caller is
// no party to, which is answered exactly as an unknown Call-ID).
bool teams_replaces(const incoming_call& call, const str& replaces, const routing_state& r, int call_object,
                    int new_leg) {
    if (!trunk_is_teams(r.trunk)) return false;
    if (replaces.empty()) return false;
    // This search is not limited to the tenant, so replace_call_leg_allowed has to pass before the
    // target's call is touched.
    int target = legs.find(leg_col::sip_call_id, replaces);
    if (!target) return false;
    // The return value is true although the call is refused: with false the routing would go on
    // and dial for a call that was just hung up.
    if (names_own_call(call_object, new_leg, target)) {
        cobj_hangup(call_object, 404, str("Not Found"), false);
        return true;
    }
    if (!replace_call_leg_allowed(r.tenant, call_object, new_leg, target)) return false;
    int replaced = legs.get(target, leg_col::call);
    // Either side can forbid the transfer: the account of the new call or the account of the call
    // it wants to join.
    if (paging_closed(cobjs.get(call_object, cobj_col::app_account)) || paging_closed(cobjs.get(replaced, cobj_col::app_account))) {
        cobj_log(call_object, log_sip, 5, r.tenant,
                 format_text("Replaces: Tranfer into %s not permitted", {format_arg_str(replaces)}),
                 str());
        cobj_hangup(call_object, 403, str("Forbidden"), false);
        return true;
    }
    // A join that cannot happen (the named call has no party left) must not
    // be answered as a success.
    if (!replace_call_leg(r.tenant, call_object, new_leg, replaced, target)) {
        cobj_hangup(call_object, 404, str("Not Found"), false);
        return true;
    }
    // The join has succeeded by now, so the new leg is answered: a 200 marked internal, under the
    // INVITE's own Call-ID, goes through the handling of leg responses.
    leg_response ok;
    ok.id = call.call_id;
    ok.code = 200;
    ok.reason = str("Ok");
    ok.internal = true;
    handle_leg_response(ok);
    return true;
}

// A phone's INVITE with Replaces picks up the call the Replaces names. A
// target that is unknown, outside the tenant, the caller's own, or of a call
// the caller is neither in nor may pick up from gets the same answer.
void pickup_by_replaces(const str& replaces, const routing_state& r, int call_object, int new_leg) {
    // An unknown id gives 0 here and ends in the same 404 as a forbidden one, so the caller learns
    // nothing about which calls exist.
    int target = find_leg_by_call_id(r.tenant, replaces);
    if (!target || names_own_call(call_object, new_leg, target) ||
        !replace_call_leg_allowed(r.tenant, call_object, new_leg, target)) {
        cobj_hangup(call_object, 404, not_available, false);
        return;
    }
    int target_call = legs.get(target, leg_col::call);
    str type = cobjs.get(target_call, cobj_col::app_name);
    int owner = cobjs.get(target_call, cobj_col::app_account);
    // These calls are picked up by the name of the owning account instead of by leg state. An
    // attendant call without an owner goes on to the state cases below.
    if (type == "orbit" || type == "mailbox" || type == "ivrnode" || (type == "attendant" && owner)) {
        int caller = pickup_directed(r.account, new_leg, account_name(owner), 1);
        // The pickup goes by account name, so the leg it gives may belong to another call at that
        // account; only a leg of the named call is accepted.
        if (!caller || legs.get(caller, leg_col::call) != target_call) {
            cobj_hangup(call_object, 404, not_available, false);
            return;
        }
        // The leg that was picked up is spared while the call's other legs end with 486; then the
        // new leg is connected to it.
        cobj_hangup_other_legs(target_call, caller, 486, busy_here);
        cobj_after_connect(target_call, new_leg, caller);
        return;
    }
    str state = legs.get(target, leg_col::state);
    if (state == "alerting") {
        // The named leg is only ringing, so the new leg is connected to the call's primary leg and
        // not to the target.
        cobj_hangup_other_legs(target_call, 0, 486, busy_here);
        cobj_after_connect(target_call, new_leg, cobj_primary_leg(target_call));
        return;
    }
    // Here the named leg is the party waiting: it is spared from the hang-up and connected to the
    // new leg.
    if (state == "onhold") {
        cobj_hangup_other_legs(target_call, target, 486, busy_here);
        cobj_after_connect(target_call, new_leg, target);
        return;
    }
    if (state != "holding") {
        // A connected leg may be talking to the music-on-hold server rather
        // than to a person; taking it over would cut a live conversation, so
        // it is refused like a holding one.
        LOG_AT_WITH_DOMAIN(log_sip, 9, r.tenant,
                           str("Picking up active call which is not on hold, because it could be connected to MOH server."));
    }
    // Reached by a holding leg, a connected one and any other state not handled above.
    cobj_hangup(call_object, 404, not_available, false);
}

// The text after the prefix when it is an alias of the tenant; empty otherwise.
str alias_after(int tenant, const str& number, const str& prefix) {
    // With prefix "+1" the number "+1205" gives "205" if that is an alias of the tenant. A number
    // equal to the prefix gives an empty text, so no empty alias is looked up.
    if (!number.starts_with(prefix) || number.length() <= prefix.length()) return str();
    str rest = number.substr(prefix.length());
    return account_find_by_alias(tenant, rest) ? rest : str();
}

// Works on the global form of the number and tries the longer alias first: with country code 1,
// "+1205" is tried as "1205" and then as "205". If neither is an alias, the global number is
// dialled.
void teams_user(const incoming_call& call, const routing_state& r, int call_object) {
    str cc = trunks::rows.get(r.trunk, trunks::country_code);
    str user = call.uri.get_user();
    str global = phone_number_forms::global_number(cc, str(), user);
    str local = alias_after(r.tenant, global, str("+"));
    // Without a country code this prefix would be "+" again, the same search as before.
    if (local.empty() && !cc.empty()) local = alias_after(r.tenant, global, str("+") + cc);
    if (!local.empty()) {
        app_log(r.tenant, format_text("Received call for TEAMS extension %s, call account %s",
                                      {format_arg_str(account_address(r.account)), format_arg_str(local)}));
        dial(r, call_object, local);
        return;
    }
    app_log(r.tenant, format_text("Received call for TEAMS extension %s, call destination %s",
                                  {format_arg_str(account_address(r.account)), format_arg_str(global)}));
    dial(r, call_object, global);
}

// Works on the user part as received and strips the country code first: with code 49, "+49205" is
// tried as "205" and then as "49205". If neither is an alias, the user part is dialled unchanged.
void teams_trunk(const incoming_call& call, const routing_state& r, int call_object) {
    str cc = trunks::rows.get(r.trunk, trunks::country_code);
    str user = call.uri.get_user();
    str local = alias_after(r.tenant, user, str("+") + cc);
    if (!local.empty()) {
        app_log(r.tenant, format_text("Call from TEAMS trunk with +CC to account %s", {format_arg_str(local)}));
        dial(r, call_object, local);
        return;
    }
    local = alias_after(r.tenant, user, str("+"));
    if (!local.empty()) {
        app_log(r.tenant, format_text("Call from TEAMS trunk with + to account %s", {format_arg_str(local)}));
        dial(r, call_object, local);
        return;
    }
    app_log(r.tenant, format_text("Call from TEAMS trunk with no +CC to number %s", {format_arg_str(user)}));
    dial(r, call_object, user);
}

// True when the call was taken. It needs a caller associated with an account, a trunk, and a
// destination that is the caller's own account or an attendant that allows the options.
bool cell_phone_options(const routing_state& r, int call_object, int leg) {
    if (!r.account || r.trunk <= 0) return false;
    // An emergency number counts as no account. As r.account is not 0 here, such a call can never
    // match and is not held up by the options.
    int destination = r.destination_emergency ? 0 : account_find_by_alias(r.tenant, r.destination);
    bool attendant = destination && account_is_attendant(destination) &&
                     account_setting(destination, attendants::att_vpa) != "false";
    str code = domains::rows.get(r.tenant, domains::code_cm);
    // no_vpa switches the options off for the account, an empty code_cm for the whole tenant.
    if ((destination != r.account && !attendant) || account_setting(r.account, extensions::no_vpa) == "true" ||
        code.empty())
        return false;
    if (account_setting(r.account, extensions::cell_callback) == "true") {
        // The call back is scheduled for 10 seconds from now, to the user part of the rewritten
        // caller.
        usec_time due = usec_time::now();
        due.add_seconds(10);
        scheduled_call_add(due, r.account, str("cell_callback"), r.rewritten_caller.uri.get_user(), str());
        int primary = cobj_primary_leg(call_object);
        str key = primary ? legs.get(primary, leg_col::port_key) : str();
        int status = primary ? leg_ringing_code(primary) : 0;
        // A leg that already sent 183 keeps it; everything else, also the 0 used when there is no
        // primary leg, becomes 180. The prompt is thus played under a provisional code, without
        // answering the call.
        if (status != 183) status = 180;
        cobj_set_state(call_object, str("alerting"));
        leg_set_code_and_play(primary, key, str("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"), true, false,
                              false, str(), status, str(status == 183 ? "Session Progress" : "Ringing"), false);
        return true;
    }
    app_log(r.tenant, format_text("Received call from cell phone of extension %s, play cell phone options",
                                  {format_arg_str(account_address(r.account))}));
    // The caller continues as if the account itself had used the tenant's code_cm star code.
    star_code_hand_over(call_object, leg, r.account, code);
    return true;
}

}  // namespace

int find_leg_by_call_id(int tenant, const str& call_id) {
    // Returns early so that an empty id cannot match rows whose cell is empty.
    if (call_id.empty()) return 0;
    if (int leg = legs.find(leg_col::sip_call_id, call_id)) return leg;
    // The id may also be that of a call object. This second search skips other tenants, which the
    // search by leg does not.
    for (int call : cobjs.find_all(cobj_col::call_id, call_id).to_ordered_set()) {
        if (cobjs.get(call, cobj_col::domain) != tenant) continue;
        // The ordered set makes the choice repeatable: the active outgoing leg with the lowest
        // number wins.
        std::set<int> active = cobj_active_legs(call).to_ordered_set();
        for (int leg : active)
            if (legs.get(leg, leg_col::inbound) != "true") return leg;
    }
    return 0;
}

void route_hand_over(const incoming_call& call, routing_state& r, int call_object) {
    int leg = cobj_primary_leg(call_object);
    // The Call-ID that a Replaces header names, without the header's parameters.
    str replaces = replaces_call_id(call.replaces).trim(str(" \t\r\n"));
    // Runs first; false lets a Teams call go on through the cases below.
    if (teams_replaces(call, replaces, r, call_object, leg)) return;
    // The raw header is tested, so a Replaces without a usable Call-ID still ends in the pickup's
    // 404 and is not dialled. Destinations that begin with the pickup or retrieve code are left to
    // the dialling.
    if (!call.replaces.empty() && r.account &&
        !has_code_prefix(r.destination, domains::rows.get(r.tenant, domains::code_pickup)) &&
        !has_code_prefix(r.destination, domains::rows.get(r.tenant, domains::code_retrieve))) {
        pickup_by_replaces(replaces, r, call_object, leg);
        return;
    }
    // Must come before the cell phone options, which would otherwise also be offered to extensions
    // calling through a Teams trunk.
    if (r.trunk > 0 && r.account && account_is_extension(r.account) && trunk_is_teams(r.trunk)) {
        teams_user(call, r, call_object);
        return;
    }
    if (cell_phone_options(r, call_object, leg)) return;
    // Reached by Teams calls whose account is none or not an extension.
    if (trunk_is_teams(r.trunk)) {
        teams_trunk(call, r, call_object);
        return;
    }
    // The number a door dialled is ignored; only its configured destination counts, and without
    // one the call gets 404.
    if (r.account && account_is_door(r.account)) {
        str destination = account_setting(r.account, doors::destination);
        if (destination.empty()) cobj_hangup(call_object, 404, str("Not Found"), false);
        else dial(r, call_object, destination);
        return;
    }
    dial(r, call_object, r.destination);
}
