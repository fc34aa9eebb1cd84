/*
 * Joins two calls by moving a party's leg from one call record to the other and hanging up what is
 * left over. attended_transfer picks one of three ways: a call without a party takes over the
 * other's, a call that still rings takes the other party in place of its primary leg, and
 * otherwise the two calls are merged. replace_call_leg makes a similar move for an INVITE with
 * Replaces. The moving leg is assigned to its new call before anything of its old call is hung up,
 * so that the hangup does not take it along.
 */
#include "calls/attended_transfer.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/dial_number.h"
#include "calls/caller_id_updates.h"
#include "calls/call_phases.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "media/call_port_control.h"
#include "sip/leg_control.h"
#include "sip/registration_contacts.h"
#include "calls/call_records.h"

provider<void(const str&, const str&)> leg_copy_media_state("leg_copy_media_state", provider_need::required);
provider<void(int)> mailbox_call_restart_greeting("mailbox_call_restart_greeting", provider_need::optional);
provider<void(const str&, uint32_t, int, const str&)> refer_answer("refer_answer", provider_need::required);
provider<void(const str&, const str&)> refer_notify("refer_notify", provider_need::required);

namespace {

const str col_ref("ref"), col_id("id"), col_leg("leg"), col_from("from"), col_to("to"), col_type("type"),
    col_is("is"), col_ia("ia"), col_tr("tr"), col_cdrid("cdrid"), col_state("state"), col_ext("ext"),
    col_iu("iu"), col_domain("domain");
const str busy_here("Busy Here"), sipfrag_ok("SIP/2.0 200 Ok\r\n");

str key_of(int leg) { return legs.get(leg, leg_col::port_key); }

// A call merged earlier passes on the id it was merged under. If call 7 carries "5", a later merge
// with call 7 records "5" as well, so a chain of transfers stays under one id.
str cdr_id(int call) {
    str id = cobjs.get(call, cobj_col::merged_cdr_call_id);
    return id.empty() ? str(call) : id;
}

bool from_refer(const str& key, uint32_t cseq) { return !key.empty() && cseq != 0; }

// Every accepted REFER ends with its final NOTIFY before the referrer's legs
// go, so the referring device is not left waiting on a subscription whose
// dialog is about to end.
void notify_done(const str& key, uint32_t cseq, bool& notified) {
    if (notified || !from_refer(key, cseq)) return;
    refer_notify(key, sipfrag_ok);
    notified = true;
}

void transfer_log(int tenant, const char* text) { LOG_AT(log_sip, 4, tenant, str(text)); }

void stop_music(int leg) { port_play_music(key_of(leg), str(), str(), 0, 0); }

// The target call has no party of its own (an attendant, a mailbox): the
// source call's party moves in and takes over what served the user there.
void attended_transfer_into_call(int source, int source_user, int party, int target, int target_user) {
    cobjs.set(source, cobj_col::end_reason, str("at"));
    cobjs.set(target, cobj_col::end_reason, str("at"));
    cobj_set_phase(target, str());
    legs.set(party, leg_col::call, target);
    cobjs.set(target, cobj_col::primary_leg, party);
    cobjs.set(target, cobj_col::merged_cdr_call_id, cdr_id(source));
    // Copied while the target user's leg is still there, as that leg is hung up below.
    leg_copy_media_state(key_of(target_user), key_of(party));
    cobjs.set(target, cobj_col::from, cobjs.get(source, cobj_col::from));
    // The from address is already the new caller's when the greeting starts again.
    if (cobjs.get(target, cobj_col::app_name) == "mailbox") mailbox_call_restart_greeting(target);
    leg_hangup(source, source_user, 486, busy_here);
    leg_hangup(target, target_user, 486, busy_here);
    cobj_set_phase(target, str("dt"));
}

// The moving leg takes the place of the user's consultation leg in the call
// that still rings, and gets its answer when it comes.
void attended_transfer_to_ringing(int ringing, int moving, int other) {
    str from = cobjs.get(other, cobj_col::from);
    cobjs.set(ringing, cobj_col::from, from);
    // Read before primary_leg is overwritten: the old leg is still needed as the source of the
    // media state and for the 487 hangup.
    int primary = cobjs.get(ringing, cobj_col::primary_leg);
    leg_copy_media_state(key_of(primary), key_of(moving));
    cobjs.set(ringing, cobj_col::primary_leg, moving);
    legs.set(moving, leg_col::call, ringing);
    // Here the call that ends takes the id of the one that stays; in attended_transfer_into_call
    // it is the staying call that takes the id.
    cobjs.set(other, cobj_col::merged_cdr_call_id, cdr_id(ringing));
    leg_hangup(ringing, primary, 487, str("Request Terminated"));
    cobj_hangup(other, 486, busy_here, false);
    int_set active = cobj_active_legs(ringing);
    // The moving party is shown whom the call is for; the other legs are shown the from address of
    // the call it came from.
    for (int leg : active) leg_update_caller_id(key_of(leg), leg == moving ? cobjs.get(ringing, cobj_col::to) : from);
    if (active.size() == 2 && cobjs.get(ringing, cobj_col::app_name) == "extcall" && cobjs.get(ringing, cobj_col::app_phase) == "ringing2") {
        // With exactly two active legs, the first and the last one visited are the two ends to
        // connect.
        int lowest = 0, highest = 0;
        for (int leg : active) {
            if (!lowest) lowest = leg;
            highest = leg;
        }
        connect_call_ports(key_of(lowest), key_of(highest));
    }
}

// The call with the lower id survives. With calls 12 (a) and 15 (b), party b moves into call 12,
// leg a is hung up there, and leg b goes down with call 15.
void merge(int tenant, int call_a, int leg_a, int party_a, int call_b, int leg_b, int party_b) {
    bool a_survives = call_a < call_b;
    int survivor = a_survives ? call_a : call_b, dropped = a_survives ? call_b : call_a;
    int moving = a_survives ? party_b : party_a, kept = a_survives ? party_a : party_b;
    int released = a_survives ? leg_a : leg_b;
    cobjs.set(survivor, cobj_col::end_reason, str("at"));
    cobj_set_phase(survivor, str());
    cobjs.set(dropped, cobj_col::merged_cdr_call_id, cdr_id(survivor));
    // For the types below the handling account comes from the dropped call, read before that call
    // is hung up; a survivor of another type keeps its own.
    str type = cobjs.get(survivor, cobj_col::app_name);
    if (type == "hunt") {
        cobjs.set(survivor, cobj_col::handling_account, cobjs.get(dropped, cobj_col::handling_account));
        if (cobjs.get(survivor, cobj_col::app_phase) == "hold") cobjs.set(survivor, cobj_col::app_phase, str("connected"));
    } else if (type == "attendant" || type == "acd" || type == "conference" || type == "orbit" ||
               type == "starcode") {
        cobjs.set(survivor, cobj_col::handling_account, cobjs.get(dropped, cobj_col::handling_account));
    }
    int primary = cobjs.get(survivor, cobj_col::primary_leg);
    // A primary leg that is neither party cannot stay, because the user's leg is released below.
    // The party already in the survivor takes its place.
    if (primary != party_a && primary != party_b) cobjs.set(survivor, cobj_col::primary_leg, kept);
    legs.set(moving, leg_col::call, survivor);
    leg_hangup(survivor, released, 486, busy_here);
    cobj_hangup(dropped, 486, busy_here, false);
    cobj_set_phase(survivor, str("dt"));
    leg_update_caller_id(key_of(party_a), leg_remote_party(party_b));
    leg_update_caller_id(key_of(party_b), leg_remote_party(party_a));
    stop_music(party_a);
    stop_music(party_b);
    leg_set_state(party_a, str("connected"));
    leg_set_state(party_b, str("connected"));
    connect_call_ports(key_of(party_a), key_of(party_b));
    bool tone = domain_or_system_setting(tenant, domains::att, setting_att) == "true";
    ports_play_files({key_of(party_a), key_of(party_b)}, tone ? str("$m/dongding.wav") : str(), true, false);
}

}  // namespace

