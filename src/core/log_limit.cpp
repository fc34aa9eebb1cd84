#include "core/log_limit.h"
#include "core/callback.h"
#include "core/timer.h"
#include <map>
#include <utility>

namespace {

// The watch of one site over one source.
struct limit_entry {
    usec_time start;          // scheduler clock: when the interval began
    bool counted = false;     // one of the site's log_limit_sources
    int32_t written = 0;      // lines of the interval written, the summary of the one before included
    int32_t held = 0;         // lines of the interval not written
    int32_t sinks = 0;        // of the last one held
    int32_t category = 0;
    int32_t level = 0;
    int32_t tenant = 0;
    str text;
    str attachment;
};
using limit_key = std::pair<const log_limit_site*, str>;
struct limit_state {
    std::map<limit_key, limit_entry> entries;
    std::map<const log_limit_site*, int> sources;   // counted entries per site
    timer sweep_timer;
    usec_time sweep_time;     // scheduler clock: when the timer is due
};
limit_state& limits() {
    static limit_state state;
    return state;
}

constexpr int64_t limit_interval_us = int64_t(log_limit_seconds) * 1000000;

// The interval is over: what it held back goes out, and the next one begins.
// The summary names the time the interval took (a stop ends it early, a busy
// loop may end it late).
void flush_limited(const limit_key& key, limit_entry& e, usec_time now) {
    if (e.held == 1) {
        log_limited_record(e.sinks, e.category, e.level, e.tenant, e.text, e.attachment, empty_str);
    } else if (e.held > 1) {
        str summary(" (and ");
        summary += str(long(e.held) - 1);
        if (!key.second.empty()) {
            summary += " more from ";
            summary += key.second;
            summary += " in the last ";
        } else {
            summary += " more in the last ";
        }
        int64_t seconds = now < e.start ? 0 : usec_time::diff_seconds(now, e.start);
        summary += str(long(seconds < 1 ? 1 : seconds));
        summary += " s)";
        log_limited_record(e.sinks, e.category, e.level, e.tenant, e.text, e.attachment, summary);
    }
    // The summary is the new interval's first line.
    e.written = e.held > 0 ? 1 : 0;
    e.held = 0;
    e.text.clear();
    e.attachment.clear();
    e.start = now;
}

bool interval_over(const limit_entry& e, usec_time now) {
    // A clock that went back ends the interval too, rather than stretching it.
    return now < e.start || usec_time::diff_us(now, e.start) >= limit_interval_us;
}

void sweep_at(usec_time now) {
    limit_state& l = limits();
    for (auto it = l.entries.begin(); it != l.entries.end();) {
        limit_entry& e = it->second;
        if (!interval_over(e, now)) {
            ++it;
            continue;
        }
        if (e.held > 0) {
            flush_limited(it->first, e, now);
            ++it;
            continue;
        }
        if (e.counted) {
            auto s = l.sources.find(it->first.first);
            if (s != l.sources.end() && --s->second <= 0) l.sources.erase(s);
        }
        it = l.entries.erase(it);
    }
}

void limit_sweep_fired();

void arm_limit_sweep() {
    limit_state& l = limits();
    if (l.entries.empty()) {
        l.sweep_timer.cancel();
        return;
    }
    usec_time first = l.entries.begin()->second.start;
    for (const auto& [key, e] : l.entries)
        if (e.start < first) first = e.start;
    usec_time now = scheduler_now();
    int64_t delay = limit_interval_us - usec_time::diff_us(now, first);
    if (delay < 1000) delay = 1000;
    l.sweep_time = usec_time(now.v + uint64_t(delay));
    l.sweep_timer.start(control_timer_queue, delay, callback_argument(&limit_sweep_fired));
}

// The sweep takes the time the timer was due, should the queue run it while
// the clock still reads earlier (a queue run ahead of its clock): each run
// then ends an interval, and the timer is never due again at once.
void limit_sweep_fired() {
    usec_time now = scheduler_now();
    limit_state& l = limits();
    sweep_at(l.sweep_time > now ? l.sweep_time : now);
    arm_limit_sweep();
}

}  // namespace

void log_limited_message(const log_limit_site& site, const str& source, int sinks, int category, int level,
                         int domain_id, const str& text, const str& attachment) {
    log_limit_watch watch{&site, source};
    log_limited_message_watched(&watch, 1, sinks, category, level, domain_id, text, attachment);
}

void log_limited_message_watched(const log_limit_watch* watches, int count, int sinks, int category, int level,
                                 int domain_id, const str& text, const str& attachment) {
    limit_state& l = limits();
    usec_time now = scheduler_now();
    if (count > log_limit_watches) count = log_limit_watches;
    // Entries of a map stay where they are while others are added.
    std::pair<const limit_key, limit_entry>* watched[log_limit_watches] = {};
    int used = 0;
    for (int i = 0; i < count; i++) {
        const log_limit_site* site = watches[i].site;
        if (!site) continue;
        limit_key key(site, watches[i].source);
        auto it = l.entries.find(key);
        bool counted = false;
        if (it == l.entries.end() && !key.second.empty()) {
            int& sources = l.sources[site];
            if (sources >= log_limit_sources) {
                key.second = str(site->others ? site->others : "other addresses");
                it = l.entries.find(key);
            } else {
                sources++;
                counted = true;
            }
        }
        if (it == l.entries.end()) {
            it = l.entries.emplace(key, limit_entry{}).first;
            it->second.start = now;
            it->second.counted = counted;
        } else if (it->second.held == 0 && interval_over(it->second, now)) {
            // An interval that held nothing back ended quietly: the line opens the next.
            it->second.start = now;
            it->second.written = 0;
        }
        watched[used++] = &*it;
    }
    std::pair<const limit_key, limit_entry>* full = nullptr;
    for (int i = 0; i < used && !full; i++) {
        int budget = watched[i]->first.first->budget;
        if (watched[i]->second.written >= (budget < 1 ? 1 : budget)) full = watched[i];
    }
    if (!full) {
        for (int i = 0; i < used; i++) watched[i]->second.written++;
        log_limited_record(sinks, category, level, domain_id, text, attachment, empty_str);
        if (!l.sweep_timer.is_armed()) arm_limit_sweep();
        return;
    }
    limit_entry& e = full->second;
    e.held++;
    e.sinks = sinks;
    e.category = category;
    e.level = level;
    e.tenant = domain_id;
    e.text = text;
    e.attachment = attachment;
    for (int i = 0; i < used; i++)
        if (watched[i]->second.held > 0 && interval_over(watched[i]->second, now))
            flush_limited(watched[i]->first, watched[i]->second, now);
}

void log_limit_sweep() { sweep_at(scheduler_now()); }

void log_limit_flush() {
    limit_state& l = limits();
    usec_time now = scheduler_now();
    for (auto& [key, e] : l.entries)
        if (e.held > 0) flush_limited(key, e, now);
}

void log_limit_clear() {
    limit_state& l = limits();
    l.entries.clear();
    l.sources.clear();
    l.sweep_timer.cancel();
}

bool log_once_a_minute(int64_t& last) {
    int64_t now = int64_t(scheduler_now().value());
    if (last >= 0 && now - last < 60 * int64_t(1000000)) return false;
    last = now;
    return true;
}

void log_limit_start() {
    callback_function_register("log_limit_sweep", callback_function_id(&limit_sweep_fired));
    log_limit_clear();
}
