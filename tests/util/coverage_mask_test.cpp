/*
 * Checks a mask of one bit per point on which shapes are filled, the step that turns blocks of 16
 * by 16 points into the alpha of a pixel, and the integer arithmetic used for such shapes. A shape
 * case pairs a fill with a function giving the expected state of a point, and the loop compares
 * the whole mask, so stray points are found as well as missing ones. Where rounding decides about
 * a point, that function may answer either. The dither offsets and the log buffer outlive a single
 * test, so the tests that use them first bring them to a known state.
 */
#include "util/coverage_mask.h"
#include "core/log.h"
#include "core/str.h"
#include "util/image.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace coverage_mask_test {

namespace {

// The values 0 and 1 match int(point_set()), and they let a case return a plain comparison, since
// a bool converts to the same numbers. The -1 of either equals neither.
constexpr int must_clear = 0, must_set = 1, either = -1;

// A point of a ring sector centred at (cx, cy): set where it lies safely inside
// the ring and the angular range, clear where it lies safely outside, and free
// within a point and a half of an edge.
int sector_oracle(int x, int y, int cx, int cy, int ri, int ro, int a0, int a1) {
    // Rows count downwards, so the height above the centre is cy - y; with y - cy the angles would
    // start at 6 o'clock.
    const double dx = x - cx, up = cy - y;
    const double r = std::sqrt(dx * dx + up * up);
    const double margin = 1.5;
    // The radius alone settles these points, whatever their angle. For a ring from 12 to 30 that
    // is a distance below 10.5 or above 31.5.
    if (r > ro + margin || (ri > 0 && r < ri - margin)) return must_clear;
    // This has to follow the radius test: the middle of a ring with a hole is already known to be
    // clear and must not be excused here.
    if (r < 3) return either;   // the angle of the centre's neighbours is meaningless
    // With dx as the first argument and up as the second, the angle is 0 at 12 o'clock and grows
    // clockwise. A point straight to the right gives pi / 2, which is 256; one straight to the
    // left gives -256, and the next line makes that 768.
    double turn = std::atan2(dx, up) / (2 * M_PI) * 1024;   // clockwise from 12 o'clock
    if (turn < 0) turn += 1024;
    // The margin is a length, so the angle it covers shrinks with the distance: at radius 30 it is
    // 1.5 / 30 / (2 * pi) * 1024, about 8 units, at radius 3 about 81.
    const double slack = margin / r / (2 * M_PI) * 1024;
    // A widened range can start below 0 or end past 1024, so the angle is also tried one turn up
    // and one turn down. For a sector from 0 to 256 with a slack of 8, a point at 1020 counts as
    // -4 and falls within -8 to 264.
    auto within = [&](double lo, double hi) {
        return (turn >= lo && turn <= hi) || (turn + 1024 >= lo && turn + 1024 <= hi) ||
               (turn - 1024 >= lo && turn - 1024 <= hi);
    };
    // The range is narrowed for points that must be set and widened for those that must be clear;
    // what lies between the two is left open. In a full turn this also leaves open the strip
    // around 12 o'clock where start and end meet.
    const bool inside_angle = within(a0 + slack, a1 - slack);
    const bool outside_angle = !within(a0 - slack, a1 + slack);
    if (outside_angle) return must_clear;
    if (inside_angle && r <= ro - margin && (ri == 0 || r >= ri + margin)) return must_set;
    return either;
}

struct mask_case {
    const char* name;
    int width, height;
    std::function<void(coverage_mask&)> fill;
    std::function<int(int x, int y)> expected;   // must_set, must_clear or either
};

// The rows are captured by copy, since the returned function is called long after the parameter is
// gone. Points beyond the given rows or columns must be clear, so a picture may stop after its
// last set row: the rectangle case describes a mask of 6 rows with 3 strings.
std::function<int(int, int)> picture(std::vector<std::string> rows) {
    return [rows](int x, int y) {
        if (y >= int(rows.size()) || x >= int(rows[size_t(y)].size())) return must_clear;
        return rows[size_t(y)][size_t(x)] == '#' ? must_set : must_clear;
    };
}

}  // namespace

