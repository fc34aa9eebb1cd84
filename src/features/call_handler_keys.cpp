// The caller's keys in a call-handler call: the attendant's menu, the number
// entry with its completion rules and key definitions, the hotel room policy,
// the action behind the chosen extension's PIN, the special codes and the door
// opener while connected.
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/dial_plan_patterns.h"
#include "calls/outbound_call.h"
#include "calls/spoken_numbers.h"
#include "calls/room_restrictions.h"
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/autocallback.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/endpoints.h"
#include "core/clock.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "features/voicemail/mailbox_call.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

const str col_pin_fails("aa_pin_fails");

bool is_digit_key(int c) { return c >= '0' && c <= '9'; }

// Tells whether further keys could still complete an alias of the tenant. Only the prefix is put
// in lower case, so the stored names are expected in that form. An empty prefix is matched by any
// alias.
bool alias_prefix_exists(int tenant, const str& prefix) {
    str lower = prefix.to_lower();
    for (int row : user_alias::rows.find_all(user_alias::domain, str(tenant)))
        if (user_alias::rows.get(row, user_alias::name).starts_with(lower)) return true;
    return false;
}

// Decides whether a menu definition needs the pattern matcher. star_counts is false when the
// attendant's special_key is false: * is then a key the caller can type, not a sign of a pattern.
bool has_pattern_char(const str& pattern, bool star_counts) {
    for (int i = 0; i < pattern.length(); i++) {
        int c = pattern.at(i);
        if (c == 'x' || c == 'X' || c == '|' || c == '[' || c == ']' || (star_counts && c == '*')) return true;
    }
    return false;
}

// Appends the key unless the text is full: a stream of telephone events must
// not grow a working cell without end.
bool append_key(str& text, const str& key) {
    if (text.length() >= call_handler_max_keys) return false;
    text += key;
    return true;
}

}  // namespace

// Judges by the status alone: 200 to 299 is logged as opened, and 302, for example, as failed.
void door_open_result(const str& opener, const str&, const str&, int code, const str&) {
    if (code >= 200 && code <= 299)
        LOG_AT(log_app, 5, 0, format_text("Door was opened by %s", {format_arg_str(opener)}));
    else
        LOG_AT(log_app, 5, 0,
               format_text("Door opening by %s failed with code %d", {format_arg_str(opener), format_arg_int(code)}));
}

namespace {
// Fits door_open_result() to the callback form of the web client by dropping the headers; arg is
// the account name that on_dtmf() passes with the request.
void door_answer(const str& arg, const str& host, const str& path, int code, const str& body, const http_headers&) {
    door_open_result(arg, host, path, code, body);
}
}  // namespace

// The rules concern extensions only, so text that leads to anything else passes here. Between two
// hotel extensions the room policy is asked first, and blockint must still allow the call
// afterwards.
bool call_handler::entered_number_permitted(const str& text) {
    int a = account_find_by_alias(domain, text);
    if (!account_is_extension(a)) return true;
    if (account_is_extension(account) && account_setting(a, extensions::euse) == "hotel" &&
        account_setting(account, extensions::euse) == "hotel" && !room_to_room_allowed(domain, account, a)) {
        log(7, str("Call from room to room restricted by policy"));
        return false;
    }
    return !group_permission_for(domain, a, account, str("blockint"));
}

