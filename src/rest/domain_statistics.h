// The statistics resources: the system's at /rest/system/stats, and a
// tenant's, a user's and a trunk's in the same forms (a counter's day as
// JSON, the MOS picture, the exposition-format text), the tenant's also with
// the registration offline history of the last day.
#pragma once
#include "core/registry.h"
#include <cstdint>

struct rest_call;
class rest_reply;
class str;

// Whose counters a lookup names.
enum class usage_owner : uint8_t { system, tenant, account, trunk };

// The counters live in the daemon's top layer, which registers these.
// The 240 periods of the counter (system counters by their lookup name) as
// JSON: plain numbers, or stamped objects for the format "timeseries".
extern provider<str(usage_owner owner, int id, const str& counter, const str& format)> usage_series_json;
// The counter's gauge block in the exposition format, stamped from the
// wall-clock milliseconds; empty before the first statistics tick.
extern provider<str(usage_owner owner, int id, const str& counter, const str& metric, const str& help,
                    int64_t wall_ms)>
    usage_metrics_block;
// The sizes of the internal tables and caches as one JSON object.
extern provider<str()> memory_statistics_text;

// A tenant label or account name as a metric name part: every character other
// than A-Z, a-z, 0-9 and "_" becomes "_".
str metric_name_part(const str& text);

void rest_system_stats(const rest_call& request, rest_reply& reply);
void rest_domain_statistics(const rest_call& request, rest_reply& reply);
void rest_user_stats(const rest_call& request, rest_reply& reply);
void rest_domain_trunk_stats(const rest_call& request, rest_reply& reply);
