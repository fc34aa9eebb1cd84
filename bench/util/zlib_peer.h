// The zlib peer of a deflate writer: of every level and strategy zlib has,
// the fastest whose output is within 2 % of ours, so that a ratio compares
// writers that do the same work (a faster but larger output is less work).
#pragma once
#include "bench/core/bench_ratio.h"
#include <zlib.h>
#include <benchmark/benchmark.h>
#include <cmath>
#include <string>

namespace bench {

struct zlib_peer {
    double rate = 0;    // 0: no level and strategy writes our size
    double bytes = 0;
    std::string name;   // prefix + "-level<N>-<strategy>"
};

// write(level, strategy) gives zlib's output (anything with size()); a rate
// is scaled by scale (bytes per run in MB, or 1 for runs).
template <class Write>
zlib_peer fastest_zlib_of_size(double our_bytes, const char* prefix, double scale, Write write) {
    struct strategy_name {
        int strategy;
        const char* name;
    } strategies[] = {{Z_DEFAULT_STRATEGY, "default"}, {Z_FILTERED, "filtered"}, {Z_FIXED, "fixed"},
                      {Z_RLE, "rle"}, {Z_HUFFMAN_ONLY, "huffman"}};
    zlib_peer peer;
    for (int level = 1; level <= 9; level++) {
        for (const strategy_name& st : strategies) {
            double bytes = double(write(level, st.strategy).size());
            if (std::fabs(bytes - our_bytes) > 0.02 * our_bytes) continue;
            double rate = ops_per_cpu_second([&](long n) {
                for (long i = 0; i < n; i++) benchmark::DoNotOptimize(write(level, st.strategy));
            }) * scale;
            if (rate > peer.rate) {
                peer.rate = rate;
                peer.bytes = bytes;
                peer.name = std::string(prefix) + "-level" + std::to_string(level) + "-" + st.name;
            }
        }
    }
    return peer;
}

}  // namespace bench