// Tests entered against one of the ten menu entries. A hit returns true with result r, the number
// to dial now being in entered, or l after a change of language. Otherwise partial may be raised
// but is never lowered, so it gathers over all ten calls.
bool call_handler::match_key_definition(int entry, const str& key, bool& partial, str& result) {
    const attendant_menu_columns& columns = attendant_menu_entries[entry];
    str pattern = attendant_cell(attendant, columns.input);
    if (pattern.empty()) return false;
    str code = attendant_cell(attendant, columns.code);
    if (pattern == entered) {
        if (!code.empty()) {
            entered = account_normalize_phone_number(domain, code);
            result = str("r");
            return true;
        }
        if (attendant_cell(attendant, columns.prompt) == "lang") {
            // Switches between the two languages: from the second back to the first, from any
            // other to the second.
            str second = attendant_cell(attendant, attendants::second_lang);
            cobjs.set(record, cobj_col::language,
                      record.language == second ? attendant_cell(attendant, attendants::first_lang) : second);
            // Emptied so that the language key does not become the first digit of the next entry.
            entered = str();
            result = str("l");
            return true;
        }
    }
    if (has_pattern_char(pattern, attendant_cell(attendant, attendants::special_key) != "false")) {
        bool simple = false;
        str match;
        dial_plan_pattern_match(domain, call, pattern, entered, simple, match);
        // An empty match means that the pattern did not fit; the tests below still follow.
        if (!match.empty()) {
            entered = account_normalize_phone_number(domain, dial_plan_apply_replacement(match, code, {}));
            result = str("r");
            return true;
        }
    }
    // While digits are collected, on_dtmf() does not append # to entered, so a definition that
    // ends in # is compared with it added here: 12 entered and then # fits the definition 12#.
    if (key == "#" && pattern == entered + "#" && !code.empty()) {
        entered = code;
        result = str("r");
        return true;
    }
    // The definition 123 is still open after 12. The flag keeps match_entered_digits() from ending
    // such an entry too early.
    if (pattern.starts_with(entered)) partial = true;
    return false;
}

// Judges the entry so far with a letter for menu_result(): n for the name search, r for a number
// to dial, l for a new language, m for a mailbox and c for a complete entry. Empty means that more
// keys are awaited. With c the target may be 0, when the number is unknown or not permitted.
str call_handler::match_entered_digits(const str& key) {
    target = 0;
    if (entered.empty()) return str();
    str trigger = attendant_cell(attendant, attendants::name_trigger);
    if (!trigger.empty() && entered == trigger) return str("n");
    bool partial = !trigger.empty() && trigger.starts_with(entered);
    for (int n = 0; n <= 9; n++) {
        str result;
        if (match_key_definition(n, key, partial, result)) return result;
    }
    bool permitted = entered_number_permitted(entered);
    str prefix = domains::rows.get(domain, domains::mb_prefix);
    // The mailbox prefix counts only at an attendant without an action.
    bool prefixed = attendant_cell(attendant, attendants::action).empty() && !prefix.empty() && entered.starts_with(prefix);
    if (permitted && prefixed) {
        if (!domains::rows.get(domain, domains::voicemail).empty()) {
            log(7, str("Mailbox prefix ignored because external voicemail in use"));
        } else {
            // With the prefix 8 the entry 840 is looked up as 40. If that is no extension, target
            // goes back to 0 and 840 is tried as a whole below.
            target = account_find_by_alias(domain, entered.substr(prefix.length()));
            if (account_is_extension(target)) return str("m");
            target = 0;
        }
    }
    // A number that is not permitted leaves target at 0 and so takes the same way as an unknown
    // one.
    auto look_up = [&] {
        if (permitted) target = account_find_by_alias(domain, entered);
    };
    str completion = attendant_cell(attendant, attendants::completion);
    if (completion.is_integer()) {
        // The fixed length grows by the prefix: with completion 3 and the prefix 8, the entry 8123
        // is complete at four digits, while 123 is complete at three.
        int n = completion.to_int() + (prefixed ? prefix.length() : 0);
        if (entered.length() != n) return str();
        look_up();
        // A longer menu definition that is still open holds back even an entry of full length.
        return partial ? str() : str("c");
    }
    // Here only # ends the entry; the digits before it are just collected.
    if (completion == "pound") {
        if (key != "#") return str();
        look_up();
        return str("c");
    }
    look_up();
    // Without a length or pound rule the first alias that fits ends the entry: with the aliases 12
    // and 123, the key 2 already selects 12.
    if (target) return str("c");
    if (prefixed && alias_prefix_exists(domain, entered.substr(prefix.length()))) return str();
    // Nothing can complete the entry any more, as no menu definition is open and no alias begins
    // with it. It is ended with target 0 instead of making the caller wait for the timer.
    if (!partial && !alias_prefix_exists(domain, entered)) return str("c");
    return str();
}

