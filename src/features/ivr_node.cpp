/*
 * Runs a call through a menu node: it plays the node's prompt files in turn, gathers key presses
 * into one string and matches that string against the node's patterns to choose an action. Key
 * presses, the end of the prompts and the input time-out all meet in on_dtmf, the last two as the
 * pseudo keys "E" and "T". The phase and the prompts still to play are kept in the call record, so
 * a later event picks up where the last one stopped. A node can also ring a number itself and
 * start its prompts on answer.
 */
#include "features/ivr_node.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_recording.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/ring_devices.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "calls/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_outcomes.h"
#include "sip/leg_control.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/uri.h"
#include "storage/table.h"
#include "util/regex_match.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <climits>

// The node's own prompts and patterns are bypassed only when both script providers are present and
// the first returns a non-empty script.
provider<str(int, int&)> ivr_node_script("ivr_node_script", provider_need::optional);
provider<void(int, int, const str&, int)> ivr_node_script_run("ivr_node_script_run", provider_need::optional);
provider<void(int, int, const str&)> csta_report_key("csta_report_key", provider_need::optional);

namespace {

const str col_id("id"), col_leg("leg"), col_iu("iu"), col_is("is"), col_if("if"), col_lang("lang"),
    col_loop("loop"), col_from("from"), col_to("to"), col_ext("ext"), col_users("users"), col_party("party"),
    col_group("group"), col_number("number"), col_prio("prio"), col_cell_leg("cell_leg"), col_trunk("trunk"),
    callback_input("ivrto"), callback_repeat("ivrrp"), blanks(" \t\r\n");

void app_log(int call, int level, int tenant, const str& text) { cobj_log(call, log_app, level, tenant, text, str()); }

str user_part(const str& address) { return name_addr::from_text(address).uri.get_user(); }

// Keeps the pseudo keys "E" and "T" out of the CSTA key report. It looks at the first character
// only; on_dtmf has checked by then that there is exactly one.
bool is_key_digit(const str& key) {
    char c = key.at(0);
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}

}  // namespace

using ivr_node_cells = call_app_one_text<ivr_node_state, &ivr_node_state::digits, &call_object::app_cell1, 1>;
const call_app_state_kind ivr_node_state::kind{ivr_node_cells::cell, ivr_node_cells::set_cell, call_app_destroy<ivr_node_state>};

ivr_node_state::ivr_node_state(const call_object& record) : digits(record.app_cell1) {}

namespace {

// Indexed by the enum value, so the texts must stand in the order of ivr_phase, and a new phase
// needs its text here.
const str ivr_phase_texts[] = {str(), str("announcement")};

}  // namespace

ivr_phase ivr_phase_of(const str& text) { return call_app_phase_of<ivr_phase>(ivr_phase_texts, text); }

const str& ivr_phase_text(ivr_phase phase) { return ivr_phase_texts[int(phase)]; }

ivr_node_session::ivr_node_session(call_object& record_) : ivr_node_session(record_, 0) {}

// A leg_id of 0 selects the call's primary leg. The node number comes from the "id" text of the
// account's user row and stays 0 without an account.
ivr_node_session::ivr_node_session(call_object& record_, int leg_id)
    : record(record_), call(record_.row), leg(leg_id ? leg_id : record_.primary_leg), account(record_.app_account),
      kept(call_app_state_of<ivr_node_state>(record_)), digits(kept->digits) {
    port = legs.get(leg, leg_col::port_key);
    node = account > 0 ? users::rows.get(account, users::id).to_int() : 0;
}

ivr_phase ivr_node_session::state() const { return ivr_phase_of(record.app_phase); }

// After start has handed the call to a script, call is 0 and nothing more is written to the record
// from this session; set_prompts keeps the same rule.
void ivr_node_session::set_state(ivr_phase phase) {
    if (call) call_app_store_phase(record, ivr_phase_text(phase));
}

const str& ivr_node_session::prompts() const { return record.app_prompts; }

void ivr_node_session::set_prompts(const str& list) {
    if (call) call_app_store_prompts(record, list);
}

// The key may come from a leg other than the primary one. The session moves to that leg first,
// because on_dtmf and the prompts act on leg and port.
void ivr_node_session::on_leg_dtmf(int leg_id, const str& key) {
    if (leg_id && leg_id != leg) {
        leg = leg_id;
        port = legs.get(leg, leg_col::port_key);
    }
    on_dtmf(key);
}

