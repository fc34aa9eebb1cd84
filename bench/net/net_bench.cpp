// Address texts against the C library's inet_ntop/inet_pton, and one poll-set
// pass (clear, add, ask) against a vector of pollfd with a hash-map index. Our
// reader does more than inet_pton (blanks, signs, ports, brackets, zone
// suffixes, and a str result that takes a pool node for 16 bytes), hence the
// lower target for reading.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/poll_set.h"
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unordered_map>
#include <vector>

namespace {

// The two rates are reused by the four measurements, so each pair has to be printed before the
// next one overwrites it. Every lambda is handed a count and runs its own loop, which keeps the
// call through the lambda out of the per-conversion cost.
void compare_address_text() {
    unsigned char v6[16];
    inet_pton(AF_INET6, "2001:db8:0:0:1:0:0:1", v6);
    // The length is passed because the binary address contains zero bytes. These bytes hold two
    // equally long runs of zero groups, so the formatter also has to choose which one to shorten;
    // inet_ntop takes the first and gives 2001:db8::1:0:0:1.
    str ours6(v6, 16);
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(ip_adr_to_text(ours6, false));
    });
    double peer = bench::ops_per_second([&](long n) {
        char out[INET6_ADDRSTRLEN];
        for (long i = 0; i < n; i++) {
            benchmark::DoNotOptimize(inet_ntop(AF_INET6, v6, out, sizeof out));
            // Marks the buffer itself as used, not just the returned pointer.
            benchmark::DoNotOptimize(out);
        }
    });
    bench::print_ratio("ipv6_to_text", ours, "glibc-inet_ntop", peer, "ops/s", 1.0);

    // Gives 15 characters, the longest a dotted IPv4 text can be; with the terminator it exactly
    // fills INET_ADDRSTRLEN.
    unsigned char v4[4] = {192, 168, 100, 200};
    str ours4(v4, 4);
    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(ip_adr_to_text(ours4, false));
    });
    peer = bench::ops_per_second([&](long n) {
        char out[INET_ADDRSTRLEN];
        for (long i = 0; i < n; i++) {
            benchmark::DoNotOptimize(inet_ntop(AF_INET, v4, out, sizeof out));
            benchmark::DoNotOptimize(out);
        }
    });
    bench::print_ratio("ipv4_to_text", ours, "glibc-inet_ntop", peer, "ops/s", 1.0);

    str text6("2001:db8::1:0:0:1");
    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(ip_adr_from_text(text6));
    });
    peer = bench::ops_per_second([&](long n) {
        unsigned char out[16];
        for (long i = 0; i < n; i++) {
            benchmark::DoNotOptimize(inet_pton(AF_INET6, "2001:db8::1:0:0:1", out));
            benchmark::DoNotOptimize(out);
        }
    });
    bench::print_ratio("ipv6_from_text", ours, "glibc-inet_pton", peer, "ops/s", 0.4);

    str text4("192.168.100.200");
    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(ip_adr_from_text(text4));
    });
    peer = bench::ops_per_second([&](long n) {
        unsigned char out[4];
        for (long i = 0; i < n; i++) {
            benchmark::DoNotOptimize(inet_pton(AF_INET, "192.168.100.200", out));
            benchmark::DoNotOptimize(out);
        }
    });
    bench::print_ratio("ipv4_from_text", ours, "glibc-inet_pton", peer, "ops/s", 0.4);
}

// One loop pass over 300 descriptors, without the poll() call itself: the part
// the poll set adds to every pass.
void compare_poll_pass() {
    const int count = 300;
    std::vector<int> fds;
    // Gives 10, 13, 16 up to 907. The odd step alternates parity, so 150 of the 300 also ask for
    // writing, and the gaps mean a descriptor is not its own position.
    for (int i = 0; i < count; i++) fds.push_back(10 + i * 3);
    poll_set set;
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            set.clear();
            for (int fd : fds) set.add(fd, true, (fd & 1) != 0);
            int ready = 0;
            for (int fd : fds) ready += set.is_readable(fd) + set.is_writable(fd);
            benchmark::DoNotOptimize(ready);
        }
    });
    std::vector<pollfd> entries;
    std::unordered_map<int, int> index;
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            entries.clear();
            // The vector keeps its capacity when cleared, but the map frees its nodes, so each
            // pass allocates them again.
            index.clear();
            for (int fd : fds) {
                // Must precede the push_back: the size before it is the position the new entry
                // gets, 0 for descriptor 10 and 1 for 13.
                index[fd] = int(entries.size());
                entries.push_back(pollfd{fd, short(POLLIN | ((fd & 1) ? POLLOUT : 0)), 0});
            }
            int ready = 0;
            for (int fd : fds) {
                auto it = index.find(fd);
                // No check against end() is needed, since the same pass has just indexed every
                // descriptor.
                const pollfd& p = entries[size_t(it->second)];
                // With no poll() call revents stays 0, so the sum is 0 and only the lookups and
                // tests cost time.
                ready += ((p.revents & POLLIN) != 0) + ((p.revents & POLLOUT) != 0);
            }
            benchmark::DoNotOptimize(ready);
        }
    });
    // One operation here is a whole pass: 300 adds and 600 questions.
    bench::print_ratio("poll_set_pass_300", ours, "vector+unordered_map", peer, "passes/s", 1.5);
}

}  // namespace

int main() {
    compare_address_text();
    compare_poll_pass();
    return 0;
}