// Follows a finished entry. Without an action the target is called, with its name said first
// unless verify is false; an unknown number has no name to say and goes straight to ring().
void call_handler::extension_selected() {
    using p = call_handler_phase;
    str action = attendant_cell(attendant, attendants::action);
    if (action.empty()) {
        if (target && attendant_cell(attendant, attendants::verify) != "false")
            set_state(p::say_name);
        else
            ring(0);
        return;
    }
    // These three actions run at once. Any other action first asks for the PIN, collected in
    // selection, and reaches perform_action() from on_dtmf().
    if (action == "mailbox" || action == "wakeup" || action == "conference") {
        perform_action();
        return;
    }
    selection = str();
    set_state(p::action_pin);
}

void call_handler::transfer_to_entered() {
    stop_fax_detection();
    port_play_music(port, str(), str(), 0, -512);
    str number = account_normalize_phone_number(domain, entered);
    cobj_clear_callbacks(call, false);
    // The caller's own account, else the attendant's, with its dial plan: what
    // that plan refuses stays refused however the number was built.
    int from = legs.get(leg, leg_col::account);
    if (!from) from = account;
    // The number and the calling account are settled by now; after this only the returned call is
    // used.
    int c = hand_off();
    cobj_dial_number(from, account_dial_plan_id(from), c, number);
}

// Runs the attendant's action for the chosen target. An unsuitable target, a missing code and an
// unknown action all end in the action_failed state.
void call_handler::perform_action() {
    using p = call_handler_phase;
    str action = attendant_cell(attendant, attendants::action);
    if (action == "hotdesk") {
        str parameter = attendant_cell(attendant, attendants::parameter);
        int desk = account_find_by_alias(domain, parameter);
        if (!account_is_extension(desk)) {
            set_state(p::action_failed);
            return;
        }
        event_origin origin;
        origin.address = legs.get(leg, leg_col::remote_address);
        extlog_add_for_account(desk, origin, format_text("Set host desking to %s", {format_arg_str(parameter)}));
        account_set_setting(desk, extensions::cfr, parameter);
        set_state(p::action_thanks);
        return;
    }
    if (action == "mailbox") {
        if (!account_has_voice_mailbox(target)) {
            set_state(p::action_failed);
            return;
        }
        cobj_set_phase(call, str());
        int mailbox = target;
        int c = hand_off();
        cobj_enter_mailbox(c, mailbox, str("deflection"), 0);
        return;
    }
    if (action == "conference") {
        if (!account_is_conference(target)) {
            set_state(p::action_failed);
            return;
        }
        int conference = target;
        int c = hand_off();
        // The context has to be set first, because call_dispatch_enter() receives only the call
        // number.
        call_set_context(c, conference, str("conference"), 0);
        call_dispatch_enter(c);
        return;
    }
    if (action == "callreview" || action == "wakeup") {
        // The wake-up code is dialled as the chosen extension without a
        // further permission test.
        str code = domains::rows.get(domain, action == "callreview" ? domains::code_play_recs : domains::code_wakeup);
        if (code.empty()) {
            set_state(p::action_failed);
            return;
        }
        int from = target;
        int c = hand_off();
        cobj_dial_number(from, account_dial_plan_id(from), c, code);
        return;
    }
    set_state(p::action_failed);
}

// The first word of the operator setting is read only to see that there is one. Without an
// operator, or with a timeout that is not a whole number, no timer is armed.
void call_handler::arm_operator_timer() {
    str op = attendant_cell(attendant, attendants::operator_).word(0, str(" "));
    str timeout = attendant_cell(attendant, attendants::timeout);
    if (timeout.trim(' ').is_integer() && !op.empty()) arm_timer(timeout.to_int(), str("operator"));
}

