// Queue conditions: the kind words of a queue's five rule slots (condN with
// its argument parmN) evaluated for one call at one moment, for the pools of
// agents that join a call's distribution and for the display colours of calls,
// given at once or after a delay from a call event.
#pragma once

class acd_call;
class str;

// Whether the condition holds, with its log line. The four counts serve only
// the kinds "pool", "pool0", "regs" and "regs0": agents admitted so far,
// admitted from pool 0, registered agents of the admitted pools, and of pool 0.
bool acd_condition_holds(int tenant, int queue, int call, const str& kind, const str& argument, int available,
                         int primary_available, int registered, int primary_registered);
// The colour rules that hold now (not the timed kinds); the highest slot wins.
void acd_apply_color_rules(acd_call& view);
// The timed colour rules of the event ("wait", "ringing", "talking",
// "holding") as named timers of the call.
void acd_arm_color_timers(acd_call& view, const str& event);
// A named timer of the call fired: true when it was a colour timer (the
// colour then changes when the call's state still fits).
bool acd_color_timer_fired(acd_call& view, const str& name, const str& argument);
// The name of the hold-colour timer, which the end of a hold cancels.
extern const char* const acd_hold_color_timer;
