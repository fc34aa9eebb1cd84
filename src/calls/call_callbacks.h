// Named timers of call objects: armed on a whole call or one of its legs, with
// a text argument, sticky or not; when one fires the call's timeout event
// runs. Indexed by key and by call, kept in arming order, so that arming,
// clearing and firing never walk the callbacks of other calls.
#pragma once

class str;

void cobj_set_callback(int call, int delay_ms, const str& name, const str& argument, bool sticky);
void cobj_set_leg_callback(int call, int leg, int delay_ms, const str& name, const str& argument, bool sticky);
// The call's non-sticky callbacks of that name, whatever their leg.
void cobj_clear_callback(int call, const str& name);
void cobj_clear_callback(int call, const char* name);
// All the call's callbacks; the sticky ones only with all.
void cobj_clear_callbacks(int call, bool all);
bool cobj_has_callback(int call, const str& name);
bool cobj_has_callbacks(int call);
// Empties the whole list (start-up, in-process restart).
void cobj_callbacks_reset();
// The timer's function: the key of the entry that fires.
void obj_callback_function(int key);
// Armed callbacks of all calls.
int cobj_callback_count();

// The call's timeout event: the charge tick, the maximum call duration, else
// the call application's on_timeout.
void cobj_timeout(int call, int leg, const str& name, const str& argument);
// Arms "max_call_duration" with the smallest limit above 0 of the accounts of
// the call's active legs; values of 0 or less are skipped, so one party's
// missing or negative limit leaves the other's in force.
void cobj_arm_max_call_duration(int call);
// The on_timeout of the call's application; a type without one logs that
// nothing handled it.
void cobj_dispatch_timeout(int call, int leg, const str& name, const str& argument);

void call_callbacks_start();
