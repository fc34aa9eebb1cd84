/*
 * Ends legs that should not stay: it hangs up all but the wanted ones of a call, and a sweep
 * deletes legs older than their tenant's call limit plus a margin. The sweep keeps its last run in
 * two statics, so it can be called freely. A leg it drops goes through leg_remove, which writes
 * the leg's CDR row and deletes the call when that was its last leg. What the leg looked like is
 * saved as text in the log and in a file.
 */
#include "calls/call_expiry.h"
#include "calls/call_callbacks.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_phases.h"
#include "calls/call_queries.h"
#include "calls/call_objects.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "calls/call_records.h"

namespace {

// The sweep reads every leg; calls end far more often than a leg can expire.
constexpr uint64_t sweep_interval_us = 60ull * 1000000ull;
bool swept_once = false;
usec_time last_sweep;

// Left is the label printed, right the name get_named looks up; the order here is the order of the
// lines.
const char* const status_lines[][2] = {
    {"reference", "ref"},        {"call_id", "id"},          {"extension", "ext"},
    {"trunk", "trunk"},          {"registration", "reg"},    {"inbound", "inbound"},
    {"from", "from"},            {"to", "to"},               {"state", "state"},
    {"start", "start"},          {"connect", "connect"},     {"dtmf_stamp", "stamp"},
    {"charge_user", "cu"},       {"charge_local_party", "cl"}, {"charge_remote_party", "cr"},
    {"charge_price", "cp"},      {"charge_duration", "cd"},  {"charge_cost", "cc"},
    {"codec", "codec"},          {"tap", "tap"},             {"listener", "listener"},
    {"source", "source"},        {"rec_info", "reci"},       {"rec_modes", "rm"},
    {"dp_prio", "prio"},
};

}  // namespace

void cobj_hangup_other_legs(int call, int kept_leg, int code, const str& reason) {
    cobj_log(call, log_app, 8, cobj_domain(call),
             format_text("Disconnect all others except leg %d", {format_arg_int(kept_leg)}), empty_str);
    // Legs are only marked terminated here. Their rows stay until leg_remove or the deletion of
    // the call, and no deletion timer is armed.
    int primary = cobj_primary_leg(call);
    for (int leg : cobj_active_legs(call))
        if (leg != primary && leg != kept_leg) leg_hangup(call, leg, code, reason);
}

str leg_status_text(int leg) {
    str out;
    for (const auto& line : status_lines) {
        out += line[0];
        out += ": ";
        out += legs.get_named(leg, str(line[1]));
        out += "\r\n";
    }
    return out;
}

void legs_remove_expired_rearm() { swept_once = false; }

bool legs_remove_expired() {
    usec_time tick = usec_time::monotonic_now();
    if (swept_once && tick.v >= last_sweep.v && tick.v - last_sweep.v < sweep_interval_us) return false;
    // Set before the walk, because leg_remove below can end a call and cobj_delete calls this
    // function again; that nested call then returns false while the minute lasts.
    swept_once = true;
    last_sweep = tick;
    // The ids are collected first since the loop deletes rows; the exists test skips one that went
    // in the meantime.
    int_set all = legs.all_ids();
    usec_time now = call_phases_now();
    for (int leg : all) {
        if (!legs.exists(leg)) continue;
        if (!legs.has_value(leg, leg_col::start_time)) continue;
        int call = legs.get(leg, leg_col::call);
        int tenant = cobj_domain(call);
        int max = domain_max_call_duration(tenant);
        // In seconds: a maximum of 3600 gives 4200, none gives 28800. With 4200, a leg born at
        // 10000 stays at 14200 and goes at 14201.
        int64_t limit = max < 1 ? 28800 : int64_t(max) + 600;
        int64_t born = int64_t(legs.get(leg, leg_col::start_time).v / 1000000);
        if (int64_t(now.v / 1000000) - limit <= born) continue;
        // Taken before leg_remove, which deletes the row it reads.
        str status = leg_status_text(leg);
        LOG_AT(log_general, 0, tenant > 0 ? tenant : 0, str("Removing expired call"), status);
        leg_remove(call, leg, str());
        write_file(status, format_text("expired-%d.txt", {format_arg_int(leg)}));
    }
    return true;
}

str cobj_counters_json() {
    return format_text("{\"hangup_timeouts\":%d,\"obj_callbacks\":%d}",
                       {format_arg_int(hangup_timeouts_size()), format_arg_int(cobj_callback_count())});
}
