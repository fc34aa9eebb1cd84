// Calls the system places at a set time: wake-up calls, callbacks and the
// calls that bring participants into scheduled conferences, waiting in one
// in-memory list ordered by due time (equal times in the order added).
#pragma once
#include "core/clock.h"
#include "core/registry.h"
#include "core/str.h"
#include <vector>

struct scheduled_call {
    usec_time due;
    int account = 0;
    str kind;   // "wakeup", "callback", "cell_callback", "conf_join"
    str value;  // the number to call
    str extra;  // a calling card's account id, or a schedules row id
};

// The provider scheduled_call_add: a "wakeup" adds wakeup_retries calls
// wakeup_pause seconds apart; every addition runs the processing.
void scheduled_call_add_run(usec_time due, int account, const str& kind, const str& value, const str& extra);
// Id 0: whatever the extra.
void scheduled_call_remove(int account, const str& kind, int id);
usec_time next_wakeup_time(const str& wake_time, const str& zone);
void scheduled_calls_load_wakeups();
// At most 10 due calls per pass.
void scheduled_calls_process();
// The list in order (tests and statistics).
std::vector<scheduled_call> scheduled_calls_list();
// The wall clock of the list (tests pin it; nullptr: the real one).
void scheduled_calls_set_clock(usec_time (*now)());
void scheduled_calls_start();

// Places the due call: the kind's originator mode with its To and From texts
// (From and To of a conference join are the participant's and the account's).
// Registered by the scheduled calls themselves: the call originator's start of the kind.
extern provider<void(const scheduled_call& element, const str& from, const str& to)> scheduled_call_place;
