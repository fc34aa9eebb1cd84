// What the scripts learn of a call's way through a group (a queue): its
// state there, the agents rung, the agent connected and the end of the
// segment, each as the scripts' "ongroup" hook.
#pragma once
#include "core/int_set.h"

class str;

// Least forms until the scripts' group records exist: each does nothing.
void ongroup_record_state(int call, int group, bool inbound, const str& from, const str& to, const str& state);
void ongroup_record_ringing(int call, int group, const int_set& agents, const int_set& further);
void ongroup_record_connected(int call, int group);
void ongroup_record_end(int call, int group, int code, const str& reason);
