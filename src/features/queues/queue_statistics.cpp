/*
 * Builds the JSON statistics of a tenant's queues for one day and keeps recent answers in memory.
 * acd_statistics_feed first looks for a fresh cached document; failing that it lists the current
 * calls, adds up the day's queue records per queue and per agent, and formats both together with a
 * history sorted by start time. The agents' working periods come from the login rows through
 * acd_agent_work_timeline. The cache is one static map by tenant, shared by the feed and by the
 * functions that clear and measure it; its lists run from newest to oldest, which the pruning
 * relies on.
 */
#include "features/queues/queue_statistics.h"
#include "config/account_list.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/login.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_records.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <algorithm>
#include <deque>
#include <map>

namespace {

// An answer is found again by queues and day; made is the time its age is measured from.
struct cache_entry {
    int_set queues;
    str day;
    usec_time begin, end, made;
    str text;
};

// The map lives from the first use on. Its elements do not move when other tenants are added, so
// the feed can hold a reference to one list while it works.
std::map<int, std::deque<cache_entry>>& cache() {
    static std::map<int, std::deque<cache_entry>> c;
    return c;
}

// The values up to exit_soap are indexes into the codes of classify, so both must keep the same
// order. exit_other has to follow the last code, and outcome_count sizes the array.
enum outcome { rw, rr, ra, hw, hr, exit_user, exit_admin, exit_max, exit_soap, exit_other, outcome_count };

// calls takes in the records that are not skipped, while sums and counts cover answered calls and
// outcomes the rest.
struct queue_figures {
    int outcomes[outcome_count] = {};
    int sums[5] = {};    // ivr, ring, talk, hold, idle
    int counts[5] = {};
    int calls = 0;
};

struct agent_figures {
    int calls = 0, idle_calls = 0, missed = 0, talk = 0, hold = 0, idle = 0;
};

// The position in codes is the outcome: "hw" gives 3, "max" gives 7, and an unknown or empty
// reason gives exit_other, 9.
int classify(const str& reason) {
    static const char* const codes[] = {"rw", "rr", "ra", "hw", "hr", "user", "admin", "max", "soap"};
    for (int i = 0; i < exit_other; i++)
        if (reason == codes[i]) return i;
    return exit_other;
}

// Whole-number average, cut off: 100 over 3 calls gives 33. A count of 0 gives 0 instead of a
// division by zero.
int share(int sum, int count) { return count ? sum / count : 0; }

str name_of(int account) { return account > 0 ? account_name(account) : str(); }

struct history_entry {
    usec_time start;
    str text;
};


bool working_after(bool logged, bool dnd) { return logged && !dnd; }

void join(str& list, const str& item) {
    if (!list.empty()) list += ",";
    list += item;
}

}  // namespace

// Uses find rather than the index operator, so clearing a tenant without answers adds no entry to
// the map.
void acd_statistics_cache_clear(int tenant) {
    auto found = cache().find(tenant);
    if (found != cache().end()) found->second.clear();
}

int acd_statistics_cache_size() {
    int n = 0;
    for (const auto& [tenant, list] : cache()) n += int(list.size());
    return n;
}

