/*
 * Keeps running totals of a call's waiting, ringing, talking and hold time in the call object and
 * turns them into one cdri row. Each phase change goes through cobj_set_phase, which adds the time
 * since the last change to the field of the phase being left. An empty phase closes the open
 * stretch and any hold, reports a queue call through acd_phase_ended and then has cobj_write_cdri
 * write the row. The accounting_start field ties this together: the first phase sets it, the row
 * needs it, and writing the row clears it, so the call can start afresh.
 */
#include "calls/call_phases.h"
#include "calls/call_legs.h"
#include "calls/cdr_records.h"
#include "clients/action_url.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "util/timezone.h"
#include "core/format.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <map>
#include <set>
#include <vector>

namespace {

// Read through call_phases_now; while this is null the system clock is used.
usec_time (*clock_source)() = nullptr;

// Milliseconds between two stamps, halves up; never below 0.
int64_t ms_between(usec_time since, usec_time now) {
    // The signed subtraction lets a clock that ran backwards show up as a negative value, which
    // becomes 0. Adding 500 before the division rounds: 1499 microseconds give 1 ms, 1500 give 2.
    int64_t us = int64_t(now.v) - int64_t(since.v);
    if (us < 0) us = 0;
    return (us + 500) / 1000;
}

str cell(int call, cobj_field column) { return cobjs.get(call, column); }

// The duration field of a phase ("dw", "dr", "dt").
record_field<call_object, int> phase_field(const str& phase) {
    // Anything other than "dw" and "dr" lands on talking_ms, so callers check first that the phase
    // is one of the three.
    return phase == "dw" ? cobj_col::waiting_ms : phase == "dr" ? cobj_col::ringing_ms : cobj_col::talking_ms;
}

// The agent's idle time before this call reached it, or empty.
str idle_before_call(int call, usec_time now) {
    // The result is milliseconds as text. An agent who still has a leg gets "0"; a call without an
    // agent or without talking time gets an empty text, which is not the same as zero idle time.
    str agent = cobjs.text(call, cobj_col::handling_account);
    if (agent.empty()) return str();
    if (legs.find(leg_col::account, cobjs.get(call, cobj_col::handling_account))) return str("0");
    if (cobjs.text(call, cobj_col::talking_ms).empty()) return str();
    // The limit is in seconds; without a positive tenant value it is 43200, or 12 hours.
    int64_t limit = domains::rows.get(cobjs.get(call, cobj_col::domain), domains::max_idle).to_int();
    if (limit <= 0) limit = 43200;
    str key = cell(call, cobj_col::call_id);
    // The agent's rows are walked from the highest row number down, skipping rows of this same
    // call and calls that were not connected. The first connected one decides the result, and a
    // row that ended longer ago than the limit ends the search.
    int_set rows = cdre::rows.find_all(cdre::u, agent);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        int row = *it;
        str row_key = cdre::rows.get(row, cdre::cid);
        if (row_key == key) continue;
        str end_text, connected;
        cdr_leg_times(row, row_key, end_text, connected);
        usec_time end = usec_time::from_seconds_text(end_text);
        if (int64_t(now.v / 1000000) - int64_t(end.v / 1000000) > limit) return str();
        if (connected.empty()) continue;
        // The moment the call reached the agent is its start plus waiting and ringing. With a
        // start at 1000 s, 2000 ms waiting and 3000 ms ringing that is 1005000 ms; if the previous
        // call ended at 995 s, the idle time is 10000 ms.
        int64_t reached = int64_t(cobjs.get(call, cobj_col::accounting_start).v / 1000) + cobjs.get(call, cobj_col::waiting_ms) +
                          cobjs.get(call, cobj_col::ringing_ms);
        int64_t idle = reached - int64_t(end.v / 1000);
        if (idle < 0) idle = 0;
        if (idle > limit * 1000) return str();
        return str(long(idle));
    }
    return str();
}

