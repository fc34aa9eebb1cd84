/*
 * Runs the phone dialogue that switches a service flag or edits its hours and holiday for today.
 * start connects the caller and picks the first phase by permission: toggle at once, ask for the
 * PIN, or refuse. After that, dtmf moves between phases on keys and playback_ended does so when a
 * prompt runs out. The phase and prompt list are stored in the call record, and the digits and
 * wrong-PIN count in the kept state, so each event picks up where the last one left off. prompt
 * derives what to play from the phase, so the phase has to be set first.
 */
#include "features/codes/service_flag_call.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/spoken_prompts.h"
#include "config/account_change.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/codes/service_flag_schedule.h"
#include "features/codes/wakeup_time.h"
#include "features/service_flags.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <vector>

namespace {

const str col_is("is"), col_if("if"), col_leg("leg"), col_iu("iu"), col_id("id"),
    col_ext("ext"), callback_true("true");

// Clearing the old callback first leaves one timeout pending, counted from the latest key.
void arm_idle_timer(int call) {
    cobj_clear_callback(call, "true");
    cobj_set_callback(call, 60000, callback_true, str(), false);
}

std::vector<str> ranges(const str& schedule) { return str_split(schedule, ' ', -1); }

str join(const std::vector<str>& parts, char separator) {
    str out;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

namespace {

// Cell 1 stands for the digits and cell 2 for the wrong-PIN count; other numbers answer false.
// Cell 2 answers here once a wrong PIN has been counted in this state, which is what pins_counted
// records.
bool service_flag_cell(const void* state, const call_object& record, int n, str& out) {
    const srvflag_call_state& s = *static_cast<const srvflag_call_state*>(state);
    if (n == 1) return call_app_kept_text(s.digits, record.app_cell1, out);
    return n == 2 && s.pins_counted && call_app_kept_text(str(s.wrong_pins), record.app_cell2, out);
}

bool service_flag_set_cell(void* state, int n, const str& value) {
    srvflag_call_state& s = *static_cast<srvflag_call_state*>(state);
    if (n == 1) {
        s.digits = value;
    } else if (n == 2) {
        // Until a wrong PIN counts again, the written text itself answers.
        s.wrong_pins = value.to_int();
        s.pins_counted = false;
    } else {
        return false;
    }
    return true;
}

}  // namespace

const call_app_state_kind srvflag_call_state::kind{service_flag_cell, service_flag_set_cell, call_app_destroy<srvflag_call_state>};

// Picks up the digits and the count from the record's cells, so a state built in mid-call does not
// start the PIN attempts from zero.
srvflag_call_state::srvflag_call_state(const call_object& record) : digits(record.app_cell1), wrong_pins(record.app_cell2.to_int()) {}

namespace {

// Indexed by the numeric value of srvflag_phase, so the order here has to follow the enum; a phase
// added to one needs its text at the same place in the other.
const str srvflag_phase_texts[] = {str(),           str("pin"),        str("wrong"),       str("invalid"),
                                   str("menu"),     str("eod1"),       str("sod1"),        str("eod2"),
                                   str("sod2"),     str("holiday_on"), str("holiday_off"), str("on"),
                                   str("off")};

}  // namespace

srvflag_phase srvflag_phase_of(const str& text) { return call_app_phase_of<srvflag_phase>(srvflag_phase_texts, text); }

const str& srvflag_phase_text(srvflag_phase phase) { return srvflag_phase_texts[int(phase)]; }

service_flag_call::service_flag_call(call_object& record_)
    : record(record_), call(record_.row), leg(record_.primary_leg), account(record_.app_account),
      kept(call_app_state_of<srvflag_call_state>(record_)), digits(kept->digits) {
    call_id = legs.get(leg, leg_col::port_key);
    // The account is the flag itself, and its users row holds the row number in srvflags. The
    // caller is another account, read from the leg where permission is checked.
    row = users::rows.get(account, users::id).to_int();
    tenant = account_domain_id(account);
}

srvflag_phase service_flag_call::state() const { return srvflag_phase_of(record.app_phase); }

void service_flag_call::set_state(srvflag_phase phase) {
    call_app_store_phase(record, srvflag_phase_text(phase));
}

const str& service_flag_call::prompts() const { return record.app_prompts; }

void service_flag_call::set_prompts(const str& list) {
    call_app_store_prompts(record, list);
}

str service_flag_call::cell(column field) const { return srvflags::rows.get(row, field); }

void service_flag_call::hangup(int code, const char* reason) { cobj_hangup(call, code, str(reason), false); }

bool service_flag_caller_may_change(int flag, int caller) { return service_flag_change_permitted(flag, caller); }

bool service_flag_call::caller_may_change() const {
    return service_flag_caller_may_change(account, legs.get(leg, leg_col::account));
}

// Other legs are hung up first, so the dialogue is left with the caller. Digits and callbacks from
// before are cleared, then the idle timer is set. A permitted caller skips the PIN; one without
// permission meets the PIN phase if the flag has a PIN, else the refusal prompt, after which
// playback_ended hangs up.
bool service_flag_call::start() {
    cobj_set_phase(call, str());
    for (int l : cobj_active_legs(call)) {
        if (l == leg || l == cobj_primary_leg(call)) continue;
        leg_hangup(call, l, 486, str("Busy Here"));
    }
    cobj_set_state(call, str("connected"));
    digits = str();
    cobj_clear_callbacks(call, false);
    cobj_set_callback(call, 60000, callback_true, str(), false);
    if (caller_may_change()) {
        toggle();
    } else if (!cell(srvflags::pin).empty()) {
        set_state(srvflag_phase::pin);
    } else {
        cobj_log(call, log_app, 5, tenant, str("No permission to change service flag and no PIN"), str());
        set_state(srvflag_phase::invalid);
    }
    cobj_set_phase(call, str("dw"));
    set_prompts(prompt());
    return play();
}

// Reads the phase, the flag's cells and, for a time just set, the digits, which must then hold a
// time such as "7:30". The last return serves the off phase and whatever the tests above leave
// over.
str service_flag_call::prompt() const {
    str sound = cell(srvflags::sound);
    srvflag_phase phase = state();
    if (phase == srvflag_phase::invalid) return str("$a/ex_permission.wav");
    if (phase == srvflag_phase::pin) return str("$a/ex_enter_access_code.wav space50 $a/ex_enter_access_code.wav space50");
    if (phase == srvflag_phase::wrong) return str("$a/ex_wrong_pin_try_again.wav space20");
    if (phase == srvflag_phase::menu) {
        str now = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), timezone_of_account(account));
        // The menu offers key 3 to end a holiday or key 4 to start one, depending on whether today
        // counts as a holiday now.
        bool holiday = service_flag_is_holiday(account, now, cell(srvflags::holiday), cell(srvflags::today));
        return str("$a/ex_set_end_of_day.wav $a/bi_press_1.wav space5 $a/ex_set_start_of_day.wav $a/bi_press_2.wav "
                   "space5 ") +
               str(holiday ? "$a/ex_holiday_turn_off.wav $a/bi_press_3.wav space20"
                           : "$a/ex_holiday_turn_on.wav $a/bi_press_4.wav space20");
    }
    if (phase == srvflag_phase::end_of_day_entry || phase == srvflag_phase::start_of_day_entry) return str("$a/ex_enter_time.wav space50");
    if (phase == srvflag_phase::end_of_day_set || phase == srvflag_phase::start_of_day_set) {
        str lang = record.language;
        return str(phase == srvflag_phase::end_of_day_set ? "$a/ex_eod_set_to.wav " : "$a/ex_sod_set_to.wav ") +
               time_of_day_prompts(digits, lang) + str(" space50");
    }
    if (phase == srvflag_phase::holiday_on) return str("$a/ex_holiday_is_on.wav space50");
    if (phase == srvflag_phase::holiday_off) return str("$a/ex_holiday_is_off.wav space50");
    if (phase == srvflag_phase::on)
        return str(sound == "night" ? "$a/bi_night_on.wav" : sound == "service" ? "$a/bi_active.wav" : "$m/bi_gong1.wav");
    return str(sound == "night" ? "$a/bi_night_off.wav" : sound == "service" ? "$a/bi_inactive.wav" : "$m/bi_gong2.wav");
}