// Walks the rows as a two-state machine and relies on getting them oldest first. The caller sets
// begin, end and now beforehand. With a day from 1000 to 2000 and now 1600, a login at 900,
// do-not-disturb on at 1200 and off at 1500 give the segment [1000,1200] and since 1500.
void acd_agent_work_segments(int agent, acd_work_timeline& timeline) {
    // Working: the latest login or logout row logged in, and the latest
    // do-not-disturb row did not switch it on.
    bool logged = false, dnd = false, running = false;
    usec_time start;
    bool start_set = false;
    // A period wholly outside the day collapses onto one edge: 700 to 900 with a begin of 1000
    // becomes 1000 to 1000, which the a < b test drops.
    auto clamp = [&](usec_time t) { return t < timeline.begin ? timeline.begin : t > timeline.end ? timeline.end : t; };
    for (int row : login::rows.find_all(login::e, str(agent))) {
        str kind = login::rows.get(row, login::r);
        // The new state comes from this column; the kind only tells which of the two flags it
        // applies to.
        bool on = login::rows.get(row, login::a) == "true";
        if (kind == "login" || kind == "logout") logged = on;
        else if (kind == "dndon" || kind == "dndoff") dnd = on;
        else continue;
        bool now_working = working_after(logged, dnd);
        // A repeated login, or a do-not-disturb change while logged out, alters nothing and must
        // not move the start of the running period.
        if (now_working == running) continue;
        usec_time at = usec_time::from_seconds_text(login::rows.get(row, login::t));
        if (running && start_set) {
            usec_time a = clamp(start), b = clamp(at);
            if (a < b) timeline.segments.push_back({a, b});
        }
        start = at;
        start_set = true;
        running = now_working;
    }
    // Still working after the last row. A period that starts at or after the day's end belongs to
    // a later day.
    if (!running || !start_set || !(start < timeline.end)) return;
    // A segment opened before the day is shown from the day's begin.
    usec_time from = start < timeline.begin ? timeline.begin : start;
    // While the day lasts the period stays open and is reported through since; for a day that is
    // over it is closed at the day's end.
    if (timeline.now < timeline.end)
        timeline.since = from;
    else
        timeline.segments.push_back({from, timeline.end});
}

str acd_agent_work_timeline(int agent, usec_time now, usec_time day_begin, usec_time day_end) {
    acd_work_timeline t;
    t.begin = day_begin;
    t.end = day_end;
    t.now = now;
    acd_agent_work_segments(agent, t);
    str segments;
    for (const auto& [a, b] : t.segments)
        join(segments, format_text("[%s,%s]", {format_arg_str(a.to_text()), format_arg_str(b.to_text())}));
    // A zero since means no open period, and the key is then left out together with its comma.
    str since = t.since.is_zero() ? str() : format_text(",\"since\":%s", {format_arg_str(t.since.to_text())});
    return format_text("{\"begin\":%s,\"end\":%s,\"now\":%s,\"segments\":[%s]%s}",
                       {format_arg_str(day_begin.to_text()), format_arg_str(day_end.to_text()),
                        format_arg_str(now.to_text()), format_arg_str(segments), format_arg_str(since)});
}

