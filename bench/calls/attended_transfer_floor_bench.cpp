// The floor under the attended_transfer budget: the least program doing the
// system calls and memory moves of one transfer in quilmd
// (bench/calls/attended_transfer_floor.h says which, and how they were
// counted). Prints its CPU microseconds per transfer: no ratio, it is the
// floor a budget may not go below.
#include "bench/calls/attended_transfer_floor.h"
#include <cstdio>

int main() {
    double us = transfer_floor::floor_us();
    if (us <= 0) return 1;
    printf("floor: attended_transfer %.1f cpu-us per transfer (the least of three rounds of 200 transfers)\n", us);
    return 0;
}