// Decides in attended_transfer whether a party moves into a waiting call or two calls are merged.
// An "acd" call counts as ringing in every phase but "connected", a "hoot" call in any phase, and
// a type not named here in none.
bool cobj_is_ringing(int call_object) {
    str type = cobjs.get(call_object, cobj_col::app_name), is = cobjs.get(call_object, cobj_col::app_phase);
    if (type == "hunt") return is == "stage0" || is == "stage1" || is == "stage2";
    if (type == "acd") return is != "connected";
    if (type == "attendant") return is == "noise" || is == "findapp" || is == "ringing" || is == "redirecting";
    if (type == "extcall") return is == "noise" || is == "ringing1" || is == "ringing2";
    return type == "hoot";
}

void attended_transfer(int tenant, int call_a, int leg_a, int call_b, int leg_b, const str& key, uint32_t cseq) {
    if (!leg_a || !leg_b) {
        transfer_log(tenant, "Attended transfer requires two legs");
        if (from_refer(key, cseq)) refer_answer(key, cseq, 404, str("Not Found"));
        return;
    }
    // 0 means that the user is alone in that call. One such call can still be served, but two
    // leave nobody to connect. Both refusals come before any change to the calls.
    int party_a = cobj_other_leg(call_a, leg_a), party_b = cobj_other_leg(call_b, leg_b);
    if (!party_a && !party_b) {
        transfer_log(tenant, "Attended transfer requires at least one party");
        if (from_refer(key, cseq)) refer_answer(key, cseq, 404, str("Not Found"));
        return;
    }
    // The 202 has to go out ahead of the NOTIFY, and before the branches below hang up legs the
    // REFER may have come in on.
    if (from_refer(key, cseq)) refer_answer(key, cseq, 202, str("Accepted"));
    bool notified = false;
    if (!party_a) {
        notify_done(key, cseq, notified);
        attended_transfer_into_call(call_b, leg_b, party_b, call_a, leg_a);
    } else if (!party_b) {
        notify_done(key, cseq, notified);
        // The order of the tests matters when both calls ring: call a is tested first, so it stays
        // and party b moves into it.
        attended_transfer_into_call(call_a, leg_a, party_a, call_b, leg_b);
    } else if (cobj_is_ringing(call_a)) {
        notify_done(key, cseq, notified);
        attended_transfer_to_ringing(call_a, party_b, call_b);
    } else if (cobj_is_ringing(call_b)) {
        notify_done(key, cseq, notified);
        attended_transfer_to_ringing(call_b, party_a, call_a);
    } else {
        notify_done(key, cseq, notified);
        merge(tenant, call_a, leg_a, party_a, call_b, leg_b, party_b);
    }
}

