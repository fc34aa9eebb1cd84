/*
 * Decides how a queued call goes on when one of its legs hangs up, sends a key or finishes a
 * prompt. The handlers branch on the call's phase and move it on with set_state, so that the next
 * key or prompt end lands in the matching branch. An agent leaving a connected call can lead the
 * caller into a rating, and a caller leaving one can lead the agent into keying a wrap-up code;
 * otherwise the end of either leg ends the connected call. Once a call has ended, view.call is set
 * to 0 and must not be used as a call again.
 */
#include "features/queues/queue_call_end.h"
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/leg_responses.h"
#include "calls/money_amount.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_callbacks.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_statistics.h"
#include "features/queues/queue_wallboard.h"
#include "features/queues/group_records.h"
#include "sip/leg_control.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"

namespace {

// Time in milliseconds, 20 seconds, that the caller has for the rating and the agent for the
// wrap-up code.
const int wrapup_ms = 20000;

// The user part of From in the tenant's global number form, so entries of the exception list have
// to be written in that form to match.
str caller_number(acd_call& view) {
    str user = name_addr::from_text(view.record.from).uri.get_user();
    return phone_number_forms::domain_global_number(view.tenant, user);
}

// Base64 has no spaces, so a text of several words stays one item of a prompt list, whose items
// are separated by spaces.
str spoken(acd_call& view, const str& text) {
    str language = view.record.language;
    return format_text("$s/%s/%s", {format_arg_str(language), format_arg_str(base64_encode(text, 32768))});
}

str enter_wuc_prompt(acd_call& view) {
    str language = view.record.language;
    str text = dict_translate.provided() ? dict_translate(str("dom_acd"), str("enterwuc"), language) : str();
    return spoken(view, text);
}

json_value tenant_codes(int tenant) { return json_value::from_text(domains::rows.get(tenant, domains::wuc)); }

// Marks the call as abandoned only if the caller is not on the exception list and has stayed at
// least the queue's limit. Time counts from the call's start_time, not from its entry into the
// queue. With the limit 5, a call of 4.2 seconds is only logged, while one of exactly 5 seconds is
// marked.
void abandoned_decision(acd_call& view) {
    if (!acd_counts_as_abandoned(view.queue, caller_number(view))) {
        view.log(7, format_text("Call in state %s not considered abandoned because caller is on exception list",
                                {format_arg_str(view.state_text())}));
        return;
    }
    // A start time that is no decimal number gives no elapsed time at all,
    // rather than one counted from 1970.
    str t0 = cobjs.text(view.record, cobj_col::start_time);
    money_amount start;
    if (t0.empty() || !t0.is_decimal() || !money_amount::parse_checked(t0, start)) return;
    str limit_text = acd_setting(view.queue, acds::abandoned_duration);
    if (limit_text.empty()) limit_text = str("5");
    money_amount limit, now;
    // A limit that cannot be parsed counts as 5, the same as an empty setting.
    if (!money_amount::parse_checked(limit_text, limit)) limit = money_amount(5);
    money_amount::parse_checked(call_time_text(acd_now()), now);
    money_amount elapsed = now - start;
    str shown = elapsed.to_text();
    if (limit <= elapsed) {
        view.log(7, format_text("Caller abandoned call in state %s and duration of %s seconds",
                                {format_arg_str(view.state_text()), format_arg_str(shown)}));
        cobjs.set(view.record, cobj_col::abandoned, str("true"));
    } else {
        view.log(7, format_text("Call in state %s not considered abandoned because of duration of %s seconds",
                                {format_arg_str(view.state_text()), format_arg_str(shown)}));
    }
}

}  // namespace

