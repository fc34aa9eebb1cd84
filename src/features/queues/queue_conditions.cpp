/*
 * Evaluates the rule slots of a queue for one call and turns some of them into display colours.
 * Callers ask acd_condition_holds about a single condition, handing in agent counts they have
 * already worked out. Colour rules take two routes: conditions without a clock are applied at
 * once, while timed ones become named call timers when their event starts. Such a timer carries
 * the event in its name, and when it fires that name is checked against the call's state before
 * the colour changes.
 */
#include "features/queues/queue_conditions.h"
#include "calls/call_callbacks.h"
#include "calls/call_log.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <vector>

const char* const acd_hold_color_timer = "holding";

namespace {

str slot_setting(int queue, acd_slot_column kind, int slot) { return acd_setting(queue, acd_slot_setting(kind, slot)); }

void condition_log(int call, int tenant, int queue, const str& text) { acd_call_log(call, tenant, queue, 9, text); }

// Whether a condition's line is written at all: its text is formatted only then.
bool condition_log_wanted(int call, int tenant) { return call_object_log_wanted(call, log_app, 9, tenant); }

// The service flag of the queue's own tenant that the name resolves to; 0 for
// none, another type or another tenant's account.
int tenant_service_flag(int tenant, const str& name) {
    int account = name.empty() ? 0 : account_find_by_alias(tenant, name);
    if (!account || !account_is_service_flag(account) || account_domain_id(account) != tenant) return 0;
    return account;
}

// A name that resolves to no flag of the tenant makes both forms false, so "flagn" needs an
// existing flag that is off, not merely a missing one. Any state text other than "true" counts as
// off.
bool flag_condition(int tenant, int queue, int call, const str& argument, bool positive) {
    int flag = tenant_service_flag(tenant, argument);
    bool on = flag && account_service_flag_state_text(flag) == "true";
    bool result = flag && (positive ? on : !on);
    if (condition_log_wanted(call, tenant))
        condition_log(call, tenant, queue,
                      format_text(positive ? "Condition (positive) for flag %s is %j" : "Condition (negative) for flag %s is %j",
                                  {format_arg_str(flag ? account_name(flag) : str()), format_arg_bool(result)}));
    return result;
}

int64_t seconds_since(const str& stamp) { return usec_time::diff_seconds(acd_now(), usec_time::from_seconds_text(stamp)); }

// The call being judged is counted too if it is itself waiting, so a "calls" limit of 3 is met
// from the fourth waiting call on.
int queued_calls(int queue) {
    int count = 0;
    for (int other : cobjs.find_all(cobj_col::app_account, queue, cobj_col::app_name, str("acd"))) {
        if (acd_phase_waits(acd_call_phase(other))) count++;
    }
    return count;
}

// The kinds that only look at a count: true (with the line) when it is 0 or less.
bool count_condition(int call, int tenant, int queue, int count, const char* line) {
    if (count > 0) return false;
    if (condition_log_wanted(call, tenant)) condition_log(call, tenant, queue, str(line));
    return true;
}

bool state_fits(const str& name, acd_phase state) {
    // Talking and holding timers are accepted without looking at the state; the hold timer relies
    // on being cancelled by name when the hold ends.
    if (name.starts_with("talking ") || name.starts_with("holding ") || name == acd_hold_color_timer) return true;
    // A call in the next phase is still waiting for an agent, so its wait colour applies there as
    // well.
    if (name.starts_with("wait ")) return state == acd_phase::waiting || state == acd_phase::next;
    if (name.starts_with("ringing ")) return state == acd_phase::ringing;
    return false;
}

bool is_color_timer(const str& name) {
    // The trailing space ties the match to names built as event and seconds, such as "wait 30".
    // Timers such as "stage" or "redirect" fall through to other handlers.
    return name.starts_with("talking ") || name.starts_with("holding ") || name == acd_hold_color_timer ||
           name.starts_with("wait ") || name.starts_with("ringing ");
}

}  // namespace

