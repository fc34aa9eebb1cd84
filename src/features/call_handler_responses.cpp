// Responses of the destinations the call handler rings: ringing, failure
// (trunk failover, the end of the whole attempt, redirects, park, busy) and
// answer (connect, or first the callee's menu), and the registration of these
// and the other leg events of call-handler calls.
#include "calls/blind_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_prompts.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "features/call_outcomes.h"
#include "features/voicemail/mailbox_call.h"
#include "calls/spoken_prompts.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

// The leg of the call that the response's reference names; 0 when none.
int response_leg(int call, const str& reference) {
    // A leg that belongs to a different call counts as none, so its response cannot change this
    // one.
    int l = leg_of_port(reference);
    return l && legs.get(l, leg_col::call) == call ? l : 0;
}

// The status ends the whole attempt at once: a word of the tenant's urc, or
// without one a global failure.
bool ends_attempt(int tenant, int status) {
    // A tenant's list replaces the built-in rule instead of adding to it: with "486 603", status
    // 486 ends the attempt but 600 does not.
    str urc = domains::rows.get(tenant, domains::urc);
    if (urc.empty()) return status >= 600;
    return str_list_contains(urc, str(status), ' ');
}

// Chooses what follows the failure that ended the ringing. A 3xx with a contact is tried as
// mailbox, then as orbit, then as plain redirect; the rest is busy for 486 and unavailable
// otherwise. Both callers clear the call's callbacks first.
void final_decision(call_handler& v, int status, const str& contact, int failed_account) {
    if (status >= 300 && status <= 399 && !contact.empty()) {
        str user = name_addr::from_text(contact).uri.get_user();
        int account = account_find_by_alias(v.domain, user);
        str govm = domains::rows.get(v.domain, domains::code_govm);
        // A device of extension 41 that redirects to 41 itself, or to the tenant's govm code,
        // sends the caller to the mailbox of 41. This comes before the plain redirect, which would
        // turn down a destination equal to the target.
        if ((account && account == failed_account && account_has_voice_mailbox(failed_account)) ||
            (!govm.empty() && govm == user && account_has_voice_mailbox(failed_account))) {
            v.to_mailbox(str("user-busy"), 0);
            return;
        }
        if (account && account_is_orbit(account)) {
            int parked = cobjs.find(cobj_col::app_account, account);
            // An orbit occupied by another call refuses this one; finding this same call there is
            // no obstacle.
            if (parked && parked != v.call) {
                v.unavailable();
                return;
            }
            int parker = v.leg ? legs.get(v.leg, leg_col::account) : 0;
            int call = v.hand_off();
            orbit_park_call(v.domain, parker, call, v.leg, 0, account, 0);
            dialog_state_schedule_update(account);
            return;
        }
        v.redirect(user, str("user-busy"));
        return;
    }
    if (status == 486) v.destination_busy();
    else v.unavailable();
}

// A hang-up's view is over the primary leg that the dispatch names.
void event_hangup(call_object& call, int leg, int primary) {
    call_handler view(call, primary);
    view.on_hangup(leg, primary);
}

void event_hold_music(call_object&, int held_leg, int tenant, str& source, str& seek, int& volume, int& row) {
    extension_music_on_hold(held_leg, tenant, source, seek, volume, row);
}

}  // namespace

bool call_handler::on_answer_event(int, const leg_response& response) {
    return on_answer(response.id, response.internal);
}

void call_handler::on_provisional(const leg_response&) {
    using p = call_handler_phase;
    // Only the "timeout" callback goes. The mailbox, no-answer and cell timers stay armed, because
    // a device that merely rings has not answered yet.
    cobj_clear_callback(call, "timeout");
    // A late provisional response from one device must not put a connected or held call back to
    // alerting.
    if (!call_handler_value_in(record.state, {"connected", "holding", "onhold"}))
        cobj_set_state(call, str("alerting"));
    // Other phases are kept, since callee_menu_prompt later picks its prompts by phase.
    if (state() == p::noise || state() == p::findapp) set_state(p::ringing);
}

// Handles the failure of one rung leg: first another trunk is tried, then the attempt ends if this
// was the last leg or the status ends it for all. Otherwise the other legs ring on with their
// timers untouched.
void call_handler::on_failure(int status, const leg_response& response) {
    int failed = response_leg(call, response.id);
    if (!failed) return;
    cobjs.set(record, cobj_col::status_code, status);
    int trunk = legs.get(failed, leg_col::trunk).to_int();
    if (trunk && place_outbound_call.provided() &&
        trunk_failover_allowed(trunk, status, legs.get(failed, leg_col::dialled_number), response.text)) {
        int new_leg = 0;
        int result = place_outbound_call(call, leg, target, legs.get(failed, leg_col::dialled_number),
                                         legs.get(failed, leg_col::trunk_priority),
                                         !legs.get(failed, leg_col::cell_phone_state).empty(), new_leg);
        // Zero means the replacement leg was placed and takes over from the failed one. Any other
        // result falls through, and the failure is handled as if no failover were allowed.
        if (result == 0) {
            count_new_leg(new_leg);
            dialog_state_schedule_update(target);
            return;
        }
    }
    int failed_account = legs.get(failed, leg_col::account);
    int_set active = cobj_active_legs(call);
    // The failed leg is still in the active set, so two means the caller and this last
    // destination. With a caller and two devices the size is 3, and a single 480 does not end the
    // call unless the tenant's list names it.
    if (active.size() == 2) {
        cobj_clear_callbacks(call, false);
        final_decision(*this, status, response.contact, failed_account);
        return;
    }
    if (!ends_attempt(domain, status)) return;
    cobj_clear_callbacks(call, false);
    // The other forks lost to this final answer: "Call completed elsewhere".
    for (int other : active)
        if (other != failed && other != leg && legs.get(other, leg_col::inbound) != "true")
            leg_hangup(call, other, 1487, str("Request Terminated"));
    final_decision(*this, status, response.contact, failed_account);
}

