/*
 * Times each request against its final answer and folds the results into counters that are emitted
 * as report text and then reset. A request stamps sent_time, the answer consumes it, and the
 * answer's interval decides between a report on that one transaction, a summary of the period or
 * nothing.
 */
#include "sip/trunk_metrics.h"
#include "core/clock.h"
#include "core/format.h"

namespace {

uint64_t monotonic_us() { return usec_time::monotonic_now().value(); }

}  // namespace

void registration_metrics::request_sent(const str& registrar_host) { request_sent_at(registrar_host, monotonic_us()); }

void registration_metrics::request_sent_at(const str& registrar_host, uint64_t now_us) {
    // Zero marks that no request is waiting, so a clock reading of 0 is stored as 1.
    sent_time = now_us ? now_us : 1;
    registrar = registrar_host;
}

str registration_metrics::response_received(int code, int interval) {
    return response_received_at(code, interval, monotonic_us());
}

str registration_metrics::response_received_at(int code, int interval, uint64_t now_us) {
    if (sent_time == 0 || code < 200) return str();
    rrd = int((now_us - sent_time) / 1000);
    sent_time = 0;
    rrs = code;
    if (code >= 300) {
        rfc++;
        if (code == 408) rft++;
        if (code == 401 || code == 407) rfu++;
    } else {
        rtt_sum += rrd;
        rsc++;
    }
    str report;
    if (interval >= report_interval) {
        report = report_text(true);
    } else if (last_report_time == 0) {
        // The first answer with a short interval just starts the report clock; its counts stay for
        // the summary.
        last_report_time = now_us;
        return str();
    } else if ((now_us - last_report_time) / 1000000 >= uint64_t(report_interval)) {
        report = report_text(false);
    } else {
        return str();
    }
    if (!report.empty()) {
        last_report_time = now_us;
        rtt_sum = rsc = rfc = rft = rfu = 0;
    }
    return report;
}

str registration_metrics::report_text(bool full) const {
    if (registrar.empty()) return str();
    str text("x-RegData: RPN=");
    text += registrar;
    text += "\r\n";
    if (full) {
        text += "x-RegMetrics:";
        text += format_text(" RRD=%d RRS=%d\r\n", {format_arg_int(rrd), format_arg_int(rrs)});
        return text;
    }
    // Adding half the divisor rounds to the nearest millisecond: 301 ms over 2 answers gives (301
    // + 1) / 2 = 151.
    int mean = rsc >= 1 ? (rtt_sum + rsc / 2) / rsc : 0;
    text += format_text("x-RegIntMetrics: RMD=%d RSC=%d", {format_arg_int(mean), format_arg_int(rsc)});
    if (rfc > 0) text += format_text(" RFC=%d", {format_arg_int(rfc)});
    if (rft > 0) text += format_text(" RFT=%d", {format_arg_int(rft)});
    if (rfu > 0) text += format_text(" RFU=%d", {format_arg_int(rfu)});
    text += " RDU=0\r\n";
    return text;
}
