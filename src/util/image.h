// In-memory raster images: the true-colour image with alpha that charts, text and
// pasted PNG files are drawn into, the grey image with alpha of the voice-quality
// picture, and the 8-bit coverage map that holds a font's glyph strip.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <vector>

// Most bytes one image, grey image or coverage mask may take. Sizes come from
// scripts and from PNG headers; beyond this a request is refused with a log line
// rather than letting one call take the machine's memory.
constexpr int64_t image_size_limit = int64_t(64) << 20;

// Colour word: red in bits 31..24, green 23..16, blue 15..8, alpha 7..0; not
// premultiplied, alpha 255 opaque.
constexpr uint32_t rgba_colour(unsigned red, unsigned green, unsigned blue, unsigned alpha) {
    return ((red & 0xFFu) << 24) | ((green & 0xFFu) << 16) | ((blue & 0xFFu) << 8) | (alpha & 0xFFu);
}
constexpr unsigned colour_red(uint32_t c) { return c >> 24; }
constexpr unsigned colour_green(uint32_t c) { return (c >> 16) & 0xFFu; }
constexpr unsigned colour_blue(uint32_t c) { return (c >> 8) & 0xFFu; }
constexpr unsigned colour_alpha(uint32_t c) { return c & 0xFFu; }

// The colour that results from compositing source over dest ("over" on colours
// that are not premultiplied, with an untouched transparent black pixel simply
// taking the source).
uint32_t blend_colour(uint32_t dest, uint32_t source);

class coverage_map;

class rgba_image {
public:
    rgba_image() = default;
    void clear();
    // Nothing when the size is already this one (the pixels stay); otherwise
    // transparent black pixels of the new size. A size of 0 or less, or one above
    // image_size_limit (refused with a log line), leaves the image 0 by 0; the
    // answer says whether the image now has the asked size.
    bool resize(int width, int height);
    int width() const { return w; }
    int height() const { return h; }
    uint32_t get_pixel(int x, int y) const;
    void blend_pixel(int x, int y, uint32_t colour);
    void fill(int x, int y, int width, int height, uint32_t colour);
    // Blends every source pixel in as a block factor1 pixels wide and factor2
    // high, the blocks side by side from (x, y); a factor below 1 draws nothing.
    void insert(const rgba_image& source, int x, int y, int factor1 = 1, int factor2 = 1);
    // A rectangle of the map as ink of the colour: partly covered pixels are mixed
    // with the pixel below by their coverage first, then composited.
    void draw_coverage(const coverage_map& map, int x, int y, uint32_t colour, int source_x, int source_y, int width,
                       int height);
    // Row y (0 <= y < height), width colour words.
    const uint32_t* row(int y) const { return pixels.data() + int64_t(y) * w; }
    uint32_t* row(int y) { return pixels.data() + int64_t(y) * w; }

private:
    int32_t w = 0;
    int32_t h = 0;
    std::vector<uint32_t> pixels;   // row after row
};

class grey_alpha_image {
public:
    grey_alpha_image() = default;
    // Both texts become width·height zero bytes; sizes of 0 or less, or above
    // image_size_limit (refused with a log line), give 0 by 0 and empty texts.
    bool resize(int width, int height);
    void set_pixel(int x, int y, int grey, int alpha);
    int width() const { return w; }
    int height() const { return h; }
    const str& grey() const { return grey_bytes; }
    const str& alpha() const { return alpha_bytes; }

private:
    int32_t w = 0;
    int32_t h = 0;
    str grey_bytes;
    str alpha_bytes;
};

// 0 no ink, 255 full ink.
class coverage_map {
public:
    coverage_map() = default;
    void release();
    void assign(const coverage_map& other) { *this = other; }
    // Zeroed bytes of the size; a size of 0 or less leaves the map empty. Its one
    // maker, the palette PNG reader, bounds the size (32,768 by 4,096).
    bool init(int width, int height);
    int width() const { return w; }
    int height() const { return h; }
    int get(int x, int y) const;
    uint8_t* row(int y) { return bytes.data() + int64_t(y) * w; }
    const uint8_t* row(int y) const { return bytes.data() + int64_t(y) * w; }

private:
    int32_t w = 0;
    int32_t h = 0;
    std::vector<uint8_t> bytes;   // row after row
};
