// A sampling profiler for the time-critical code: functions register a named
// counter once and open a profile_scope in their body; while profiling runs, a
// CPU-time interval timer adds one to the counter of every open scope each 10 ms.
#pragma once
#include <cstdint>

class str;

// Registers a counter named name (or "name part") and sets id to its number.
// Registration is meant for a function-local static, so it happens once.
void profile_counter_register(int& id, const str& name);
void profile_counter_register(int& id, const str& name, const str& part);

// Counts for its counter while it is open. Scopes nest; each thread has its own
// stack of open scopes, at most 256 deep.
class profile_scope {
public:
    explicit profile_scope(int counter_id);
    ~profile_scope();
    profile_scope(const profile_scope&) = delete;
    profile_scope& operator=(const profile_scope&) = delete;

private:
    int id;
};

// Resets the counts and starts the 10 ms ticks; nothing when already running.
void profiling_start();
// Stops the ticks and logs the ten busiest counters; nothing when not running.
void profiling_stop();
// The SIGPROF handler: one tick for every scope open on the interrupted thread.
void profiling_signal_handler(int signal_number);
