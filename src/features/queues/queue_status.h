// The calls of a queue as the agents' web clients show them (the REST queue
// status document), and the classes of a queue call's state text.
#pragma once
#include "core/str.h"

str acd_status_json(int queue);
// "init", "waiting", "next" or "ringing".
bool acd_state_waiting(const str& state);
bool acd_state_connected(const str& state);
// Any text but "connected", the empty one included.
bool acd_state_not_connected(const str& state);
