// Anti-aliased shape filling for the charts: shapes are filled into a 1-bit mask at
// sixteen times the pixel resolution, and each 16 by 16 cell then becomes one image
// pixel whose alpha is scaled by the cell's set points. Coordinates are mask points.
#pragma once
#include <cstdint>
#include <vector>

class rgba_image;

struct mask_point {
    int64_t x;
    int64_t y;
};

class coverage_mask {
public:
    coverage_mask() = default;
    // Zeroed rows; a size of 0 or less, or a mask above image_size_limit
    // (refused with a log line), leaves the mask empty (0 by 0). The answer says
    // whether the mask has the asked size.
    bool init(int width, int height);
    void release();
    int width() const { return w; }
    int height() const { return h; }

    // Points outside the mask are never set; every filler works out the part of its
    // shape inside the mask, whatever coordinates it is given.
    void fill_span(int64_t x, int64_t row, int64_t length);
    void set_point(int64_t x, int64_t row);
    void fill_rect(int64_t x, int64_t row, int64_t width, int64_t rows);
    void fill_disc(int centre_x, int centre_y, int radius);
    void fill_thick_line(int x0, int y0, int x1, int y1, int thickness);
    void fill_triangle(int x1, int y1, int x2, int y2, int x3, int y3);
    // Angles in 1024ths of a turn, 0 at 12 o'clock, growing clockwise.
    void fill_ring_sector(int centre_x, int centre_y, int inner_radius, int outer_radius, int start_angle,
                          int end_angle);

    bool point_set(int64_t x, int64_t row) const;
    // Set points of the 16 by 16 cell at (x, y), x a multiple of 16: 0..256.
    int cell_coverage(int x, int y) const;
    // The mask as width by height pixels at (x, y), each cell's alpha scaled by its
    // coverage, coloured by the vertical gradient from colour 2 (row 0) towards
    // colour 1. Not upright, mask row 0 lands on the image's last row (shifted
    // down by y).
    void draw_into(rgba_image& image, int x, int y, int width, int height, uint32_t colour1, uint32_t colour2,
                   bool upright) const;

private:
    int32_t w = 0;
    int32_t h = 0;
    int32_t words = 0;              // per row
    std::vector<uint32_t> bits;     // row after row; point x is bit 31 - x % 32 of word x / 32

    void fill_polygon(const mask_point* corners, int n);
};

// Fixed-point trigonometry: angle in 1024ths of a turn, value scaled by 32768.
int sin1024(int angle);
int cos1024(int angle);
// value / 32768, rounded half away from zero.
int64_t fixed_round(int64_t value);
// floor(sqrt(a)).
uint64_t isqrt(uint64_t a);
// (n + d/2) / d with C truncation (so not always nearest for negative results);
// 0 when d is 0.
int64_t rounded_quotient(int64_t n, int64_t d);
// The x where the edge a-b crosses row y (a.x for a level edge).
int64_t edge_x_at(int64_t y, mask_point a, mask_point b);
// Appends -d and +d, the ends of the chord of the circle of radius r at height y,
// when the circle reaches that height.
void ring_chord(int64_t r, int64_t y, std::vector<int64_t>& ends);
// Row i of n: colour 2 at the top of the gradient, nearly colour 1 at its end,
// broken up by the next dither offset when the colours differ.
uint32_t gradient_colour(int i, int n, uint32_t colour1, uint32_t colour2);
// Steps the process-wide dither index and answers the offset there, in (-0.5, 0.5).
double dither_offset();
inline int popcount16(uint32_t v) { return __builtin_popcount(v & 0xFFFFu); }
