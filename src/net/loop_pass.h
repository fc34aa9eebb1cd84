// What the socket handlers of the server loop read of the pass that serves
// them, and the one thing they report back up: the time after the pass's wait
// (the arrival time of what they read), and the events they count for the
// resource statistics, which the daemon on top keeps.
#pragma once
#include "core/registry.h"

class usec_time;

// The scheduler time taken after the current pass's wait; set by the loop
// before it hands the ready descriptors to their handlers.
usec_time server_loop_wait_end();
void server_loop_set_wait_end(usec_time after_wait);

// Raises the statistics' event counter of that name ("tcp_syn", "ntp", ...) by one.
extern provider<void(const char* name)> resource_event_count;
