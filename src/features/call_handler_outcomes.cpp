// The outcomes of ringing that are not an answer (unavailable, blocked, busy
// with camp-on, refusal, missed call, transfer back, cell phones), the named
// timers of call-handler calls and their hang-up.
#include "calls/blind_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "features/call_outcomes.h"
#include "media/media_event_handlers.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <climits>
#include <set>

// Decides what becomes of a call whose target cannot, may not or does not take it. Named timers
// arrive in on_timeout and hang-ups in on_hangup, while unavailable, blocked and destination_busy
// are outcomes of their own. These choose among a forward, a callback offer, the mailbox and a
// refusal, in an order that differs by outcome. They work on target, the account being rung, and
// on the call record. arm_transfer_back stores the transferor in transfer_back, which makes refuse
// and the "blind" timer send the call back.
provider<void(int, int, int)> send_missed_call_email("send_missed_call_email", provider_need::optional);
provider<void(int, int, const str&)> notify_black_call("notify_black_call", provider_need::optional);
provider<bool(int, int, const str&, const str&)> trunk_failover_allowed("trunk_failover_allowed",
                                                                        provider_need::optional);

namespace {

// The caller may wait for a callback when the target is in a call. The offer
// answers the caller only to play its prompt (the first one names the
// outcome): without that file the caller would be connected to silence, so
// the outcome's own final status is given instead.
bool offer_camp_on(call_handler& v, const char* prompt) {
    // A target without any leg is not in a call, so there is no end of a call to wait for.
    if (account_leg_count(v.target) <= 0 || !camp_on_allowed(v.call, v.leg, v.domain, v.target)) return false;
    str file = leg_expand_prompt(v.port, str(prompt));
    if (audio_file_obtainable(file)) return true;
    v.log(3, format_text("No callback offer: the prompt %s is missing", {format_arg_str(file)}));
    return false;
}

// Asked in phase ask_cb by destination_busy; the other prompt belongs to ask_cb2, entered from
// unavailable and from the no-answer timers.
const char busy_offer[] = "$a/aa_busy_callback.wav";
const char no_answer_offer[] = "$a/aa_no_answer.wav";

}  // namespace

// Each set names the destination, times and numbers columns in that order, and applicable_forward
// reads them all from the target's settings.
const call_forward_columns call_forward_always{extensions::cfa, extensions::cfa_times, extensions::cfa_numbers};
const call_forward_columns call_forward_busy{extensions::cfb, extensions::cfb_times, extensions::cfb_numbers};
const call_forward_columns call_forward_no_answer{extensions::cfn, extensions::cfn_times, extensions::cfn_numbers};

// Gives the normalized destination, or an empty text when the target must not be forwarded: none
// is set, it would lead back to the caller, or the times and numbers do not fit this call.
str call_handler::applicable_forward(const call_forward_columns& forward) {
    str destination = account_normalize_phone_number(domain, account_setting(target, forward.destination));
    if (destination.empty() || forward_leads_to_caller(destination)) return str();
    if (!forwarding_condition_met(call, domain, target, account_setting(target, forward.times), leg,
                                  account_setting(target, forward.numbers)))
        return str();
    return destination;
}

// Even without a new leg (0) the target is added to the call's accounts, and its call count is
// then updated.
void call_handler::count_new_leg(int new_leg) {
    if (new_leg) legs.set(new_leg, leg_col::account, target);
    cobjs.add_id(record, cobj_col::accounts, target);
    account_call_count_update(target);
}

bool call_handler::ring_cell_phones() {
    bool rang = false;
    for (int row : cells::rows.find_all(cells::user, str(target)).to_ordered_set())
        if (cells::rows.get(row, cells::out) != "false" && call_cell_number(cells::rows.get(row, cells::number))) rang = true;
    return rang;
}

