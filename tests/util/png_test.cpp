/*
 * Checks the PNG writers, the two PNG readers and the checksums against zlib, pngcheck, Pillow,
 * stored fixtures and files assembled by hand. The helpers put such files together chunk by chunk,
 * and since the framing comes from png_chunk, which is itself under test, the byte-for-byte test
 * pins that framing to constants and to zlib's own CRC. The tests share only the helpers and
 * constants and can run in any order. They also fix how the readers differ on bad data: the RGBA
 * reader keeps the size from the header with pixels left at 0, while the palette reader gives an
 * empty map.
 */
#include "util/png.h"
#include "core/str.h"
#include "util/chart.h"
#include "util/image.h"
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace png_test {

namespace {

// s and t convert between str and std::string by explicit length, so the zero bytes that fill PNG
// data don't end the text early.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Most significant byte first, the order PNG uses for its integers: 300 is 0x12c and gives 00 00
// 01 2c. Applied to a pixel it gives red, green, blue, alpha, because alpha is the low byte.
std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

std::string chunk(const std::string& type, const std::string& data) {
    return s(png_chunk(type.c_str(), t(data)));
}

// The 13 bytes of the header: width, height, depth, colour type, compression 0, filter 0,
// interlace. Nothing is range-checked here, so tests can ask for headers that the readers must
// refuse.
std::string ihdr(uint32_t w, uint32_t h, int colour_type, int depth = 8, int interlace = 0) {
    return chunk("IHDR", be32(w) + be32(h) + std::string{char(depth), char(colour_type), 0, 0, char(interlace)});
}

// compressBound gives the worst-case size for the buffer, and compress2 then overwrites n with the
// length really used. Without the resize the stream would carry trailing zero bytes into the
// chunk.
std::string zlib_of(const std::string& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    std::string out(n, '\0');
    compress2((Bytef*)out.data(), &n, (const Bytef*)raw.data(), uLong(raw.size()), 9);
    out.resize(n);
    return out;
}

std::string idat(const std::string& raw) { return chunk("IDAT", zlib_of(raw)); }
std::string iend() { return chunk("IEND", ""); }

// A file that can't be opened gives an empty string, which fixture turns into a test failure.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

std::string fixture(const char* name) {
    std::string p = std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/png/" + name;
    std::string d = read_file(p);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and so can't be used in
    // a function that returns one. The caller goes on with empty data.
    EXPECT_FALSE(d.empty()) << p;
    return d;
}

// Runs cmd through the shell and returns its standard output; callers add 2>&1 when they want the
// error text too. The status is what pclose gives, so 0 means a clean exit, and -1 also covers a
// command that could not be started.
std::string run(const std::string& cmd, int* status) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = p ? pclose(p) : -1;
    return out;
}

rgba_image random_rgba(int w, int h, unsigned seed) {
    // std::mt19937 yields the same sequence for a seed on every platform, so a failing image can
    // be made again from its size and seed.
    std::mt19937 rng(seed);
    rgba_image img;
    EXPECT_TRUE(img.resize(w, h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // About one pixel in five becomes transparent and a third of the others opaque; the
            // rest keep a random alpha. The value goes straight into the row, not through
            // blend_pixel, so a transparent pixel can still hold colour bytes.
            uint32_t c = rng();
            if (rng() % 5 == 0) c &= 0xFFFFFF00u;          // transparent, colour bytes kept
            else if (rng() % 3 == 0) c |= 0xFFu;           // opaque
            img.row(y)[x] = c;
        }
    return img;
}

}  // namespace

TEST(png, one_red_pixel_is_written_byte_for_byte) {
    rgba_image img;
    ASSERT_TRUE(img.resize(1, 1));
    img.blend_pixel(0, 0, rgba_colour(255, 0, 0, 255));
    std::string f = s(png_write_rgba(img));

    ASSERT_EQ(f.substr(0, 8), png_signature);
    // IHDR: 1 by 1, 8 bits, colour type 6, and its well-known CRC.
    EXPECT_EQ(f.substr(8, 25), std::string("\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 25));
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so the
    // data chunk starts at 33, its type at 37 and its data at 41. The unsigned char casts keep
    // bytes of 0x80 and above from being sign-extended into the higher bits.
    uint32_t idat_len = uint32_t((unsigned char)f[33]) << 24 | uint32_t((unsigned char)f[34]) << 16 |
                        uint32_t((unsigned char)f[35]) << 8 | (unsigned char)f[36];
    ASSERT_EQ(f.substr(37, 4), "IDAT");
    std::string z = f.substr(41, idat_len);
    EXPECT_EQ(z.substr(0, 2), "\x78\x9c");
    // The sums run over 00 ff 00 00 ff. a starts at 1 and ends at 1 + 255 + 255 = 511 (0x01ff); b
    // adds up a after each byte, 1 + 256 + 256 + 256 + 511 = 1280 (0x0500). b is stored first.
    EXPECT_EQ(z.substr(z.size() - 4), std::string("\x05\x00\x01\xff", 4));   // Adler-32: a = 511, b = 1280
    // A chunk's CRC covers the type and the data but not the length, hence the start at 37 and the
    // 4 extra bytes.
    EXPECT_EQ(be32(uint32_t(crc32(crc32(0, nullptr, 0), (const Bytef*)f.data() + 37, 4 + idat_len))),
              f.substr(41 + idat_len, 4));
    // zlib accepts the whole stream, trailer included, and gives the one row.
    std::string row(16, '\0');
    // n goes in as the room available and comes back as the length decoded. The buffer is larger
    // than the five bytes expected, so a longer row would show up in the comparison below.
    uLongf n = uLongf(row.size());
    ASSERT_EQ(uncompress((Bytef*)row.data(), &n, (const Bytef*)z.data(), uLong(z.size())), Z_OK);
    row.resize(n);
    // The leading 0 is the row's filter byte, which means no filter; the four bytes of the pixel
    // follow.
    EXPECT_EQ(row, std::string("\x00\xff\x00\x00\xff", 5));
    // The end chunk and its constant CRC close the file.
    EXPECT_EQ(f.substr(45 + idat_len), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    EXPECT_EQ(crc32(str("IEND")), 0xAE426082u);
}

TEST(png, empty_image_has_no_data_chunk) {
    rgba_image img;
    std::string f = s(png_write_rgba(img));
    EXPECT_EQ(f, png_signature + ihdr(0, 0, 6) + iend());
    grey_alpha_image g;
    EXPECT_EQ(s(png_write_grey_alpha(g)), png_signature + ihdr(0, 0, 4) + iend());
}

TEST(png, checksums_match_zlib_over_pieces) {
    // The empty piece must leave the sums unchanged. The 70000 bytes of 'x' (120) add up to about
    // 2.9e11 in the second sum, far past 32 bits, so the result is right only if the sums are
    // reduced modulo 65521 along the way.
    std::vector<str> pieces = {str("abc"), str(), t(std::string(70000, 'x')), str("\x01\xff")};
    std::string all;
    for (const str& p : pieces) all += s(p);
    EXPECT_EQ(adler32_of_texts(pieces), uint32_t(adler32(adler32(0UL, Z_NULL, 0U), (const Bytef*)all.data(), uInt(all.size()))));
    // Adler-32 starts with a = 1 and b = 0, so no input at all gives 1, not 0.
    EXPECT_EQ(adler32_of_texts({}), 1u);
    EXPECT_EQ(crc32(t(all)), uint32_t(crc32(crc32(0, nullptr, 0), (const Bytef*)all.data(), uInt(all.size()))));
}

// The CRC runs eight bytes at a time with a byte-wise tail: lengths and offsets
// around those steps, and bytes of every value, agree with zlib's.
TEST(png, crc_matches_zlib_at_every_step_and_offset) {
    std::string data(20000, '\0');
    uint32_t x = 12345;
    // The top byte is taken because the low bits of such a generator repeat after very few steps.
    for (auto& c : data) c = char((x = x * 1103515245u + 12345u) >> 24);
    for (size_t offset : {0, 1, 3, 7}) {
        // The lengths straddle the steps: 7 is tail only, 8 is one step without a tail, 9 is one
        // step and one byte. The largest offset and length end at 19997, within the 20000 bytes,
        // so substr never shortens a piece.
        for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 19990}) {
            const std::string piece = data.substr(offset, len);
            EXPECT_EQ(crc32(t(piece)), uint32_t(crc32(crc32(0, nullptr, 0), (const Bytef*)piece.data(), uInt(len))))
                << offset << "+" << len;
        }
    }
    // Every byte has its top bit set, so a char that was sign-extended on its way into the sum
    // would change the result.
    const std::string ones(4096, '\xff');
    EXPECT_EQ(crc32(t(ones)), uint32_t(crc32(crc32(0, nullptr, 0), (const Bytef*)ones.data(), uInt(ones.size()))));
}

// Every file the writers make passes pngcheck and reads in Pillow to the same
// pixels, and our own reader reads it back (alpha 0 as 0).
TEST(png, written_files_pass_pngcheck_and_read_in_pillow) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/quilm_png_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;

    struct written {
        std::string name;
        std::string file;
        std::string raw;   // the .raw companion for the checker
    };
    std::vector<written> files;

    // Both drawings go into the same image, one after the other. This gives the writer pixels from
    // real drawing code, including the translucent colours with alpha 160 and 40.
    rgba_image chart;
    draw_donut(chart, 20, 32, {{300, rgba_colour(200, 30, 30, 255)}, {500, rgba_colour(30, 30, 200, 160)},
                               {224, rgba_colour(30, 200, 30, 255)}}, 8);
    draw_graph(chart, 2, 0, 50, 40, {0, 10, 5, 30, 30, 30, 12}, rgba_colour(0, 0, 0, 255), 2,
               rgba_colour(250, 200, 0, 255), rgba_colour(250, 200, 0, 40));
    std::vector<std::pair<std::string, rgba_image>> rgba;
    rgba.emplace_back("red_1x1", random_rgba(1, 1, 1));
    rgba.emplace_back("random_7x3", random_rgba(7, 3, 2));
    rgba.emplace_back("random_300x2", random_rgba(300, 2, 3));
    rgba.emplace_back("random_64x65", random_rgba(64, 65, 4));
    rgba.emplace_back("chart_64x64", chart);
    for (auto& [name, img] : rgba) {
        // The raw form is a text line with the size and the mode, then the pixels row by row
        // without filter bytes.
        std::string raw = std::to_string(img.width()) + " " + std::to_string(img.height()) + " RGBA\n";
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++) raw += be32(img.get_pixel(x, y));
        files.push_back({name, s(png_write_rgba(img)), raw});

        rgba_image back;
        png_read_rgba(back, t(files.back().file));
        // The sizes are asserted before the loops, so that back is not read outside its bounds
        // when the reader returned another size.
        ASSERT_EQ(back.width(), img.width()) << name;
        ASSERT_EQ(back.height(), img.height()) << name;
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++) {
                uint32_t p = img.get_pixel(x, y);
                // A pixel such as 0x11223300 is expected back as 0: the reader drops colour under
                // alpha 0. The raw companion above still holds the original bytes.
                ASSERT_EQ(back.get_pixel(x, y), colour_alpha(p) ? p : 0u) << name << " " << x << "," << y;
            }
    }
    std::mt19937 rng(9);
    // The first entry names std::pair so that the element type can be deduced; the bare braces
    // after it take the same type.
    for (auto [w, h] : {std::pair{1, 1}, {5, 4}, {257, 3}}) {
        grey_alpha_image g;
        ASSERT_TRUE(g.resize(w, h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) g.set_pixel(x, y, int(rng() & 0xFF), (x + y) % 4 ? int(rng() & 0xFF) : 0);
        std::string name = "grey_" + std::to_string(w) + "x" + std::to_string(h);
        std::string raw = std::to_string(w) + " " + std::to_string(h) + " LA\n";
        for (int i = 0; i < w * h; i++) raw += std::string{char(g.grey().at(i)), char(g.alpha().at(i))};
        files.push_back({name, s(png_write_grey_alpha(g)), raw});

        rgba_image back;
        png_read_rgba(back, t(files.back().file));
        ASSERT_EQ(back.width(), w);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                unsigned grey = unsigned(g.grey().at(x + y * w)), alpha = unsigned(g.alpha().at(x + y * w));
                // Grey goes into all three colour channels, and alpha 0 again reads as 0 whatever
                // the grey was.
                ASSERT_EQ(back.get_pixel(x, y), alpha ? rgba_colour(grey, grey, grey, alpha) : 0u) << name;
            }
    }

    std::string paths;
    for (const written& f : files) {
        // The temporary stream closes at the end of the statement, so each file is complete on
        // disk before the tools below open it.
        std::ofstream(dir + "/" + f.name + ".png", std::ios::binary) << f.file;
        std::ofstream(dir + "/" + f.name + ".raw", std::ios::binary) << f.raw;
        paths += " " + dir + "/" + f.name + ".png";
    }

    int status = 0;
    // Looked up first, so that a missing tool is reported by name and not as a batch of bad files.
    std::string have = run("command -v pngcheck", &status);
    ASSERT_EQ(status, 0) << "pngcheck is missing: install the Debian package pngcheck (scripts/setup.sh)";
    std::string out = run("pngcheck" + paths + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The status alone would not show that a file was passed over, so each path must also appear
    // with its own OK line.
    for (const written& f : files) EXPECT_NE(out.find("OK: " + dir + "/" + f.name + ".png"), std::string::npos) << out;

    out = run("/usr/bin/python3 " + std::string(QUILM_SOURCE_DIR) + "/tests/util/png_check.py" + paths + " 2>&1", &status);
    // Tested before the status, so that a missing Python package is reported as such and not as a
    // pixel mismatch.
    ASSERT_EQ(out.find("missing:"), std::string::npos) << "install the Debian package python3-pil: " << out;
    EXPECT_EQ(status, 0) << out;
    for (const written& f : files) EXPECT_NE(out.find("ok " + dir + "/" + f.name + ".png\n"), std::string::npos) << out;

    std::system(("rm -rf " + dir).c_str());
}

