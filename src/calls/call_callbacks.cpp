/*
 * Keeps the armed timers in one map by key and lists each call's keys in a second; arm and
 * remove_entry change both together. Setting a callback first clears the non-sticky ones it
 * replaces and then arms a new entry under a fresh key. When a timer fires, its entry is copied
 * out and removed, and cobj_timeout either handles the name itself or passes it to the call's
 * application. call_callbacks_start registers the timer function and provides the reset.
 */
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_charging.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_queries.h"
#include "calls/call_objects.h"
#include "config/call_hooks.h"
#include "config/columns/users.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <map>
#include <set>
#include <unordered_map>

namespace {

// Leg 0 stands for the whole call. A sticky entry survives clearing by name and re-arming; it goes
// when it fires, when its call's callbacks are all cleared, or at a reset.
struct callback_entry {
    int call = 0;
    int leg = 0;
    str name;
    str argument;
    bool sticky = false;
    timer clock;
};

// Keys grow with every arming, so both indexes in key order are arming order.
std::map<int, callback_entry> entries;
// A call is listed only while it has at least one key; cobj_has_callbacks relies on this and just
// looks for the call.
std::unordered_map<int, std::set<int>> by_call;
// Starts at 1 because first_of_call returns 0 for no match.
int next_key = 1;

void call_log(int call, const str& text) { call_object_log(call, log_app, 6, cobj_domain(call), text, str()); }

str delay_label(int delay_ms) {
    // 3000 reads "3s", 1500 reads "1500ms".
    if (delay_ms % 1000 == 0) return format_text("%ds", {format_arg_int(delay_ms / 1000)});
    return format_text("%dms", {format_arg_int(delay_ms)});
}

void remove_entry(int key) {
    auto it = entries.find(key);
    if (it == entries.end()) return;
    // The index is cleaned first, as the call number is read from the entry that the last step
    // destroys.
    auto calls = by_call.find(it->second.call);
    if (calls != by_call.end()) {
        calls->second.erase(key);
        if (calls->second.empty()) by_call.erase(calls);
    }
    entries.erase(it);   // the timer's destructor cancels it
}

// The first of the call's entries (arming order) that the test accepts; 0 for none.
template <class Test>
int first_of_call(int call, Test test) {
    auto calls = by_call.find(call);
    if (calls == by_call.end()) return 0;
    // at() throws for a missing key, so a key listed here must still be in entries.
    for (int key : calls->second)
        if (test(entries.at(key))) return key;
    return 0;
}

void arm(int call, int leg, int delay_ms, const str& name, const str& argument, bool sticky) {
    int key = next_key++;
    // std::map leaves its nodes in place, so the timer inside does not move when other entries
    // come and go.
    callback_entry& e = entries[key];
    e.call = call;
    e.leg = leg;
    e.name = name;
    e.argument = argument;
    e.sticky = sticky;
    by_call[call].insert(key);
    // Started last, when the entry is complete and indexed. The delay is widened before it is
    // multiplied: an hour is 3,600,000 ms, and times 1000 that no longer fits 32 bits. The timer
    // carries the key, not a pointer, so a key whose entry is gone is simply not found.
    e.clock.start(control_timer_queue, int64_t(delay_ms) * 1000, callback_argument(obj_callback_function, key));
}

}  // namespace

void cobj_set_callback(int call, int delay_ms, const str& name, const str& argument, bool sticky) {
    // Also removes callbacks of this name armed on a leg. A sticky one stays, and the new one is
    // added beside it.
    cobj_clear_callback(call, name);
    arm(call, 0, delay_ms, name, argument, sticky);
    call_log(call, format_text("Callback in %s: %s", {format_arg_str(delay_label(delay_ms)), format_arg_str(name)}));
}

void cobj_set_leg_callback(int call, int leg, int delay_ms, const str& name, const str& argument, bool sticky) {
    for (;;) {
        // Only this leg's callback is replaced, so the same name can be armed on several legs at
        // once.
        int key = first_of_call(call, [&](const callback_entry& e) { return !e.sticky && e.leg == leg && e.name == name; });
        if (!key) break;
        remove_entry(key);
        call_log(call, format_text("Leg %d clear callback: %s", {format_arg_int(leg), format_arg_str(name)}));
    }
    arm(call, leg, delay_ms, name, argument, sticky);
    call_log(call, format_text("Leg %d set callback in %s: %s",
                               {format_arg_int(leg), format_arg_str(delay_label(delay_ms)), format_arg_str(name)}));
}

