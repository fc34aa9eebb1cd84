// The queue statistics of a tenant as the wallboards poll them: the day's
// figures per queue and agent from the queue call records, the live calls,
// the day's history and each agent's work timeline, with a short-lived cache
// of finished documents.
#pragma once
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"
#include <vector>

// The JSON document of the queues for the local day ("%04d%02d%02d"); the
// timeline window is day_begin to day_end.
str acd_statistics_feed(int tenant, const int_set& queues, const str& day, usec_time now, usec_time day_begin,
                        usec_time day_end);
// The agent's segments of work within a window.
struct acd_work_timeline {
    usec_time begin, end, now;
    std::vector<std::pair<usec_time, usec_time>> segments;
    usec_time since;   // zero when no segment is open at the end
};
void acd_agent_work_segments(int agent, acd_work_timeline& timeline);
str acd_agent_work_timeline(int agent, usec_time now, usec_time day_begin, usec_time day_end);
// Drops the tenant's cached documents (queue activity changed).
void acd_statistics_cache_clear(int tenant);
// The cached documents of all tenants.
int acd_statistics_cache_size();
// A tenant keeps at most this many documents; older than the reuse window
// they can never be answered again.
constexpr int acd_statistics_cache_most = 64;
constexpr int acd_statistics_cache_seconds = 9;
