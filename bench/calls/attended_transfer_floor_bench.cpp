// A replay under the attended_transfer budget: the least program doing the
// system calls and memory moves of one transfer in quilmd
// (bench/calls/attended_transfer_floor.h says which, and how they were
// counted). Prints its CPU microseconds per transfer for information: it
// replays quilmd's own notices, log lines and file looks, not the least a
// transfer needs, so it is no floor of the budget.
#include "bench/calls/attended_transfer_floor.h"
#include "bench/core/bench_ratio.h"
#include <cstdio>

int main() {
    double us = transfer_floor::floor_us();
    if (us <= 0) bench::fail("no floor figure (its reason above)");
    printf("attended_transfer replayed: %.1f cpu-us per transfer (the least of three rounds of %d transfers)\n", us,
           transfer_floor::round_transfers());
    return 0;
}
