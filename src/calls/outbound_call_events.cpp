// The far end's responses and hang-ups, and the timers, of the outbound call
// application; a failed trunk leg falls over to the next rule, then the next
// number.
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_prompts.h"
#include "calls/call_star_codes.h"
#include "calls/dial_plans.h"
#include "calls/leg_responses.h"
#include "calls/outbound_call.h"
#include "calls/trunk_failover.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "sip/leg_control.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

void trunk_log(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_trunk, level, tenant, text); }

}  // namespace

// The SDP flag decides what the caller hears: with it the phase becomes ringing2, without it
// ringing1. The far leg's trunk settings can only take the flag away, not set it. The call goes to
// alerting unless it already alerts, is connected or is held, so a late response cannot pull an
// answered call back.
void outbound_call::on_provisional_response(const leg_response&, bool has_sdp, const str& early_media) {
    str call_state = record.state;
    if (call_state != "connected" && call_state != "holding" && call_state != "onhold" && call_state != "alerting")
        cobj_set_state(cobj_id, str("alerting"));
    int far = cobj_other_leg(cobj_id, leg_id);
    int trunk = far ? legs.get(far, leg_col::trunk).to_int() : 0;
    if (trunk > 0) {
        str ignore = trunks::rows.get(trunk, trunks::ignore_18x_sdp);
        str name = trunks::rows.get(trunk, trunks::name);
        if (ignore == "true") {
            trunk_log(6, domain_id,
                      format_text("Trunk %s: Ignoring the SDP due to the trunk setting", {format_arg_str(name)}));
            has_sdp = false;
        } else if (ignore == "early") {
            // Under "early" the P-Early-Media value decides: inactive and recvonly drop the SDP,
            // while any other value, such as sendrecv, keeps it.
            if (early_media == "inactive" || early_media == "recvonly") {
                has_sdp = false;
                trunk_log(6, domain_id,
                          format_text("Trunk %s: P-Early-Media uses local ringback (%s)",
                                      {format_arg_str(name), format_arg_str(early_media)}));
            } else {
                trunk_log(6, domain_id,
                          format_text("Trunk %s: P-Early-Media uses early media (%s)",
                                      {format_arg_str(name), format_arg_str(early_media)}));
            }
        }
    }
    outbound_phase phase = state();
    // A response with SDP lifts ringing1 to ringing2, but there is no way back, since the other
    // branch needs noise. Both branches empty digits, where number_entry_end left the number
    // dialled; break_out_test compares digits from their first key, so a leftover would keep the
    // PIN from matching.
    if ((phase == outbound_phase::noise || phase == outbound_phase::ringing1) && has_sdp) {
        leg_set_code_and_play(leg_id, port, str(), false, false, false, str(), 183, str("Session Progress"), false);
        digits.clear();
        set_state(outbound_phase::ringing2);
    } else if (phase == outbound_phase::noise) {
        digits.clear();
        set_state(outbound_phase::ringing1);
    }
}

void outbound_call::on_answer(const leg_response& response) {
    // The answer joins the caller first: the join clears the call's timers,
    // and the maximum duration's is armed after it.
    int answering = leg_of_port(response.id);
    if (answering && answering != leg_id) cobj_connect_answered_leg(cobj_id, leg_id, port, answering, response);
    cobj_set_state(cobj_id, str("connected"));
    cobjs.set(record, cobj_col::status_code, 200);
    // Seconds become milliseconds: "90" arms 90000, and the expiry arrives in on_callback as
    // "hang-up". A text that is no integer arms nothing.
    if (max_duration.is_integer())
        cobj_set_leg_callback(cobj_id, leg_id, max_duration.to_int() * 1000, str("hang-up"), str(), false);
    // A further answer on a connected call sets the timer again but does not enter the phase a
    // second time.
    if (state() != outbound_phase::connected) {
        digits.clear();
        set_state(outbound_phase::connected);
    }
}

