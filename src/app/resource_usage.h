// The system's resource counters (load, traffic, calls, freezes, page faults)
// as the loop, the accept path and the keep-alive timer feed them. The slots of
// six minutes and the series built from them grow behind these entry points.
#pragma once
#include <cstdint>

class usec_time;

// Raises the named event counter by one (at a time of the scheduler clock).
void resource_usage_count(const char* name);
void resource_usage_count_at(const char* name, usec_time when);
// The numbers of call objects and legs, for the system and for one tenant.
void resource_usage_set_calls(int calls, int legs);
void resource_usage_set_domain_calls(int tenant, int calls, int legs);
// Events counted so far under the name (tests and statistics).
int64_t resource_usage_total(const char* name);
void resource_usage_clear();
