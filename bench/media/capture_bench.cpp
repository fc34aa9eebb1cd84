// Capture files: 172-byte RTP packets of a call written as records through
// pcap_writer (ordered by seconds, synthetic Linux cooked, IPv4 and UDP
// headers, written in batches of seconds) into a file, against libpcap's
// pcap_dump writing the same records (headers and all) into a file. The
// figure is records per CPU-second of this thread.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "media/pcap_writer.h"
#include "net/ip_port.h"
#include <pcap/pcap.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int packets_per_run = 20000;

ip_port address(const char* text, int port) { return ip_port(ip_adr_from_text(str(text)), port); }

}  // namespace

int main() {
    char dir_template[] = "/tmp/quilm_capture_bench_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) bench::fail("no scratch folder under /tmp");
    std::string ours_file = std::string(dir) + "/ours.pcap", peer_file = std::string(dir) + "/peer.pcap";
    str payload(char(0x5A), 172);
    ip_port a = address("192.0.2.1", 40000), b = address("192.0.2.2", 50000);
    const uint64_t start_us = uint64_t(1700000000) * 1000000;

    // The records as the file holds them, for the peer to write.
    std::vector<std::pair<pcap_pkthdr, str>> records;
    for (int i = 0; i < packets_per_run; i++) {
        pcap_packet p;
        p.incoming = i % 2 == 0;
        p.time = usec_time(start_us + uint64_t(i) * 10000);
        p.source = p.incoming ? a : b;
        p.destination = p.incoming ? b : a;
        p.payload = payload;
        str r = pcap_record(p);
        pcap_pkthdr h{};
        h.ts.tv_sec = time_t(p.time.value() / 1000000);
        h.ts.tv_usec = suseconds_t(p.time.value() % 1000000);
        h.caplen = h.len = bpf_u_int32(r.length() - 16);
        records.emplace_back(h, r.substr(16));
    }

    long ours_written = 0;
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long run = 0; run < n; run++) {
            pcap_writer w;
            w.set_file(1, str(ours_file.c_str()));
            for (int i = 0; i < packets_per_run; i++) {
                bool in = i % 2 == 0;
                w.add(in, payload, in ? a : b, in ? b : a, usec_time(start_us + uint64_t(i) * 10000));
            }
            w.close();
            ours_written += packets_per_run;
        }
    }) * packets_per_run;

    double peer = bench::ops_per_cpu_second([&](long n) {
        for (long run = 0; run < n; run++) {
            pcap_t* dead = pcap_open_dead(DLT_LINUX_SLL, 65535);
            pcap_dumper_t* d = pcap_dump_open(dead, peer_file.c_str());
            for (const auto& [h, bytes] : records)
                pcap_dump(reinterpret_cast<u_char*>(d), &h, reinterpret_cast<const u_char*>(bytes.data()));
            pcap_dump_close(d);
            pcap_close(dead);
        }
    }) * packets_per_run;

    // Both files hold the same bytes: the comparison is of equal work.
    FILE* f1 = fopen(ours_file.c_str(), "rb");
    FILE* f2 = fopen(peer_file.c_str(), "rb");
    bool same = f1 && f2;
    while (same) {
        int c1 = fgetc(f1), c2 = fgetc(f2);
        if (c1 != c2) same = false;
        if (c1 == EOF || c2 == EOF) break;
    }
    if (f1) fclose(f1);
    if (f2) fclose(f2);
    unlink(ours_file.c_str());
    unlink(peer_file.c_str());
    rmdir(dir);
    if (!same || ours_written == 0) {
        fprintf(stderr, "the two capture files differ\n");
        return 1;
    }
    bench::print_ratio("pcap_write_records", ours, "libpcap", peer, "records/cpu-s", 1.0);
    return 0;
}