TEST(png, fixtures_from_pythons_zlib_read_back) {
    rgba_image img;
    png_read_rgba(img, t(fixture("rgba_5x3.png")));
    ASSERT_EQ(img.width(), 5);
    ASSERT_EQ(img.height(), 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            // The formula would give this pixel alpha 135, but it has to read as 0. Elsewhere
            // alpha stays above 0; the lowest is 255 - 120 - 80 = 55 at x = 4, y = 2.
            uint32_t want = (x == 0 && y == 2) ? 0u
                                               : rgba_colour(unsigned(x * 50), unsigned(y * 100), unsigned(255 - x * 40),
                                                             unsigned(255 - 60 * y - 20 * x));
            EXPECT_EQ(img.get_pixel(x, y), want) << x << "," << y;
        }

    png_read_rgba(img, t(fixture("grey_4x4.png")));
    ASSERT_EQ(img.width(), 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            unsigned g = unsigned(x * 60 + y);
            EXPECT_EQ(img.get_pixel(x, y), rgba_colour(g, g, g, unsigned(255 - x * 10)));
        }

    // Colour type 2 (no alpha) is not a kind the reader takes.
    png_read_rgba(img, t(fixture("rgb_2x2.png")));
    // img held the 4 by 4 picture until now, so this also shows that a refused file empties the
    // image.
    EXPECT_EQ(img.width(), 0);

    coverage_map map;
    png_read_palette_coverage(map, t(fixture("font_6x4.png")));
    ASSERT_EQ(map.width(), 6);
    ASSERT_EQ(map.height(), 4);
    // Indexed by row, then column. Coverage is the inverse of brightness: black gives 255 and
    // white 0.
    const int expected[4][6] = {{255, 255, 255, 0, 255, 0},
                                {255, 0, 255, 0, 255, 255},
                                {255, 255, 255, 0, 255, 127},   // (128, 128, 128): 255 - 128
                                {255, 0, 255, 0, 255, 0}};      // index 9 has no palette entry
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(map.get(x, y), expected[y][x]) << x << "," << y;
}

