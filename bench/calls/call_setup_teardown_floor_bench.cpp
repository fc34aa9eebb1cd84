// A replay under the call_setup_teardown line: the least program doing the
// system calls and memory moves of one plain call in quilmd
// (bench/calls/call_setup_teardown_floor.h says which, and how they were
// counted). Prints its CPU microseconds per call for information: it replays
// quilmd's own way of doing a call (its media sockets, its files per row),
// not the least the call itself needs, so it is no floor of the line.
#include "bench/calls/call_setup_teardown_floor.h"
#include "bench/core/bench_ratio.h"
#include <cstdio>

int main() {
    double us = call_floor::floor_us();
    if (us <= 0) bench::fail("no floor figure (its reason above)");
    printf("call_setup_teardown replayed: %.1f cpu-us per call (the least of three rounds of %d calls; %.0f "
           "calls/cpu-s)\n",
           us, call_floor::round_calls(), 1e6 / us);
    return 0;
}