void ivr_node_session::on_failure_event(int, int code, const leg_response& response) {
    on_failure(code, response.id, response.text);
}

// Without a node every setting reads as empty, which callers treat as "not configured".
str ivr_node_session::setting(column field) const { return node > 0 ? ivrnodes::rows.get(node, field) : str(); }

// Takes the first name off the blank-separated list: "a.wav b.wav" plays a.wav and leaves "b.wav"
// for the next playback end. On an empty list it sends an empty file name and returns false, which
// tells on_playback_end that the round is over.
bool ivr_node_session::play_next() {
    str list = prompts().trim(blanks);
    if (list.empty()) {
        set_prompts(list);
        leg_set_code_and_play(leg, port, str(), false, false, false, str(), 200, str("Ok"), false);
        return false;
    }
    int blank = list.find(' ');
    str item = blank < 0 ? list : list.left(blank);
    // The remainder is stored before playback starts, so the event at the end of this file finds
    // only the files still to come.
    set_prompts(blank < 0 ? str() : list.substr(blank + 1).trim(blanks));
    leg_set_code_and_play(leg, port, item, false, true, false, str(), 200, str("Ok"), false);
    return true;
}

// Reached from start, from an answered outbound leg and from a CSTA answer. The announcement phase
// set here is also what stops a late ring limit from hanging up the call.
void ivr_node_session::start_announcement() {
    cobj_set_phase(call, str("dt"));
    cobj_set_state(call, str("connected"));
    set_state(ivr_phase::announcement);
    set_prompts(setting(ivrnodes::wavfile).trim(blanks));
    play_next();
}

// The setting is in seconds, so "5" fires after 5000 ms and arrives in on_dtmf as key "T". An
// empty setting means the node waits without a limit.
void ivr_node_session::arm_input_timeout() {
    str timeout = setting(ivrnodes::timeout).trim(blanks);
    if (timeout.empty()) return;
    cobj_set_callback(call, timeout.to_int() * 1000, callback_input, str("T"), false);
}

void ivr_node_session::hang_up() { cobj_hangup(call, 486, str("Busy Here"), false); }

void ivr_node_session::start(const str&) {
    int tenant = account_domain_id(account);
    cobj_set_phase(call, str());
    cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
    // Timers left from before the node was entered must go before arm_input_timeout sets the new
    // one at the end, or that one would be cleared too.
    cobj_clear_callbacks(call, false);
    str language = setting(ivrnodes::language);
    if (!language.empty()) {
        app_log(call, 7, tenant, format_text("IVR Node: Set language to %s", {format_arg_str(language)}));
        cobjs.set(record, cobj_col::language, language);
    }
    int owner = 0;
    str script = ivr_node_script.provided() ? ivr_node_script(account, owner) : str();
    if (!script.empty() && ivr_node_script_run.provided()) {
        cobj_set_phase(call, str("dt"));
        cobj_set_state(call, str("connected"));
        leg_set_code_and_play(leg, port, str(), false, false, false, str(), 200, str("Ok"), false);
        int running = call;
        // The session lets go of the call before the script runs, so its later phase and prompt
        // writes do nothing; the id survives in running.
        call = 0;
        ivr_node_script_run(running, account, script, owner);
        return;
    }
    // A newly entered node must not match against keys collected earlier in the call.
    digits = str();
    // The caller is tried before the called number. A match on either skips the recording, the
    // prompts' normal start and the input time-out below.
    str from_patterns = setting(ivrnodes::match_from);
    if (!from_patterns.empty() && initial_match(user_part(record.from), from_patterns)) return;
    str to_patterns = setting(ivrnodes::match_to);
    if (!to_patterns.empty() && initial_match(user_part(record.to), to_patterns)) return;
    if (account > 0 && recording_enabled(account, acds::rec, tenant, domains::rec_acd))
        leg_start_recording(call, leg, account, str("i"), 0, false);
    // In CSTA mode the call stays alerting and no prompt plays until answer_by_csta, yet the input
    // time-out below is armed all the same.
    if (setting(ivrnodes::csta) == "true") {
        app_log(call, 7, tenant, str("IVR Node: CSTA mode"));
        cobj_set_phase(call, str("dr"));
        cobj_set_state(call, str("alerting"));
    } else {
        start_announcement();
    }
    arm_input_timeout();
}