TEST(png, rgba_reader_header_cases) {
    // A wanted size of 0 by 0 means refused. The pixel limit lies between 1024 * 1023 and 1024 *
    // 1024. 65537 * 65535 is 2^32 - 1, which doesn't wrap but is -1 as a signed 32-bit number, so
    // it catches a different mistake from 65536 * 65536.
    struct header_case {
        const char* name;
        uint32_t w, h;
        int colour_type, depth, interlace;
        int want_w, want_h;
    } cases[] = {
        {"1024 by 1023 accepted", 1024, 1023, 6, 8, 0, 1024, 1023},
        {"1024 by 1024 refused", 1024, 1024, 6, 8, 0, 0, 0},
        {"grey with alpha", 3, 2, 4, 8, 0, 3, 2},
        // 65536 * 65536 is 0 in 32 bits: the count must not wrap and pass.
        {"65536 by 65536 refused", 65536, 65536, 6, 8, 0, 0, 0},
        {"65537 by 65535 refused", 65537, 65535, 6, 8, 0, 0, 0},
        {"width above 2^31 refused", 0x80000000u, 1, 6, 8, 0, 0, 0},
        {"height above 2^31, width 0", 0, 0xFFFFFFFFu, 6, 8, 0, 0, 0},
        {"16-bit samples", 2, 2, 6, 16, 0, 0, 0},
        {"interlaced", 2, 2, 6, 8, 1, 0, 0},
        {"palette", 2, 2, 3, 8, 0, 0, 0},
        {"no alpha", 2, 2, 2, 8, 0, 0, 0},
    };
    for (const header_case& c : cases) {
        rgba_image img;
        ASSERT_TRUE(img.resize(1, 1));   // emptied first whatever the file holds
        // There is no data chunk, so the accepted cases show that the size is set from the header
        // alone.
        png_read_rgba(img, t(png_signature + ihdr(c.w, c.h, c.colour_type, c.depth, c.interlace) + iend()));
        EXPECT_EQ(img.width(), c.want_w) << c.name;
        EXPECT_EQ(img.height(), c.want_h) << c.name;
    }
}

