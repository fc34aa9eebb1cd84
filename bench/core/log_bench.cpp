// A log statement of ours against spdlog (Debian's libspdlog-dev) doing the
// same: below the threshold (the level test alone, nothing formatted), above it
// (the text formatted and kept in an in-memory list of the last 100 records,
// spdlog's ring-buffer sink), and a packet log with a 1 KB SIP message attached.
// Ours also tests the tenant's own level and masks secrets in what it keeps;
// spdlog has neither, so the comparison is if anything generous to the peer.
#include "bench/core/bench_ratio.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <cstdio>
#include <cstring>
#include <memory>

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
#define PEER_FMT "SIP: Call {} from {}:{} answered after {} ms"

void setup_logging() {
    log_start();
    for (int c = 0; c < log_category_count; c++) log_set_level(c, str("3"));
    log_set_length(100);
    log_set_stderr(false);
    log_set_filename(str());
}

// The peer: a logger at level "info" whose records go to a ring of the last
// 100, as ours keeps them; single-threaded like our control thread.
std::unique_ptr<spdlog::logger> peer_logger() {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_st>(100);
    auto logger = std::make_unique<spdlog::logger>("bench", sink);
    logger->set_level(spdlog::level::info);
    logger->set_pattern("[%l] %Y%m%d%H%M%S: %v");
    return logger;
}

void compare_below_threshold(spdlog::logger& logger) {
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
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            logger.debug(PEER_FMT, "a84b4c76e66710@pc33", "192.168.1.20", 5060, int(i));
            benchmark::ClobberMemory();
        }
    });
    bench::print_ratio("log_below_threshold", ours, "spdlog-disabled-level", peer, "ops/s", 1.0);
}

void compare_above_threshold(spdlog::logger& logger) {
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
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) logger.warn(PEER_FMT, "a84b4c76e66710@pc33", "192.168.1.20", 5060, int(i));
    });
    bench::print_ratio("log_above_threshold", ours, "spdlog-ringbuffer", peer, "ops/s", 0.3);
}

// PACKETS passes every threshold: the whole message is scanned for secrets and kept.
void compare_packet(spdlog::logger& logger) {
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
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++)
            logger.warn("SIP: Send {} bytes to udp:{}:{}\n{}", int(i), "192.168.1.20", 5060, packet);
    });
    bench::print_ratio("log_packet_1k", ours, "spdlog-ringbuffer", peer, "ops/s", 0.3);
}

}  // namespace

int main() {
    setup_logging();
    auto logger = peer_logger();
    compare_below_threshold(*logger);
    compare_above_threshold(*logger);
    compare_packet(*logger);
    log_end();
    return 0;
}
