// Our zlib compressor and inflater against zlib, on a 1 MB REST-style JSON reply.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "util/deflate.h"
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <string>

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
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace

int main() {
    std::string doc = json_document();
    str sdoc(doc.data(), int(doc.size()));
    double mb = double(doc.size()) / 1e6;

    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(zlib_compress(sdoc));
    }) * mb;
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(zlib_compress_level(doc, 1, Z_DEFAULT_STRATEGY));
    }) * mb;
    bench::print_ratio("deflate_1MB_json", ours, "zlib-level1", peer, "MB/s", 1.0);

    double our_size = zlib_compress(sdoc).length();
    double fixed_size = double(zlib_compress_level(doc, 6, Z_FIXED).size());
    bench::print_ratio("deflate_1MB_json_size", 1.0 / our_size, "zlib-level6-fixed", 1.0 / fixed_size, "1/bytes", 0.91);

    std::string z = zlib_compress_level(doc, 6, Z_DEFAULT_STRATEGY);
    str sz(z.data(), int(z.size()));
    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            inflater inf;
            benchmark::DoNotOptimize(inf.inflate(sz));
        }
    }) * mb;
    peer = bench::ops_per_second([&](long n) {
        std::string out(doc.size(), '\0');
        for (long i = 0; i < n; i++) {
            uLongf len = uLongf(out.size());
            uncompress((Bytef*)out.data(), &len, (const Bytef*)z.data(), uLong(z.size()));
            benchmark::DoNotOptimize(out);
        }
    }) * mb;
    bench::print_ratio("inflate_1MB_json", ours, "zlib", peer, "MB/s", 0.7);
    return 0;
}