// A caller who leaves in init, waiting or next gives "hw" for both results; a connected call gives
// "hc" but is posted as "normal". Phases not named here, such as the survey and wrap-up ones,
// count as "hc" too.
str acd_termination_reason(acd_phase state, str& posted) {
    const char* code = "hc";
    if (acd_phase_waits(state)) code = "hw";
    else if (state == acd_phase::ringing) code = "hr";
    else if (state == acd_phase::rejecting) code = "hb";
    else if (state == acd_phase::cbreq || state == acd_phase::cbent) code = "cb";
    // Wrapping the literal in str compares the texts; two plain char pointers would compare
    // addresses.
    posted = str(code == str("hc") ? "normal" : code);
    return str(code);
}

// A trailing "*" matches any rest, and "x" stands for any one character when the lengths are
// equal. "49*" matches "4930123"; "49xx" matches "4930" but not "49301".
bool acd_pattern_matches(const str& pattern, const str& number) {
    if (pattern == "*" || pattern == number) return true;
    if (pattern.ends_with("*")) return number.starts_with(pattern.left(pattern.length() - 1));
    if (pattern.length() != number.length()) return false;
    for (int i = 0; i < pattern.length(); i++)
        if (pattern.at(i) != 'x' && pattern.at(i) != number.at(i)) return false;
    return true;
}

bool acd_counts_as_abandoned(int queue, const str& number) {
    for (const str& item : str_split(acd_setting(queue, acds::abandoned_exception), ' ', -1)) {
        // Two spaces in a row give an empty item, which would equal an empty number and exempt
        // callers without one.
        if (item.empty()) continue;
        // Patterns are lowered so that "X" works as the placeholder too; the number is compared as
        // it is.
        if (acd_pattern_matches(item.to_lower(), number)) return false;
    }
    return true;
}

int acd_count_rung_agents(acd_call& view) {
    int primary = view.record.primary_leg;
    std::set<int> agents;
    for (int leg : cobj_active_legs(view.call))
        if (leg != primary) agents.insert(legs.get(leg, leg_col::account));
    return int(agents.size());
}

void acd_play_to_leg(acd_call& view, int leg, const str& prompt) {
    (void)view;
    leg_set_code_and_play(leg, legs.get(leg, leg_col::port_key), prompt, false, true, false, str(), 200, str("Ok"), false);
}

void acd_answer_leg_internally(acd_call&, int leg, int code) {
    // The leg is named by its port key, as in a response from outside, and handled before this
    // function returns. The internal flag tells the two apart.
    leg_response response;
    response.id = legs.get(leg, leg_col::port_key);
    response.code = code;
    response.reason = str("Internally Generated");
    response.internal = true;
    handle_leg_response(response);
}

void acd_drop_call(acd_call& view) {
    acd_schedule_wallboard_update(view.tenant, view.queue);
    cobj_hangup(view.call, 486, str("Busy Here"), false);
    view.call = 0;
}

void acd_connect_after_announcement(acd_call& view, int leg) {
    int agent = legs.get(leg, leg_col::account);
    if (account_is_extension(agent)) acd_missed_calls_forget(agent);
    view.set_state(acd_phase::connected);
    acd_agent_connected(view, leg);
    dialog_state_schedule_update(view.queue);
    schedule_websocket_calls_notify(view.tenant);
    notify_user_change(view.queue);
}

