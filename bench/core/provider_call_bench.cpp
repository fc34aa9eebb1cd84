// A call through a registered provider against the direct call of the same
// function: what a lower area pays for reaching a higher one through the
// registry instead of including it. The function is opaque to the optimiser
// both ways (never inlined, nothing known of its effects), so that neither
// loop can be folded and the provider's loop reloads its function pointer on
// every call, as code between the calls would make it do anywhere else.
#include "bench/core/bench_ratio.h"
#include "core/registry.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>

namespace {

__attribute__((noinline, noipa)) uint32_t step(uint32_t x) { return x * 1103515245u + 12345u; }

constexpr long chunk_calls = 1L << 20;
constexpr int chunks = 300;

// Seconds of one chunk of chained calls: each call takes the previous result,
// so none can be skipped or run ahead.
template <class F>
double chunk_seconds(F&& call) {
    auto t0 = std::chrono::steady_clock::now();
    uint32_t x = 1;
    for (long i = 0; i < chunk_calls; i++) x = call(x);
    benchmark::DoNotOptimize(x);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

provider<uint32_t(uint32_t)> bench_step("bench_step", provider_need::optional);

int main() {
    bench_step.provide(step);
    benchmark::ClobberMemory();
    // The two loops take turns in short chunks and each is rated by its
    // fastest chunk: on a busy machine a chunk that was interrupted says
    // nothing about the call, and both sides get the same chances.
    double direct_best = 1e9, provider_best = 1e9;
    for (int i = 0; i < chunks; i++) {
        direct_best = std::min(direct_best, chunk_seconds([](uint32_t x) { return step(x); }));
        provider_best = std::min(provider_best, chunk_seconds([](uint32_t x) { return bench_step(x); }));
    }
    bench::print_ratio("provider_call", double(chunk_calls) / provider_best, "direct", double(chunk_calls) / direct_best,
                       "calls/s", 0.9);
    return 0;
}
