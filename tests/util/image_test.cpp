/*
 * Checks the pixel images: packed RGBA words, blending, filling, block inserts, coverage drawing,
 * and the separate grey-alpha and coverage buffers. Each test sizes its own image, draws into it
 * and reads single pixels back, with much of the weight on edges, huge arguments and refused
 * sizes. An untouched pixel reads 0, which is what the tests use to tell drawn from undrawn. The
 * size-limit test also captures log lines through a helper object that sets up the global log and
 * clears it again.
 */
#include "util/image.h"
#include "core/log.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace image_test {

namespace {

constexpr uint32_t red = rgba_colour(255, 0, 0, 255);
constexpr uint32_t white = rgba_colour(255, 255, 255, 255);

// Log lines of the general category while the object lives.
class logged_lines {
public:
    // Raises the level of the general category and empties the buffer, so that take() returns only
    // lines logged after this point.
    logged_lines() {
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("5"));
        log_clear();
    }
    // The log is global, so the level is set to 0 again and both the records and the remembered
    // last text are cleared before the next test.
    ~logged_lines() {
        log_set_level(log_general, str("0"));
        log_clear();
        log_buffer_global().last_text.clear();
    }
    // Copies the texts out before clearing, because the records are gone after log_clear. A second
    // call returns only newer lines.
    std::vector<std::string> take() {
        std::vector<std::string> r;
        for (const log_record& rec : log_buffer_global().records) r.emplace_back(rec.text.data(), rec.text.length());
        log_clear();
        return r;
    }
};

}  // namespace

TEST(image, colour_words_pack_and_unpack) {
    uint32_t c = rgba_colour(1, 2, 3, 4);
    // Red is the highest byte and alpha the lowest.
    EXPECT_EQ(c, 0x01020304u);
    EXPECT_EQ(colour_red(c), 1u);
    EXPECT_EQ(colour_green(c), 2u);
    EXPECT_EQ(colour_blue(c), 3u);
    EXPECT_EQ(colour_alpha(c), 4u);
}

// Rows start from an untouched pixel and blend twice. For half red over opaque white the old
// colour keeps 127/255 of its weight, so green and blue become 127 and the alpha is 128 + 127 =
// 255. In the last row red would be 255 + 254 = 509 and is held at 255.
TEST(image, blending_cases) {
    struct blend_case {
        const char* name;
        uint32_t dest, source, expected;
    } cases[] = {
        {"alpha 0 changes nothing", white, rgba_colour(9, 9, 9, 0), white},
        {"alpha 255 replaces", white, red, red},
        {"onto untouched pixel stores the colour", 0, rgba_colour(10, 20, 30, 128), rgba_colour(10, 20, 30, 128)},
        {"half red over opaque white", white, rgba_colour(255, 0, 0, 128), rgba_colour(255, 127, 127, 255)},
        {"over transparent white", rgba_colour(255, 255, 255, 0), rgba_colour(0, 0, 0, 51), rgba_colour(0, 0, 0, 51)},
        {"half over half", rgba_colour(0, 0, 200, 128), rgba_colour(200, 0, 0, 128),
         // k = 128·127/255 = 63, A = 191; red (200·128)/191 = 134; blue 127·(200·128/255)/191 = 66
         rgba_colour(134, 0, 66, 191)},
        // The two floor divisions of the formula can lift a faint channel above
        // 255; it saturates rather than spilling into the next byte.
        {"faint over faint saturates", rgba_colour(255, 255, 255, 1), rgba_colour(255, 255, 255, 1),
         rgba_colour(255, 255, 255, 1)},
    };
    for (const blend_case& c : cases) {
        rgba_image img;
        ASSERT_TRUE(img.resize(1, 1));
        // Blending onto an untouched pixel stores the colour as it is, which is how dest gets
        // there. A dest with alpha 0 changes nothing, so in the transparent white row the pixel is
        // still 0 when the source arrives.
        img.blend_pixel(0, 0, c.dest);
        img.blend_pixel(0, 0, c.source);
        EXPECT_EQ(img.get_pixel(0, 0), c.expected) << c.name;
    }
}