// Tries the follow-ups of a connected call first, since these keep the remaining party on the line
// and return early. If their settings or the other leg are missing, control falls through to the
// normal end. The end of a leg that is not the caller's, in a phase other than connected, does not
// end the call here.
void acd_leg_ended(acd_call& view, int leg, int primary) {
    acd_statistics_cache_clear(view.tenant);
    view.notify_change();
    acd_schedule_wallboard_update(view.tenant, view.queue);
    bool caller = leg == primary;
    // A call whose abandoned cell already holds a value is not judged again.
    if (caller && view.record.abandoned.empty() && acd_phase_before_agent(view.state())) abandoned_decision(view);
    str rate = acd_setting(view.queue, acds::rate_method);
    if (!caller && view.state() == acd_phase::connected && !rate.empty()) {
        if (rate == "#") {
            view.play(str("$a/pb_survey.wav space50"), true);
            // The prompt loops without reporting an end, so this timer is what bounds a caller who
            // presses nothing.
            cobj_set_callback(view.call, wrapup_ms, str("endsurvey"), str(), false);
            view.set_state(acd_phase::suv1);
            return;
        }
        str target = acd_setting(view.queue, acds::rate_redirect);
        // A rating method other than "#" needs a redirect target; without one the call ends below
        // like an unrated one.
        if (!target.empty()) {
            view.redirect(account_normalize_phone_number(view.tenant, target), str());
            return;
        }
    }
    if (caller && view.state() == acd_phase::connected && !acd_setting(view.queue, acds::require_wuc).empty()) {
        json_value codes = tenant_codes(view.tenant);
        int agent_leg = cobj_other_leg(view.call, primary);
        // Codes are asked for only if the tenant has at least one and an agent's leg is still
        // there to key it.
        if (codes.type() == json_type_object && !codes.object_members().empty() && agent_leg) {
            acd_play_to_leg(view, agent_leg, enter_wuc_prompt(view));
            cobj_set_callback(view.call, wrapup_ms, str("endwuc"), str(), false);
            view.progress = str();
            view.set_state(acd_phase::ewuc);
            return;
        }
    }
    if (caller) acd_add_missed_caller(view);
    if (caller || view.state() == acd_phase::connected) {
        // Missed calls are counted, and reason and post are taken from the phase, before the
        // hang-up below, while the call and its ringing legs still exist.
        if (view.state() == acd_phase::ringing) acd_count_missed_calls(view, true);
        str posted;
        str reason = acd_termination_reason(view.state(), posted);
        cobjs.set(view.record, cobj_col::end_reason, reason);
        acd_post_call_data(view.queue, view.call, str("terminated"), posted);
        if (view.state() != acd_phase::connected) ongroup_record_end(view.call, view.queue, 487, str("Request Terminated"));
        view.log(7, str("Regular disconnect"));
        int code = 486;
        str text("Busy Here");
        if (view.state() == acd_phase::ringing) {
            str policy = acd_setting(view.queue, acds::hangup_policy);
            // "never" always picks the elsewhere code and "always" never does. With any other
            // policy the number of agents decides: two ringing agents get 1487, but one agent with
            // two phones gets 486.
            bool elsewhere = policy == "never" || (policy != "always" && acd_count_rung_agents(view) > 1);
            if (elsewhere) {
                code = 1487;
                text = str("Call Completed Elsewhere");
            }
        }
        cobj_hangup(view.call, code, text, false);
        view.call = 0;
        return;
    }
    // Only a leg other than the caller's gets here. The prompt plays once, so that its end is
    // reported while the call is in obp.
    if (view.state() == acd_phase::obc) {
        view.log(7, str("Calling next outbound"));
        view.play(str("$a/pb_call_next.wav"), false);
        view.set_state(acd_phase::obp);
        return;
    }
    view.log(7, str("Hangup has no impact"));
}

void acd_survey_answer(acd_call& view, const str& key) {
    // Other keys are ignored and leave the survey and its timer running, so the caller can try
    // again.
    if (view.state() != acd_phase::suv1 || key.length() != 1 || key.at(0) < '1' || key.at(0) > '5') return;
    cobjs.set(view.record, cobj_col::rating, key);
    view.log(6, format_text("Call was rated %s stars", {format_arg_str(key)}));
    str target = acd_setting(view.queue, acds::rate_redirect);
    if (!target.empty()) {
        // With the trigger "1 2", key 2 redirects the caller, while key 4 matches nothing and
        // leads to the thanks below.
        for (const str& trigger : str_split(acd_setting(view.queue, acds::rate_trigger), ' ', -1)) {
            if (trigger != key) continue;
            view.redirect(account_normalize_phone_number(view.tenant, target), str());
            return;
        }
    }
    view.play(str("$a/bi_thank_you.wav"), false);
    view.set_state(acd_phase::suv2);
}

