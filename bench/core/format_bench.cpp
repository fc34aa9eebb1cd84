// The formatter against the C library's snprintf on the lines the system writes
// most: SIP header lines with a host, a port and a branch. Ours takes the
// arguments into slots and yields a str; snprintf writes into a stack buffer.
#include "bench/core/bench_ratio.h"
#include "core/format.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

const char* via_format = "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%s;rport";

void compare_via(const char* name) {
    str host("192.168.100.20");
    str branch("776asdhds5f8e2c1a");
    const char* host_c = "192.168.100.20";
    const char* branch_c = "776asdhds5f8e2c1a";
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            str out;
            str_format_3(out, via_format, format_arg_str(host), format_arg_int(5060 + int(i & 7)),
                         format_arg_str(branch));
            benchmark::DoNotOptimize(out);
        }
    });
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            char buf[256];
            int k = snprintf(buf, sizeof(buf), via_format, host_c, 5060 + int(i & 7), branch_c);
            benchmark::DoNotOptimize(buf);
            benchmark::DoNotOptimize(k);
        }
    });
    bench::print_ratio(name, ours, "snprintf", peer, "ops/s", 0.67);
}

void compare_numbers() {
    // A log-style line of numbers with width and hex.
    const char* ours_format = "seq=%05d len=%d id=%x ssrc=%X";
    const char* peer_format = "seq=%05d len=%d id=%02X ssrc=%08X";
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            str out;
            str_format_4(out, ours_format, format_arg_int(int(i & 0xFFFF)), format_arg_int(160),
                         format_arg_int(int(i & 0xFF)), format_arg_uint(0x9ABCDEF0u + unsigned(i)));
            benchmark::DoNotOptimize(out);
        }
    });
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            char buf[128];
            int k = snprintf(buf, sizeof(buf), peer_format, int(i & 0xFFFF), 160, unsigned(i & 0xFF),
                             0x9ABCDEF0u + unsigned(i));
            benchmark::DoNotOptimize(buf);
            benchmark::DoNotOptimize(k);
        }
    });
    bench::print_ratio("format_numbers_line", ours, "snprintf", peer, "ops/s", 0.67);
}

}  // namespace

int main() {
    compare_via("format_sip_via_line");
    compare_numbers();
    // As in the running system, where the RTP thread makes the pool lock real.
    named_mutex_enable();
    compare_via("format_sip_via_line_locked");
    return 0;
}