TEST(coverage_mask, shapes) {
    // Spans are given as x, y and length, and cover x up to but not including x + length: from -5
    // with length 10 they reach 4. Thick lines follow the same habit: the level one from 0 to 160
    // with width 32 around row 20 fills columns 0 to 159 and rows 4 to 35.
    const mask_case cases[] = {
        {"span of 32 at 0 sets the whole first word", 64, 2, [](coverage_mask& m) { m.fill_span(0, 1, 32); },
         [](int x, int y) { return y == 1 && x < 32; }},
        {"span (16, 16) sets the lower half of the word", 64, 1, [](coverage_mask& m) { m.fill_span(16, 0, 16); },
         [](int x, int) { return x >= 16 && x < 32; }},
        {"span of length 0 sets nothing", 64, 1, [](coverage_mask& m) { m.fill_span(3, 0, 0); },
         [](int, int) { return must_clear; }},
        {"span from -5 of 10 sets 0..4", 64, 1, [](coverage_mask& m) { m.fill_span(-5, 0, 10); },
         [](int x, int) { return x <= 4; }},
        {"span across words", 100, 1, [](coverage_mask& m) { m.fill_span(5, 0, 80); },
         [](int x, int) { return x >= 5 && x < 85; }},
        {"span cut at the width", 40, 1, [](coverage_mask& m) { m.fill_span(30, 0, 100); },
         [](int x, int) { return x >= 30; }},
        {"span from the width on is ignored", 40, 1, [](coverage_mask& m) { m.fill_span(40, 0, 10); },
         [](int, int) { return must_clear; }},
        {"spans on rows outside are ignored", 8, 2, [](coverage_mask& m) { m.fill_span(0, -1, 8); m.fill_span(0, 2, 8); },
         [](int, int) { return must_clear; }},
        {"set_point", 40, 2, [](coverage_mask& m) { m.set_point(33, 1); m.set_point(40, 1); m.set_point(-1, 0); },
         [](int x, int y) { return x == 33 && y == 1; }},
        {"rectangle", 8, 6, [](coverage_mask& m) { m.fill_rect(2, 1, 3, 2); },
         picture({"........", "..###...", "..###..."})},
        {"disc of radius 0 is its centre", 5, 5, [](coverage_mask& m) { m.fill_disc(2, 2, 0); },
         picture({".....", ".....", "..#.."})},
        {"disc of radius 1", 5, 5, [](coverage_mask& m) { m.fill_disc(2, 2, 1); },
         picture({".....", "..#..", ".###.", "..#.."})},
        {"disc of radius 6", 20, 20, [](coverage_mask& m) { m.fill_disc(9, 9, 6); },
         [](int x, int y) { return (x - 9) * (x - 9) + (y - 9) * (y - 9) <= 36; }},
        {"disc cut at the edges", 6, 6, [](coverage_mask& m) { m.fill_disc(0, 0, 4); },
         [](int x, int y) { return x * x + y * y <= 16; }},
        // The crossing of the sloped edge is (5 - 10y) / 10 truncated: one point
        // to the right of the nearest on every row below the first.
        {"triangle", 12, 12, [](coverage_mask& m) { m.fill_triangle(0, 0, 10, 0, 0, 10); },
         [](int x, int y) { return y == 0 ? x < 10 : y <= 10 && x < 11 - y; }},
        {"level thick line is a rectangle", 200, 40, [](coverage_mask& m) { m.fill_thick_line(0, 20, 160, 20, 32); },
         [](int x, int y) { return x < 160 && y >= 4 && y < 36; }},
        {"thick line along the top edge", 200, 40, [](coverage_mask& m) { m.fill_thick_line(0, 0, 160, 0, 32); },
         [](int x, int y) { return x < 160 && y < 16; }},
        {"upright thick line", 20, 40, [](coverage_mask& m) { m.fill_thick_line(10, 30, 10, 5, 4); },
         [](int x, int y) { return x >= 8 && x < 12 && y >= 5 && y < 30; }},
        {"diagonal thick line", 64, 64, [](coverage_mask& m) { m.fill_thick_line(50, 50, 10, 10, 8); },
         [](int x, int y) {
             // distance from the line x = y, and position along it
             double across = std::abs(x - y) / std::sqrt(2.0), along = (x + y) / 2.0;
             // The line runs from 10 to 50 with half its width, 4, on either side. Points more
             // than 1.5 further out across it, or 2 beyond its ends, must be clear.
             if (along < 8 || along > 52 || across > 5.5) return must_clear;
             // On the row of a corner, where three edges meet the row, only the
             // first two crossings count.
             if (y == 8 || y == 12 || y == 48 || y == 52) return either;
             // Each axis gets 4 / sqrt(2) = 2.8 of the half width; cut to 2, that puts the corners
             // on rows 10 - 2, 10 + 2, 50 - 2 and 50 + 2, the four rows exempted above.
             return across < 2.5 && along > 12 && along < 48 ? must_set : either;
         }},
        {"full ring sector is the whole disc", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 0, 30, 0, 1024); },
         [](int x, int y) {
             double r = std::hypot(x - 40, y - 40);
             // One point on either side of the radius 30 is left to rounding.
             return r < 29 ? must_set : r > 31 ? must_clear : either;
         }},
        {"quarter from 0 to 256 is the upper right", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 0, 30, 0, 256); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 0, 30, 0, 256); }},
        {"three quarters around the bottom", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 0, 30, 128, 896); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 0, 30, 128, 896); }},
        {"ring between two radii", 80, 80, [](coverage_mask& m) { m.fill_ring_sector(40, 40, 12, 30, 0, 1024); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 12, 30, 0, 1024); }},
        {"wedge with both rays above the centre", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 5, 30, 900, 1000); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 5, 30, 900, 1000); }},
        {"wedge with both rays below the centre", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 5, 30, 400, 600); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 5, 30, 400, 600); }},
        {"rays above, the long way round", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 0, 30, 100, 950); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 0, 30, 100, 950); }},
        {"half from 512 to 1024", 80, 80, [](coverage_mask& m) { m.fill_ring_sector(40, 40, 0, 30, 512, 1024); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 0, 30, 512, 1024); }},
        {"angles outside 0..1024 are cut", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 0, 30, -300, 5000); },
         [](int x, int y) { return sector_oracle(x, y, 40, 40, 0, 30, 0, 1024); }},
        {"end before start draws nothing", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 0, 30, 600, 500); }, [](int, int) { return must_clear; }},
        {"outer radius below the inner draws nothing", 80, 80,
         [](coverage_mask& m) { m.fill_ring_sector(40, 40, 20, 10, 0, 1024); }, [](int, int) { return must_clear; }},
        {"sector centred outside the mask", 40, 40,
         [](coverage_mask& m) { m.fill_ring_sector(-10, 50, 0, 45, 0, 1024); },
         [](int x, int y) { return sector_oracle(x, y, -10, 50, 0, 45, 0, 1024); }},
        // Coordinates far beyond the mask: the shape is worked out over the rows
        // inside only, and every product stays within 64 bits.
        {"huge disc", 64, 64, [](coverage_mask& m) { m.fill_disc(32, 32, 2147483647); },
         [](int, int) { return must_set; }},
        {"huge ring sector", 64, 64,
         [](coverage_mask& m) { m.fill_ring_sector(32, 32, 0, 2147483647, 0, 1024); },
         [](int, int) { return must_set; }},
        {"huge thick line", 64, 64,
         [](coverage_mask& m) {
             // The lowest int is written as a subtraction because 2147483648 alone is not an int
             // literal. Differences between such ends need more than 32 bits.
             m.fill_thick_line(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, 2147483647);
         },
         [](int, int) { return must_set; }},
        {"huge triangle", 64, 64,
         [](coverage_mask& m) {
             m.fill_triangle(-2147483647 - 1, -2147483647 - 1, 2147483647, -2147483647 - 1, 0, 2147483647);
         },
         [](int, int) { return must_set; }},
    };
    for (const mask_case& c : cases) {
        // A new mask per case, so that no points are carried over from the shape before.
        coverage_mask m;
        ASSERT_TRUE(m.init(c.width, c.height)) << c.name;
        c.fill(m);
        int wrong = 0;
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                int want = c.expected(x, y);
                // Skipping either here also matters for the message below, where a want of -1
                // would read as "set".
                if (want == either || want == int(m.point_set(x, y))) continue;
                // Three points per case are enough to find the place; the total is reported after
                // the loops. Without the limit a wrong shape in a 200 by 40 mask could print
                // thousands of lines.
                if (++wrong <= 3) ADD_FAILURE() << c.name << ": point " << x << "," << y << " should be " << (want ? "set" : "clear");
            }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(coverage_mask, arithmetic) {
    // A turn has 1024 steps and 1.0 is 32768: an eighth of a turn gives 32768 * 0.70711 = 23170.
    // Angles below 0 or from 1024 on wrap around, so -256 equals 768.
    EXPECT_EQ(sin1024(0), 0);
    EXPECT_EQ(sin1024(128), 23170);
    EXPECT_EQ(sin1024(256), 32768);
    EXPECT_EQ(sin1024(768), -32768);
    EXPECT_EQ(sin1024(-256), -32768);
    EXPECT_EQ(sin1024(1024 + 256), 32768);
    EXPECT_EQ(sin1024(384), 23170);
    EXPECT_EQ(cos1024(0), 32768);
    EXPECT_EQ(cos1024(512), -32768);
    // Four turns, two of them negative. As 7 and 1024 share no factor, the steps land on different
    // angles in each turn.
    for (int a = -2048; a <= 2048; a += 7)
        EXPECT_NEAR(sin1024(a) / 32768.0, std::sin(a * 2 * M_PI / 1024), 1.0 / 32768) << a;

    // Rounds a number scaled by 32768 to the nearest integer, with halves going away from zero:
    // 16384 is exactly one half and gives 1, its negative gives -1.
    EXPECT_EQ(fixed_round(16384), 1);
    EXPECT_EQ(fixed_round(-16384), -1);
    EXPECT_EQ(fixed_round(16383), 0);
    EXPECT_EQ(fixed_round(0), 0);
    EXPECT_EQ(fixed_round(32768 * 5 + 16383), 5);

    // The values are those of adding half the divisor's size and then truncating: (5 + 1) / 3 is
    // 2, (7 + 1) / 2 is 4, (-5 + 1) / 3 is -1 and (5 + 1) / -3 is -2. The sign of the dividend
    // therefore matters. A divisor of 0 gives 0 instead of a trap.
    EXPECT_EQ(rounded_quotient(-5, 3), -1);
    EXPECT_EQ(rounded_quotient(5, 3), 2);
    EXPECT_EQ(rounded_quotient(7, 2), 4);
    EXPECT_EQ(rounded_quotient(5, -3), -2);
    EXPECT_EQ(rounded_quotient(9, 0), 0);

    // isqrt: 0 and 1 are answered directly (Newton from a / 2 would divide by 0).
    const uint64_t roots[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 2}, {9, 3}, {15, 3}, {16, 4}, {17, 4},
                                 {4294967295ull * 4294967295ull, 4294967295ull},
                                 {4294967295ull * 4294967295ull - 1, 4294967294ull},
                                 {18446744073709551615ull, 4294967295ull}};
    // The root is rounded down, which shows at the squares: 16 gives 4 and 15 gives 3. The largest
    // 64-bit value still has a root that fits 32 bits.
    for (const auto& r : roots) EXPECT_EQ(isqrt(r[0]), r[1]) << r[0];
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; i++) {
        // The random shift spreads the numbers over all bit lengths; without it nearly all would
        // be close to 64 bits long. The fixed seed repeats the same numbers in each run.
        uint64_t a = rng() >> (rng() % 64);
        uint64_t q = isqrt(a);
        ASSERT_LE(q * q, a) << a;
        // For q = 4294967295 the next square is 2^64, which wraps to 0 in 64 bits, so the
        // comparison is left out there.
        ASSERT_TRUE(q + 1 > 4294967295ull || (q + 1) * (q + 1) > a) << a;
    }

    // Chords, including the top and bottom of a circle, where the root is of 0.
    struct chord_case {
        // For a circle of radius r, ends holds the left and right x where the row at height y
        // crosses it: with r 5 and y 4 the root of 25 - 16 gives -3 and 3. A row that just touches
        // yields 0 twice, so ends still come in pairs, and a row beyond the circle yields none.
        int64_t r, y;
        std::vector<int64_t> ends;
    } chords[] = {{0, 0, {0, 0}}, {5, 5, {0, 0}}, {5, -5, {0, 0}}, {5, 6, {}}, {5, 0, {-5, 5}}, {5, 4, {-3, 3}},
                  {1 << 30, 0, {-(1 << 30), 1 << 30}}};
    for (const chord_case& c : chords) {
        std::vector<int64_t> ends;
        ring_chord(c.r, c.y, ends);
        EXPECT_EQ(ends, c.ends) << c.r << " " << c.y;
    }

    // The edge is level, so its height of 0 cannot be divided by; the x of the first point is the
    // answer.
    EXPECT_EQ(edge_x_at(7, {3, 7}, {9, 7}), 3);
    EXPECT_EQ(edge_x_at(5, {0, 0}, {10, 10}), 5);
    EXPECT_EQ(edge_x_at(1, {0, 0}, {10, 3}), 3);
    // The product of the two differences needs more than 64 bits here.
    EXPECT_EQ(edge_x_at(int64_t(1) << 32, {-(int64_t(1) << 32), 0}, {int64_t(1) << 32, int64_t(1) << 33}), 0);

    // The upper 16 bits do not count, so a 32-bit word can be handed over whole for the 16 points
    // in its lower half.
    EXPECT_EQ(popcount16(0xFFFF0001u), 1);
    EXPECT_EQ(popcount16(0xFFFFu), 16);
}