TEST(image, resize_keeps_pixels_only_at_the_same_size) {
    rgba_image img;
    ASSERT_TRUE(img.resize(3, 2));
    img.blend_pixel(2, 1, red);
    EXPECT_TRUE(img.resize(3, 2));
    EXPECT_EQ(img.get_pixel(2, 1), red);
    // Both sizes hold six pixels, and (2, 1) in the old one and (1, 2) in the new one are both
    // index 5. Comparing only the pixel count would leave the old red visible here.
    EXPECT_TRUE(img.resize(2, 3));
    EXPECT_EQ(img.get_pixel(1, 2), 0u);
    EXPECT_EQ(img.get_pixel(0, 0), 0u);
    // A refused size also drops the former image: width and height become 0.
    EXPECT_FALSE(img.resize(0, 5));
    EXPECT_EQ(img.width(), 0);
    EXPECT_EQ(img.height(), 0);
    EXPECT_FALSE(img.resize(-4, 5));
    EXPECT_EQ(img.width(), 0);
}

TEST(image, pixels_outside_read_0_and_are_not_written) {
    rgba_image img;
    ASSERT_TRUE(img.resize(2, 2));
    img.fill(0, 0, 2, 2, red);
    // One point beyond each edge. With only an index check, (2, 0) would reach the pixel (0, 1).
    // White would replace red, so a stray write shows up in the loop below.
    for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 2}}) {
        EXPECT_EQ(img.get_pixel(x, y), 0u);
        img.blend_pixel(x, y, white);
    }
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) EXPECT_EQ(img.get_pixel(x, y), red);
}

TEST(image, fill_changes_only_the_part_inside) {
    rgba_image img;
    ASSERT_TRUE(img.resize(4, 4));
    // The rectangle covers rows -3 to 1 before cutting, so the part above the image uses up three
    // of its five rows.
    img.fill(2, -3, 100, 5, red);   // columns 2..3, rows 0..1
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(img.get_pixel(x, y), (x >= 2 && y <= 1) ? red : 0u) << x << "," << y;
    // Rectangles whose far edge lies beyond the 32-bit range are cut, not wrapped.
    img.fill(3, 3, 2147483647, 2147483647, white);
    EXPECT_EQ(img.get_pixel(3, 3), white);
    // Starting at -2147483647 with that same width, the rectangle ends just before column 0 and so
    // covers nothing.
    img.fill(-2147483647, -2147483647, 2147483647, 2147483647, white);
    EXPECT_EQ(img.get_pixel(0, 0), 0u);
    // A fill blends like a single pixel does, so alpha 0 leaves the image as it was.
    img.fill(0, 0, 4, 4, rgba_colour(1, 1, 1, 0));
    EXPECT_EQ(img.get_pixel(0, 0), 0u);
}