// Returns false when the callee hears a menu first and the call is not yet connected. An unknown
// reference returns true without changing anything.
bool call_handler::on_answer(const str& leg_ref, bool internal) {
    using p = call_handler_phase;
    int answered = response_leg(call, leg_ref);
    if (!answered) return true;
    if (!internal) {
        int owner = legs.get(answered, leg_col::account);
        // Applies to a leg over a trunk whose owning account has cell_conn set. The phase, the
        // timers and the other ringing legs are left alone, so the call can still be answered
        // elsewhere while the menu plays.
        if (legs.get(answered, leg_col::trunk).to_int() && owner && !account_setting(owner, extensions::cell_conn).empty()) {
            play_to_leg(answered, callee_menu_prompt());
            return false;
        }
        // The first callee to answer takes the call here: the other legs are hung up before the
        // menu, sparing only this one and the caller's.
        if (state() == p::ask3) {
            for (int other : cobj_active_legs(call))
                if (other != answered && other != leg) leg_hangup(call, other, 1487, str("Request Terminated"));
            play_to_leg(answered, callee_menu_prompt());
            set_state(p::ask4);
            return false;
        }
    }
    // Reached only when the answer really connects; the menu paths above return with the callbacks
    // still armed.
    cobj_clear_callbacks(call, false);
    cobjs.set(record, cobj_col::status_code, 200);
    set_state(p::connected);
    return true;
}

// Builds the announcement from the phase, so play it before or after a phase change with care:
// ask3 and ask4 give the same text, while ring_redirect and callback_added give one prompt without
// choices.
str call_handler::callee_menu_prompt() {
    using p = call_handler_phase;
    if (state() == p::ring_redirect) return str("$a/aa_redirect_dest.wav");
    if (state() == p::callback_added) return str("$a/aa_callback_added.wav");
    std::vector<str> items;
    if (state() == p::ask3 || state() == p::ask4) {
        items.push_back(str("$a/aa_incoming_anonymous.wav"));
        if (!recorded_name.empty()) items.push_back(recorded_name);
        items.push_back(str("$a/aa_trying_to_reach.wav"));
    } else if (state() == p::ringing) {
        // A number that yields no prompts is left out, and the announcement begins with the next
        // phrase.
        str spoken = phone_number_prompts(call, domain, call_caller_user(call));
        if (!spoken.empty()) items.push_back(spoken);
        items.push_back(str("$a/aa_trying_to_reach.wav"));
    }
    items.push_back(str("$a/aa_connect_call.wav"));
    items.push_back(str("$a/aa_reject_call.wav"));
    // Choices that depend on the call are offered only where they can work: voicemail needs a
    // mailbox, the callback a caller that is an account or number, the operator an escape target.
    if (account_has_voice_mailbox(target)) items.push_back(str("$a/aa_voicemail_call.wav"));
    items.push_back(str("$a/aa_redirect_call.wav"));
    items.push_back(str("$a/aa_park_call.wav"));
    str user = call_caller_user(call);
    if (!uri_user_not_account_or_number(domain, user)) items.push_back(str("$a/aa_add_callback.wav"));
    if (!mailbox_escape_target(domain, target).empty()) items.push_back(str("$a/aa_send_operator.wav"));
    items.push_back(str("space50"));
    // The player gets one string with the prompts in spoken order, separated by spaces.
    return str_join(items, ' ');
}

void call_handler::play_to_leg(int other_leg, const str& prompts) {
    // The port comes from the answering leg itself, so the callee hears the prompts and not the
    // caller.
    leg_set_code_and_play(other_leg, legs.get(other_leg, leg_col::port_key), prompts, false, true, false, str(), 200, str("Ok"),
                          false);
}

// Most events go to a member through call_app_event. Hang-up and hold music use plain functions,
// as the first needs a view over the primary leg and the second needs no view at all.
void call_handler_leg_events(call_app_handlers& handlers) {
    handlers.on_ringing = call_app_event<&call_handler::on_ringing_event>;
    handlers.on_answer = call_app_event<&call_handler::on_answer_event>;
    handlers.on_failure = call_app_event<&call_handler::on_failure_event>;
    handlers.on_hangup = event_hangup;
    handlers.on_timeout = call_app_event<&call_handler::on_timeout_event>;
    handlers.on_hold = call_app_event<&call_handler::on_hold_event>;
    handlers.hold_music = event_hold_music;
}