TEST(coverage_mask, cell_coverage) {
    coverage_mask m;
    ASSERT_TRUE(m.init(64, 40));
    m.fill_rect(0, 0, 16, 16);   // cell (0, 0) full
    m.fill_span(16, 16, 16);     // cell (16, 16): its top row only
    // The mask ends at row 40, so 8 rows of 16 points are set. The result stays on the scale of
    // 256 for a full cell, with the missing rows counted as clear: 128, not 256.
    m.fill_rect(48, 32, 16, 8);  // cell (48, 32): 8 of its rows exist
    EXPECT_EQ(m.cell_coverage(0, 0), 256);
    EXPECT_EQ(m.cell_coverage(16, 0), 0);
    EXPECT_EQ(m.cell_coverage(16, 16), 16);
    EXPECT_EQ(m.cell_coverage(48, 32), 128);
    EXPECT_EQ(m.cell_coverage(64, 0), 0);
    EXPECT_EQ(m.cell_coverage(-16, 0), 0);
    EXPECT_EQ(m.cell_coverage(0, 40), 0);
}

TEST(coverage_mask, draw_into_scales_alpha_by_coverage) {
    coverage_mask m;
    ASSERT_TRUE(m.init(48, 16));
    m.fill_rect(0, 0, 16, 16);   // pixel 0: full
    m.fill_rect(16, 0, 16, 8);   // pixel 1: half
    rgba_image img;
    ASSERT_TRUE(img.resize(3, 1));
    const uint32_t colour = rgba_colour(10, 20, 30, 200);
    m.draw_into(img, 0, 0, 3, 1, colour, colour, true);
    EXPECT_EQ(img.get_pixel(0, 0), colour);
    // Half coverage is 128 of 256, so the alpha becomes (200 * 128 + 128) / 256 = 100. The colour
    // parts are not scaled.
    EXPECT_EQ(img.get_pixel(1, 0), rgba_colour(10, 20, 30, (200 * 128 + 128) / 256));
    EXPECT_EQ(img.get_pixel(2, 0), 0u);
}