// Empties selection only; entered and keys hold what they had.
void call_handler::clear_collected_dtmf() {
    log(6, format_text("No input for 5 seconds, clearing collected DTMF %s", {format_arg_str(selection)}));
    selection = str();
}

// Turns the letter from match_entered_digits() into the next step. Empty or unknown text goes to
// wait_digits. digit_entry is true only for the first key of an entry at an attendant whose
// special_key is not false.
void call_handler::menu_result(const str& result, bool digit_entry) {
    using p = call_handler_phase;
    if (result == "n") {
        keys = str();
        set_state(p::search_name);
    } else if (result == "c") {
        extension_selected();
    } else if (result == "s") {
        set_state(p::select_name);
    } else if (result == "m") {
        to_mailbox(str("unconditional"), 0);
    } else if (result == "l") {
        set_state(p::ask_extension);
    } else if (result == "r") {
        // A code that leads to an extension is called by the handler itself, so it keeps the call.
        // Other numbers, and later keys, give the call away to be dialled under the dial plan.
        if (digit_entry && account_is_extension(account_find_by_alias(domain, entered))) {
            cobj_clear_callbacks(call, false);
            call_number(entered, 0);
        } else {
            transfer_to_entered();
        }
    } else {
        set_state(p::wait_digits);
    }
}

void call_handler::wrong_pin() {
    using p = call_handler_phase;
    selection = str();
    // The count is kept in the call's record, so starting the PIN again with * does not reset it.
    // If the limit were 3, the third wrong PIN would bring the count to 3 and end in
    // action_failed.
    int fails = record.action_pin_failures + 1;
    cobjs.set(record, cobj_col::action_pin_failures, fails);
    if (fails >= call_handler_max_pin_tries) {
        log(4, format_text("Too many wrong PINs for %s", {format_arg_str(account_name(target) + " from " +
                                                                         call_caller_user(call))}));
        set_state(p::action_failed);
        return;
    }
    set_state(p::action_wrong_pin);
}

// Returns true only after handing the call to the outbound side, when on_dtmf() has to leave at
// once. The mailbox choice gives the call away too but returns false, and on_dtmf() then notices
// by its own test that the call is gone.
bool call_handler::callback_offer_key(const str& key) {
    using p = call_handler_phase;
    int caller = legs.get(leg, leg_col::account);
    if (key == "1") {
        str number = caller ? account_name(caller) : caller_global_number(domain, call_caller_user(call));
        // The callback dials this text: only a phone number of an outside
        // caller is kept, so that a crafted From cannot pick the host the
        // system calls.
        if (!caller && !is_number_text(number)) {
            log(5, format_text("Caller %s can not be called back", {format_arg_str(number)}));
            return false;
        }
        // One request per caller and extension: a repeat renews it.
        int row = autocallback::rows.find(autocallback::tuser, str(target), autocallback::number, number);
        if (!row) row = autocallback::rows.new_row(false);
        // The request starts active only if the extension has no active leg at this moment;
        // otherwise it is stored as false.
        autocallback::rows.set(row, autocallback::active, str(account_active_legs(target).empty() ? "true" : "false"), false, false);
        autocallback::rows.set(row, autocallback::fuser, caller ? str(caller) : str(), false, false);
        autocallback::rows.set(row, autocallback::number, number, false, false);
        autocallback::rows.set(row, autocallback::tuser, str(target), false, false);
        autocallback::rows.set(row, autocallback::ts, usec_time::now().to_text(), true, false);
        set_state(p::callback_active);
        return false;
    }
    if (key == "2") {
        if (account_has_voice_mailbox(target)) to_mailbox(str("deflection"), 0);
        return false;
    }
    if (key == "3") {
        // Key 3 has no effect in ask_cb; it counts only in ask_cb2 and for an extension.
        if (!account_is_extension(target) || state() != p::ask_cb2) return false;
        if (!mailbox_offer_cell_phone(domain, target, caller_global_number(domain, call_caller_user(call)))) return false;
        // Only the first cell phone that is not switched off is dialled, as the loop returns after
        // it. If there is none, the call stays where it is.
        for (int row : cells::rows.find_all(cells::user, str(target))) {
            if (cells::rows.get(row, cells::out) == "false") continue;
            str number = cells::rows.get(row, cells::number);
            call_set_context(call, target, str("extcall"), 0);
            int handed = hand_off();
            // The call belongs to the other side whether or not a record is found, hence true in
            // both cases.
            if (call_object* record = cobjs.record(handed)) {
                outbound_call view(*record, leg);
                outbound_call_try_dial_plan(view, number);
            }
            return true;
        }
        return false;
    }
    if (key == "*" && attendant) {
        entered = str();
        set_state(p::ask_extension);
    }
    return false;
}

