// The budget of lines a remote party can cause with every message it sends:
// each log site writes a few per source and interval and counts the rest in
// one summary line. core/log.h includes it, as part of every log statement.
#pragma once
#include "core/str.h"
#include <cstdint>

// Such a line goes out once per log site and source address in an interval of
// log_limit_seconds (a site's budget can allow more); the repeats within it
// are only counted. When the interval ends, the last repeat is written with
// " (and N more from <source> in the last 60 s)" behind its own text (a
// single repeat as it is; the seconds are those the interval took), and a
// new interval begins, that line the first of its budget; one without
// repeats ends the site's watch of that source. A site watches at most
// log_limit_sources addresses at a time: the lines of any further ones are
// counted together, as coming from "other addresses" (the site's `others`).
// An empty source is one watch of its own, its summary naming no address.
// A limited line is never folded with the line before it: its budget bounds
// it already, and each keeps its own time.
constexpr int log_limit_seconds = 60;
constexpr int log_limit_sources = 16;
// For the line of a bound that sheds what strangers send, written at most
// once a minute: true (and last set to now) when last is -1 or a minute
// old; the scheduler's time in microseconds.
bool log_once_a_minute(int64_t& last);

// One per log site: its address tells the sites apart. `budget` lines of a
// source go out in an interval before the rest are counted.
struct log_limit_site {
    int32_t budget = 1;
    const char* others = "other addresses";
};
// The logs a limited line goes to, or-ed.
enum log_limit_sink { log_limit_system = 1, log_limit_tenant = 2 };
// Records the line (into the logs that `sinks` names, the tenant's only for a
// domain_id above 0) or counts it. `source` is the sender's address without a
// port (each connection of a sender has a port of its own). The caller has
// tested the level.
void log_limited_message(const log_limit_site& site, const str& source, int sinks, int category, int level,
                         int domain_id, const str& text, const str& attachment = empty_str);
// One of the watches a line is limited by: a site and the source it watches.
struct log_limit_watch {
    const log_limit_site* site;
    str source;
};
// log_limited_message under several watches at once (up to log_limit_watches,
// the others are left out), such as a sender's address and the account it
// claims: the line goes out while each of them has budget left, and counts
// against each; otherwise the first one without holds it back and counts it.
constexpr int log_limit_watches = 4;
void log_limited_message_watched(const log_limit_watch* watches, int count, int sinks, int category, int level,
                                 int domain_id, const str& text, const str& attachment = empty_str);
// Writes what the intervals that have ended hold back; a timer of the control
// thread calls it, tests call it themselves.
void log_limit_sweep();
// Writes what every interval holds back now, as a stop ends them all.
void log_limit_flush();
// Tests: forgets every site's counts.
void log_limit_clear();
// log_start's part: the sweep's timer is known by name, and the counts begin
// anew.
void log_limit_start();
// The log's own part, which log.cpp defines: records the line into the logs
// `sinks` names, never folded with the line before it; a summary of lines
// held back goes behind the text (the log cuts a long text before it).
void log_limited_record(int sinks, int category, int level, int domain_id, const str& text,
                        const str& attachment, const str& summary);
// The forms of LOG_AT and LOG_AT_WITH_DOMAIN (core/log.h) for such a line;
// `source` is a str.
#define LOG_LIMITED(category, level, domain_id, source, ...)                                       \
    do {                                                                                           \
        static const log_limit_site log_site_{};                                                   \
        if (log_enabled(category, level))                                                          \
            log_limited_message(log_site_, source, log_limit_system, category, level, domain_id, __VA_ARGS__); \
    } while (0)
#define LOG_LIMITED_WITH_DOMAIN(category, level, domain_id, source, ...)                          \
    do {                                                                                           \
        static const log_limit_site log_site_{};                                                   \
        int log_domain_ = (domain_id);                                                             \
        int log_sinks_ = (log_enabled(category, level) ? log_limit_system : 0) |                   \
                         (log_domain_ > 0 && log_enabled_for_domain(category, level, log_domain_)  \
                              ? log_limit_tenant : 0);                                             \
        if (log_sinks_)                                                                            \
            log_limited_message(log_site_, source, log_sinks_, category, level, log_domain_, __VA_ARGS__); \
    } while (0)