TEST(png, palette_reader_header_cases) {
    struct header_case {
        const char* name;
        uint32_t w, h;
        int colour_type;
        bool filled;
    } cases[] = {
        {"32768 columns accepted", 32768, 2, 3, true},
        {"4096 rows accepted", 2, 4096, 3, true},
        {"32769 columns refused", 32769, 1, 3, false},
        {"4097 rows refused", 1, 4097, 3, false},
        // A width of 2^31 would be negative as a signed size and pass "at most 32768".
        {"width 2^31 refused", 0x80000000u, 1, 3, false},
        {"height above 2^31 refused", 1, 0xFFFFFFF0u, 3, false},
        {"colour type 6 refused", 2, 2, 6, false},
    };
    for (const header_case& c : cases) {
        std::string raw;
        // One filter byte plus w index bytes per row, all 0: no filter, and palette entry 0, which
        // is black. The guard keeps the refused sizes from asking for gigabytes here, as 2^31
        // columns would.
        if (c.w <= 32768 && c.h <= 4096) raw.assign(size_t(c.w + 1) * c.h, '\0');
        coverage_map map;
        png_read_palette_coverage(map, t(png_signature + ihdr(c.w, c.h, c.colour_type) +
                                         chunk("PLTE", std::string(3, '\0')) + idat(raw) + iend()));
        EXPECT_EQ(map.width(), c.filled ? int(c.w) : 0) << c.name;
        if (c.filled) {
            // The last pixel of the last row has coverage only if the data was decoded to its very
            // end.
            EXPECT_EQ(map.get(int(c.w) - 1, int(c.h) - 1), 255) << c.name;
        }
    }
}

