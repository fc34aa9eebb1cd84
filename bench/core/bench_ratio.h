// Shared by the benchmark programs: runs a timed loop and prints the one-line
// comparison every benchmark reports.
#pragma once
#include <chrono>
#include <cstdio>

namespace bench {

// Calls f(iterations) with growing counts until it runs for at least min_ms,
// returns operations per second.
template <class F>
double ops_per_second(F&& f, double min_ms = 200) {
    long n = 1000;
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        f(n);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms >= min_ms) return double(n) * 1000.0 / ms;
        n = ms < 1 ? n * 10 : long(double(n) * (min_ms * 1.2 / ms));
    }
}

inline void print_ratio(const char* name, double ours, const char* peer, double theirs, const char* unit,
                        double target) {
    printf("bench-ratio: %s ours=%.4g peer=%s:%.4g unit=%s ratio=%.3f target=%g\n", name, ours, peer, theirs,
           unit, theirs > 0 ? ours / theirs : 0.0, target);
    fflush(stdout);
}

// A figure where lower is better against a budget: the ratio is the budget
// over the figure.
inline void print_budget(const char* name, double ours, double budget, const char* unit) {
    printf("bench-ratio: %s ours=%.4g peer=budget:%g unit=%s ratio=%.3f target=1\n", name, ours, budget, unit,
           ours > 0 ? budget / ours : 0.0);
    fflush(stdout);
}

}  // namespace bench