void cobj_clear_callback(int call, const str& name) {
    // Each removal changes the set being searched, so the search starts afresh until nothing
    // matches.
    for (;;) {
        int key = first_of_call(call, [&](const callback_entry& e) { return !e.sticky && e.name == name; });
        if (!key) return;
        remove_entry(key);
        call_log(call, format_text("Clear callback: %s", {format_arg_str(name)}));
    }
}

void cobj_clear_callback(int call, const char* name) { cobj_clear_callback(call, str(name)); }

void cobj_clear_callbacks(int call, bool all) {
    for (;;) {
        int key = first_of_call(call, [&](const callback_entry& e) { return all || !e.sticky; });
        if (!key) return;
        remove_entry(key);
        call_log(call, str("Clear callbacks"));
    }
}

bool cobj_has_callback(int call, const str& name) {
    return first_of_call(call, [&](const callback_entry& e) { return e.name == name; }) != 0;
}

bool cobj_has_callbacks(int call) { return by_call.count(call) != 0; }

void cobj_callbacks_reset() {
    // Destroying the entries cancels their timers. next_key is left alone, so a key from before
    // the reset cannot match a new entry.
    entries.clear();
    by_call.clear();
}

int cobj_callback_count() { return int(entries.size()); }

void obj_callback_function(int key) {
    auto it = entries.find(key);
    // When the call has gone, the entry is dropped with a log line and no timeout runs.
    if (it == entries.end() || !cobjs.exists(it->second.call)) {
        LOG_AT(log_general, 2, 0, format_text("Call object callback %d could not be executed", {format_arg_int(key)}));
        if (it != entries.end()) remove_entry(key);
        return;
    }
    int call = it->second.call, leg = it->second.leg;
    // Copied because the removal destroys the originals. Removing before the handler runs lets it
    // arm the same name again without losing the new entry.
    str name = it->second.name, argument = it->second.argument;
    remove_entry(key);
    if (leg) call_log(call, format_text("Leg %d triggers callback %s", {format_arg_int(leg), format_arg_str(name)}));
    else call_log(call, format_text("Trigger callback %s", {format_arg_str(name)}));
    cobj_timeout(call, leg, name, argument);
}

void cobj_timeout(int call, int leg, const str& name, const str& argument) {
    if (!cobjs.exists(call)) return;
    // A leg that ended after the arming takes its timeout with it; leg 0 skips this test.
    if (leg && (!legs.exists(leg) || legs.get(leg, leg_col::state) == "terminated")) return;
    // This name and the next are handled ahead of the dispatch, so the application is not asked
    // about them.
    if (name == "tocrg") {
        charge_tick(call, leg, legs.get(leg, leg_col::port_key), money_amount(), false, argument == "true");
        return;
    }
    if (name == "max_call_duration") {
        call_object_log(call, log_app, 5, cobj_domain(call), str("Maximum call duration has been reached"), str());
        cobj_hangup(call, 486, str("Busy Here"), false);
        return;
    }
    cobj_dispatch_timeout(call, leg, name, argument);
}

void cobj_dispatch_timeout(int call, int leg, const str& name, const str& argument) {
    if (call_dispatch_timeout(call, leg, name, argument)) return;
    LOG_AT(log_app, 9, cobj_domain(call),
           format_text("Call %d: Timeout %s %s on leg %d has no handler",
                       {format_arg_int(call), format_arg_str(name), format_arg_str(argument), format_arg_int(leg)}));
}

void cobj_arm_max_call_duration(int call) {
    int limit = 0;
    for (int leg : cobj_active_legs(call)) {
        int account = legs.get(leg, leg_col::account);
        if (account <= 0 || !users::rows.exists(account)) continue;
        int value = users::rows.get(account, users::max_call_duration).to_int();
        // A negative value would be the smallest and lift every limit: treated as none.
        if (value <= 0) continue;
        // Limits of 3600, 0 and 600 give 600, armed as 600,000 ms.
        if (limit == 0 || value < limit) limit = value;
    }
    // Arming again replaces the earlier callback, so the full time starts over.
    if (limit > 0) cobj_set_callback(call, limit * 1000, str("max_call_duration"), str(), false);
}

void call_callbacks_start() {
    callback_function_register("obj_callback_function", callback_function_id(&obj_callback_function));
    call_object_callbacks_clear.provide(cobj_callbacks_reset);
}
