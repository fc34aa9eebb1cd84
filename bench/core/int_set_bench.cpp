// The integer set's union and intersection against std::set<int> with the
// standard set algorithms, on two overlapping sets of 100,000 row ids each.
#include "bench/core/bench_ratio.h"
#include "core/int_set.h"
#include <algorithm>
#include <chrono>
#include <benchmark/benchmark.h>
#include <iterator>
#include <random>
#include <set>

namespace {

struct operands {
    int_set a, b;
    std::set<int> sa, sb;
};

// Row ids are dense in practice; these are 100,000 of 300,000 possible ids each,
// the two ranges overlapping by half.
operands make_operands() {
    operands o;
    std::mt19937 rng(2024);
    while (o.sa.size() < 100000) o.sa.insert(int(rng() % 300000));
    while (o.sb.size() < 100000) o.sb.insert(150000 + int(rng() % 300000));
    for (int v : o.sa) o.a.insert(v);
    for (int v : o.sb) o.b.insert(v);
    return o;
}

// Operations per second of f(n): n doubles from 1 until a run takes 300 ms, as
// the std::set operations take tens of milliseconds each.
template <class F>
double rate(F&& f) {
    for (long n = 1;; n *= 2) {
        auto t0 = std::chrono::steady_clock::now();
        f(n);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s * 1000 >= bench::loop_ms(300)) return double(n) / s;
    }
}

}  // namespace

int main() {
    operands o = make_operands();

    double ours = rate([&](long n) {
        for (long i = 0; i < n; i++) {
            int_set u = int_set_union(o.a, o.b);
            benchmark::DoNotOptimize(u);
        }
    });
    double peer = rate([&](long n) {
        for (long i = 0; i < n; i++) {
            std::set<int> u;
            std::set_union(o.sa.begin(), o.sa.end(), o.sb.begin(), o.sb.end(), std::inserter(u, u.end()));
            benchmark::DoNotOptimize(u);
        }
    });
    bench::print_ratio("int_set_union_100k", ours, "std::set", peer, "ops/s", 5.0);

    ours = rate([&](long n) {
        for (long i = 0; i < n; i++) {
            int_set r = int_set_intersection(o.a, o.b);
            benchmark::DoNotOptimize(r);
        }
    });
    peer = rate([&](long n) {
        for (long i = 0; i < n; i++) {
            std::set<int> r;
            std::set_intersection(o.sa.begin(), o.sa.end(), o.sb.begin(), o.sb.end(), std::inserter(r, r.end()));
            benchmark::DoNotOptimize(r);
        }
    });
    bench::print_ratio("int_set_intersection_100k", ours, "std::set", peer, "ops/s", 5.0);
    return 0;
}
