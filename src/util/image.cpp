#include "util/image.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include <algorithm>

namespace {

// The part [from, to) of the range [start, start + length) that lies inside
// [0, limit), in 64 bits so that no sum of script-given values can wrap.
struct clipped {
    int64_t from;
    int64_t to;
};
clipped clip(int64_t start, int64_t length, int64_t limit) {
    return {std::max<int64_t>(start, 0), std::min<int64_t>(start + length, limit)};
}

// width and height are positive, so their product fits 64 bits; the bytes per
// pixel divide the limit rather than multiply the product.
bool size_refused(const char* what, int width, int height, int bytes_per_pixel) {
    if (int64_t(width) * height <= image_size_limit / bytes_per_pixel) return false;
    LOG_AT(log_general, 2, 0,
           format_text("%s of %d by %d refused: larger than 64 MB",
                       {format_arg_cstr(what), format_arg_int(width), format_arg_int(height)}));
    return true;
}

// The pixels come from a script's or a peer's request: where the system has
// no memory left for them the image stays empty, with a log line, rather
// than the allocation ending the process.
bool memory_refused(const char* what, int width, int height, int64_t bytes) {
    if (str_pool_can_take(size_t(bytes))) return false;
    LOG_AT(log_general, 2, 0,
           format_text("%s of %d by %d refused: no memory for it",
                       {format_arg_cstr(what), format_arg_int(width), format_arg_int(height)}));
    return true;
}

}  // namespace

uint32_t blend_colour(uint32_t dest, uint32_t source) {
    unsigned sa = colour_alpha(source);
    if (sa == 255) return source;
    if (sa == 0) return dest;
    if (dest == 0) return source;
    unsigned da = colour_alpha(dest);
    unsigned keep = 255 - sa;
    unsigned a = sa + da * keep / 255;
    auto channel = [&](unsigned s, unsigned d) {
        // A faint colour over a faint pixel can come out above 255 (the two
        // divisions round differently); the channel saturates instead of
        // spilling into its neighbour.
        unsigned v = (s * sa + keep * (d * da / 255)) / a;
        return v > 255 ? 255u : v;
    };
    return rgba_colour(channel(colour_red(source), colour_red(dest)), channel(colour_green(source), colour_green(dest)),
                       channel(colour_blue(source), colour_blue(dest)), a);
}

// ---------------------------------------------------------------- rgba_image

void rgba_image::clear() {
    w = h = 0;
    std::vector<uint32_t>().swap(pixels);
}

bool rgba_image::resize(int width, int height) {
    if (width == w && height == h && width > 0 && height > 0) return true;
    clear();
    if (width <= 0 || height <= 0) return false;
    if (size_refused("Image", width, height, 4)) return false;
    if (memory_refused("Image", width, height, int64_t(width) * height * 4)) return false;
    pixels.assign(size_t(int64_t(width) * height), 0);
    w = width;
    h = height;
    return true;
}

uint32_t rgba_image::get_pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return row(y)[x];
}

void rgba_image::blend_pixel(int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint32_t& p = row(y)[x];
    p = blend_colour(p, colour);
}

void rgba_image::fill(int x, int y, int width, int height, uint32_t colour) {
    if (colour_alpha(colour) == 0) return;
    clipped cols = clip(x, width, w), rows = clip(y, height, h);
    for (int64_t i = rows.from; i < rows.to; i++) {
        uint32_t* r = row(int(i));
        for (int64_t j = cols.from; j < cols.to; j++) r[j] = blend_colour(r[j], colour);
    }
}

void rgba_image::insert(const rgba_image& source, int x, int y, int factor1, int factor2) {
    if (factor1 < 1 || factor2 < 1 || source.w == 0 || source.h == 0) return;
    if (&source == this) {
        // Blending changes the pixels the copy would read next.
        rgba_image copy = source;
        insert(copy, x, y, factor1, factor2);
        return;
    }
    clipped cols = clip(x, int64_t(source.w) * factor1, w), rows = clip(y, int64_t(source.h) * factor2, h);
    for (int64_t ty = rows.from; ty < rows.to; ty++) {
        const uint32_t* from = source.row(int((ty - y) / factor2));
        uint32_t* to = row(int(ty));
        for (int64_t tx = cols.from; tx < cols.to; tx++) to[tx] = blend_colour(to[tx], from[(tx - x) / factor1]);
    }
}

void rgba_image::draw_coverage(const coverage_map& map, int x, int y, uint32_t colour, int source_x, int source_y,
                               int width, int height) {
    // Map rows and columns inside both the asked rectangle and the map, and
    // whose targets fall inside this image.
    int64_t dx = int64_t(x) - source_x, dy = int64_t(y) - source_y;
    clipped cols = clip(source_x, width, map.width()), rows = clip(source_y, height, map.height());
    cols.from = std::max(cols.from, -dx);
    cols.to = std::min(cols.to, int64_t(w) - dx);
    rows.from = std::max(rows.from, -dy);
    rows.to = std::min(rows.to, int64_t(h) - dy);
    for (int64_t i = rows.from; i < rows.to; i++) {
        const uint8_t* m = map.row(int(i));
        uint32_t* target = row(int(i + dy));
        for (int64_t j = cols.from; j < cols.to; j++) {
            unsigned v = m[j];
            if (v == 0) continue;
            uint32_t& p = target[j + dx];
            uint32_t ink = colour;
            if (v != 255) {
                auto mix = [&](unsigned c, unsigned t) { return (c * v + (255 - v) * t) / 255; };
                ink = rgba_colour(mix(colour_red(colour), colour_red(p)), mix(colour_green(colour), colour_green(p)),
                                  mix(colour_blue(colour), colour_blue(p)), mix(colour_alpha(colour), colour_alpha(p)));
            }
            p = blend_colour(p, ink);
        }
    }
}

// ---------------------------------------------------------------- grey_alpha_image

bool grey_alpha_image::resize(int width, int height) {
    w = h = 0;
    grey_bytes.clear();
    alpha_bytes.clear();
    if (width <= 0 || height <= 0) return false;
    if (size_refused("Grey image", width, height, 2)) return false;
    int n = width * height;
    grey_bytes = str(char(0), n);
    alpha_bytes = str(char(0), n);
    w = width;
    h = height;
    return true;
}

void grey_alpha_image::set_pixel(int x, int y, int grey, int alpha) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    int i = x + y * w;
    grey_bytes.set_at(i, static_cast<unsigned char>(grey));
    alpha_bytes.set_at(i, static_cast<unsigned char>(alpha));
}

// ---------------------------------------------------------------- coverage_map

void coverage_map::release() {
    w = h = 0;
    std::vector<uint8_t>().swap(bytes);
}

bool coverage_map::init(int width, int height) {
    release();
    if (width <= 0 || height <= 0) return false;
    if (memory_refused("Coverage map", width, height, int64_t(width) * height)) return false;
    bytes.assign(size_t(int64_t(width) * height), 0);
    w = width;
    h = height;
    return true;
}

int coverage_map::get(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return row(y)[x];
}