TEST(coverage_mask, draw_into_upright_or_not) {
    coverage_mask m;
    ASSERT_TRUE(m.init(16, 32));
    m.fill_rect(0, 0, 16, 16);   // mask row 0 of pixels only
    const uint32_t red = rgba_colour(255, 0, 0, 255);
    // The mask is two pixels high with only its first row filled. Upright, that row goes to image
    // row y; otherwise it is counted from the last image row, 3 + y, so y = -2 gives row 1 and y =
    // 1 gives row 4, which is outside. At y = -1 upright, the empty second mask row is the one
    // that lands on the image.
    struct place_case {
        bool upright;
        int y;
        int drawn_row;   // -1: nothing
    } cases[] = {{true, 0, 0}, {true, 2, 2}, {true, -1, -1}, {false, 0, 3}, {false, -2, 1}, {false, 1, -1}};
    for (const place_case& c : cases) {
        rgba_image img;
        ASSERT_TRUE(img.resize(1, 4));
        m.draw_into(img, 0, c.y, 1, 2, red, red, c.upright);
        for (int row = 0; row < 4; row++)
            EXPECT_EQ(img.get_pixel(0, row), row == c.drawn_row ? red : 0u) << c.upright << " " << c.y << " " << row;
    }
}

TEST(coverage_mask, gradients_take_one_dither_offset_per_pixel_of_the_area) {
    // The offsets repeat after 62 calls. Taking a whole cycle first records its values and leaves
    // the generator where it began, however many offsets earlier tests have used.
    double cycle[62];
    for (double& d : cycle) {
        d = dither_offset();
        EXPECT_GT(d, -0.5);
        EXPECT_LT(d, 0.5);
    }
    coverage_mask m;
    ASSERT_TRUE(m.init(32, 32));
    m.fill_rect(0, 0, 32, 32);
    rgba_image img;
    ASSERT_TRUE(img.resize(3, 3));
    const uint32_t a = rgba_colour(200, 0, 0, 255), b = rgba_colour(0, 0, 200, 255);

    m.draw_into(img, 0, 0, 7, 5, a, a, true);   // equal colours: no offsets
    // This check takes an offset itself, the first of the cycle, which is the 1 in the index
    // further down.
    EXPECT_EQ(dither_offset(), cycle[0]);
    // 7 by 5 pixels, most outside the mask or the image: 35 offsets all the same.
    ASSERT_TRUE(img.resize(4, 4));
    ASSERT_TRUE(img.resize(3, 3));   // blank again
    m.draw_into(img, 1, 0, 7, 5, a, b, true);
    // The offsets must not depend on what is visible: if clipped pixels were skipped, the index
    // would change with the position of the drawing.
    EXPECT_EQ(dither_offset(), cycle[(1 + 35) % 62]);

    // The first row is colour 2 and the offset only moves it by less than one.
    for (int x = 1; x < 3; x++) {
        uint32_t p = img.get_pixel(x, 0);
        EXPECT_NEAR(double(colour_blue(p)), 200, 1);
        EXPECT_LE(colour_red(p), 1u);
    }
    // Equal colours come back unchanged, with no offset added, so the comparison can be exact.
    EXPECT_EQ(gradient_colour(3, 4, a, a), a);
    uint32_t g = gradient_colour(0, 4, a, b);
    EXPECT_NEAR(double(colour_blue(g)), 200, 1);
    // Step 0 of 4 is colour 2; step 2 of 4 is halfway, 100 of each. The offset may tip the
    // rounding, hence the tolerance of 1.
    g = gradient_colour(2, 4, a, b);
    EXPECT_NEAR(double(colour_red(g)), 100, 1);
    EXPECT_NEAR(double(colour_blue(g)), 100, 1);
}

