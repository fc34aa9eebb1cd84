// A 512 by 512 true-colour chart written as PNG: ours against libpng writing the
// same unfiltered rows from the same pixels into a file of the same size within
// 2 % (the fastest zlib level and strategy that does, as the deflate line picks
// its peer), so that both sides compress alike; CPU time of this thread. The
// file sizes are printed beside it, and libpng at level 1 with fixed codes,
// which compresses much less, for scale.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "util/chart.h"
#include "util/png.h"
#include "bench/util/zlib_peer.h"
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

rgba_image chart() {
    rgba_image img;
    draw_donut(img, 120, 256,
               {{180, rgba_colour(220, 60, 50, 255)}, {260, rgba_colour(60, 120, 220, 255)},
                {140, rgba_colour(80, 190, 90, 220)}, {300, rgba_colour(240, 180, 40, 255)},
                {100, rgba_colour(150, 80, 200, 160)}},
               6);
    std::vector<int> values;
    for (int i = 0; i < 48; i++) values.push_back(40 + (i * 37 % 23) * 9 + (i % 7) * 5);
    draw_graph(img, 16, -16, 480, 300, values, rgba_colour(20, 20, 20, 255), 3, rgba_colour(40, 160, 220, 200),
               rgba_colour(40, 160, 220, 30));
    return img;
}

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void no_flush(png_structp) {}

// libpng reads the colour words as they lie in memory (little-endian: alpha, blue,
// green, red) through its own transforms, as ours reads them through shifts.
std::string libpng_write(const rgba_image& img, std::vector<png_bytep>& rows, int level, int strategy) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, png_uint_32(img.width()), png_uint_32(img.height()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    // one data chunk, as ours writes (and as our reader takes)
    png_set_compression_buffer_size(png, 1 << 24);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_swap_alpha(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

int main() {
    rgba_image img = chart();
    std::vector<png_bytep> rows;
    for (int y = 0; y < img.height(); y++) rows.push_back(reinterpret_cast<png_bytep>(img.row(y)));

    // Both files must hold the chart's pixels before their speed means anything.
    str ours_file = png_write_rgba(img);
    std::string peer_file = libpng_write(img, rows, 1, Z_FIXED);
    int which = 0;
    for (const str& f : {ours_file, str(peer_file.data(), int(peer_file.size()))}) {
        which++;
        rgba_image back;
        png_read_rgba(back, f);
        bool same = back.width() == img.width() && back.height() == img.height();
        for (int y = 0; same && y < img.height(); y++)
            for (int x = 0; same && x < img.width(); x++) {
                uint32_t p = img.get_pixel(x, y);
                same = back.get_pixel(x, y) == (colour_alpha(p) ? p : 0u);
            }
        if (!same) {
            fprintf(stderr, "png_write: the %s file does not hold the chart\n", which == 1 ? "our" : "libpng");
            return 1;
        }
    }

    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(png_write_rgba(img));
    });
    double level1 = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(libpng_write(img, rows, 1, Z_FIXED));
    });
    const double our_bytes = ours_file.length();
    bench::zlib_peer peer = bench::fastest_zlib_of_size(
        our_bytes, "libpng", 1.0, [&](int level, int strategy) { return libpng_write(img, rows, level, strategy); });
    if (peer.rate == 0) {
        fprintf(stderr, "png_write: no libpng level and strategy writes %.0f bytes within 2 %%\n", our_bytes);
        return 1;
    }
    printf("png_write: file bytes ours=%d %s=%.0f libpng-level1-fixed=%zu (%.4g images/cpu-s, ours %.2fx)\n",
           ours_file.length(), peer.name.c_str(), peer.bytes, peer_file.size(), level1, ours / level1);
    bench::print_ratio("png_write", ours, peer.name.c_str(), peer.rate, "images/cpu-s", 1.0);
    return 0;
}
