/*
 * Draws donuts, line graphs and text into small in-memory images and compares chosen pixels with
 * exact colours. The table-driven tests pair the drawing arguments with sample points, which
 * expect_samples checks under the case's name, while blank_above covers the rows that must stay
 * untouched. A pixel cut by a shape's edge gets a partial alpha, so the exact samples sit on
 * pixels that are fully covered or empty. A pixel value of 0 means that nothing was drawn there.
 */
#include "util/chart.h"
#include "core/str.h"
#include "util/png.h"
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace chart_test {

namespace {

// Opaque colours: a fully covered pixel then equals the constant itself, and black still differs
// from the 0 of an untouched pixel.
constexpr uint32_t red = rgba_colour(220, 0, 0, 255);
constexpr uint32_t blue = rgba_colour(0, 0, 220, 255);
constexpr uint32_t black = rgba_colour(0, 0, 0, 255);

// A donut of outer radius 40 (an 80 by 80 image), inner radius 20: the pixels
// sampled lie at radius about 30.
struct sample {
    int x, y;
    uint32_t colour;
};

void expect_samples(const rgba_image& img, const std::vector<sample>& samples, const char* name) {
    for (const sample& s : samples)
        EXPECT_EQ(img.get_pixel(s.x, s.y), s.colour) << name << " at " << s.x << "," << s.y;
}

// Looks at rows 0 to row - 1 over the full width. With row 0 the loop does not run and the answer
// is true, so a graph case with blank_rows 0 demands nothing here.
bool blank_above(const rgba_image& img, int row) {
    for (int y = 0; y < row; y++)
        for (int x = 0; x < img.width(); x++)
            if (img.get_pixel(x, y) != 0) return false;
    return true;
}

}  // namespace

TEST(chart, donut_cases) {
    // Amounts are 1024ths of a turn, laid one after the other clockwise from 12 o'clock: {256,
    // red} fills the upper right quarter. What falls below 0 or past 1024 is cut. In the last case
    // -100 moves the start back, so blue spans -100 to 100 and shows from 0 to 100: (45, 12), at
    // about 30, is blue and (60, 20), at 128, is clear.
    struct donut_case {
        const char* name;
        int inner, outer, gap;
        std::vector<donut_segment> segments;
        std::vector<sample> samples;
    } cases[] = {
        {"halves: right red, left blue", 20, 40, 0, {{512, red}, {512, blue}},
         {{70, 40, red}, {50, 14, red}, {50, 65, red}, {40, 10, red}, {10, 40, blue}, {30, 65, blue}, {39, 10, blue},
          {40, 40, 0}, {0, 0, 0}, {79, 79, 0}}},
        // Each half loses 8/1024 of a turn at both ends: about 1.5 pixels each side
        // of 12 and 6 o'clock at radius 30.
        {"halves with gap 16", 20, 40, 16, {{512, red}, {512, blue}},
         {{70, 40, red}, {10, 40, blue}, {40, 10, 0}, {39, 10, 0}, {40, 69, 0}, {39, 69, 0}, {43, 10, red},
          {36, 10, blue}}},
        {"pie", 0, 40, 0, {{256, red}, {768, blue}},
         {{40, 39, red}, {41, 38, red}, {39, 40, blue}, {60, 20, red}, {20, 20, blue}, {40, 60, blue}}},
        {"a quarter leaves the rest transparent", 20, 40, 0, {{256, red}},
         {{60, 20, red}, {20, 20, 0}, {20, 60, 0}, {60, 60, 0}}},
        {"a segment past a full turn is cut", 20, 40, 0, {{2000, red}, {300, blue}},
         {{60, 20, red}, {20, 60, red}, {20, 20, red}, {60, 60, red}}},
        {"a negative amount draws nothing", 20, 40, 0, {{-100, red}, {200, blue}},
         {{45, 12, blue}, {60, 20, 0}, {20, 20, 0}}},
    };
    for (const donut_case& c : cases) {
        rgba_image img;
        draw_donut(img, c.inner, c.outer, c.segments, c.gap);
        // The image starts empty, so draw_donut sizes it itself, to twice the outer radius. With
        // another size the sample positions would mean nothing, hence the assertion.
        ASSERT_EQ(img.width(), 2 * c.outer) << c.name;
        ASSERT_EQ(img.height(), 2 * c.outer) << c.name;
        expect_samples(img, c.samples, c.name);
    }
}

TEST(chart, donut_edges_are_smooth_and_a_second_donut_draws_over_the_first) {
    rgba_image img;
    draw_donut(img, 20, 40, {{1024, red}}, 0);
    // Along the outer edge some pixels are partly covered.
    int partial = 0;
    for (int x = 0; x < 80; x++) {
        // Row 10 lies 30 above the centre, beyond the inner radius of 20, so it meets the outer
        // edge alone, about sqrt(40 * 40 - 30 * 30) = 26 pixels to either side of the middle.
        unsigned a = colour_alpha(img.get_pixel(x, 10));
        partial += a > 0 && a < 255;
    }
    EXPECT_GT(partial, 0);
    // The second call keeps the pixels already there: half a turn of blue covers the right side,
    // and the left still shows the red of the first call.
    draw_donut(img, 20, 40, {{512, blue}}, 0);
    expect_samples(img, {{70, 40, blue}, {10, 40, red}}, "second drawing");
}

TEST(chart, donuts_beyond_the_size_limit_draw_nothing) {
    // Twice 2147483647 does not fit an int, and 0 and -5 describe no donut. A refused donut leaves
    // the image unsized, which the width of 0 shows.
    for (int outer : {3000, 1 << 27, 2147483647, 0, -5}) {
        rgba_image img;
        draw_donut(img, 0, outer, {{1024, red}}, 0);
        EXPECT_EQ(img.width(), 0) << outer;
    }
}

TEST(chart, graph_points_merge_runs_of_equal_values) {
    std::vector<graph_point> p;
    graph_add_point(p, 0, 160);
    graph_add_point(p, 16, 160);
    graph_add_point(p, 32, 160);
    graph_add_point(p, 48, 0);
    graph_add_point(p, 64, 0);
    // The third 160 moves the end of the run instead of adding a point, which leaves (0, 160),
    // (32, 160), (48, 0), (64, 0). Both ends of a run must stay: without the one at 32 the fall to
    // 0 would begin at x 0.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1].x, 32);
    EXPECT_EQ(p[3].x, 64);
}

TEST(chart, graph_cases) {
    const uint32_t fill = rgba_colour(0, 150, 0, 255);
    struct graph_case {
        const char* name;
        int x, y, width, height;
        std::vector<int> values;
        uint32_t line;
        int line_width;
        uint32_t fill1, fill2;
        std::vector<sample> samples;
        int blank_rows;   // rows from the top left untouched
    } cases[] = {
        {"one value draws nothing", 0, 0, 10, 10, {5}, black, 2, fill, fill, {}, 12},
        // Values 0, 0 fill nothing; the line of width 2 lies on the baseline: the
        // bottom two rows of the 12-row image (the round ends reach one point
        // into the third).
        {"zeros draw the line on the baseline", 0, 0, 10, 10, {0, 0}, black, 2, fill, fill,
         {{5, 11, black}, {5, 10, black}, {5, 9, 0}}, 9},
        // Without a line the area starts exactly at the bottom: value 5 is 5 rows.
        {"area without a line", 0, 0, 10, 10, {5, 5}, black, 0, fill, fill,
         {{0, 9, fill}, {9, 5, fill}, {5, 9, fill}}, 5},
        {"area under a slope", 0, 0, 10, 10, {0, 10}, black, 0, fill, fill,
         {{8, 9, fill}, {9, 1, fill}, {2, 2, 0}, {1, 5, 0}}, 0},
        // The baseline follows the image's last row, shifted by y.
        {"baseline moved up by a negative y", 0, -3, 10, 10, {0, 0}, black, 2, fill, fill,
         {{5, 8, black}, {5, 7, black}, {5, 9, 0}, {5, 11, 0}}, 6},
        {"values beyond the height are cut", 0, 0, 10, 10, {100, 100}, black, 0, fill, fill,
         {{0, 0, fill}, {9, 0, fill}, {9, 9, fill}}, 0},
        {"huge values", 0, 0, 10, 10, {2147483647, -2147483647 - 1, 2147483647}, black, 2, fill, fill, {}, 0},
        {"negative width", 0, 0, -5, 10, {1, 2}, black, 2, fill, fill, {}, 12},
    };
    // The case with huge values has no samples and no blank rows; it passes as long as the drawing
    // returns normally.
    for (const graph_case& c : cases) {
        rgba_image img;
        // The line adds its width to both dimensions, so a 10 by 10 graph with a line of 2 gets a
        // 12 by 12 image. A width of -5 would give -3 and is replaced by 1, which leaves an image
        // to check for blankness.
        ASSERT_TRUE(img.resize(c.width + c.line_width > 0 ? c.width + c.line_width : 1, c.height + c.line_width));
        draw_graph(img, c.x, c.y, c.width, c.height, c.values, c.line, c.line_width, c.fill1, c.fill2);
        expect_samples(img, c.samples, c.name);
        EXPECT_TRUE(blank_above(img, c.blank_rows)) << c.name;
    }
}

TEST(chart, graph_gradient_runs_from_fill_colour_2_at_the_bottom) {
    const uint32_t top = rgba_colour(0, 0, 250, 255), bottom = rgba_colour(250, 0, 0, 255);
    rgba_image img;
    ASSERT_TRUE(img.resize(10, 20));
    draw_graph(img, 0, 0, 10, 20, {20, 20}, black, 0, top, bottom);
    // Over 20 rows the colour changes by 250 / 20 = 12.5 a row. Row 19 is fill colour 2 itself;
    // row 0 is 19 steps on, at about 237 blue and 12 red, and the bounds leave room for that.
    uint32_t low = img.get_pixel(5, 19), high = img.get_pixel(5, 0);
    EXPECT_NEAR(double(colour_red(low)), 250, 1);
    EXPECT_LE(colour_blue(low), 1u);
    EXPECT_GT(colour_blue(high), 230u);
    EXPECT_LT(colour_red(high), 20u);
}

TEST(chart, text_is_drawn_glyph_by_glyph) {
    // The glyph strip of the palette fixture: 'A' in columns 0..2, 'B' in 3..5.
    std::ifstream f(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/png/font_6x4.png", std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    std::string file = b.str();
    png_font font;
    // The length is passed along because PNG data contains zero bytes.
    png_read_palette_coverage(font.glyph_strip, str(file.data(), int(file.size())));
    ASSERT_EQ(font.glyph_strip.width(), 6);
    font.x_offsets = {{'A', 0}, {'B', 3}};
    font.widths = {{'A', 3}, {'B', 3}};

    rgba_image img;
    ASSERT_TRUE(img.resize(12, 6));
    const uint32_t ink = rgba_colour(0, 0, 0, 255);
    font.draw_text(img, 1, 1, str("A?B"), ink);   // '?' is not in the font: skipped
    const char* expected[6] = {
        "............",
        ".###.#......",
        ".#.#.##.....",
        ".###.#+.....",   // '+': coverage 127 of the grey palette entry
        ".#.#.#......",
        "............",
    };
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 12; x++) {
            char e = expected[y][x];
            // On a blank pixel the coverage becomes the alpha while the ink's colour stays as it
            // is; '.' stands for a pixel that is still 0.
            uint32_t want = e == '#' ? ink : e == '+' ? rgba_colour(0, 0, 0, 127) : 0u;
            EXPECT_EQ(img.get_pixel(x, y), want) << x << "," << y;
        }
}

}  // namespace chart_test
