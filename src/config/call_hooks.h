// The call logic as the areas below it reach it: a call object's own log and
// its hang-up, the call object's tenant, and the emptying of the call stores.
// The call records themselves belong to the call handling (calls/), which
// registers every provider here from its start function.
#pragma once
#include "core/registry.h"

class str;

// A line for the call object's own log, and for the system and tenant log.
extern provider<void(int call_object, int category, int level, int tenant, const str& text, const str& attachment)>
    cobj_log;
// Hangs up every active leg of the call; with immediate the legs leave the leg
// store and the call object goes at once.
extern provider<void(int call_object, int code, const str& reason, bool immediate)> cobj_hangup;
// The tenant of the call object; 0 when there is none.
extern provider<int(int call_object)> cobj_tenant;
// The call object's primary Call-ID (its "id"); empty when there is none.
extern provider<str(int call_object)> cobj_call_id;
// Empties the store of the call objects, and that of the call legs (the
// tables by name, a configuration import).
extern provider<void()> call_objects_clear;
extern provider<void()> call_legs_clear;
// Drops every call-object callback registration (clear_tables runs it after
// emptying cobjs).
extern provider<void()> call_object_callbacks_clear;
