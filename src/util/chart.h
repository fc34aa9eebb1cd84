// The pictures scripts draw: ring (donut) and pie charts, graphs of a row of values
// with a filled area and a line, and text in fonts whose glyphs come from a palette
// PNG strip. Edges are smooth: shapes go through coverage masks.
#pragma once
#include "util/image.h"
#include <cstdint>
#include <map>
#include <vector>

class str;

// amount in 1024ths of a full turn
struct donut_segment {
    int32_t amount;
    uint32_t colour;
};

// A ring of outer radius `outer` filling the whole image (2·outer square),
// segments clockwise from 12 o'clock, each shortened by gap / 2 at both ends;
// inner radius 0 gives a pie. Drawn over what the image holds.
// go_on, when given, is asked between the pieces of the work (segments, the
// points of a line): false stops the drawing there, for a caller whose time
// ran out.
using chart_go_on = bool (*)();
void draw_donut(rgba_image& image, int inner_radius, int outer_radius, const std::vector<donut_segment>& segments,
                int gap, chart_go_on go_on = nullptr);

// Polyline point in mask units (1/16 pixel).
struct graph_point {
    int64_t x;
    int64_t y;
};
// Appends a point, or moves the last one when the list already ends with two
// points of this height: a run of equal values is one level segment.
void graph_add_point(std::vector<graph_point>& points, int64_t x, int64_t y);

// A curve through the values spread over width pixels, value v drawn v pixels above
// the area's baseline, whose bottom row is image row y + (image height - 1). The
// area under it takes the vertical gradient from fill colour 2 (bottom) towards
// fill colour 1; a line of line_width pixels is drawn over it.
void draw_graph(rgba_image& image, int x, int y, int width, int height, const std::vector<int>& values,
                uint32_t line_colour, int line_width, uint32_t fill_colour1, uint32_t fill_colour2,
                chart_go_on go_on = nullptr);

struct png_font {
    coverage_map glyph_strip;                    // all glyphs side by side, one row high
    std::map<unsigned char, int> x_offsets;      // where each character's glyph starts
    std::map<unsigned char, int> widths;

    // Draws the text from (x, y) glyph by glyph, left to right; characters the font
    // lacks are skipped.
    void draw_text(rgba_image& image, int x, int y, const str& text, uint32_t colour) const;
};