// Chunk lengths near 2^32 would wrap a 32-bit "start + length + 8" back into the
// file; the walk must stop there instead of reading outside the bytes.
TEST(png, chunk_lengths_are_compared_without_overflow) {
    // A chunk takes its length plus 12 bytes. In 32 bits 0xFFFFFFF4 + 12 is 0, which would keep a
    // walk on the same chunk for ever, and 0xFFFFFFE0 + 12 is -20, which would send it backwards.
    // 0x80000000 is negative as a signed number, and 0x7FFFFFFF overflows one as soon as anything
    // is added.
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF4u, 0xFFFFFFE0u, 0x80000000u, 0x7FFFFFFFu}) {
        std::string tail = be32(length) + "IDAT" + std::string(40, '\x55');
        rgba_image img;
        png_read_rgba(img, t(png_signature + ihdr(2, 2, 6) + tail));
        EXPECT_EQ(img.width(), 2);
        EXPECT_EQ(img.get_pixel(0, 0), 0u);

        coverage_map map;
        png_read_palette_coverage(map, t(png_signature + ihdr(2, 2, 3) + tail));
        EXPECT_EQ(map.width(), 0);
        // as the header itself
        png_read_palette_coverage(map, t(png_signature + be32(length) + "IHDR" + std::string(40, '\x08')));
        EXPECT_EQ(map.width(), 0);
        png_read_rgba(img, t(png_signature + be32(length) + "IHDR" + std::string(40, '\x08')));
        EXPECT_EQ(img.width(), 0);
    }
    // A header chunk too short for its fields: nothing is read beyond it.
    coverage_map map;
    // Nine bytes hold the width, the height and the depth but end before the colour type.
    png_read_palette_coverage(map, t(png_signature + chunk("IHDR", std::string(9, '\x01')) + iend()));
    EXPECT_EQ(map.width(), 0);
}