// Tries the unconditional forward, then the callback offer, then the mailbox, and refuses with 480
// last. A missed call is noted only on that last way, whereas destination_busy notes it before the
// mailbox too.
void call_handler::unavailable() {
    using p = call_handler_phase;
    cobj_clear_callbacks(call, false);
    str cfa = applicable_forward(call_forward_always);
    if (!cfa.empty()) {
        redirect(cfa, str("unknown"));
        return;
    }
    if (offer_camp_on(*this, no_answer_offer)) {
        cobj_set_state(call, str("connected"));
        set_state(p::ask_cb2);
        return;
    }
    // An extension has its mailbox unless the setting is exactly "false"; one used as a hot desk
    // is refused instead.
    if (account_is_extension(target) && account_setting(target, extensions::mb_enable) != "false" &&
        account_setting(target, extensions::euse) != "hotdesk") {
        to_mailbox(str("unavailable"), 0);
        return;
    }
    note_missed_call();
    log(3, str("Busy: Not accepting this call"));
    refuse(p::busy, 480, str("Temporarily Unavailable"));
}

void call_handler::blocked() {
    // Noted first, so a blocked call counts as missed even when the busy forward then takes it
    // elsewhere.
    note_missed_call();
    str cfb = applicable_forward(call_forward_busy);
    if (!cfb.empty()) redirect(cfb, str("user-busy"));
    else set_state(call_handler_phase::blocked);
}

// Leaves the missed call in three places: an email, the activity feed and the call record. Without
// a target there is nobody to note it for.
void call_handler::note_missed_call() {
    if (!target) return;
    send_missed_call_email(domain, target, call);
    str from = record.from;
    str user = name_addr::from_text(from).uri.get_user();
    // Stands after the email, so a caller stopped here still causes the email but no feed entry
    // and no mark in the record.
    if (uri_user_not_account_or_number(domain, user)) return;
    str number = caller_global_number(domain, user);
    str json = format_text("{%s,%s,%s}", {format_arg_cstr("\"state\":\"attendant\""),
                                          format_arg_str(format_text("\"from\":%j", {format_arg_str(from)})),
                                          format_arg_str(format_text("\"to\":%j", {format_arg_str(record.to)}))});
    activity_feed_add(domain, target, str("missed-call"), number, json);
    // A set, so a target noted twice appears once: "12 15" with target 12 stays "12 15".
    std::set<str> missed = str_split_set(record.missed, ' ');
    missed.insert(str(target));
    cobjs.set(record, cobj_col::missed, str_set_join(missed, ' '));
    cobjs.set(record, cobj_col::end_reason, str("missed"));
}

// Rings the transferor again as if the call were new: the original To is restored and Referred-By
// is cleared. Nothing happens when the stored name no longer belongs to an extension.
void call_handler::return_to_transferor() {
    int transferor = account_find_by_alias(domain, transfer_back);
    if (!account_is_extension(transferor)) return;
    call_set_context(call, 0, str("attendant"), 0);
    cobjs.set(record, cobj_col::to, record.original_to);
    cobjs.set(record, cobj_col::referred_by, str());
    // The diversion carries the address and name of the extension that was rung, with
    // reason=no-answer, to tell where the call comes back from.
    name_addr diversion = name_addr::from_text(account_sip_uri(target, 0));
    diversion.display_name = account_display_name(target);
    diversion.parameters.push_back(sip_param{str("reason"), str("no-answer")});
    cobjs.set(record, cobj_col::diversion, diversion.to_text());
    call_extension_by_name(transfer_back, false);
}

bool call_handler::call_cell_number(const str& number) {
    // Set before anything is placed, so it holds the number even when the result is false.
    redirect_to = number;
    // Without outbound trunk calls no cell phone can be reached.
    if (!place_outbound_call.provided()) return false;
    int new_leg = 0;
    // Zero means the call was placed; any other result counts as not rung.
    if (place_outbound_call(call, leg, target, number, INT_MIN, true, new_leg) != 0) return false;
    if (new_leg) {
        count_new_leg(new_leg);
        // Only a call without a phase gets one here, so a phase already reached is not
        // overwritten.
        if (state_text().empty()) set_state(call_handler_phase::noise);
    }
    dialog_state_schedule_update(target);
    return true;
}

