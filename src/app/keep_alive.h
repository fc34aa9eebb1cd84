// The keep-alive timer: the system's coarse periodic work every 10 to 15
// seconds, settling on the quarter minutes, and every second while a forced
// planned stop is pending, when it only checks the stop.
#pragma once
#include <cstdint>

// Armed by the server loop's start-up 10 seconds after start; re-arms itself.
void keep_alive_start(int delay_seconds);
// The timer callback.
void keep_alive_timer();
// The delay until the next run for a Unix time: 15 - s for s = time modulo 15
// of at most 5, else 10.
int keep_alive_delay(int64_t unix_seconds);
// Whether the keep-alive timer is armed, and its seconds until due (tests).
bool keep_alive_armed();
