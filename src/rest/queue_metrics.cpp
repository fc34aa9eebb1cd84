/*
 * Turns the JSON text of one day's statistics into metric blocks by walking three fixed tables and
 * working out two quotients between them. acd_stats_exposition parses the text once and appends to
 * a single string, so the order of its calls is the order of the output. Each table row says which
 * JSON member to read and how, and add_metrics chooses the matching writer from that.
 */
#include "rest/queue_metrics.h"
#include "core/str.h"
#include "util/exposition.h"
#include "util/json.h"

namespace {

// How a block takes its member: integer-read members are truncated and
// written in decimal, the others written with six decimals (seconds scaled
// from milliseconds where the record holds milliseconds).
enum class metric_read { int_counter, float_counter, float_gauge, seconds_gauge };

// The metric's name and the JSON member are independent: calls_late, for example, is read from
// "calls-out-soa". A further metric takes just one more row, but it changes the number of blocks
// the header promises.
struct queue_metric {
    const char* name;
    const char* help;
    const char* member;
    metric_read read;
};

// The two quotients (abandoned_rate, avg_agents) are not in the table: they
// stand at their places 4 and 8 between its rows.
const queue_metric head_metrics[] = {
    {"calls", "Total number of calls", "calls", metric_read::float_counter},
    {"calls_in", "Total number of inbound calls", "incalls", metric_read::float_counter},
    {"calls_out", "Total number of outbound calls", "outcalls", metric_read::float_counter},
};
// The first two members are also read by acd_stats_exposition for abandoned_rate, whose block
// comes just before these.
const queue_metric abandon_metrics[] = {
    {"abandoned_calls", "Total number of abandoned calls", "calls-abandoned", metric_read::int_counter},
    {"abandoned_base", "Total number of calls long enough to be considered abandoned", "calls-abandon-base",
     metric_read::int_counter},
    {"abandoned_ignored", "Total number of calls too short to be considered abandoned", "calls-abandon-ignored",
     metric_read::float_counter},
};
// The avg_ and max_ times are milliseconds in the record and need seconds_gauge. avg_rating is no
// time and uses float_gauge, which leaves the value unscaled.
const queue_metric tail_metrics[] = {
    {"connected", "Connected calls", "connected", metric_read::int_counter},
    {"missed", "Missed calls", "missed", metric_read::int_counter},
    {"avg_ivr", "Average IVR time", "avgdurationivr", metric_read::seconds_gauge},
    {"avg_ring", "Average ringing time", "avgdurationring", metric_read::seconds_gauge},
    {"avg_wait", "Average waiting time", "avgdurationwait", metric_read::seconds_gauge},
    {"avg_talk", "Average connected time", "avgdurationtalk", metric_read::seconds_gauge},
    {"avg_hold", "Average holding time", "avgdurationhold", metric_read::seconds_gauge},
    {"avg_idle", "Average idle time", "avgdurationidle", metric_read::seconds_gauge},
    {"max_ivr", "Maximum IVR time", "max_ivr", metric_read::seconds_gauge},
    {"max_ring", "Maximum ringing time", "max_ring", metric_read::seconds_gauge},
    {"max_wait", "Maximum waiting time", "max_wait", metric_read::seconds_gauge},
    {"max_talk", "Maximum connected time", "max_talk", metric_read::seconds_gauge},
    {"max_hold", "Maximum holding time", "max_hold", metric_read::seconds_gauge},
    {"max_idle", "Maximum idle time", "max_idle", metric_read::seconds_gauge},
    {"calls_late", "Number of calls answered too late", "calls-out-soa", metric_read::float_counter},
    {"calls_time", "Number of calls answered on time", "calls-in-soa", metric_read::float_counter},
    {"rated_calls", "Number of rated calls", "ratedcalls", metric_read::int_counter},
    {"avg_rating", "Average rating", "avgrating", metric_read::float_gauge},
    {"reason_waiting", "Redirect while waiting", "rw", metric_read::int_counter},
    {"reason_ringing", "Redirect while ringing", "rr", metric_read::int_counter},
    {"reason_spam", "Redirect SPAM", "ra", metric_read::int_counter},
    {"reason_user", "Redirect by key press", "user", metric_read::int_counter},
    {"reason_admin", "Redirect by admin", "admin", metric_read::int_counter},
    {"reason_max_calls", "Redirect max calls", "max", metric_read::int_counter},
    {"reason_api", "Redirect by API", "soap", metric_read::int_counter},
    {"reason_callback", "Redirect for callback", "cb", metric_read::int_counter},
};

double number_of(const json_value& record, const char* member) { return record.get_number(str(member)); }

// The newline goes in front of a block, and only when text is already there, so the first block
// gets none.
void add_block(str& out, const str& block) {
    if (!out.empty()) out.append_char('\n');
    out += block;
}

// Takes the table as a reference to an array, so its length comes from the type and no count has
// to be kept in step with the rows.
template <size_t n>
void add_metrics(str& out, const json_value& record, const queue_metric (&metrics)[n]) {
    for (const queue_metric& m : metrics) {
        str name(m.name), help(m.help);
        switch (m.read) {
        case metric_read::int_counter:
            add_block(out, exposition_counter_int(name, help, record.get_int64(str(m.member))));
            break;
        case metric_read::float_counter:
            add_block(out, exposition_counter_double(name, help, number_of(record, m.member)));
            break;
        case metric_read::float_gauge:
            add_block(out, exposition_gauge_double(name, help, number_of(record, m.member)));
            break;
        // Scales milliseconds to seconds: a member of 12500 is written as 12.5.
        case metric_read::seconds_gauge:
            add_block(out, exposition_gauge_double(name, help, number_of(record, m.member) * 0.001));
            break;
        }
    }
}

}  // namespace

str acd_stats_exposition(const str& record_text) {
    json_value record = json_value::from_text(record_text);
    str out;
    add_metrics(out, record, head_metrics);
    // Both values are read as integers, so the casts below are needed: 3 abandoned of a base of 12
    // gives 0.25, where an integer division would give 0. A base below 1, as on a day without
    // calls, gives a rate of 0 instead of a division by zero.
    int abandoned = record.get_int(str("calls-abandoned"));
    int base = record.get_int(str("calls-abandon-base"));
    add_block(out, exposition_gauge_double(str("abandoned_rate"), str("Total number of abandoned calls"),
                                           base < 1 ? 0.0 : double(abandoned) / double(base)));
    add_metrics(out, record, abandon_metrics);
    // The average is the sum of the samples over their number: availsum 42 and availcnt 12 give
    // 3.5. Without samples it is 0, which also avoids the division by zero.
    double count = number_of(record, "availcnt");
    add_block(out, exposition_gauge_double(str("avg_agents"), str("Average available agents"),
                                           count > 0 ? number_of(record, "availsum") / count : 0.0));
    add_metrics(out, record, tail_metrics);
    return out;
}
