// The measurements of a trunk's REGISTER transactions: answer times, successes
// and failures, turned from time to time into the two-line metrics report that
// travels with the trunk's registration status.
#pragma once
#include "core/str.h"
#include <cstdint>

struct registration_metrics {
    int report_interval = 300;    // seconds between interval reports
    uint64_t sent_time = 0;       // monotonic microseconds of the last request sent; 0 none waiting
    uint64_t last_report_time = 0;
    str registrar;                // lower-case host of the last request's Request-URI
    int rrd = 0;                  // ms from sending to the final answer of the last transaction
    int rrs = 0;                  // code of the last final answer
    int rtt_sum = 0;
    int rsc = 0;
    int rfc = 0;
    int rft = 0;
    int rfu = 0;

    void request_sent(const str& registrar_host);
    void request_sent_at(const str& registrar_host, uint64_t now_us);
    // The report due with this final answer, empty when none; interval is the
    // refresh interval chosen for it (0 for a failure).
    str response_received(int code, int interval);
    str response_received_at(int code, int interval, uint64_t now_us);
    str report_text(bool full) const;
};