// The data chunk is decoded no further than the image it belongs to can hold.
TEST(png, data_is_decoded_only_up_to_the_image_size) {
    // A filter byte and two pixels make 9 bytes, exactly what a 2 by 1 RGBA image holds.
    const std::string row = std::string(1, '\0') + be32(rgba_colour(1, 2, 3, 255)) + be32(rgba_colour(4, 5, 6, 255));
    rgba_image img;
    png_read_rgba(img, t(png_signature + ihdr(2, 1, 6) + idat(row) + iend()));
    EXPECT_EQ(img.get_pixel(1, 0), rgba_colour(4, 5, 6, 255));
    // One byte more than a 2 by 1 image holds: the decoder stops and the piece it
    // was working on is dropped.
    png_read_rgba(img, t(png_signature + ihdr(2, 1, 6) + idat(row + "x") + iend()));
    EXPECT_EQ(img.width(), 2);
    EXPECT_EQ(img.get_pixel(0, 0), 0u);
    // 64 MB of zeros behind a 1 by 1 header (a few kilobytes compressed).
    png_read_rgba(img, t(png_signature + ihdr(1, 1, 6) + idat(std::string(64 << 20, '\xff')) + iend()));
    EXPECT_EQ(img.get_pixel(0, 0), 0u);

    coverage_map map;
    png_read_palette_coverage(map, t(png_signature + ihdr(1, 1, 3) + chunk("PLTE", std::string(3, '\0')) +
                                     idat(std::string(64 << 20, '\0')) + iend()));
    // A 1 by 1 palette image needs exactly 2 decoded bytes, and here any excess leaves the map
    // empty.
    EXPECT_EQ(map.width(), 0);
}

TEST(png, short_and_repeated_data) {
    // Rows short of the image: the pixels that have data are set, the rest stay 0.
    std::string raw = std::string(1, '\0') + be32(rgba_colour(9, 9, 9, 255)) + be32(rgba_colour(8, 8, 8, 0)) +
                      std::string(1, '\0') + std::string("\x07\x07\x07", 3);
    rgba_image img;
    // raw has 13 of the 18 bytes that a 2 by 2 image needs: a full first row, then a filter byte
    // and three colour bytes of the next pixel.
    png_read_rgba(img, t(png_signature + ihdr(2, 2, 6) + idat(raw) + iend()));
    EXPECT_EQ(img.get_pixel(0, 0), rgba_colour(9, 9, 9, 255));
    EXPECT_EQ(img.get_pixel(1, 0), 0u);   // alpha 0 reads as 0
    EXPECT_EQ(img.get_pixel(0, 1), 0u);   // its alpha byte lies beyond the data
    // A second data chunk is decoded from the first row again and blended over.
    std::string second = std::string(1, '\0') + be32(rgba_colour(255, 0, 0, 128));
    png_read_rgba(img, t(png_signature + ihdr(1, 1, 6) + idat(std::string(1, '\0') + be32(0xFFFFFFFFu)) +
                         idat(second) + iend()));
    // Red with alpha 128 over opaque white: red stays 255, while green and blue keep 255 * (255 -
    // 128) / 255 = 127.
    EXPECT_EQ(img.get_pixel(0, 0), rgba_colour(255, 127, 127, 255));
    // Not a PNG at all.
    png_read_rgba(img, str("\x89PNG\r\n"));
    EXPECT_EQ(img.width(), 0);
}