TEST(image, insert_places_blocks_of_the_repeat_factors) {
    rgba_image src;
    ASSERT_TRUE(src.resize(2, 2));
    // The red value numbers the source pixels 1 to 4, which lets the expected pictures below be
    // drawn with the letters a to d.
    const uint32_t a = rgba_colour(1, 0, 0, 255), b = rgba_colour(2, 0, 0, 255), c = rgba_colour(3, 0, 0, 255),
                   d = rgba_colour(4, 0, 0, 255);
    src.blend_pixel(0, 0, a);
    src.blend_pixel(1, 0, b);
    src.blend_pixel(0, 1, c);
    src.blend_pixel(1, 1, d);

    rgba_image img;
    ASSERT_TRUE(img.resize(8, 8));
    img.insert(src, 1, 1);
    EXPECT_EQ(img.get_pixel(1, 1), a);
    EXPECT_EQ(img.get_pixel(2, 1), b);
    EXPECT_EQ(img.get_pixel(1, 2), c);
    EXPECT_EQ(img.get_pixel(2, 2), d);
    EXPECT_EQ(img.get_pixel(3, 1), 0u);

    // Factor 3 wide, 2 high: each source pixel a 3 by 2 block.
    ASSERT_TRUE(img.resize(7, 5));
    // Source column 1 starts at 1 + 1*3 = 4, so b covers columns 4 to 6 and column 0 stays empty.
    // The new size has already cleared the earlier insert.
    img.insert(src, 1, 0, 3, 2);
    const char* expected[5] = {".aaabbb", ".aaabbb", ".cccddd", ".cccddd", "......."};
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            char e = expected[y][x];
            uint32_t want = e == '.' ? 0u : rgba_colour(unsigned(e - 'a' + 1), 0, 0, 255);
            EXPECT_EQ(img.get_pixel(x, y), want) << x << "," << y;
        }

    // Blocks reaching out of the image are cut; a factor below 1 draws nothing.
    rgba_image small;
    ASSERT_TRUE(small.resize(3, 3));
    // With factor 2 from (-2, -1), b covers columns 0 and 1 in rows -1 and 0, so one row of it
    // remains, while d fills rows 1 and 2.
    small.insert(src, -2, -1, 2, 2);   // a and c fall left of the image, b half above it
    const char* cut[3] = {"bb.", "dd.", "dd."};
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) {
            char e = cut[y][x];
            EXPECT_EQ(small.get_pixel(x, y), e == '.' ? 0u : rgba_colour(unsigned(e - 'a' + 1), 0, 0, 255)) << x << "," << y;
        }
    rgba_image untouched;
    ASSERT_TRUE(untouched.resize(2, 2));
    untouched.insert(src, 0, 0, 0, 1);
    untouched.insert(src, 0, 0, 1, -1);
    EXPECT_EQ(untouched.get_pixel(0, 0), 0u);
    // Huge factors are cut at the image, not multiplied past 32 bits.
    untouched.insert(src, 0, 0, 2147483647, 2147483647);
    // The block of the first source pixel alone covers the whole image; b, c and d start far
    // outside it.
    EXPECT_EQ(untouched.get_pixel(1, 1), a);
}

TEST(image, insert_into_itself_reads_the_pixels_before_the_insert) {
    rgba_image img;
    ASSERT_TRUE(img.resize(3, 1));
    img.blend_pixel(0, 0, rgba_colour(1, 0, 0, 255));
    img.blend_pixel(1, 0, rgba_colour(2, 0, 0, 255));
    // Copying in place from left to right would write 1 into column 1 and then carry that same 1
    // into column 2. Column 2 must get the old value 2.
    img.insert(img, 1, 0);
    EXPECT_EQ(img.get_pixel(1, 0), rgba_colour(1, 0, 0, 255));
    EXPECT_EQ(img.get_pixel(2, 0), rgba_colour(2, 0, 0, 255));
}

TEST(image, draw_coverage_mixes_by_coverage) {
    coverage_map map;
    ASSERT_TRUE(map.init(4, 1));
    // Coverage runs from 0 for none to 255 for full, and row() gives writable access to one line
    // of the map.
    map.row(0)[0] = 255;
    map.row(0)[1] = 0;
    map.row(0)[2] = 128;
    map.row(0)[3] = 128;
    rgba_image img;
    ASSERT_TRUE(img.resize(4, 1));
    img.blend_pixel(1, 0, white);
    img.blend_pixel(3, 0, white);
    const uint32_t ink = rgba_colour(200, 100, 50, 255);
    img.draw_coverage(map, 0, 0, ink, 0, 0, 4, 1);
    EXPECT_EQ(img.get_pixel(0, 0), ink);                                    // full coverage: the colour
    EXPECT_EQ(img.get_pixel(1, 0), white);                                  // none: untouched
    // On an untouched pixel the channels themselves are scaled, 200*128/255 = 100, whereas
    // blend_pixel stores the colour unscaled with its alpha.
    EXPECT_EQ(img.get_pixel(2, 0), rgba_colour(100, 50, 25, 128));          // 128/255 of each channel
    // Red is about 200*128/255 + 255*127/255 = 100 + 127 = 227; green and blue follow in the same
    // way.
    EXPECT_EQ(img.get_pixel(3, 0), rgba_colour(227, 177, 152, 255));        // mixed with white first
}