// The day bounds must belong to day, because the cache compares only queues and day. A cached
// answer also repeats its list of current calls, which may thus be up to
// acd_statistics_cache_seconds old.
str acd_statistics_feed(int tenant, const int_set& queues, const str& day, usec_time now, usec_time day_begin,
                        usec_time day_end) {
    std::deque<cache_entry>& list = cache()[tenant];
    for (const cache_entry& e : list)
        if (e.queues == queues && e.day == day && usec_time::diff_seconds(now, e.made) <= acd_statistics_cache_seconds)
            return e.text;

    str current;
    for (int call : cobjs.find_all(cobj_col::domain, tenant)) {
        if (!cobjs.get(call, cobj_col::private_call).empty()) continue;
        int queue = cobjs.get(call, cobj_col::app_account);
        if (!queues.contains(queue)) continue;
        join(current, format_text("{\"start\":%j,\"from\":%j,\"acd\":%j,\"agent\":%j}",
                                  {format_arg_str(acd_call_entered(call)), format_arg_str(cobjs.get(call, cobj_col::from)),
                                   format_arg_str(name_of(queue)),
                                   format_arg_str(name_of(cobjs.get(call, cobj_col::handling_account)))}));
    }

    std::map<int, queue_figures> figures;
    std::map<int, agent_figures> agents;
    for (int queue : queues) {
        if (!account_is_acd(queue)) continue;
        // Creates a zeroed entry, so a queue without calls still appears in the answer; the next
        // line does the same for its agents.
        figures[queue];
        for (int agent : acd_all_agents(tenant, queue)) agents[agent];
    }
    // One probe for the whole tenant spares the lookup per record below when no call carries the
    // mark.
    bool some_unlogged = cdr::rows.find(cdr::d, str(tenant), cdr::n, str("true")) > 0;
    std::vector<history_entry> history;
    const size_t history_most = 1000;
    for (auto& [queue, q] : figures) {
        for (int row : cdri::rows.find_all(cdri::ds, day, cdri::u, str(queue))) {
            const acd_record& r = acd_record_of(row);
            if (some_unlogged) {
                int main = cdr::rows.find(cdr::i, r.call_id);
                // Skipped before anything is counted, so a marked call leaves no trace in totals,
                // missed calls or history.
                if (main > 0 && cdr::rows.get(main, cdr::n) == "true") continue;
            }
            int ivr = r.ivr, ring = r.ring, talk = r.talk, hold = r.hold, idle = r.idle;
            const str& idle_text = r.idle_text;
            int agent = r.agent;
            q.calls++;
            // Once the history is full, further records still go into the figures.
            if (history.size() < history_most) {
                history_entry h{r.start,
                                format_text("{\"start\":%j,\"from\":%j,\"duration\":%j,\"agent\":%j}",
                                            {format_arg_str(r.start_text), format_arg_str(r.from),
                                             format_arg_int(talk), format_arg_str(name_of(agent))})};
                // Queues are read one after the other, so their records arrive out of time order.
                // Inserting behind equal start times keeps the list sorted and leaves ties in the
                // order read.
                auto at = std::upper_bound(history.begin(), history.end(), h.start,
                                           [](usec_time t, const history_entry& e) { return t < e.start; });
                history.insert(at, h);
            }
            for (const str& id : str_split_list(r.missed, ' ')) {
                // Missed calls are counted for answered and unanswered records alike; agents who
                // are not in the map of the queues' agents are passed over.
                auto missed = agents.find(id.to_int());
                if (missed != agents.end()) missed->second.missed++;
            }
            // Answered means an agent and some talk time. A record with an agent but 0 talk is
            // classified by its reason instead.
            if (agent != 0 && talk > 0) {
                int values[5] = {ivr, ring, talk, hold, idle};
                for (int i = 0; i < 5; i++) q.sums[i] += values[i];
                for (int i = 0; i < 4; i++) q.counts[i]++;
                // Idle time has its own count, since a record may have none: three calls, two of
                // them with idle times of 20 and 30, average 25 rather than 16.
                if (!idle_text.empty()) q.counts[4]++;
                auto found = agents.find(agent);
                // The queue's sums keep the call even when its agent is not in the map.
                if (found != agents.end()) {
                    agent_figures& a = found->second;
                    a.calls++;
                    a.talk += talk;
                    a.hold += hold;
                    a.idle += idle;
                    if (!idle_text.empty()) a.idle_calls++;
                }
            } else {
                const str& reason = r.reason;
                int kind = classify(reason);
                q.outcomes[kind]++;
                if (kind == exit_other)
                    LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                                       format_text("Don't count redirect reason %s", {format_arg_str(reason)}));
            }
        }
    }

    // The jump setting belongs to one queue, so with several queues jumpin stays false and the
    // login check gets 0 as its queue.
    bool single = queues.size() == 1;
    int only = single ? *queues.begin() : 0;
    str jump = single ? acd_setting(only, acds::jump) : str();
    str agent_list;
    for (const auto& [agent, a] : agents) {
        str name = account_name(agent);
        bool jumpin = false;
        if (single)
            for (const str& word : str_split_list(jump, ' '))
                if (word == name || word == "*") jumpin = true;
        join(agent_list,
             format_text("{\"account\":%j,\"name\":%j,\"dnd\":%j,\"login\":%j,\"jumpin\":%s,\"work\":%s,\"calls\":%j,"
                         "\"missed\":%j,\"duration\":{\"talk\":%j,\"hold\":%j,\"idle\":%j},\"average\":{\"talk\":%j,"
                         "\"hold\":%j,\"idle\":%j}}",
                         {format_arg_str(name), format_arg_str(account_display_name(agent)),
                          format_arg_bool(account_in_dnd(agent, 0)), format_arg_bool(acd_agent_logged_in(agent, only)),
                          format_arg_cstr(jumpin ? "true" : "false"),
                          format_arg_str(acd_agent_work_timeline(agent, now, day_begin, day_end)), format_arg_int(a.calls),
                          format_arg_int(a.missed), format_arg_int(a.talk), format_arg_int(a.hold), format_arg_int(a.idle),
                          format_arg_int(share(a.talk, a.calls)), format_arg_int(share(a.hold, a.calls)),
                          format_arg_int(share(a.idle, a.idle_calls))}));
    }

    // Fetched once, as the same extensions are tested for permission on each queue below.
    int_set extensions = accounts_find_active(str("domain"), str(tenant), str("type"), str("extensions"));
    str members;
    for (const auto& [queue, q] : figures) {
        str managers;
        for (int extension : extensions)
            if (group_permission_for(tenant, extension, queue, str("acd")))
                join(managers, format_text("%j", {format_arg_str(account_name(extension))}));
        const int* o = q.outcomes;
        // Calls ended through exit_soap or exit_other stay in completed: 10 calls with 2 hw, 1 max
        // and 1 soap give 7.
        int completed = q.calls - o[rw] - o[rr] - o[ra] - o[hw] - o[hr] - o[exit_user] - o[exit_admin] - o[exit_max];
        // Opens the queue's object and ends with a comma; the second part continues it and closes
        // the brace, so the two must be changed together.
        str member = format_text(
            "%j:{\"managers\":[%s],\"redirect\":{\"waiting\":%j,\"ringing\":%j,\"anonymous\":%j},\"hangup\":{"
            "\"waiting\":%j,\"ringing\":%j},\"exit\":{\"user\":%j,\"admin\":%j,\"max-calls\":%j,\"application\":%j,"
            "\"other\":%j},",
            {format_arg_str(account_name(queue)), format_arg_str(managers), format_arg_int(o[rw]), format_arg_int(o[rr]),
             format_arg_int(o[ra]), format_arg_int(o[hw]), format_arg_int(o[hr]), format_arg_int(o[exit_user]),
             format_arg_int(o[exit_admin]), format_arg_int(o[exit_max]), format_arg_int(o[exit_soap]),
             format_arg_int(o[exit_other])});
        member += format_text(
            "\"duration\":{\"sum\":{\"ivr\":%j,\"ring\":%j,\"talk\":%j,\"hold\":%j,\"idle\":%j},\"average\":{\"ivr\":%j,"
            "\"ring\":%j,\"talk\":%j,\"hold\":%j,\"idle\":%j}},\"calls\":{\"count\":%j,\"completed\":%j}}",
            {format_arg_int(q.sums[0]), format_arg_int(q.sums[1]), format_arg_int(q.sums[2]), format_arg_int(q.sums[3]),
             format_arg_int(q.sums[4]), format_arg_int(share(q.sums[0], q.counts[0])),
             format_arg_int(share(q.sums[1], q.counts[1])), format_arg_int(share(q.sums[2], q.counts[2])),
             format_arg_int(share(q.sums[3], q.counts[3])), format_arg_int(share(q.sums[4], q.counts[4])),
             format_arg_int(q.calls), format_arg_int(completed)});
        join(members, member);
    }
    str history_list;
    for (const history_entry& h : history) join(history_list, h.text);
    str document = format_text("{\"acds\":{%s},\"agents\":[%s],\"current\":[%s],\"history\":[%s]}",
                               {format_arg_str(members), format_arg_str(agent_list), format_arg_str(current),
                                format_arg_str(history_list)});
    // An idle tenant is never cleared by queue activity: entries too old to be
    // answered again go at each insert, and the list stays short.
    while (!list.empty() && usec_time::diff_seconds(now, list.back().made) > acd_statistics_cache_seconds) list.pop_back();
    // The values follow the field order of cache_entry. Inserting at the front keeps the oldest
    // answer at the back, where both loops remove.
    list.push_front({queues, day, day_begin, day_end, now, document});
    while (int(list.size()) > acd_statistics_cache_most) list.pop_back();
    return document;
}