// Builds a space-separated list without duplicates, in order of first appearance. For a queue call
// with talking time, missed "12 15 12" and handling account 20 give "12 15 20".
str missed_set(int call) {
    std::set<str> names;
    str out;
    auto add = [&](const str& item) {
        if (item.empty() || !names.insert(item).second) return;
        if (!out.empty()) out += ' ';
        out += item;
    };
    str missed = cell(call, cobj_col::missed);
    int start = -1;
    for (int i = 0; i <= missed.length(); i++) {
        // The position one past the end counts as a blank, so that the last word is added without
        // a trailing space.
        bool blank = i == missed.length() || missed.at(i) == ' ';
        if (!blank && start < 0) start = i;
        if (blank && start >= 0) {
            add(missed.substr(start, i - start));
            start = -1;
        }
    }
    str type = cell(call, cobj_col::app_name);
    if (cobjs.get(call, cobj_col::talking_ms) > 0 && (type == "acd" || type == "hunt" || type == "attendant"))
        add(cobjs.text(call, cobj_col::handling_account));
    return out;
}

// Must run before the record's sums are cleared, because the duration comes from talking_ms. The
// account is looked up by the user part of the From address within the tenant; if none is found,
// the tenant's URL is not sent either.
void send_call_action_urls(int call) {
    int tenant = cobjs.get(call, cobj_col::domain);
    name_addr from = name_addr::from_text(cell(call, cobj_col::from));
    int account = account_find_by_alias(tenant, from.uri.user);
    if (account <= 0) return;
    std::map<str, str> variables;
    variables[str("domain")] = domains::rows.get(tenant, domains::name);
    variables[str("from")] = cell(call, cobj_col::from);
    variables[str("to")] = cell(call, cobj_col::to);
    // Whole minutes, rounded down: 119999 ms give "1".
    variables[str("duration")] = str(long(cobjs.get(call, cobj_col::talking_ms) / 60000));
    str own = users::rows.get(account, users::acturl_call);
    if (!own.empty()) send_action_url(tenant, own, variables);
    str of_tenant = domains::rows.get(tenant, domains::acturl_call);
    if (!of_tenant.empty()) send_action_url(tenant, of_tenant, variables);
}

}  // namespace

str call_time_text(usec_time t) {
    // The microseconds are padded to six digits, otherwise 5000042 would read as "5.42" instead of
    // "5.000042".
    return format_text("%d.%06d", {format_arg_long(long(t.v / 1000000)), format_arg_int(int(t.v % 1000000))});
}

provider<void(int, int)> acd_phase_ended("acd_phase_ended", provider_need::required);

usec_time call_phases_now() { return clock_source ? clock_source() : usec_time::now(); }

void call_phases_set_clock(usec_time (*now)()) { clock_source = now; }

void cobj_add_ms(int call, record_field<call_object, int> column, usec_time since, usec_time now) {
    cobjs.set(call, column, int(cobjs.get(call, column) + ms_between(since, now)));
}

// Setting the phase that is already running changes nothing, so its start stamp stays and no time
// is lost. Ending the phases of a call whose accounting has not started also returns early and
// writes no row.
void cobj_set_phase(int call, const str& phase) {
    if (!cobj_exists(call)) return;
    str current = cell(call, cobj_col::timed_phase);
    if (phase.empty() && cobjs.text(call, cobj_col::accounting_start).empty()) return;
    if (phase == current) return;
    usec_time now = call_phases_now();
    // The old phase is added up before its stamp is overwritten below; after that its length could
    // not be worked out.
    if (current == "dw" || current == "dr" || current == "dt")
        cobj_add_ms(call, phase_field(current), cobjs.get(call, cobj_col::timed_phase_start), now);
    if (phase.empty()) {
        // A hold still open at the end is closed here, before the record is written, so that its
        // last stretch is part of the hold time.
        if (!cobjs.text(call, cobj_col::hold_start).empty()) {
            cobj_add_ms(call, cobj_col::hold_ms, cobjs.get(call, cobj_col::hold_start), now);
            cobjs.set_empty(call, cobj_col::hold_start);
        }
        // The queue is told before the record is written, while the call object still holds its
        // sums and its phase.
        if (cell(call, cobj_col::app_name) == "acd" && cobjs.get(call, cobj_col::primary_leg) > 0)
            acd_phase_ended(call, cobjs.get(call, cobj_col::primary_leg));
        cobj_write_cdri(call);
        cobjs.set(call, cobj_col::timed_phase, str());
        cobjs.set_empty(call, cobj_col::accounting_start);
        cobjs.set_empty(call, cobj_col::rejected_by);
        return;
    }
    cobjs.set(call, cobj_col::timed_phase, phase);
    cobjs.set(call, cobj_col::timed_phase_start, now);
    // Only the first phase sets the start; later phases keep it, so it marks the beginning of the
    // whole call in the application.
    if (cobjs.text(call, cobj_col::accounting_start).empty()) cobjs.set(call, cobj_col::accounting_start, now);
}