// Takes one key through four stages: adjust the music, renew the timers, act on the present state,
// then arm or clear the digit timer for the state that results.
void call_handler::on_dtmf(const str& key) {
    if (key.length() != 1) {
        log(1, format_text("Received unknown DTMF %s", {format_arg_str(key)}));
        return;
    }
    str source, seek;
    int volume = 100;
    str muting = attendant_cell(attendant, attendants::muting);
    if (muting.empty()) {
        port_play_music(port, str(), str(), 0, -512);
    } else {
        attendant_music(source, seek, volume);
        // muting is a percentage of the music's own volume: with muting 50 and volume 100 the
        // level is 50 * 65536 * 100 / 10000 = 32768, half of full. The sum is done in 64 bits
        // because the product would not fit in 32 for larger values.
        port_play_music(port, source, seek, int(int64_t(muting.to_int()) * 65536 * volume / 10000), -128);
    }
    cobjs.set(record, cobj_col::redirect_count, 0);
    int c = key.at(0);
    // During ringing the callbacks stay, so that a stray key does not cancel what the ringing
    // still waits for. The key F leaves them alone too.
    if (c != 'F' && !call_handler_phase_rings(state())) {
        cobj_clear_callbacks(call, false);
        arm_hangup_timer();
    }
    using p = call_handler_phase;
    // A caller may type during the welcome; the key then counts as the first one of an entry.
    call_handler_phase s = state() == p::welcome ? p::ask_extension : state();
    bool special_off = attendant_cell(attendant, attendants::special_key) == "false";
    bool full = false;
    // Collects the keys that lead to the special codes. The text in keys is not emptied here, so *
    // and then # add up to *# and open the special state.
    auto special_step = [&] {
        if (!attendant) return;
        if (!append_key(keys, key)) {
            full = true;
            return;
        }
        if (keys == "*#") {
            set_state(p::special);
        } else {
            entered = str();
            set_state(p::ask_extension);
        }
    };
    if (call_handler_phase_in(s, {p::ask_extension, p::blocked, p::busy, p::no_answer, p::not_existing})) {
        // F and f begin an entry like a digit does; * does so only when special_key is false.
        bool entry = is_digit_key(c) || c == 'F' || c == 'f' || (special_off && c == '*');
        if (entry) {
            answer();
            entered = key;
            str result = match_entered_digits(key);
            // Even where * is an ordinary key, one that fits no definition is still handled as a
            // special key.
            if (result.empty() && c == '*')
                special_step();
            else
                menu_result(result, !special_off);
        } else {
            special_step();
        }
    } else if (s == p::special) {
        // The key is appended before the comparison, so the code settings are compared with the
        // whole sequence, including the *# that opened this state and the closing #, as in *#12#.
        if (!append_key(keys, key)) {
            full = true;
        } else if (c == '#') {
            if (keys == setting_value(setting_code_ipadr)) set_state(p::say_ip);
            else if (keys == setting_value(setting_code_version)) set_state(p::say_ver);
        }
    } else if (s == p::wait_digits) {
        if (is_digit_key(c)) {
            if (!append_key(entered, key)) {
                full = true;
            } else {
                str result = match_entered_digits(key);
                if (result.empty()) set_state(p::wait_digits);
                else menu_result(result, false);
            }
        } else if (c == '#') {
            str result = match_entered_digits(key);
            // With # an empty verdict counts as complete, where after a digit it means wait. With
            // completion 3 and only 12 entered, the length test returns before the lookup, so
            // target is 0 and ring() starts without an account.
            if (result == "c" || result.empty()) extension_selected();
            else menu_result(result, false);
        } else if (c == '*') {
            entered = str();
            set_state(p::ask_extension);
        }
    } else if (call_handler_phase_in(s, {p::search_name, p::name_not_existing, p::select_name})) {
        // A false result is taken as full text, so the timer below is not armed again.
        full = !on_name_key(key);
    } else if (call_handler_phase_rings(s)) {
        // With an attendant, * breaks off the ringing: the other legs are dropped and the caller
        // is back at the entry. Without one there is no menu to return to and the key has no
        // effect.
        if (c == '*' && attendant) {
            entered = str();
            drop_other_legs();
            set_state(p::ask_extension);
        }
    } else if (s == p::ask2) {
        if (c == '#' && !ring_screened_caller()) return;
    } else if (s == p::ask_cb || s == p::ask_cb2) {
        if (callback_offer_key(key)) return;
    } else if (s == p::action_pin) {
        if (c == '*') {
            selection = str();
            set_state(p::action_pin);
        } else if (c == '#') {
            // A correct PIN is accepted with its last digit, so # can only end one that did not
            // fit.
            wrong_pin();
        } else if (is_digit_key(c)) {
            answer();
            str pin = account_setting(target, extensions::mb_pin);
            if (!append_key(selection, key)) {
                // An extension without a PIN never matches, so its action cannot be reached this
                // way.
                wrong_pin();
            } else if (!pin.empty() && selection == pin) {
                // A PIN is judged wrong only when it is longer than the stored one and has at
                // least four digits: the fifth key decides for a PIN of four, the fourth when none
                // is set.
                perform_action();
            } else if (selection.length() >= 4 && selection.length() > pin.length()) {
                wrong_pin();
            }
        }
    } else if (s == p::connected) {
        // Only the extension's own caller opens the door: a cell-phone leg or an
        // outside caller gets the ignoring line.
        int caller_ext = legs.get(leg, leg_col::account);
        str url = account_setting(target, extensions::door_url);
        if (c == '#' && caller_ext && legs.get(leg, leg_col::cell_phone_state).empty() && !url.empty()) {
            webclient_get_url(domain, account_name(caller_ext), url, door_answer);
        }
        arm_timer(5, str("on_dtmf_timeout"));
    }
    // A step above may have handed the call off; there is then no state to read and no timer to
    // set.
    if (!call) return;
    call_handler_phase now = state();
    if (!full && (now == p::wait_digits || (now == p::search_name && !keys.empty()))) {
        str t = attendant_cell(attendant, attendants::digit_timeout);
        // When no key follows in time, 3 seconds by default, the timer is armed with #, the key
        // that ends an entry. An entry too short for its completion rule is therefore still
        // finished. The name search waits only once something has been typed, and full text does
        // not renew the timer.
        arm_press_timer(t.empty() ? 3 : t.to_int(), str("#"));
        return;
    }
    arm_press_timer(0, str());
    log(8, format_text("Ignoring the DTMF %s in the state %s", {format_arg_str(key), format_arg_str(state_text())}));
}

// Keys reach the handler through on_key(); on_dtmf() is not registered directly.
void call_handler_key_events(call_app_handlers& handlers) { handlers.on_dtmf = call_app_event<&call_handler::on_key>; }
