// libFuzzer target: the reader of palette PNG files (font glyph strips) on
// arbitrary bytes, and text drawn with the strip it read.
#include "core/str.h"
#include "util/chart.h"
#include "util/image.h"
#include "util/png.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    png_font font;
    png_read_palette_coverage(font.glyph_strip, str(reinterpret_cast<const char*>(data), int(size)));
    const int w = font.glyph_strip.width(), h = font.glyph_strip.height();
    if (w == 0) return 0;
    if (w > 32768 || h <= 0 || h > 4096) __builtin_trap();
    // Two glyphs: the left half and the rest, drawn partly outside a small image.
    font.x_offsets = {{'a', 0}, {'b', w / 2}};
    font.widths = {{'a', w / 2}, {'b', w - w / 2}};
    rgba_image image;
    image.resize(24, 12);
    font.draw_text(image, -3, 2, str("abba"), rgba_colour(10, 20, 30, 200));
    return 0;
}
