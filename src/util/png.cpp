#include "util/png.h"
#include "core/str.h"
#include "util/deflate.h"
#include "util/encoding.h"
#include "util/image.h"
#include "util/text.h"
#include <cstring>
#include <memory>

namespace {

constexpr unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The CRC of ISO 3309 / ITU-T V.42 that PNG chunks carry, eight bytes per step:
// entry[k][n] is the CRC register after n is followed by k zero bytes, so eight
// independent lookups replace eight dependent ones and give the same value as the
// byte-by-byte table walk.
struct crc_tables {
    uint32_t entry[8][256];
    constexpr crc_tables() : entry{} {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][n] = c;
        }
        for (int k = 1; k < 8; k++)
            for (int n = 0; n < 256; n++) entry[k][n] = (entry[k - 1][n] >> 8) ^ entry[0][entry[k - 1][n] & 0xFF];
    }
};
constexpr crc_tables crc;

inline uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint32_t crc_update(uint32_t c, const unsigned char* p, int64_t n) {
    const auto& t = crc.entry;
    for (; n >= 8; n -= 8, p += 8) {
        c ^= le32(p);
        const uint32_t hi = le32(p + 4);
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][hi & 0xFF] ^
            t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

str ihdr_data(int width, int height, int colour_type) {
    str d = uint_to_bytes_be(uint32_t(width), 4);
    d += uint_to_bytes_be(uint32_t(height), 4);
    d += str(char(8), char(colour_type), char(0), char(0));
    d += str(char(0));
    return d;
}

// The rows lie one after another in one buffer, each its filter byte and pixels.
str png_file(int width, int height, int colour_type, const unsigned char* rows, int64_t row_length) {
    str out(reinterpret_cast<const char*>(signature), 8);
    out += png_chunk("IHDR", ihdr_data(width, height, colour_type));
    if (width != 0 && height != 0) {
        str z = zlib_compress_png_rows(rows, row_length, height);
        z += uint_to_bytes_be(adler32(1, rows, row_length * height), 4);
        out += png_chunk("IDAT", z);
    }
    out += png_chunk("IEND", str());
    return out;
}

bool has_signature(const str& file) { return file.length() >= 8 && memcmp(file.data(), signature, 8) == 0; }

// The decoded data of an "IDAT" chunk (its last 4 bytes, the Adler-32, cut
// off), decoding no more than the image it belongs to can hold.
str idat_rows(const unsigned char* data, uint32_t length, int64_t image_bytes) {
    if (length <= 4) return str();
    std::vector<str> pieces;
    zlib_deflate(str(data, int(length - 4)), pieces, image_bytes);
    return str_join_with(pieces, str());
}

}  // namespace

uint32_t crc32(const str& text) { return crc_update(0xFFFFFFFFu, text.udata(), text.length()) ^ 0xFFFFFFFFu; }

uint32_t adler32_of_texts(const std::vector<str>& texts) {
    uint32_t a = 1;
    for (const str& t : texts) a = adler32(a, t.udata(), t.length());
    return a;
}

str png_chunk(const char* type, const str& data) {
    str out = uint_to_bytes_be(uint32_t(data.length()), 4);
    out.append(type, 4);
    out += data;
    uint32_t c = crc_update(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(type), 4);
    c = crc_update(c, data.udata(), data.length()) ^ 0xFFFFFFFFu;
    out += uint_to_bytes_be(c, 4);
    return out;
}

str png_write_rgba(const rgba_image& image) {
    const int w = image.width(), h = image.height();
    const int64_t row_length = 1 + 4 * int64_t(w);
    std::unique_ptr<unsigned char[]> rows(new unsigned char[size_t(row_length * h)]);
    for (int y = 0; y < h; y++) {
        unsigned char* p = rows.get() + row_length * y;
        *p++ = 0;   // no filter
        const uint32_t* px = image.row(y);
        // the colour word's bytes from the top down: red, green, blue, alpha
        for (int x = 0; x < w; x++, p += 4) {
            const uint32_t be = __builtin_bswap32(px[x]);
            memcpy(p, &be, 4);
        }
    }
    return png_file(w, h, 6, rows.get(), row_length);
}

str png_write_grey_alpha(const grey_alpha_image& image) {
    const int w = image.width(), h = image.height();
    const unsigned char* grey = image.grey().udata();
    const unsigned char* alpha = image.alpha().udata();
    const int64_t row_length = 1 + 2 * int64_t(w);
    std::unique_ptr<unsigned char[]> rows(new unsigned char[size_t(row_length * h)]);
    for (int y = 0; y < h; y++) {
        unsigned char* p = rows.get() + row_length * y;
        *p++ = 0;
        for (int64_t i = int64_t(y) * w, end = i + w; i < end; i++) {
            *p++ = grey[i];
            *p++ = alpha[i];
        }
    }
    return png_file(w, h, 4, rows.get(), row_length);
}