// Patterns are tried from left to right and the first non-empty result wins. Returning true tells
// start that the call has been dealt with.
bool ivr_node_session::initial_match(const str& text, const str& patterns) {
    for (const str& pattern : str_split(patterns, ' ', -1)) {
        if (pattern.empty()) continue;
        str result = regex_substitute(text, pattern);
        if (result.empty()) continue;
        app_log(call, 7, account_domain_id(account),
                format_text("IVR Node: Go to %s because of initial match", {format_arg_str(result)}));
        // With a soap_uri the call is connected and the prompts begin before the actions run;
        // without one the actions run straight away.
        if (setting(ivrnodes::soap_uri).trim(blanks).empty()) {
            run_actions(result, false);
        } else {
            start_announcement();
            run_actions(result, true);
        }
        return true;
    }
    return false;
}

void ivr_node_session::on_dtmf(const str& key) {
    int tenant = account_domain_id(account);
    if (key.length() != 1) {
        app_log(call, 0, tenant, format_text("IVR Node: Received unknown DTMF %s", {format_arg_str(key)}));
        return;
    }
    app_log(call, 6, tenant, format_text("IVR Node: Received DTMF %s", {format_arg_str(key)}));
    cobjs.set(record, cobj_col::redirect_count, 0);
    // Only the first key of an entry interrupts the prompt. An unset mute counts as on; just the
    // text "false" lets the prompt go on.
    if (digits.empty() && !(setting(ivrnodes::mute) == "false"))
        leg_set_code_and_play(leg, port, str(), false, false, false, str(), 200, str("Ok"), false);
    // Patterns see the whole entry, not the last key: pressing 1 and 2 tests "1" and then "12",
    // and a time-out after that tests "12T". Pattern order matters, since the first non-empty
    // result ends the search.
    digits += key;
    for (const str& pattern : str_split(setting(ivrnodes::match), ' ', -1)) {
        if (pattern.empty()) continue;
        str result = regex_substitute(digits, pattern);
        // A result of "-" is no destination: the actions run with an empty one and the remaining
        // patterns are not tried.
        if (result == "-") {
            run_actions(str(), true);
            return;
        }
        if (!result.empty()) {
            run_actions(result, true);
            return;
        }
    }
    // Reached only when no pattern matched. A "T" must not arm the timer again, or an idle caller
    // would produce time-outs endlessly.
    if (!(key == "E") && !(key == "T")) arm_input_timeout();
    if (is_key_digit(key)) csta_report_key(account, call, key);
}

// "E" is sent only once the whole list has played, not after each file. A gap of "10" repeats the
// list after 10000 ms; an empty gap repeats it at once.
void ivr_node_session::on_playback_end() {
    if (play_next()) return;
    str gap = setting(ivrnodes::gap).trim(blanks);
    if (gap.empty()) {
        set_prompts(setting(ivrnodes::wavfile).trim(blanks));
        play_next();
    } else {
        cobj_set_callback(call, gap.to_int() * 1000, callback_repeat, str(), false);
    }
    on_dtmf(str("E"));
}

void ivr_node_session::on_timeout(const str& name, const str& argument) {
    if (name == ivr_ring_limit_callback) {
        // The ring limit ends only calls whose announcement has not begun, so one that fires
        // around the moment of answer does no harm.
        if (state() != ivr_phase::announcement) hang_up();
    } else if (name == callback_input) {
        on_dtmf(argument);
    } else if (name == callback_repeat) {
        // play_next used up the stored list, so each repeat has to load it again from the node's
        // setting.
        set_prompts(setting(ivrnodes::wavfile).trim(blanks));
        play_next();
    }
}

void ivr_node_session::on_ringing() { cobj_set_state(call, str("alerting")); }

void ivr_node_session::on_answer() {
    cobj_clear_callback(call, ivr_ring_limit_callback);
    start_announcement();
}

// Takes up the call that start left alerting in CSTA mode.
void ivr_node_session::answer_by_csta() { start_announcement(); }