TEST(coverage_mask, masks_above_the_limit_are_refused_with_a_log_line) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_general, str("5"));
    log_clear();
    // A repetition of an earlier test's last line, still pending, would be
    // told before the first line of this one.
    log_buffer_global().last_text.clear();
    log_buffer_global().repeat_count = 0;
    coverage_mask m;
    // 16384 * 32768 points at 8 per byte are 67108864 bytes. One more row adds 2048 bytes and is
    // refused.
    EXPECT_TRUE(m.init(16384, 32768));    // 64 MB exactly
    EXPECT_FALSE(m.init(16384, 32769));
    // A refused init also drops the size set by the successful one before it, so the mask is empty
    // and the later calls find nothing to work on.
    EXPECT_EQ(m.width(), 0);
    EXPECT_FALSE(m.init(2147483647, 2147483647));
    EXPECT_FALSE(m.init(0, 10));
    m.fill_disc(5, 5, 5);   // nothing to fill, nothing breaks
    EXPECT_EQ(m.cell_coverage(0, 0), 0);
    // Three calls were refused but two lines are expected: 0 by 10 is empty, not too large, and is
    // turned down silently.
    ASSERT_EQ(log_buffer_global().records.size(), 2u)
        << std::string(log_buffer_global().records[0].text.data(), size_t(log_buffer_global().records[0].text.length()));
    EXPECT_EQ(std::string(log_buffer_global().records[0].text.data(), size_t(log_buffer_global().records[0].text.length())),
              "Coverage mask of 16384 by 32769 points refused: larger than 64 MB");
    // The log buffer and its level are global, so they are put back for the tests that follow.
    log_set_level(log_general, str("0"));
    log_clear();
    log_buffer_global().last_text.clear();
}

}  // namespace coverage_mask_test
