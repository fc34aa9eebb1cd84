// The resolver's cache with 100,000 names: synchronous look-ups per second
// against glibc's getaddrinfo answering a name from /etc/hosts (the system's own
// way of resolving a locally known name without the network), and the memory
// one cached name takes against a plain std::map of the same keys, values and
// expiry times (what a cache without timers or per-entry callbacks would hold).
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "core/pool.h"
#include "core/str.h"
#include "net/dns_resolver.h"
#include "storage/table.h"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr int name_count = 100000;

std::string name_of(int i) { return "host" + std::to_string(i) + ".bench.example.net"; }

std::string address_of(int i) {
    return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
}

void compare_lookups(const std::vector<str>& names) {
    dns_resolver& r = dns_resolver_instance();
    uint32_t x = 12345;
    double ours = bench::ops_per_second([&](long n) {
        str out;
        for (long i = 0; i < n; i++) {
            x = x * 1664525u + 1013904223u;
            benchmark::DoNotOptimize(r.lookup_cached(names[(x >> 8) % name_count], dns_type_a, out, false));
        }
    });
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            addrinfo* res = nullptr;
            if (getaddrinfo("localhost", nullptr, &hints, &res) == 0) freeaddrinfo(res);
            benchmark::DoNotOptimize(res);
        }
    });
    bench::print_ratio("dns_cached_lookup_100k", ours, "glibc-getaddrinfo-hosts", peer, "lookups/s", 5.0);
}

void compare_memory() {
    dns_resolver& r = dns_resolver_instance();
    r.reset();
    std::vector<str> values;
    values.reserve(name_count);
    std::vector<str> names;
    names.reserve(name_count);
    for (int i = 0; i < name_count; i++) {
        names.push_back(str(name_of(i).c_str()));
        values.push_back(str(address_of(i).c_str()));
    }
    int64_t before = str_pool_bytes_in_use();
    for (int i = 0; i < name_count; i++) r.add_record(names[size_t(i)], values[size_t(i)], 3600, dns_type_a, false);
    int64_t ours = str_pool_bytes_in_use() - before;

    struct plain_entry {
        std::string value;
        int64_t expires;
    };
    int64_t peer_before = str_pool_bytes_in_use();
    auto* plain = new std::map<std::string, plain_entry>;
    for (int i = 0; i < name_count; i++) (*plain)["A " + name_of(i)] = plain_entry{address_of(i), 3600};
    int64_t peer = str_pool_bytes_in_use() - peer_before;
    double ours_per = double(ours) / name_count;
    double peer_per = double(peer) / name_count;
    printf("bench-ratio: dns_cache_bytes_per_name ours=%.4g peer=std-map-key-value-expiry:%.4g unit=bytes ratio=%.3f "
           "target=%g\n",
           ours_per, peer_per, ours_per > 0 ? peer_per / ours_per : 0.0, 0.4);
    fflush(stdout);
    compare_lookups(names);
    delete plain;
    r.reset();
}

}  // namespace

int main() {
    // An empty static table: look-ups ask it like the running system does.
    dnsentries.declare_column(str("type"), true);
    dnsentries.declare_column(str("adr"), true);
    dnsentries.declare_column(str("value"));
    compare_memory();
    return 0;
}