// Tries in turn the next rule for the same number, then the next number, and only then reports the
// failure. A response whose leg is already gone changes nothing.
void outbound_call::on_failure_response(int status, const str& reason, const leg_response& response,
                                        const str& text) {
    int answering = leg_of_port(response.id);
    if (!answering || !legs.exists(answering)) return;
    cobjs.set(record, cobj_col::status_code, status);
    int route_leg = answering;
    int trunk = legs.get(answering, leg_col::trunk).to_int();
    // The answering leg may carry no trunk itself; its partner's trunk, priority and dialled
    // number then steer the failover.
    if (trunk == 0) {
        route_leg = cobj_other_leg(cobj_id, answering);
        trunk = route_leg ? legs.get(route_leg, leg_col::trunk).to_int() : 0;
    }
    if (trunk > 0) {
        bool cell_phone = !legs.get(answering, leg_col::cell_phone_state).empty();
        if (trunk_failover_allowed_run(trunk, status, legs.get(route_leg, leg_col::dialled_number), text) &&
            place_call(number(), legs.get(route_leg, leg_col::trunk_priority), cell_phone))
            return;
        // Placing a call can hand it to another application, which leaves cobj_id at 0; from then
        // on nothing here may touch the call.
        if (!cobj_id) return;
        str more = more_numbers();
        // With "B C" left to try, B is placed and the call then keeps B as its number and C as the
        // rest. That shift happens on a failed placement too, so B is not tried again.
        str next = more.field(0, ' ');
        if (!next.empty()) {
            // The next number becomes the call's once placed, unless the
            // dialling of an account took the call with it.
            bool placed = place_call(next, dial_plan_all_preferences, cell_phone);
            if (!cobj_id) return;
            set_numbers(next, more.fields_from(1, ' '));
            if (placed) return;
        }
    }
    // A caller not yet connected gets the far end's status as the end of the call. A connected
    // one, as in remote access, stays and hears the busy or error prompt.
    if (record.state != "connected") cobj_hangup(cobj_id, status, reason, false);
    else set_state(status == 486 ? outbound_phase::busy : outbound_phase::error);
}

// The primary leg's end takes the whole call down with 487. The end of another leg matters only
// while connected; before that, on_failure_response deals with it.
void outbound_call::leg_hung_up(int ended_leg, int primary_leg) {
    if (ended_leg == primary_leg) {
        cobjs.set(record, cobj_col::status_code, 487);
        cobj_hangup(cobj_id, 487, str("Busy Here"), false);
        return;
    }
    if (state() != outbound_phase::connected) return;
    // Only a caller who came in over a trunk and has an account on the leg, as pin_test sets it,
    // is kept for another number.
    if (legs.get(leg_id, leg_col::trunk).empty() || !legs.has_value(leg_id, leg_col::account)) {
        cobj_hangup(cobj_id, 486, str("Busy Here"), false);
        return;
    }
    str code = domains::rows.get(domain_id, domains::code_cm);
    if (legs.get(leg_id, leg_col::cell_phone_state) == "confirmed" && !code.empty()) {
        call_object_log(cobj_id, log_app, 7, domain_id, str("Go back to cell phone menu"), str());
        int owner = legs.get(leg_id, leg_col::account);
        cobjs.set(record, cobj_col::app_account, owner);
        cobjs.add_id(record, cobj_col::accounts, owner);
        cobjs.set(record, cobj_col::app_name, str("starcode"));
        // The id is saved first because the view must let go of the call before the star codes
        // change it.
        int call = cobj_id;
        // The star codes own the call now.
        cobj_id = 0;
        starcode_process_code(call, leg_id, owner, code);
        return;
    }
    // In the busy phase the caller's next key starts a new number, see on_dtmf.
    set_state(outbound_phase::busy);
}

void outbound_call::on_callback(const str& name, const str& argument, int leg) {
    if (name == "hang-up") {
        trunk_log(5, domain_id, str("Trunk: Disconnect timeout"));
        leg_hung_up(leg, record.primary_leg);
        cobj_hangup_other_legs(cobj_id, leg_id, 486, str("Busy Here"));
        set_state(outbound_phase::disconnected);
    } else if (name == "send-input") {
        // The argument is played back as if keyed; automatic_dialling uses this to send "#" after
        // its pause.
        on_dtmf(argument);
    } else {
        LOG_AT_WITH_DOMAIN(log_app, 0, domain_id, format_text("Hangup reason: %s", {format_arg_str(name)}));
    }
}