void acd_agent_dtmf(acd_call& view, int leg, const str& digits) {
    // The leg may have gone or moved to another call since the key was sent.
    if (!legs.exists(leg) || legs.get(leg, leg_col::call) != view.call) return;
    if (digits.length() != 1) {
        view.log(1, format_text("Received unknown DTMF %s", {format_arg_str(digits)}));
        return;
    }
    if (view.state() == acd_phase::ringing || view.state() == acd_phase::next) {
        if (legs.get(leg, leg_col::cell_phone_state) == "alerting") {
            cobj_hangup_other_legs(view.call, leg, 1487, str("Call Completed Elsewhere"));
            if (digits == "1") {
                // Written before the made-up answer, because that is handled at once and must find
                // the leg confirmed.
                legs.set(leg, leg_col::cell_phone_state, str("confirmed"));
                // The response handling owns the call from here with a view
                // of its own; this one must not write over it afterwards.
                view.call = 0;
                acd_answer_leg_internally(view, leg, 200);
            }
        } else if (view.agent_announcement && digits == "#") {
            // Cleared before the prompt is stopped, so that a playback end arriving later does not
            // connect the agent a second time.
            view.agent_announcement = false;
            acd_play_to_leg(view, leg, str());
            acd_connect_after_announcement(view, leg);
        }
        return;
    }
    if (view.state() != acd_phase::ewuc) return;
    // The first key silences the request for the code; later keys find progress filled and skip
    // this. After "*" progress is empty again, so the next key stops the repeated request.
    if (view.progress.empty()) acd_play_to_leg(view, leg, str());
    // Each key starts the 20 seconds anew.
    cobj_set_callback(view.call, wrapup_ms, str("endwuc"), str(), false);
    if (digits == "*") {
        acd_play_to_leg(view, leg, enter_wuc_prompt(view));
        view.progress = str();
    } else if (digits != "#") {
        view.progress += digits;
    }
    if (view.progress.empty()) return;
    json_value codes = tenant_codes(view.tenant);
    // Checked after every key, so a code is taken as soon as it is complete. With "12" defined, 1
    // finds nothing and 2 completes it without "#". If "1" were defined as well, it would be taken
    // first and "12" could not be reached.
    if (codes.type() == json_type_object && codes.has_string(view.progress)) {
        acd_play_to_leg(view, leg, spoken(view, codes.get_string(view.progress)));
        cobjs.set(view.record, cobj_col::category, view.progress);
        // Further keys are ignored in cwuc; the end of the prompt just started hangs up the call.
        view.set_state(acd_phase::cwuc);
    } else if (digits == "#") {
        acd_play_to_leg(view, leg, str("$a/bi_thank_you.wav"));
        // An unknown code closed with "#" is stored as keyed: 9 and "#" give the category "9".
        cobjs.set(view.record, cobj_col::category, view.progress);
        view.set_state(acd_phase::cwuc);
    }
}

// A finished prompt means something different in each case: the announcement was heard and the
// agent is connected, a cell phone was not confirmed in time and is given up, or the wrap-up
// confirmation is over and the call ends.
void acd_agent_playback_ended(acd_call& view, int leg) {
    if (!legs.exists(leg)) return;
    if (view.state() == acd_phase::ringing && view.agent_announcement) {
        view.agent_announcement = false;
        acd_connect_after_announcement(view, leg);
        return;
    }
    if (legs.get(leg, leg_col::cell_phone_state) == "alerting") {
        acd_agent_final_response(view, leg, 487, str(), str());
        // The final response may have ended the call or handed it on, leaving view.call at 0.
        if (view.call) leg_hangup(view.call, leg, 487, str("Request Terminated"));
        return;
    }
    if (view.state() == acd_phase::cwuc) {
        cobj_hangup(view.call, 486, str("Busy Here"), false);
        view.call = 0;
    }
}
