// Extended reports of 1000 media ports: each receives 50 packets a second
// (jitter, sequence tracking and XR receipts) and every 5 s builds its VoIP
// metrics, its statistics summary and an XR packet with every block on (loss
// and duplicate RLE, receipt times, DLRR, summary, metrics). The figure is
// the share of a core this takes, against a budget of 1 %; no other program
// here keeps these reports, so there is no peer.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "media/codec_registry.h"
#include "media/rtcp_xr.h"
#include <cstdio>
#include <vector>

namespace {

constexpr int ports = 1000;
constexpr int intervals = 6;   // of 5 s each
constexpr int packets_per_interval = 250;

}  // namespace

int main() {
    codec_registry_init();
    std::vector<rtcp_xr_state> states(ports);
    xr_config all = xr_config::parse(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all stat-summary voip-metrics"));
    for (rtcp_xr_state& s : states) s.detail.edit().config = all;
    const str local("\x0A\x0B\x0C\x0D", 4), remote("\x01\x02\x03\x04", 4);
    const uint64_t start_us = uint64_t(1700000000) * 1000000;
    long bytes = 0;
    double t0 = bench::thread_cpu_ms();
    for (int interval = 0; interval < intervals; interval++) {
        for (int k = 0; k < packets_per_interval; k++) {
            int seq = interval * packets_per_interval + k;
            for (int p = 0; p < ports; p++) {
                // One packet in a hundred lost, and some jitter.
                if ((seq + p) % 100 == 0) continue;
                usec_time arrival(start_us + uint64_t(seq) * 20000 + uint64_t((seq * 7 + p) % 5) * 1000);
                rtcp_xr_state& s = states[size_t(p)];
                s.update_jitter(codec_pcmu, uint32_t(seq * 160), arrival);
                s.track_sequence(seq, remote);
                s.record_receipt(seq, uint32_t(seq * 160), arrival);
            }
        }
        usec_time now(start_us + uint64_t(interval + 1) * 5000000);
        for (rtcp_xr_state& s : states) {
            s.on_rrt_block(rrt_block(now), now);
            s.build_voip_metrics(remote, codec_pcmu, 20);
            s.build_stat_summary(remote);
            bytes += s.build_xr_packet(local, remote, now).length();
        }
    }
    double used_s = (bench::thread_cpu_ms() - t0) / 1000.0;
    if (bytes == 0) {
        fprintf(stderr, "no XR packet was built\n");
        return 1;
    }
    bench::print_budget("rtcp_xr_reports_1000", used_s / (intervals * 5.0), 0.01, "core");
    return 0;
}