// A flag run by the clock opens the menu instead of flipping, unless its menu cell is "false"; an
// empty cell still means menu. This sets the phase but plays nothing, so the caller of toggle has
// to set the prompts and play them.
void service_flag_call::toggle() {
    if (cell(srvflags::mode) == "clock" && !(cell(srvflags::menu) == "false")) {
        set_state(srvflag_phase::menu);
    } else if (service_flag_state(account) == "true") {
        account_set_setting(account, srvflags::state, str("false"));
        set_state(srvflag_phase::off);
    } else {
        account_set_setting(account, srvflags::state, str("true"));
        set_state(srvflag_phase::on);
    }
}

bool service_flag_call::play() {
    if (prompts().empty()) return false;
    leg_set_code_and_play(leg, call_id, prompts(), false, true, false, str(), 200, str("Ok"), false);
    return true;
}

void service_flag_call::stop_prompt() {
    leg_set_code_and_play(leg, call_id, str(), false, false, false, str(), 200, str("Ok"), false);
}

// The order is fixed: prompt reads the phase just stored, and play reads the prompts just stored.
void service_flag_call::enter_state(srvflag_phase phase) {
    set_state(phase);
    set_prompts(prompt());
    play();
}

// After the wrong-PIN message the PIN is asked for again, and the menu and time entry repeat their
// prompts. In the other phases the end of the prompt ends the call. Repeating does not go through
// arm_idle_timer, so a caller who presses nothing cannot extend the dialogue by listening.
void service_flag_call::playback_ended() {
    srvflag_phase phase = state();
    if (phase == srvflag_phase::wrong) enter_state(srvflag_phase::pin);
    else if (phase == srvflag_phase::menu || phase == srvflag_phase::start_of_day_entry ||
             phase == srvflag_phase::end_of_day_entry)
        enter_state(phase);
    else hangup(486, "Busy Here");
}

