// Our zlib compressor and inflater against zlib, on a 1 MB REST-style JSON reply,
// in CPU time of this thread (others share the machine).
// Compression speed is compared with the zlib level and strategy whose output
// is the same size as ours within 2 % (the fastest of them), so that both sides
// do the same work; the size ratio is printed beside it.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "util/deflate.h"
#include "bench/util/zlib_peer.h"
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string json_document() {
    std::string j = "{\"accounts\":[";
    for (int i = 0; j.size() < 1000000; i++) {
        j += "{\"id\":" + std::to_string(i) + ",\"name\":\"Extension " + std::to_string(1000 + i) +
             "\",\"alias\":[\"" + std::to_string(1000 + i) + "\",\"user" + std::to_string(i * 7919 % 100000) +
             "@pbx.example.com\"],\"type\":\"extensions\",\"dnd\":" + (i % 3 ? "false" : "true") +
             ",\"email\":\"user" + std::to_string(i) + "@example.com\",\"mac\":\"00:04:f2:" +
             std::to_string(10 + i % 89) + ":" + std::to_string(10 + i % 71) + ":1c\"},";
    }
    j.back() = ']';
    j += "}";
    return j;
}

std::string zlib_compress_level(const std::string& in, int level, int strategy) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy);
    std::string out(deflateBound(&zs, uLong(in.size())), '\0');
    zs.next_in = (Bytef*)in.data();
    zs.avail_in = uInt(in.size());
    zs.next_out = (Bytef*)out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // What was written, never more than the buffer holds: the cut only shortens.
    out.resize(std::min(out.size(), size_t(zs.total_out)));
    deflateEnd(&zs);
    return out;
}

}  // namespace

int main() {
    std::string doc = json_document();
    str sdoc(doc.data(), int(doc.size()));
    double mb = double(doc.size()) / 1e6;

    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(zlib_compress(sdoc));
    }) * mb;
    const double our_bytes = zlib_compress(sdoc).length();
    bench::zlib_peer best = bench::fastest_zlib_of_size(
        our_bytes, "zlib", mb, [&](int level, int strategy) { return zlib_compress_level(doc, level, strategy); });
    if (best.rate == 0) {
        fprintf(stderr, "deflate_bench: no zlib level and strategy writes %.0f bytes within 2 %%\n", our_bytes);
        return 1;
    }
    bench::print_ratio("deflate_1MB_json", ours, best.name.c_str(), best.rate, "MB/cpu-s", 1.0);
    printf("deflate_1MB_json: output ours %.0f bytes, %s %.0f bytes, size ratio peer/ours %.3f\n", our_bytes,
           best.name.c_str(), best.bytes, best.bytes / our_bytes);

    double our_size = zlib_compress(sdoc).length();
    double fixed_size = double(zlib_compress_level(doc, 6, Z_FIXED).size());
    bench::print_ratio("deflate_1MB_json_size", 1.0 / our_size, "zlib-level6-fixed", 1.0 / fixed_size, "1/bytes", 0.91);

    std::string z = zlib_compress_level(doc, 6, Z_DEFAULT_STRATEGY);
    str sz(z.data(), int(z.size()));
    ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            inflater inf;
            benchmark::DoNotOptimize(inf.inflate(sz));
        }
    }) * mb;
    double peer = bench::ops_per_cpu_second([&](long n) {
        std::string out(doc.size(), '\0');
        for (long i = 0; i < n; i++) {
            uLongf len = uLongf(out.size());
            uncompress((Bytef*)out.data(), &len, (const Bytef*)z.data(), uLong(z.size()));
            benchmark::DoNotOptimize(out);
        }
    }) * mb;
    bench::print_ratio("inflate_1MB_json", ours, "zlib", peer, "MB/cpu-s", 0.7);
    return 0;
}
