/*
 * Turns numbers into shapes on an image: ring sectors for donut segments, a filled area and a line
 * for a row of values. Both chart functions scale pixels by 16 into mask points, fill a
 * coverage_mask and blend it into the image with draw_into, one mask per colour or gradient. When
 * go_on answers false, the mask in progress is dropped, while layers already blended stay on the
 * image. Text needs no mask and draws its glyphs straight from the font's strip.
 */
#include "util/chart.h"
#include "core/str.h"
#include "util/coverage_mask.h"
#include <algorithm>

namespace {

// Graph values are integers of any size; in mask units they are kept within the
// fillers' coordinate range (far beyond any mask), computed in 64 bits.
constexpr int64_t value_bound = int64_t(1) << 29;

}  // namespace

void draw_donut(rgba_image& image, int inner_radius, int outer_radius, const std::vector<donut_segment>& segments,
                int gap, chart_go_on go_on) {
    const int64_t ro = outer_radius, size = 2 * ro, points = 32 * ro;
    if (size > INT32_MAX) return;
    image.resize(int(size), int(size));
    // A mask of more than 2^31 points a side is far above the size limit.
    if (ro <= 0 || points > INT32_MAX) return;
    const int64_t centre = 16 * ro, ri = 16 * int64_t(inner_radius);
    const int64_t half_gap = gap / 2;
    auto angle = [](int64_t a) { return int(std::clamp<int64_t>(a, INT32_MIN, INT32_MAX)); };
    coverage_mask mask;
    int64_t start = 0;
    for (const donut_segment& s : segments) {
        // The start moves on by the full amount and the gap only narrows what is drawn, so later
        // segments keep their place: amounts 256 and 768 with gap 8 draw 4 to 252 and 260 to 1020.
        // A segment narrower than its two cuts ends before it starts and adds nothing.
        const int64_t end = start + s.amount;
        if (go_on && !go_on()) return;
        if (!mask.init(int(points), int(points))) return;
        mask.fill_ring_sector(int(centre), int(centre), int(std::clamp<int64_t>(ri, INT32_MIN, INT32_MAX)),
                              int(16 * ro), angle(start + half_gap), angle(end - half_gap));
        mask.draw_into(image, 0, 0, int(size), int(size), s.colour, s.colour, true);
        mask.release();
        start = end;
    }
}

void graph_add_point(std::vector<graph_point>& points, int64_t x, int64_t y) {
    size_t n = points.size();
    // Heights 5, 5, 5 at x 0, 16 and 32 leave (0, 5) and (32, 5). The first point of a run has to
    // stay, because the slope leading into the run ends there.
    if (n >= 2 && points[n - 1].y == y && points[n - 2].y == y) points[n - 1].x = x;
    else points.push_back({x, y});
}

void draw_graph(rgba_image& image, int x, int y, int width, int height, const std::vector<int>& values,
                uint32_t line_colour, int line_width, uint32_t fill_colour1, uint32_t fill_colour2,
                chart_go_on go_on) {
    const int64_t n = int64_t(values.size());
    // A single value gives no line, and n - 1 is a divisor below.
    if (n < 2) return;
    const int64_t mask_w = 16 * (int64_t(width) + line_width), mask_h = 16 * (int64_t(height) + line_width);
    const int64_t area_w = int64_t(width) + line_width, area_h = int64_t(height) + line_width;
    if (mask_w <= 0 || mask_h <= 0 || mask_w > INT32_MAX || mask_h > INT32_MAX) return;

    std::vector<graph_point> points;
    for (int64_t i = 0; i < n; i++) {
        // Rounded to the nearest mask point: four values over 100 pixels land on 0, 533, 1067 and
        // 1600, so the last one meets the right edge exactly.
        int64_t px = (i * width * 16 + (n - 1) / 2) / (n - 1);
        int64_t py = std::clamp<int64_t>(int64_t(values[size_t(i)]) * 16, -value_bound, value_bound);
        graph_add_point(points, px, py);
    }
    // Shapes are shifted by half a line width so that the outer half of a line at x 0 or value 0
    // still falls on the mask.
    const int64_t half = 8 * int64_t(line_width);
    auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    coverage_mask mask;

    if (colour_alpha(fill_colour1) != 0 || colour_alpha(fill_colour2) != 0) {
        if (!mask.init(int(mask_w), int(mask_h))) return;
        for (size_t k = 0; k + 1 < points.size(); k++) {
            if (go_on && !go_on()) return;
            const graph_point a = points[k], b = points[k + 1];
            const int64_t lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
            if (lo > 0) mask.fill_rect(half + a.x, half, b.x - a.x, half + lo);
            if (hi != lo) {
                const int64_t high_x = a.y == hi ? a.x : b.x;
                mask.fill_triangle(c(half + a.x), c(half + lo), c(half + high_x), c(half + hi), c(half + b.x),
                                   c(half + lo));
            }
        }
        mask.draw_into(image, x, y, int(area_w), int(area_h), fill_colour1, fill_colour2, false);
        mask.release();
    }

    if (line_width > 0 && colour_alpha(line_colour) != 0) {
        if (!mask.init(int(mask_w), int(mask_h))) return;
        // A disc at each point rounds the line's ends and closes the notch where two thick lines
        // meet. Discs and lines share one mask, so a translucent colour blends only once where
        // they overlap.
        for (const graph_point& p : points) {
            if (go_on && !go_on()) return;
            mask.fill_disc(c(p.x + half), c(p.y + half), c(half));
        }
        for (size_t k = 0; k + 1 < points.size(); k++) {
            if (go_on && !go_on()) return;
            mask.fill_thick_line(c(points[k].x + half), c(points[k].y + half), c(points[k + 1].x + half),
                                 c(points[k + 1].y + half), c(16 * int64_t(line_width)));
        }
        mask.draw_into(image, x, y, int(area_w), int(area_h), line_colour, line_colour, false);
    }
}

void png_font::draw_text(rgba_image& image, int x, int y, const str& text, uint32_t colour) const {
    int64_t pen = x;
    for (int i = 0; i < text.length() && pen < image.width(); i++) {
        unsigned char ch = static_cast<unsigned char>(text.at(i));
        auto offset = x_offsets.find(ch);
        auto width = widths.find(ch);
        // A character without a usable glyph leaves the pen where it is.
        if (offset == x_offsets.end() || width == widths.end() || width->second <= 0) continue;
        image.draw_coverage(glyph_strip, int(pen), y, colour, offset->second, 0, width->second, glyph_strip.height());
        pen += width->second;
    }
}