void png_read_rgba(rgba_image& image, const str& file) {
    image.clear();
    if (!has_signature(file)) return;
    const unsigned char* f = file.udata();
    const int64_t n = file.length();
    int pixel_size = 0;
    // All offsets in 64 bits: a chunk length is any 32-bit value.
    for (int64_t start = 8; start + 8 < n;) {
        const uint32_t length = be32(f + start);
        if (int64_t(length) > n - start - 8) break;
        const unsigned char* type = f + start + 4;
        const unsigned char* data = f + start + 8;
        if (memcmp(type, "IHDR", 4) == 0 && length == 13) {
            const uint32_t width = be32(data), height = be32(data + 4);
            const unsigned char* form = data + 8;
            int size = 0;
            if (form[0] == 8 && form[2] == 0 && form[3] == 0 && form[4] == 0) size = form[1] == 6 ? 4 : form[1] == 4 ? 2 : 0;
            if (size != 0) {
                pixel_size = size;
                // The pixel count in 64 bits, so that 65536 by 65536 is not 0; a
                // size above 2^31 - 1 would turn negative as a signed size.
                if (width <= 0x7FFFFFFF && height <= 0x7FFFFFFF && uint64_t(width) * height <= 0xFFFFF)
                    image.resize(int(width), int(height));
            }
        } else if (memcmp(type, "IDAT", 4) == 0 && image.width() > 0 && image.height() > 0) {
            const int w = image.width(), h = image.height();
            str rows = idat_rows(data, length, int64_t(h) * (1 + int64_t(w) * pixel_size));
            const unsigned char* p = rows.udata();
            const int64_t len = rows.length();
            // A pixel whose bytes run past the data reads its alpha as 0 and draws
            // nothing, so the walk ends with the data.
            int64_t pos = 0;
            for (int y = 0; y < h && pos < len; y++) {
                pos++;   // filter type, not applied
                uint32_t* out = image.row(y);
                for (int x = 0; x < w && pos + pixel_size <= len; x++, pos += pixel_size) {
                    uint32_t c = pixel_size == 4 ? rgba_colour(p[pos], p[pos + 1], p[pos + 2], p[pos + 3])
                                                 : rgba_colour(p[pos], p[pos], p[pos], p[pos + 1]);
                    out[x] = blend_colour(out[x], c);
                }
            }
        }
        start += int64_t(length) + 12;
    }
}

void png_read_palette_coverage(coverage_map& map, const str& file) {
    map.release();
    if (file.length() <= 7 || !has_signature(file)) return;
    const unsigned char* f = file.udata();
    const int64_t n = file.length();
    uint32_t width = 0, height = 0;
    str rows;
    int palette_size = 0;
    uint8_t palette[256] = {};
    for (int64_t start = 8;;) {
        if (n - start <= 16) break;   // only the end chunk can be left: finish
        const uint32_t length = be32(f + start);
        if (int64_t(length) > n - start - 8) return;
        const unsigned char* type = f + start + 4;
        const unsigned char* data = f + start + 8;
        if (memcmp(type, "IHDR", 4) == 0) {
            // A header too short to hold its fields is as unreadable as a wrong one.
            if (length < 13) return;
            width = be32(data);
            height = be32(data + 4);
            if (data[8] != 8 || data[9] != 3 || data[10] != 0 || width > 32768 || height > 4096) return;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            rows = idat_rows(data, length, (int64_t(width) + 1) * height);
        } else if (memcmp(type, "PLTE", 4) == 0) {
            palette_size = int(std::min<uint32_t>(length / 3, 256));
            for (int i = 0; i < palette_size; i++) {
                const unsigned char* e = data + 3 * i;
                palette[i] = uint8_t(255 - (e[0] + e[1] + e[2] + 1) / 3);
            }
        }
        start += int64_t(length) + 12;
    }
    if ((int64_t(width) + 1) * height != rows.length() || !map.init(int(width), int(height))) return;
    const unsigned char* p = rows.udata();
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* out = map.row(int(y));
        const unsigned char* in = p + int64_t(width + 1) * y + 1;
        for (uint32_t x = 0; x < width; x++) out[x] = in[x] < palette_size ? palette[in[x]] : 0;
    }
}
