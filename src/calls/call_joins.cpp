/*
 * Moves a leg between calls by rewriting the call column of its row, then brings the target call's
 * application and both ports in line. cobj_after_connect runs the sequence: it moves the row, lets
 * the application answer, exchanges the shown identities, links the ports through
 * connect_leg_ports and hangs up the former call last. Unless the target's application is "acd" or
 * "hunt", cobj_take_over_for_call_handler first resets it to the "attendant" context.
 * connect_code_allowed only gives a verdict and is not consulted by the join, so a caller that
 * needs the permission asks beforehand.
 */
#include "calls/call_joins.h"
#include "calls/call_callbacks.h"
#include "calls/call_capture.h"
#include "calls/call_dispatch.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_shared.h"
#include "calls/caller_id_updates.h"
#include "calls/dial_number.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/leg_control.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

const str col_id("id"), col_ref("ref"), col_ext("ext"), col_iu("iu"), col_type("type"), col_domain("domain");

// The account a leg acts for: its extension, else the account of its call.
int leg_account(int leg) {
    // A leg with account 0 in a call whose app_account is 41 acts for 41. When both are 0 the
    // result is 0, which connect_code_allowed refuses.
    int account = legs.get(leg, leg_col::account);
    if (!account) account = cobjs.get(legs.get(leg, leg_col::call), cobj_col::app_account);
    return account;
}

void fade_out_background(const str& port_key) { port_play_music(port_key, str(), str(), 0, -512); }

}  // namespace

provider<void(call_object& record)> call_handler_clear_progress("call_handler_clear_progress",
                                                                 provider_need::required);

// The application's state so far is closed in the call's state record and its
// timers go, so nothing of the former application acts on the call.
void cobj_take_over_for_call_handler(int call, int primary) {
    cobj_set_phase(call, str());
    cobj_clear_callbacks(call, false);
    call_set_context(call, 0, str("attendant"), 0);
    // The state the call's cells were kept in goes with them.
    if (call_object* record = cobjs.record(call)) {
        call_app_state_release(*record);
        call_handler_clear_progress(*record);
    }
    cobjs.set(call, cobj_col::primary_leg, primary);
    fade_out_background(legs.get(primary, leg_col::port_key));
}

namespace {

// The call's application takes the joining leg as an answered leg; true when
// the two legs are to be linked (also when the application has no say).
bool application_takes(int call, int leg, int other_leg, const str& key) {
    str type = cobjs.get(call, cobj_col::app_name);
    // A call in "orbit" gets the joining leg as its primary leg, other calls the leg that is
    // already there. "acd" and "hunt" keep their application and its state, since they handle the
    // answer themselves.
    if (type == "orbit") cobj_take_over_for_call_handler(call, leg);
    else if (type != "acd" && type != "hunt") cobj_take_over_for_call_handler(call, other_leg);
    // This answer is built here, not received from a port: 200 "Ok" under the joining leg's port
    // key, marked internal and joined.
    leg_response answered;
    answered.code = 200;
    answered.reason = str("Ok");
    answered.id = key;
    answered.internal = true;
    answered.joined = true;
    return call_dispatch_answer(call, leg, answered) != 0;
}

}  // namespace

void connect_leg_ports(const str& key_a, const str& key_b, bool answer) {
    fade_out_background(key_b);
    fade_out_background(key_a);
    // Both legs are looked up before the ports are connected. A key without a leg yields 0: its
    // port is still linked, but no answer is sent for it.
    struct side {
        const str& key;
        int leg;
    } sides[] = {{key_b, legs.find(leg_col::port_key, key_b)}, {key_a, legs.find(leg_col::port_key, key_a)}};
    connect_call_ports(key_b, key_a);
    if (!answer) return;
    for (const side& s : sides)
        if (s.leg) leg_set_code_and_play(s.leg, s.key, str(), false, false, false, str(), 200, str("Ok"), false);
}

void cobj_after_connect(int call_object, int leg, int other_leg) {
    if (!legs.exists(leg) || !legs.exists(other_leg) || !cobj_exists(call_object)) return;
    str key = legs.get(leg, leg_col::port_key);
    str other_key = legs.get(other_leg, leg_col::port_key);
    // Read before the call column is overwritten below; afterwards nothing on the leg leads back
    // to its old call.
    int former = legs.get(leg, leg_col::call);
    int account = legs.get(other_leg, leg_col::account);
    if (cobj_capture_wanted(call_object, account)) port_start_capture(key, call_object);
    // The move must precede both the dispatch and the hang-up: the application then finds the leg
    // in its own call, and hanging up the former call no longer reaches it.
    legs.set(leg, leg_col::call, call_object);
    cobjs.set(call_object, cobj_col::missed, str());
    bool link = application_takes(call_object, leg, other_leg, key);
    leg_update_caller_id(key, leg_remote_party(other_leg));
    leg_update_caller_id(other_key, leg_remote_party(leg));
    // The application's handling may have ended either leg, so both rows are checked again before
    // their ports are linked.
    if (link && legs.exists(leg) && legs.exists(other_leg)) {
        connect_leg_ports(other_key, key, true);
        leg_set_state(other_leg, str("connected"));
        // The call counts as answered in its CDR and the call lists.
        cobj_set_state(call_object, str("connected"));
    }
    // With a leg moved from call 7 to call 9, call 7 is dropped here. When the leg was in call 9
    // already, the hang-up would end the very call just connected.
    if (former && former != call_object && cobj_exists(former)) {
        int tenant = cobjs.get(former, cobj_col::domain);
        cobj_log(former, log_general, 7, tenant, str("Drop call after successful connect"), str());
        cobj_hangup(former, 486, str("Busy Here"), false);
    }
    if (account) dialog_state_schedule_update(account);
}

bool connect_code_allowed(int leg, int target_leg) {
    if (!legs.exists(leg) || !legs.exists(target_leg) || leg == target_leg) return false;
    int own_call = legs.get(leg, leg_col::call);
    int target_call = legs.get(target_leg, leg_col::call);
    if (own_call == target_call) return false;
    int tenant = cobjs.get(target_call, cobj_col::domain);
    // Tenant 0 is refused outright, or two calls without a tenant would pass as belonging to the
    // same one.
    if (!tenant || cobjs.get(own_call, cobj_col::domain) != tenant) return false;
    int account = leg_account(leg);
    if (!account) return false;
    int owner = cobjs.get(target_call, cobj_col::app_account);
    bool queue = owner && account_is_acd(owner);
    if (cobjs.get(target_call, cobj_col::app_name) == "acd" || queue) {
        // A call run by "acd" whose account is no queue leaves nothing to check the right against,
        // so it is refused and does not fall through to the pickup rule.
        if (!queue) return false;
        if (acd_is_agent(account, owner) || group_permission_for(tenant, account, owner, str("acd"))) return true;
        LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                           format_text("ACD %s: Missing permission for %s to connect to call",
                                       {format_arg_str(account_name(owner)), format_arg_str(account_name(account))}));
        return false;
    }
    int target_account = leg_account(target_leg);
    if (!target_account) return false;
    // An account reaches its own calls without any pickup permission, for instance from a second
    // phone.
    return account == target_account || pickup_permitted(tenant, target_account, account);
}
