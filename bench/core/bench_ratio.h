// Shared by the benchmark programs: runs a timed loop and prints the one-line
// comparison every benchmark reports, ends a program that cannot measure
// saying why, and sizes a workload for make bench's quick mode.
#pragma once
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

namespace bench {

// Ends the program with status 1, the reason on stderr first: make bench
// lists a program that failed, and a failure without its reason is found
// only by reading the program.
[[noreturn]] inline void fail(const std::string& why) {
    fprintf(stderr, "%s failed: %s\n", program_invocation_short_name, why.c_str());
    fflush(stderr);
    exit(1);
}

// Removes a run's scratch folder at its end; one left behind fails the run.
inline void remove_folder(const std::string& dir) {
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) fail("could not remove " + dir);
}

// Whether make bench runs in its quick mode (QUILM_BENCH_QUICK=1): every
// program once on a tiny workload, to show that it still runs through and
// prints its lines before a change lands. Its figures measure nothing.
inline bool quick() {
    static const bool on = [] {
        const char* q = getenv("QUILM_BENCH_QUICK");
        return q && *q && !(q[0] == '0' && q[1] == 0);
    }();
    return on;
}

// A workload's size: full in a measuring run, tiny in the quick mode.
inline int sized(int full, int tiny) { return quick() ? tiny : full; }

// The least time a timed loop runs: min_ms, or quick_ms (a few milliseconds)
// in the quick mode.
inline double loop_ms(double min_ms, double quick_ms = 2) { return quick() && min_ms > quick_ms ? quick_ms : min_ms; }

// The next count of a timed loop whose last count of n ran for ms: ten times
// as many while a run is too short to scale from, else enough for a little
// over min_ms, and always more than before.
inline long next_count(long n, double ms, double min_ms) {
    long scaled = ms < 1 ? n * 10 : long(double(n) * (min_ms * 1.2 / ms));
    return scaled > n ? scaled : n + 1;
}

// Calls f(iterations) with growing counts until it runs for at least min_ms,
// returns operations per second. The counts start at one: an operation of
// milliseconds (a 1 MB document, a query) would otherwise run for seconds
// before the first check.
template <class F>
double ops_per_second(F&& f, double min_ms = 200) {
    min_ms = loop_ms(min_ms);
    long n = 1;
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        f(n);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms >= min_ms) return double(n) * 1000.0 / ms;
        n = next_count(n, ms, min_ms);
    }
}

inline double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Operations per second of this thread's CPU time, so that a busy machine
// (the figures are taken beside builds and test runs) does not count the
// time others had the processor.
template <class F>
double ops_per_cpu_second(F&& f, double min_ms = 300) {
    min_ms = loop_ms(min_ms);
    long n = 10;
    for (;;) {
        double t0 = thread_cpu_ms();
        f(n);
        double ms = thread_cpu_ms() - t0;
        if (ms >= min_ms) return double(n) * 1000.0 / ms;
        n = next_count(n, ms, min_ms);
    }
}

// The count a program takes as its first argument for a quick look, else
// fallback: make bench passes the timing library's options to every program,
// and an option read as a count of 0 would run the benchmark on nothing.
inline int count_argument(int argc, char** argv, int fallback) {
    if (argc < 2 || !argv[1][0]) return fallback;
    long n = 0;
    for (const char* c = argv[1]; *c; c++) {
        if (*c < '0' || *c > '9' || n > 1000000) return fallback;
        n = n * 10 + (*c - '0');
    }
    return n > 0 ? int(n) : fallback;
}

// Microseconds of this thread's CPU time per operation.
template <class F>
double cpu_us_per_operation(F&& f, double min_ms = 300) {
    return 1e6 / ops_per_cpu_second(f, min_ms);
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