// Takes the seconds from the attendant's settings, 0 meaning no limit. When the timer fires,
// on_timeout hangs up with 486 unless the call is connected by then.
void call_handler::arm_hangup_timer() {
    if (!attendant) return;
    int seconds = attendants::rows.get(attendant, attendants::hangup).to_int();
    if (seconds != 0) arm_timer(seconds, str("timeout"));
}

void call_handler::arm_transfer_back(int transferor) {
    int seconds = domains::rows.get(domain, domains::trback).to_int();
    // Below one second the return is off, and transfer_back stays untouched, so this call does not
    // make refuse return the call to the transferor.
    if (seconds < 1) return;
    transfer_back = account_name(transferor);
    arm_timer(seconds, str("blind"));
}

void call_handler::destination_busy() {
    using p = call_handler_phase;
    cobj_clear_callbacks(call, false);
    // Checked before all else: with this setting the caller gets busy at once, without forward,
    // callback offer, mailbox or missed call.
    if (account_setting(target, extensions::bob) == "true") {
        log(7, str("Busy on busy"));
        refuse(p::busy, 486, str("Busy Here"));
        return;
    }
    str cfb = applicable_forward(call_forward_busy);
    if (!cfb.empty()) {
        redirect(cfb, str("user-busy"));
        return;
    }
    if (offer_camp_on(*this, busy_offer)) {
        cobj_set_state(call, str("connected"));
        set_state(p::ask_cb);
        return;
    }
    // Comes before the mailbox, so a caller who leaves a message is still listed as missed.
    note_missed_call();
    if (account_has_voice_mailbox(target)) {
        to_mailbox(str("user-busy"), 0);
        return;
    }
    log(7, str("No mailbox on busy, disconnecting"));
    refuse(p::busy, 486, str("Busy Here"));
}

// Ends the attempt in one of three ways: back to the transferor, on to next_state, or a hang-up
// with the given code. The transferor comes first, whatever the code is.
void call_handler::refuse(call_handler_phase next_state, int code, const str& reason) {
    if (!transfer_back.empty()) {
        return_to_transferor();
        return;
    }
    // The other legs get 486 in any case; the code passed in is used only for the hang-up at the
    // end.
    cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
    // A call that was already answered can no longer be given a final refusal status, so it moves
    // to next_state; a call at an attendant does the same.
    if (attendant || call_handler_value_in(record.state, {"connected", "onhold", "holding"})) {
        set_state(next_state);
        return;
    }
    cobj_hangup(call, code, reason, false);
}

