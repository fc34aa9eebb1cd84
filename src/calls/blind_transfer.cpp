/*
 * Acts on a running call that is named by a SIP Call-ID, which is looked up to a leg and from
 * there to the call. cobj_leg_for_account is the shared step: it picks the account's own leg or
 * the opposite one, and a 0 from it ends the request. A blind transfer first strips the call down
 * to the party being moved, then parks that party on an orbit or dials the destination for it.
 * Click-to-dial needs no running call and starts a new one.
 */
#include "calls/blind_transfer.h"
#include "calls/web_links.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/call_expiry.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/leg_control.h"
#include "storage/table.h"
#include "calls/call_records.h"

provider<int(int, int, int, int, int, int, int)> orbit_park_call("orbit_park_call", provider_need::optional);
provider<void(int, int, const str&)> call_handler_arm_transfer_back("call_handler_arm_transfer_back",
                                                                    provider_need::required);
namespace {

const str col_ref("ref"), col_ext("ext"), col_state("state"), col_cid("cid"), col_id("id"), col_to("to"),
    col_leg("leg"), col_type("type");

void transfer_log(int tenant, const char* text) { LOG_AT(log_app, 9, tenant, str(text)); }

// The user's own leg in the call named by the Call-ID.
int own_leg(int account, const str& call_id) {
    int leg = legs.find(leg_col::sip_call_id, call_id);
    // The Call-ID may belong to any leg of the call; it is swapped for the account's own leg, so
    // talk and hold events go to that user's phone and not to the other party's.
    return leg ? cobj_leg_for_account(account, leg, false) : 0;
}

}  // namespace

// The loop runs to the end, so of several matching legs the last one in the set's order is
// returned.
int cobj_leg_for_account(int account, int leg, bool other) {
    int call = legs.get(leg, leg_col::call);
    if (!call) return 0;
    int_set active = cobj_active_legs(call);
    int primary = cobjs.get(call, cobj_col::primary_leg);
    int result = 0;
    for (int e : active) {
        bool mine = legs.get(e, leg_col::account) == account;
        bool counts;
        // With three or more active legs, an unconnected one counts as the other party only if it
        // is the primary leg. Own leg 5, connected 6 and ringing 7 with primary 6 give 6; with
        // just 5 and 7, leg 7 counts even while ringing.
        if (other && active.size() > 2 && legs.get(e, leg_col::state) != "connected") counts = !mine && e == primary;
        else counts = other ? !mine : mine;
        if (counts) result = e;
    }
    return result;
}

void blind_transfer(int account, const str& call_id, const str& destination) {
    if (!account) {
        transfer_log(0, "No user available for blind transfer");
        return;
    }
    int tenant = account_domain_id(account);
    int b = legs.find(leg_col::sip_call_id, call_id);
    // Acting for a user means acting on that user's own calls only: a Call-ID
    // of someone else's call, or of another tenant, reads as no leg at all.
    if (!b || cobj_leg_for_account(account, b, false) == 0 || cobj_domain(legs.get(b, leg_col::call)) != tenant) {
        transfer_log(tenant, "Leg unavailable for blind transfer");
        return;
    }
    if (destination.empty()) {
        transfer_log(tenant, "No destination for blind transfer");
        return;
    }
    int d = cobj_leg_for_account(account, b, true);
    if (!d) {
        transfer_log(tenant, "Other leg for blind transfer not found");
        return;
    }
    int call = legs.get(b, leg_col::call);
    // Set before the hangup, so the record already names the remaining party when the other legs
    // go away.
    cobjs.set(call, cobj_col::primary_leg, d);
    cobj_hangup_other_legs(call, d, 486, str("Busy Here"));
    str number = account_normalize_phone_number(tenant, destination);
    // The alias is looked up from the destination as given; the normalized number serves only the
    // dialing further down.
    int target = account_find_by_alias(tenant, destination);
    if (target && users::rows.get(target, users::type) == "orbits") {
        // The parker leg is 0 because the user's own leg has just been hung up. Parking ends the
        // transfer here, without diversion or dialing.
        orbit_park_call(tenant, account, call, d, 0, target, 0);
        dialog_state_schedule_update(target);
        return;
    }
    // Copied before the new number is dialed, so it keeps the target the call had when the
    // transfer began.
    cobjs.set(call, cobj_col::original_to, cobjs.get(call, cobj_col::to));
    // The transferring account is the one who diverted the call.
    call_set_diversion(call, account, str("unconditional"));
    cobj_dial_number(account, account_dial_plan_id(account), call, number);
    // Read after dialing, so the application the call has by then decides.
    if (cobjs.get(call, cobj_col::app_name) == "attendant") call_handler_arm_transfer_back(call, account, str("blind"));
}

void call_remote_talk(int account, const str& call_id) {
    int own = own_leg(account, call_id);
    if (own) call_port_send_notify_event(legs.get(own, leg_col::port_key), str("talk"));
}

void call_remote_hold(int account, const str& call_id) {
    int own = own_leg(account, call_id);
    if (!own) return;
    // Works as a toggle: a leg in state "holding" is sent "talk", one in another state "hold".
    call_port_send_notify_event(legs.get(own, leg_col::port_key), str(legs.get(own, leg_col::state) == "holding" ? "talk" : "hold"));
}

void make_call_for_user(const str& user, const str& destination) {
    str address = user;
    int at = user.find('@');
    // Both "anna" and "anna@" become "anna@localhost"; "anna@tenant" is used as it stands.
    if (at < 0 || at == user.length() - 1) address = format_text("%s@localhost", {format_arg_str(user.field(0, '@'))});
    int account = account_find_by_address(address);
    if (!account || destination.empty()) return;
    click_to_dial_call(new_call_id(), account, account_name(account), destination, str());
}