TEST(image, draw_coverage_cuts_at_map_and_image) {
    coverage_map map;
    ASSERT_TRUE(map.init(3, 2));
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) map.row(y)[x] = 255;
    rgba_image img;
    ASSERT_TRUE(img.resize(4, 4));
    // Source rectangle from column 1, 5 wide (only 2 exist), placed at (3, 3):
    // one pixel lands inside.
    img.draw_coverage(map, 3, 3, red, 1, 0, 5, 5);
    // Counting over the whole image also catches a pixel drawn in a wrong place, which the single
    // check of (3, 3) would miss.
    int drawn = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) drawn += img.get_pixel(x, y) == red;
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(img.get_pixel(3, 3), red);
    img.draw_coverage(map, -1, -1, red, -5, -5, 2147483647, 2147483647);
    EXPECT_EQ(img.get_pixel(0, 0), 0u);   // map point (0, 0) falls at (-6, -6)
}

TEST(image, grey_alpha_image_pixels) {
    grey_alpha_image g;
    ASSERT_TRUE(g.resize(3, 2));
    // Grey and alpha lie in two separate buffers with one byte per pixel, row after row, so (2, 1)
    // in a width of 3 is index 1*3 + 2 = 5.
    EXPECT_EQ(g.grey().length(), 6);
    EXPECT_EQ(g.alpha().length(), 6);
    g.set_pixel(2, 1, 77, 200);
    // Without a check of x this would land on index 3, the start of the second row; that byte is
    // read below.
    g.set_pixel(3, 0, 1, 1);
    g.set_pixel(0, -1, 1, 1);
    EXPECT_EQ(g.grey().at(5), 77);
    EXPECT_EQ(g.alpha().at(5), 200);
    EXPECT_EQ(g.grey().at(3), 0);
    EXPECT_FALSE(g.resize(0, 3));
    EXPECT_TRUE(g.grey().empty());
}

TEST(image, coverage_map_copies_and_reads) {
    coverage_map a;
    ASSERT_TRUE(a.init(2, 2));
    a.row(1)[1] = 9;
    coverage_map b;
    b.assign(a);
    // Changed after the assign, so b shows 9 only if it has storage of its own. Reads outside the
    // map, or after release, give 0.
    a.row(1)[1] = 1;
    EXPECT_EQ(b.get(1, 1), 9);
    EXPECT_EQ(b.get(2, 1), 0);
    EXPECT_EQ(b.get(-1, 0), 0);
    b.release();
    EXPECT_EQ(b.width(), 0);
    EXPECT_EQ(b.get(0, 0), 0);
}

TEST(image, sizes_above_the_limit_are_refused_with_a_log_line) {
    logged_lines log;
    rgba_image img;
    // 4096 * 4096 * 4 bytes are 67108864, so the limit itself is still allowed. One more row is
    // refused.
    ASSERT_TRUE(img.resize(4096, 4096));   // exactly 64 MB
    EXPECT_FALSE(img.resize(4096, 4097));
    EXPECT_EQ(img.width(), 0);
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would then pass as a small image. The
    // product must be formed in a wider type or the sides checked first.
    EXPECT_FALSE(img.resize(65536, 65536));
    EXPECT_FALSE(img.resize(2147483647, 2147483647));
    grey_alpha_image g;
    EXPECT_FALSE(g.resize(65536, 65536));
    std::vector<std::string> lines = log.take();
    // One line for each of the four refused sizes and none for the accepted one. An ASSERT, as the
    // lines are indexed below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Image of 4096 by 4097 refused: larger than 64 MB");
    EXPECT_EQ(lines[1], "Image of 65536 by 65536 refused: larger than 64 MB");
    EXPECT_EQ(lines[3], "Grey image of 65536 by 65536 refused: larger than 64 MB");
}

}  // namespace image_test