void call_handler::on_timeout(const str& name, const str& argument) {
    using p = call_handler_phase;
    // Read once before the branches, since some of them change the state.
    bool connected = is_connected();
    auto drop_others = [this] { cobj_hangup_other_legs(call, leg, 486, str("Busy Here")); };
    if (name == "timeout" || name == "loopout") {
        if (connected) {
            log(8, str("Received timeout when connected"));
            return;
        }
        log(8, format_text("Timeout in state %s", {format_arg_str(state_text())}));
        cobj_hangup(call, 486, str("Busy Here"), false);
    } else if (name == "blind") {
        // A transfer that no longer rings, for example because it was answered, stays where it is.
        if (!call_handler_phase_rings(state())) return;
        log(5, str("Transfer call back to the origin"));
        return_to_transferor();
    } else if (name == "cell") {
        if (connected) return;
        ring_cell_phones();
    } else if (name == "extension") {
        if (state() == p::ask4 || connected) return;
        str cfn = applicable_forward(call_forward_no_answer);
        // Decided before the other legs are dropped, so without a forward the phones keep ringing.
        // The "noanswer" timer below drops them first.
        if (cfn.empty()) return;
        drop_others();
        redirect(cfn, str("no-answer"));
    } else if (name == "noanswer" || name == "mailbox") {
        if (state() == p::ask4 || connected) return;
        drop_others();
        if (offer_camp_on(*this, no_answer_offer)) {
            cobj_set_state(call, str("connected"));
            set_state(p::ask_cb2);
            return;
        }
        // The "mailbox" timer ends here, so the no-answer forward and the refusal belong to
        // "noanswer" alone.
        if (name == "mailbox") {
            if (account_has_voice_mailbox(target)) to_mailbox(str("no-answer"), 0);
            return;
        }
        str cfn = applicable_forward(call_forward_no_answer);
        if (!cfn.empty()) redirect(cfn, str("no-answer"));
        else refuse(p::no_answer, 408, str("Request Timeout"));
    } else if (name == "operator") {
        if (connected || !attendant) return;
        drop_others();
        // Only the first of several blank-separated operators is dialled: "70 71" gives 70.
        str number = account_normalize_phone_number(domain, attendant_cell(attendant, attendants::operator_).word(0, str(" ")));
        stop_fax_detection();
        if (!port.empty()) port_play_music(port, str(), str(), 0, -512);
        int dialling = hand_off();
        cobj_dial_number(account, account_dial_plan_id(account), dialling, number);
    } else if (name == "wait") {
        if (connected) return;
        set_state(p::welcome);
        cobj_set_phase(call, str("dt"));
    }
    else if (name == "press") {
        // A press without an argument counts as "#".
        on_dtmf(argument.empty() ? str("#") : argument);
    } else if (name == "on_dtmf_timeout") {
        clear_collected_dtmf();
    }
}

// The whole call ends when the caller leaves or when either side leaves a connected call. Another
// leg hanging up earlier, such as one of several ringing phones, leaves the call running.
void call_handler::on_hangup(int hung_up_leg, int primary) {
    using p = call_handler_phase;
    bool caller_left = hung_up_leg == primary;
    if (caller_left || state() == p::connected) {
        cobj_clear_callbacks(call, false);
        discard_recorded_name();
        // The caller gave up before anybody answered: 487 is SIP's status for a terminated
        // request, and the call counts as missed.
        if (call_handler_phase_in(state(), {p::noise, p::findapp, p::ringing, p::redirecting, p::no_answer})) {
            cobjs.set(record, cobj_col::status_code, 487);
            note_missed_call();
        }
        int caller = primary ? legs.get(primary, leg_col::account) : 0;
        // Not 0 only if the leg that hung up belongs to a cell-phone user.
        int cell_owner = legs.get(hung_up_leg, leg_col::cell_phone_state).empty() ? 0 : legs.get(hung_up_leg, leg_col::account);
        // Looked up while both legs still exist, before the hang-up below.
        int other = cobj_other_leg(call, hung_up_leg);
        if (!caller && cell_owner) {
            // The calls this cell-phone user parked go with him.
            for (int parked : cobjs.find_all(cobj_col::app_name, str("orbit"), cobj_col::handling_account, cell_owner))
                if (parked != call) cobj_hangup(parked, 486, str("Busy Here"), false);
        } else if (!caller && other && legs.get(other, leg_col::cell_phone_state) == "confirmed" && state() == p::connected) {
            // The cell-phone user stays on the system with feature codes.
            split_cell_leg(other);
        }
        // A plain hang-up code: the forks still ringing get a CANCEL without
        // "Call completed elsewhere", since nobody answered them.
        cobj_hangup(call, 486, str("Busy Here"), false);
        if (target) dialog_state_schedule_update(target);
        return;
    }
    // Reached only while the call goes on: the leg that was being asked has gone, so the phase
    // steps back from ask4 to ask3.
    if (state() == p::ask4) store_phase(p::ask3);
}

void call_handler_arm_transfer_back_run(int call, int transferor, const str&) {
    call_object* record = cobjs.record(call);
    // The call may have ended before this runs; then there is no record and no timer is armed.
    if (!record) return;
    call_handler view(*record);
    view.arm_transfer_back(transferor);
}