// Tries a failed trunk leg again through place_outbound_call, passing on its number and trunk
// priority. A leg of another call, a leg without a trunk or a failure that permits no failover is
// left alone.
void ivr_node_session::on_failure(int code, const str& port_key, const str& reason) {
    int failed = leg_of_port(port_key);
    if (!failed || legs.get(failed, leg_col::call) != call) return;
    int trunk = legs.get(failed, leg_col::trunk).to_int();
    str number = legs.get(failed, leg_col::dialled_number);
    if (!trunk || !place_outbound_call.provided() || !trunk_failover_allowed(trunk, code, number, reason)) return;
    int new_leg = 0;
    if (place_outbound_call(call, leg, account, number, legs.get(failed, leg_col::trunk_priority),
                            !legs.get(failed, leg_col::cell_phone_state).empty(), new_leg) != 0 ||
        !new_leg)
        return;
    int ext = legs.get(failed, leg_col::account);
    bool extension = ext > 0 && users::rows.get(ext, users::type) == "extensions";
    // The replacement leg takes over the failed leg's account only if that is an extension, which
    // is then added to the call's accounts and has its call count updated.
    if (extension) {
        legs.set(new_leg, leg_col::account, ext);
        cobjs.add_id(record, cobj_col::accounts, ext);
        account_call_count_update(ext);
    }
    legs.set(new_leg, leg_col::member_party, legs.get(failed, leg_col::member_party));
    legs.set(new_leg, leg_col::member_group, legs.get(failed, leg_col::member_group));
    if (extension) dialog_state_schedule_update(ext);
}

// Rings the number on a new call without a caller; the node itself starts in on_answer. A time_out
// of 0 or less gives 60 seconds of ringing. When no leg can be placed, the new call is hung up and
// false is returned.
bool ivr_node_click_to_node(const str& call_id, int node_account, const str& number, const str& presented,
                            int time_out) {
    int tenant = account_domain_id(node_account);
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant, format_text("IVR node: Click to node %s", {format_arg_str(number)}));
    int called = account_find_by_alias(tenant, number);
    str to = called ? account_name_addr(called, str()) : domain_user_bracketed_uri(tenant, number);
    str from;
    if (presented.empty()) {
        from = account_name_addr(node_account, str());
    } else {
        // The presented number is shown in its global form, together with the node account's
        // display name.
        str global = phone_number_forms::domain_global_number(tenant, presented);
        name_addr shown = name_addr::from_uri(
            sip_uri::from_parts(str("sip"), global, domain_name(tenant), str()));
        shown.set_display_name(account_display_name(node_account));
        from = shown.to_text_compact();
    }
    call_object& record = cobj_new_call(call_id, tenant, from, to);
    int call = record.row;
    cobjs.set(record, cobj_col::language, domain_audio_language(tenant));
    cobjs.set(record, cobj_col::dial_plan, account_dial_plan_id(node_account));
    call_set_context(call, node_account, str("ivrnode"), 0);
    cobj_set_state(call, str("idle"));
    int new_leg = 0;
    if (place_outbound_call.provided() &&
        place_outbound_call(call, 0, node_account, number, INT_MIN, false, new_leg) == 0 && new_leg) {
        cobj_set_phase(call, str("dr"));
        // With no caller, the rung leg becomes the primary one, which is where sessions play
        // prompts by default. Its call column must be set too, since on_failure ignores legs that
        // do not belong to the call.
        cobjs.set(record, cobj_col::primary_leg, new_leg);
        legs.set(new_leg, leg_col::call, call);
        // The time-out limits the ringing: a number nobody answers does not
        // hold the node's call for ever.
        cobj_set_callback(call, (time_out > 0 ? time_out : 60) * 1000, str(ivr_ring_limit_callback), str(), false);
        return true;
    }
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant, format_text("IVR node: Number not found %s", {format_arg_str(number)}));
    cobj_hangup(call, 486, str("Busy Here"), false);
    return false;
}

str ivr_node_recording_file(int account) { return format_text("recordings/ivr%d.wav", {format_arg_int(account)}); }

// Only "wavfile" names a file, for account 12 "recordings/ivr12.wav"; other fields give an empty
// text.
str ivr_node_web_file(int account, const str& field) {
    return field == "wavfile" ? ivr_node_recording_file(account) : str();
}

void ivr_node_start() {
    call_app_handlers h;
    h.on_enter = call_app_event<&ivr_node_session::on_enter>;
    h.on_dtmf = call_app_event<&ivr_node_session::on_leg_dtmf>;
    h.on_playback_end = call_app_event<&ivr_node_session::on_playback_end>;
    h.on_timeout = call_app_event<&ivr_node_session::on_timeout_event>;
    h.on_ringing = call_app_event<&ivr_node_session::on_ringing_event>;
    h.on_answer = call_app_event<&ivr_node_session::on_answer_event>;
    h.on_failure = call_app_event<&ivr_node_session::on_failure_event>;
    // The name must equal the one ivr_node_click_to_node passes to call_set_context.
    call_app_register(str("ivrnode"), h);
}
