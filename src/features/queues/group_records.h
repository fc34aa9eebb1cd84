// What the scripts learn of a call's way through a group (a queue): its
// state there, the agents rung, the agent connected and the end of the
// segment, each as the scripts' "ongroup" hook. The scripts register them.
#pragma once
#include "core/int_set.h"
#include "core/registry.h"

class str;

// Filled by the scripts' group records.
extern provider<void(int call, int group, bool inbound, const str& from, const str& to, const str& state)>
    ongroup_record_state;
// Filled by the scripts' group records.
extern provider<void(int call, int group, const int_set& agents, const int_set& further)> ongroup_record_ringing;
// Filled by the scripts' group records.
extern provider<void(int call, int group)> ongroup_record_connected;
// Filled by the scripts' group records.
extern provider<void(int call, int group, int code, const str& reason)> ongroup_record_end;