TEST(png, palette_reader_cases) {
    // Entry 0 is white, 1 black and 2 mid grey, giving coverage 0, 255 and 127. Index 3 has no
    // entry and counts as 0.
    const std::string palette = chunk("PLTE", std::string("\xff\xff\xff\x00\x00\x00\x80\x80\x80", 9));
    // Width 0 stands for a refused file. In the case that is cut short, the signature, header and
    // palette fill 54 bytes and the data starts at 62, so the cut at 70 leaves eight bytes of it
    // and the chunk's length reaches past the end.
    struct palette_case {
        const char* name;
        std::string file;
        int width;
        std::vector<int> points;
    } cases[] = {
        {"entries map to coverage", png_signature + ihdr(4, 1, 3) + palette + idat(std::string("\0\0\1\2\3", 5)) + iend(),
         4, {0, 255, 127, 0}},
        {"decoded size not (width + 1) * height", png_signature + ihdr(4, 1, 3) + palette +
         idat(std::string("\0\0\1\2", 4)) + iend(), 0, {}},
        {"a later data chunk replaces an earlier one", png_signature + ihdr(2, 1, 3) + palette +
         idat(std::string("\0\1\1", 3)) + idat(std::string("\0\2\0", 3)) + iend(), 2, {127, 0}},
        {"depth 4 refused", png_signature + chunk("IHDR", be32(2) + be32(1) + std::string("\x04\x03\0\0\0", 5)) +
         palette + idat(std::string("\0\1\1", 3)) + iend(), 0, {}},
        {"no end chunk but under 17 bytes left", png_signature + ihdr(1, 1, 3) + palette +
         idat(std::string("\0\1", 2)), 1, {255}},
        {"data chunk cut short", (png_signature + ihdr(1, 1, 3) + palette + idat(std::string("\0\1", 2)) + iend())
                                     .substr(0, 70), 0, {}},
    };
    for (const palette_case& c : cases) {
        coverage_map map;
        png_read_palette_coverage(map, t(c.file));
        EXPECT_EQ(map.width(), c.width) << c.name;
        // points is empty for the refused cases, so nothing is read from an empty map.
        for (size_t x = 0; x < c.points.size(); x++) EXPECT_EQ(map.get(int(x), 0), c.points[x]) << c.name << " " << x;
    }
}

// A wide transparent image compresses so well that one slice of its data
// expands past the 32 KiB window; the pixels after it must still read back
// (the file is a fuzzer's find: 7936 by 3 pixels, a short data chunk).
TEST(png, wide_blank_rows_read_back_as_written) {
    std::string file = fixture("wide_rows.png");
    rgba_image image;
    png_read_rgba(image, str(file.data(), int(file.size())));
    ASSERT_EQ(image.width(), 7936);
    ASSERT_EQ(image.height(), 3);
    rgba_image again;
    // Colour under alpha 0 was already dropped by the first read, so the second must match it
    // exactly. A row is 1 + 7936 * 4 = 31745 bytes, just under the 32768 of the window, so the
    // second row already crosses it.
    png_read_rgba(again, png_write_rgba(image));
    ASSERT_EQ(again.width(), 7936);
    ASSERT_EQ(again.height(), 3);
    // Mismatches are counted so that a broken decoder gives one number and not up to 23808
    // separate failures.
    int wrong = 0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 7936; x++)
            if (again.get_pixel(x, y) != image.get_pixel(x, y)) wrong++;
    EXPECT_EQ(wrong, 0);
}

}  // namespace png_test