// The kinds are tried in turn, and an unknown kind is false, so a mistyped rule does not take
// effect.
bool acd_condition_holds(int tenant, int queue, int call, const str& kind, const str& argument, int available,
                         int primary_available, int registered, int primary_registered) {
    if (kind == "flag") return flag_condition(tenant, queue, call, argument, true);
    if (kind == "flagn") return flag_condition(tenant, queue, call, argument, false);
    if (kind == "wait") {
        int64_t elapsed = seconds_since(acd_call_entered(call));
        int limit = argument.to_int();
        // Strictly more than the limit: with 30, a call in its thirtieth second does not match yet
        // and one at 31 does.
        bool result = limit < elapsed;
        if (condition_log_wanted(call, tenant))
            condition_log(call, tenant, queue,
                          format_text("Wait condition %d > %d is %j",
                                      {format_arg_int64(elapsed), format_arg_int(limit), format_arg_bool(result)}));
        return result;
    }
    if (kind == "calls") {
        int count = queued_calls(queue);
        int limit = argument.to_int();
        bool result = limit < count;
        if (condition_log_wanted(call, tenant))
            condition_log(call, tenant, queue,
                          format_text("Calls condition %d > %d is %j",
                                      {format_arg_int(count), format_arg_int(limit), format_arg_bool(result)}));
        return result;
    }
    if (kind == "ringing") {
        // The clock is read only in this timed phase; in another phase, or without a start time,
        // the condition is false whatever the limit.
        if (cobjs.get(call, cobj_col::timed_phase) != "dr") return false;
        usec_time since = cobjs.get(call, cobj_col::timed_phase_start);
        if (since.is_zero()) return false;
        int64_t elapsed = usec_time::diff_seconds(acd_now(), since);
        int limit = argument.to_int();
        // Unlike "wait", the limit itself counts: with 20, exactly 20 seconds already match.
        bool result = elapsed >= limit;
        if (condition_log_wanted(call, tenant))
            condition_log(call, tenant, queue,
                          format_text("Ringing condition %d >= %d is %j",
                                      {format_arg_int64(elapsed), format_arg_int(limit), format_arg_bool(result)}));
        return result;
    }
    if (kind == "pool") return count_condition(call, tenant, queue, available, "No agents available");
    if (kind == "pool0") return count_condition(call, tenant, queue, primary_available, "No primary agents available");
    if (kind == "regs") return count_condition(call, tenant, queue, registered, "No agents registered");
    if (kind == "regs0")
        return count_condition(call, tenant, queue, primary_registered, "No primary agents registered");
    return false;
}

void acd_apply_color_rules(acd_call& view) {
    for (int n = 1; n <= 5; n++) {
        str kind = slot_setting(view.queue, acd_slot_column::cond, n);
        // Timed kinds are left to acd_arm_color_timers; testing them here would colour the call
        // outside their timers.
        if (kind.empty() || kind == "wait" || kind == "ringing") continue;
        str color = slot_setting(view.queue, acd_slot_column::color, n);
        if (color.empty() || color == view.color) continue;
        // The four counts of 1 make the pool and registration kinds false, so those kinds give no
        // colour. When no rule holds, the call keeps the colour it has.
        if (acd_condition_holds(view.tenant, view.queue, view.call, kind, slot_setting(view.queue, acd_slot_column::parm, n), 1, 1, 1,
                                1))
            view.set_color(color);
    }
}

void acd_arm_color_timers(acd_call& view, const str& event) {
    for (int n = 1; n <= 5; n++) {
        if (slot_setting(view.queue, acd_slot_column::cond, n) != event) continue;
        int seconds = slot_setting(view.queue, acd_slot_column::parm, n).to_int();
        str color = slot_setting(view.queue, acd_slot_column::color, n);
        // A slot without a positive number of seconds or without a colour arms no timer.
        if (seconds <= 0 || color.empty()) continue;
        // Wide enough for any number of seconds a setting may hold.
        int64_t delay_ms = int64_t(seconds) * 1000;
        // 3000000 seconds would be 3000000000 milliseconds, more than an int holds, so the delay
        // is capped at 2147483647.
        int delay = delay_ms > 0x7fffffff ? 0x7fffffff : int(delay_ms);
        if (event == "holding") {
            std::vector<str> words;
            for (const str& w : str_split(view.color, ' ', -1))
                if (!w.empty()) words.push_back(w);
            // A hold changes only the first colour word and keeps the second: "green blue" with
            // the rule colour "red" becomes "red blue". A call with one word or none gets just
            // "red".
            str argument = words.size() <= 1 ? color : color + " " + words[1];
            cobj_set_callback(view.call, delay, str(acd_hold_color_timer), argument, false);
            continue;
        }
        // The seconds in the name keep slots with different delays apart, such as "wait 30" and
        // "wait 60". The colour is given twice so that both words change.
        cobj_set_callback(view.call, delay, format_text("%s %d", {format_arg_str(event), format_arg_int(seconds)}),
                          color + " " + color, false);
    }
}

// Returns true even when the colour is left alone because the state has moved on, so a stale
// colour timer still counts as handled.
bool acd_color_timer_fired(acd_call& view, const str& name, const str& argument) {
    if (!is_color_timer(name)) return false;
    if (state_fits(name, view.state())) view.set_color(argument);
    return true;
}