// Writes the sums as they stand and does not add the phase still running; cobj_set_phase does that
// before it calls here. Without a start stamp there is nothing to record.
void cobj_write_cdri(int call) {
    str start = cobjs.text(call, cobj_col::accounting_start);
    if (start.empty()) return;
    usec_time now = call_phases_now();
    // The idle time and the action URLs are worked out first, since both read fields that are
    // emptied at the end.
    str idle = idle_before_call(call, now);
    if (cell(call, cobj_col::app_name) == "extcall") send_call_action_urls(call);
    std::vector<disk_cell> cells;
    cells.reserve(19);
    auto put = [&](column field, const str& value) { cells.push_back({field.text, value}); };
    put(cdri::cid, cell(call, cobj_col::call_id));
    put(cdri::y, cell(call, cobj_col::app_name));
    put(cdri::u, cobjs.text(call, cobj_col::app_account));
    put(cdri::e, cobjs.text(call, cobj_col::handling_account));
    put(cdri::f, cell(call, cobj_col::from));
    put(cdri::t, cell(call, cobj_col::to));
    put(cdri::d, cobjs.text(call, cobj_col::domain));
    put(cdri::l, cell(call, cobj_col::language));
    put(cdri::c, cobjs.text(call, cobj_col::status_code));
    put(cdri::s, start);
    // The day is the local date of the call's start in the application account's time zone, so a
    // call that runs past midnight belongs to the day it began.
    local_time_fields day = time_to_local_fields(int64_t(cobjs.get(call, cobj_col::accounting_start).v / 1000000),
                                                 timezone_of_account(cobjs.get(call, cobj_col::app_account)));
    put(cdri::ds, format_text("%04d%02d%02d", {format_arg_int(day.year), format_arg_int(day.month), format_arg_int(day.day)}));
    put(cdri::di, cobjs.text(call, cobj_col::waiting_ms));
    put(cdri::dr, cobjs.text(call, cobj_col::ringing_ms));
    put(cdri::dt, cobjs.text(call, cobj_col::talking_ms));
    put(cdri::dh, cobjs.text(call, cobj_col::hold_ms));
    put(cdri::dl, idle);
    put(cdri::r, cell(call, cobj_col::end_reason));
    put(cdri::im, missed_set(call));
    cdri::rows.add_row(cells.data(), int(cells.size()));
    // Clearing the start makes a second call return at the top, so one run of phases gives one
    // row. The sums are emptied as well, so that a next run does not count this one's time.
    cobjs.set_empty(call, cobj_col::accounting_start);
    cobjs.set(call, cobj_col::timed_phase, str());
    cobjs.set_empty(call, cobj_col::timed_phase_start);
    for (auto c : {cobj_col::waiting_ms, cobj_col::ringing_ms, cobj_col::talking_ms, cobj_col::hold_ms}) cobjs.set_empty(call, c);
    cobjs.set(call, cobj_col::end_reason, str());
}
