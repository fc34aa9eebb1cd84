// libFuzzer target: the reader of true-colour and grey PNG files on arbitrary
// bytes. Whatever it reads must write as PNG and read back to the same pixels.
#include "core/str.h"
#include "util/image.h"
#include "util/png.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    rgba_image image;
    png_read_rgba(image, str(reinterpret_cast<const char*>(data), int(size)));
    if (image.width() == 0) return 0;
    if (image.height() <= 0 || int64_t(image.width()) * image.height() > 0xFFFFF) __builtin_trap();
    // The round trip on small images only: writing a million blank pixels per
    // input would leave little time for the reader.
    if (int64_t(image.width()) * image.height() > 65536) return 0;
    rgba_image again;
    png_read_rgba(again, png_write_rgba(image));
    if (again.width() != image.width() || again.height() != image.height()) __builtin_trap();
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (again.get_pixel(x, y) != image.get_pixel(x, y)) __builtin_trap();
    return 0;
}
