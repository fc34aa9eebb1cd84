// A call through a registered provider against the direct call of the same
// function: what a lower area pays for reaching a higher one through the
// registry instead of including it. The function is opaque to the optimiser
// both ways (never inlined, nothing known of its effects), so that neither
// loop can be folded and the provider's loop reloads its function pointer on
// every call, as code between the calls would make it do anywhere else.
#include "bench/core/bench_ratio.h"
#include "core/registry.h"
#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

__attribute__((noinline, noipa)) uint32_t step(uint32_t x) { return x * 1103515245u + 12345u; }

}  // namespace

provider<uint32_t(uint32_t)> bench_step("bench_step", provider_need::optional);

int main() {
    bench_step.provide(step);
    benchmark::ClobberMemory();

    // Each call takes the previous result: a chain of calls, none of which
    // can be skipped or run ahead.
    double peer = bench::ops_per_second([](long n) {
        uint32_t x = 1;
        for (long i = 0; i < n; i++) x = step(x);
        benchmark::DoNotOptimize(x);
    });
    double ours = bench::ops_per_second([](long n) {
        uint32_t x = 1;
        for (long i = 0; i < n; i++) x = bench_step(x);
        benchmark::DoNotOptimize(x);
    });
    bench::print_ratio("provider_call", ours, "direct", peer, "calls/s", 0.9);
    return 0;
}