void service_flag_call::timeout() { hangup(486, "Busy Here"); }

// Each key restarts the idle timer, also in phases that make no other use of it, such as on, off
// or a time just set.
void service_flag_call::dtmf(const str& key) {
    arm_idle_timer(call);
    srvflag_phase phase = state();
    if (phase == srvflag_phase::pin) {
        if (digits.empty()) stop_prompt();
        digits += key;
        str pin = cell(srvflags::pin);
        // The PIN is compared after each key, so it needs no closing key. With PIN 1234, the keys
        // 1, 2, 3 match nothing and are too short to fail; the fourth key either matches or counts
        // as one wrong attempt and clears the digits.
        if (digits == pin) {
            digits = str();
            toggle();
            set_prompts(prompt());
            play();
        } else if (digits.length() >= pin.length()) {
            digits = str();
            // Unlimited attempts would let a caller try every PIN in turn.
            kept->wrong_pins++;
            kept->pins_counted = true;
            if (kept->wrong_pins >= service_flag_pin_attempts) {
                LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                                   format_text("Service flag %s: Too many wrong PINs",
                                               {format_arg_str(account_name(account))}));
                hangup(486, "Busy Here");
                return;
            }
            enter_state(srvflag_phase::wrong);
        }
    } else if (phase == srvflag_phase::wrong) {
        stop_prompt();
        // The key that interrupts the message is kept as the first digit of the next attempt.
        digits = key;
        set_state(srvflag_phase::pin);
    } else if (phase == srvflag_phase::menu) {
        if (key == "1" || key == "2") {
            // Time entry takes empty digits as the sign that its prompt is still to be stopped, so
            // leftovers must go.
            digits = str();
            enter_state(key == "1" ? srvflag_phase::end_of_day_entry : srvflag_phase::start_of_day_entry);
        } else if (key == "3" || key == "4") {
            bool on = key == "4";
            LOG_AT_WITH_DOMAIN(log_app, 3, tenant,
                               str(on ? "Holiday has been turned on" : "Holiday has been turned off"));
            // The cell holds the date with the choice, as in "<date> true", so the entry names the
            // day it is meant for. The clock update that follows applies it at once.
            srvflags::rows.set(row, srvflags::today, today_date_text(account) + str(on ? " true" : " false"), true, true);
            service_flag_clock_update(usec_time::now(), account, true);
            enter_state(on ? srvflag_phase::holiday_on : srvflag_phase::holiday_off);
        }
    } else if (phase == srvflag_phase::holiday_on || phase == srvflag_phase::holiday_off) {
        // Whichever key is pressed leads back to the menu; it is not taken as a menu choice
        // itself.
        enter_state(srvflag_phase::menu);
    } else if (phase == srvflag_phase::start_of_day_entry || phase == srvflag_phase::end_of_day_entry) {
        time_entry(key);
    }
}