bool replace_call_leg_allowed(int tenant, int new_call, int new_leg, int replaced_leg) {
    if (!legs.exists(replaced_leg) || replaced_leg == new_leg) return false;
    int replaced_call = legs.get(replaced_leg, leg_col::call);
    if (replaced_call == new_call || !cobjs.exists(replaced_call)) return false;
    // The call and the leg are checked separately; both have to belong to the tenant.
    if (cobjs.get(replaced_call, cobj_col::domain) != tenant || legs.get(replaced_leg, leg_col::domain) != tenant)
        return false;
    int caller = legs.get(new_leg, leg_col::account);
    if (!caller) {
        // A trunk caller (a Teams transfer) is a party of the call when the
        // same trunk carries one of its legs.
        str trunk = legs.get(new_leg, leg_col::trunk);
        // "lo" marks looped calls and names no particular trunk. Comparing it below would let one
        // looped call match the leg of any other.
        if (trunk.empty() || trunk == "lo") return false;
        for (int leg : cobj_active_legs(replaced_call))
            if (leg != new_leg && legs.get(leg, leg_col::trunk) == trunk) return true;
        return false;
    }
    // A caller with a leg in the replaced call needs no pickup permission.
    for (int leg : cobj_active_legs(replaced_call))
        if (legs.get(leg, leg_col::account) == caller) return true;
    // The account set on the call comes first, then that of the replaced leg. With neither, there
    // is no account to hold a permission toward, and the join is refused.
    int owner = cobjs.get(replaced_call, cobj_col::app_account);
    if (!owner) owner = legs.get(replaced_leg, leg_col::account);
    return owner && pickup_permitted(tenant, owner, caller);
}

bool replace_call_leg(int tenant, int new_call, int new_leg, int replaced_call, int replaced_leg) {
    // Confirms that the named leg is still in the named call. All refusals come before the first
    // write, which is what lets false mean that nothing has changed.
    if (legs.get(replaced_leg, leg_col::call) != replaced_call ||
        !replace_call_leg_allowed(tenant, new_call, new_leg, replaced_leg))
        return false;
    int party = cobj_other_leg(replaced_call, replaced_leg);
    if (!party || party == new_leg) {
        transfer_log(tenant, "Attended transfer requires at least one party");
        return false;
    }
    leg_copy_media_state(key_of(new_leg), key_of(party));
    cobjs.set(new_call, cobj_col::merged_cdr_call_id, cdr_id(replaced_call));
    legs.set(party, leg_col::call, new_call);
    // The primary role passes to the party only if the new leg held it; any other primary leg
    // keeps it.
    if (cobjs.get(new_call, cobj_col::primary_leg) == new_leg) cobjs.set(new_call, cobj_col::primary_leg, party);
    cobjs.set(new_call, cobj_col::from, cobjs.get(replaced_call, cobj_col::from));
    cobjs.set(replaced_call, cobj_col::private_call, str("true"));
    cobj_hangup(replaced_call, 486, busy_here, false);
    leg_update_caller_id(key_of(party), cobjs.get(new_call, cobj_col::to));
    if (cobjs.get(new_call, cobj_col::app_name) == "mailbox") mailbox_call_restart_greeting(new_call);
    return true;
}

// ReferResponse is called in two forms: with a code it answers the REFER, with a sipfrag text it
// reports the outcome.
void refer_answer_send(const str& key, uint32_t cseq, int code, const str& reason) {
    ReferResponse(key, cseq, code, reason);
}

void refer_notify_send(const str& key, const str& sipfrag) { ReferResponse(key, sipfrag); }
