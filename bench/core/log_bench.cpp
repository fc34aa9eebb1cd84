// Cost of a log statement against snprintf into a buffer: below the threshold
// (the test alone, nothing formatted), above it (formatted and recorded in the
// in-memory list), and a packet log with a 1 KB SIP message attached.
#include "bench/core/bench_ratio.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

namespace {

const char* packet =
    "INVITE sip:200@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Alice\" <sip:100@pbx.example.com>;tag=1928301774\r\n"
    "To: <sip:200@pbx.example.com>\r\n"
    "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:100@192.168.1.20:5060;transport=udp>\r\n"
    "User-Agent: Example Phone 1.2.3\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, MESSAGE, INFO, UPDATE\r\n"
    "Supported: replaces, timer, 100rel\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 420\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 1740213431 1740213431 IN IP4 192.168.1.20\r\n"
    "s=-\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "t=0 0\r\n"
    "m=audio 50004 RTP/AVP 9 0 8 18 101\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n"
    "a=rtcp:50005\r\n"
    "a=ssrc:1289711 cname:alice@pbx.example.com\r\n"
    "a=label:main-audio-stream-for-the-conversation\r\n";

const char* fmt = "SIP: Call %s from %s:%d answered after %d ms";

void setup_logging() {
    log_start();
    for (int c = 0; c < log_category_count; c++) log_set_level(c, str("3"));
    log_set_length(100);
    log_set_stderr(false);
    log_set_filename(str());
}

void compare_below_threshold() {
    str call_id("a84b4c76e66710@pc33"), host("192.168.1.20");
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            int domain = int(i & 7);
            bool e = log_enabled(log_sip, 6);
            bool d = domain > 0 && log_enabled_for_domain(log_sip, 6, domain);
            if (e || d) {
                str text;
                str_format_4(text, fmt, format_arg_str(call_id), format_arg_str(host), format_arg_int(5060),
                             format_arg_int(int(i)));
                if (e) log_message(log_sip, 6, domain, text);
                if (d) log_message_for_domain(log_sip, 6, domain, text);
            }
            benchmark::ClobberMemory();
        }
    });
    char buf[256];
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            snprintf(buf, sizeof buf, fmt, "a84b4c76e66710@pc33", "192.168.1.20", 5060, int(i));
            benchmark::DoNotOptimize(buf);
            benchmark::ClobberMemory();
        }
    });
    bench::print_ratio("log_below_threshold", ours, "snprintf", peer, "ops/s", 20.0);
}

void compare_above_threshold() {
    str call_id("a84b4c76e66710@pc33"), host("192.168.1.20");
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            bool e = log_enabled(log_sip, 2);
            if (e) {
                str text;
                str_format_4(text, fmt, format_arg_str(call_id), format_arg_str(host), format_arg_int(5060),
                             format_arg_int(int(i)));
                log_message(log_sip, 2, 0, text);
            }
        }
    });
    char buf[256];
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            snprintf(buf, sizeof buf, fmt, "a84b4c76e66710@pc33", "192.168.1.20", 5060, int(i));
            benchmark::DoNotOptimize(buf);
            benchmark::ClobberMemory();
        }
    });
    bench::print_ratio("log_above_threshold", ours, "snprintf", peer, "ops/s", 0.3);
}

// PACKETS passes every threshold: the whole message is scanned for secrets and kept.
void compare_packet() {
    str message(packet);
    str host("192.168.1.20");
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            if (log_enabled(log_packets, 5)) {
                str text;
                str_format_3(text, "SIP: Send %d bytes to udp:%s:%d", format_arg_int(int(i)), format_arg_str(host),
                             format_arg_int(5060));
                log_message(log_packets, 5, 0, text, message);
            }
        }
    });
    static char buf[2048];
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            snprintf(buf, sizeof buf, "SIP: Send %d bytes to udp:%s:%d\n%s", int(i), "192.168.1.20", 5060, packet);
            benchmark::DoNotOptimize(buf);
            benchmark::ClobberMemory();
        }
    });
    bench::print_ratio("log_packet_1k", ours, "snprintf", peer, "ops/s", 0.3);
}

}  // namespace

int main() {
    setup_logging();
    compare_below_threshold();
    compare_above_threshold();
    compare_packet();
    log_end();
    return 0;
}