// Collects digits until wakeup_time_complete accepts them; "#" tells it that the caller is done,
// "*" starts over, and other keys add nothing.
void service_flag_call::time_entry(const str& key) {
    if (digits.empty()) stop_prompt();
    if (key == "*") digits = str();
    else if (key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9') digits += key;
    if (!wakeup_time_complete(digits, key == "#")) return;
    // Three digits have a one-digit hour: "730" becomes "7:30", while "1815" becomes "18:15".
    str time = digits.length() == 3 ? digits.left(1) + str(":") + digits.substr(1)
                                    : digits.left(2) + str(":") + digits.substr(2);
    str now = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), timezone_of_account(account));
    // The weekday is the last field of the time text. A weekday without a column gives an empty
    // schedule, which the edit functions turn into a single range.
    column day = service_flag_weekday_column(str_split(now, ' ', -1).back().to_int());
    str schedule = day.length == 0 ? str() : cell(day);
    bool start_of_day = state() == srvflag_phase::start_of_day_entry;
    LOG_AT_WITH_DOMAIN(log_app, 3, tenant,
                       format_text(start_of_day ? "Start of day has been set to %s" : "End of day has been set to %s",
                                   {format_arg_str(time)}));
    str edited = start_of_day ? schedule_set_start_of_day(schedule, time) : schedule_set_end_of_day(schedule, time);
    // The edited hours go into the today cell behind the date; the weekday's own column stays as
    // it was.
    srvflags::rows.set(row, srvflags::today, today_date_text(account) + str(" ") + edited, true, true);
    service_flag_clock_update(usec_time::now(), account, true);
    // The prompt for the new phase speaks the time from digits, so it is stored before
    // enter_state.
    digits = time;
    enter_state(start_of_day ? srvflag_phase::start_of_day_set : srvflag_phase::end_of_day_set);
}

// The date is the first three fields of the time text; a text with fewer gives an empty string.
str today_date_text(int account) {
    str now = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), timezone_of_account(account));
    std::vector<str> parts = str_split(now, ' ', -1);
    if (parts.size() < 3) return str();
    return parts[0] + str(" ") + parts[1] + str(" ") + parts[2];
}

// Changes the start of the first range and keeps the rest: "08:00-12:00 13:00-17:00" with 7:30
// becomes "7:30-12:00 13:00-17:00". An empty schedule becomes "7:30-24:00".
str schedule_set_start_of_day(const str& schedule, const str& time) {
    if (schedule.empty()) return time + str("-24:00");
    std::vector<str> parts = ranges(schedule);
    std::vector<str> first = str_split(parts[0], '-', -1);
    parts[0] = first.size() == 2 ? time + str("-") + first[1] : time + str("-");
    return join(parts, ' ');
}

// Changes the end of the last range: "08:00-12:00 13:00-17:00" with 18:15 becomes "08:00-12:00
// 13:00-18:15". An empty schedule becomes "00:00-18:15", and a last entry that is not a start and
// end pair stays unchanged.
str schedule_set_end_of_day(const str& schedule, const str& time) {
    if (schedule.empty()) return str("00:00-") + time;
    std::vector<str> parts = ranges(schedule);
    std::vector<str> last = str_split(parts.back(), '-', -1);
    if (last.size() == 2) parts.back() = last[0] + str("-") + time;
    return join(parts, ' ');
}

// Ties the dialogue's events to the application name "srvflag"; it has to run before a call can
// enter under that name.
void service_flag_call_start() {
    call_app_handlers h;
    h.on_enter = call_app_event<&service_flag_call::on_enter>;
    h.on_dtmf = call_app_event<&service_flag_call::on_dtmf>;
    h.on_playback_end = call_app_event<&service_flag_call::playback_ended>;
    h.on_timeout = call_app_event<&service_flag_call::on_timeout>;
    call_app_register(str("srvflag"), h);
}
