/*
 * Rasterises shapes into a bit mask and turns the mask into blended image pixels. A successful
 * init comes first; without it the mask is 0 by 0 and the fillers set nothing. Discs, polygons and
 * ring sectors are worked out row by row with integer arithmetic and end in fill_span, which does
 * the clipping and the bit work. draw_into then counts the set points of each cell and scales the
 * colour's alpha by them. Gradients share one dither index across masks, so each gradient
 * continues the pattern where the last one stopped.
 */
#include "util/coverage_mask.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "util/image.h"
#include <algorithm>
#include <cmath>

namespace {

// round(32768 * sin(i * 2 pi / 1024)) for a quarter turn.
constexpr int32_t sine_table[257] = {
    0, 201, 402, 603, 804, 1005, 1206, 1407, 1608, 1809, 2009, 2210,
    2411, 2611, 2811, 3012, 3212, 3412, 3612, 3812, 4011, 4211, 4410, 4609,
    4808, 5007, 5205, 5404, 5602, 5800, 5998, 6195, 6393, 6590, 6787, 6983,
    7180, 7376, 7571, 7767, 7962, 8157, 8351, 8546, 8740, 8933, 9127, 9319,
    9512, 9704, 9896, 10088, 10279, 10469, 10660, 10850, 11039, 11228, 11417, 11605,
    11793, 11980, 12167, 12354, 12540, 12725, 12910, 13095, 13279, 13463, 13646, 13828,
    14010, 14192, 14373, 14553, 14733, 14912, 15091, 15269, 15447, 15624, 15800, 15976,
    16151, 16326, 16500, 16673, 16846, 17018, 17190, 17361, 17531, 17700, 17869, 18037,
    18205, 18372, 18538, 18703, 18868, 19032, 19195, 19358, 19520, 19681, 19841, 20001,
    20160, 20318, 20475, 20632, 20788, 20943, 21097, 21251, 21403, 21555, 21706, 21856,
    22006, 22154, 22302, 22449, 22595, 22740, 22884, 23028, 23170, 23312, 23453, 23593,
    23732, 23870, 24008, 24144, 24279, 24414, 24548, 24680, 24812, 24943, 25073, 25202,
    25330, 25457, 25583, 25708, 25833, 25956, 26078, 26199, 26320, 26439, 26557, 26674,
    26791, 26906, 27020, 27133, 27246, 27357, 27467, 27576, 27684, 27791, 27897, 28002,
    28106, 28209, 28311, 28411, 28511, 28610, 28707, 28803, 28899, 28993, 29086, 29178,
    29269, 29359, 29448, 29535, 29622, 29707, 29792, 29875, 29957, 30038, 30118, 30196,
    30274, 30350, 30425, 30499, 30572, 30644, 30715, 30784, 30853, 30920, 30986, 31050,
    31114, 31177, 31238, 31298, 31357, 31415, 31471, 31527, 31581, 31634, 31686, 31737,
    31786, 31834, 31881, 31927, 31972, 32015, 32058, 32099, 32138, 32177, 32214, 32251,
    32286, 32319, 32352, 32383, 32413, 32442, 32470, 32496, 32522, 32546, 32568, 32590,
    32610, 32629, 32647, 32664, 32679, 32693, 32706, 32718, 32729, 32738, 32746, 32753,
    32758, 32762, 32766, 32767, 32768,
};

// Fixed offsets that break up the banding of gradients, cycled through.
constexpr double dither_table[62] = {
    -0.2759203665, 0.2262425671, -0.3620652624, -0.1241364941, 0.01583123451,
    0.29111054, -0.0161711072, -0.108360743, 0.3228216906, 0.363024748,
    -0.3915736056, 0.0126217358, 0.447572925, 0.2173831574, 0.2116495825,
    -0.1093686919, 0.4725112754, 0.2072099831, 0.3662243439, 0.2916978736,
    -0.3897552085, -0.338036399, -0.0255281876, 0.2300841251, 0.3363261332,
    -0.1497838413, 0.4716887157, 0.1057336633, -0.4555367918, -0.4081369213,
    0.2645679127, -0.4095557223, -0.1351856022, -0.1623409384, 0.3645876159,
    -0.1266253578, -0.195183949, -0.3578562837, 0.4065864845, -0.2098786853,
    0.3579773374, -0.4009537649, 0.3139218431, -0.3714282773, 0.1781603635,
    0.0604676152, 0.1937721552, -0.0877525867, -0.468886776, 0.3206586243,
    0.4020646921, -0.2479405773, 0.3911043138, -0.3382124069, -0.1630019978,
    -0.0378682304, 0.1082006962, 0.0483692196, 0.2919489119, -0.0723029029,
    0.4503704866, 0.4232759248,
};
constexpr int dither_count = 62;
// The index is stepped before it is read, so the first offset handed out is entry 1, not entry 0.
int dither_index = 0;   // drawing happens on the control thread only

// Coordinates reaching the fillers are kept within +-2^30 points: a mask never
// has more than 2^29 points a side (image_size_limit), so nothing inside it
// changes, and every product below fits 64 bits.
constexpr int64_t coordinate_bound = int64_t(1) << 30;
int64_t bound(int64_t v) { return std::clamp(v, -coordinate_bound, coordinate_bound); }

// The half added is positive for either sign of d. 7 over 4 becomes 9 / 4 = 2, while -7 over 4
// becomes -5 / 4 = -1, because the division cuts towards zero.
int64_t rounded_quotient_wide(__int128 n, int64_t d) {
    if (d == 0) return 0;
    int64_t half = d > 0 ? d / 2 : -(d / 2);
    return int64_t((n + half) / d);
}

uint32_t gradient_with(int i, int n, uint32_t c1, uint32_t c2, double offset) {
    // Row 0 is pure colour 2, and the share of colour 1 grows with i. With 200 in colour 1, 100 in
    // colour 2 and row 4 of 16, the channel is 125 before the offset, so truncation yields 124 or
    // 125 depending on the offset's sign.
    double t = n > 0 ? double(i) / n : 0.0;
    auto channel = [&](unsigned a, unsigned b) {
        double v = std::trunc(a * t + b * (1 - t) + offset);
        // The offset can push a channel below 0 or above 255, hence the clamp before the
        // conversion to unsigned.
        return unsigned(std::clamp(v, 0.0, 255.0));
    };
    return rgba_colour(channel(colour_red(c1), colour_red(c2)), channel(colour_green(c1), colour_green(c2)),
                       channel(colour_blue(c1), colour_blue(c2)), channel(colour_alpha(c1), colour_alpha(c2)));
}

}  // namespace

// ---------------------------------------------------------------- arithmetic

int sin1024(int angle) {
    // The mask wraps negative angles too: -256 becomes 768. The table covers one quarter and the
    // others mirror it: 300 reads entry 212, 600 reads entry 88 negated, and 1000 reads entry 24
    // negated.
    int b = angle & 1023;
    if (b <= 256) return sine_table[b];
    if (b <= 512) return sine_table[512 - b];
    if (b <= 768) return -sine_table[b - 512];
    return -sine_table[1024 - b];
}

int cos1024(int angle) { return sin1024(angle + 256); }

int64_t fixed_round(int64_t value) {
    // The half takes the sign of the value because division cuts towards zero: 16384 gives 1 and
    // -16384 gives -1.
    if (value > 0) return (value + 16384) / 32768;
    if (value < 0) return (value - 16384) / 32768;
    return 0;
}

uint64_t isqrt(uint64_t a) {
    // Newton's iteration from a / 2 would divide by zero for these.
    if (a < 2) return a;
    // The start is never below the root, so the estimates fall until one fails to get smaller, and
    // the last x is the floor. For 10 they run 5, 3, 3 and the answer is 3.
    uint64_t x = a / 2;
    uint64_t y = (x + a / x) / 2;
    while (y < x) {
        x = y;
        y = (x + a / x) / 2;
    }
    return x;
}

int64_t rounded_quotient(int64_t n, int64_t d) { return rounded_quotient_wide(n, d); }

int64_t edge_x_at(int64_t y, mask_point a, mask_point b) {
    if (a.y == b.y) return a.x;
    // The corners of a thick line may lie up to 3 * 2^30 apart: the product is
    // formed in 128 bits; the quotient lies between a.x and b.x again.
    return a.x + rounded_quotient_wide(__int128(y - a.y) * (b.x - a.x), b.y - a.y);
}

void ring_chord(int64_t r, int64_t y, std::vector<int64_t>& ends) {
    int64_t q = r * r - y * y;
    if (q < 0) return;
    // The root of 4q is twice the root of q, so adding 1 and halving rounds to the nearest point:
    // r 5 and y 1 give q 24, isqrt(96) = 9 and d = 5. Ends are added in pairs, even at the very
    // top of the circle where d is 0, and the ring filler relies on that.
    int64_t d = int64_t(isqrt(uint64_t(4 * q)) + 1) / 2;
    ends.push_back(-d);
    ends.push_back(d);
}

double dither_offset() {
    dither_index = (dither_index + 1) % dither_count;
    return dither_table[dither_index];
}

uint32_t gradient_colour(int i, int n, uint32_t colour1, uint32_t colour2) {
    // Equal colours take no offset, so plain fills leave the dither sequence where it was.
    if (colour1 == colour2) return colour1;
    return gradient_with(i, n, colour1, colour2, dither_offset());
}

// ---------------------------------------------------------------- the mask

bool coverage_mask::init(int width, int height) {
    // Releasing first means that every refusal below leaves an empty mask rather than the previous
    // one.
    release();
    if (width <= 0 || height <= 0) return false;
    int64_t row_words = (int64_t(width) + 31) / 32;
    // The limit is compared with bytes, four per word, and the product is formed in 64 bits. A row
    // is rounded up to whole words, so 33 points take two.
    if (row_words * 4 * height > image_size_limit) {
        LOG_AT(log_general, 2, 0,
               format_text("Coverage mask of %d by %d points refused: larger than 64 MB",
                           {format_arg_int(width), format_arg_int(height)}));
        return false;
    }
    // A script's request: no memory left refuses it instead of ending the process.
    if (!str_pool_can_take(size_t(row_words * 4 * height))) {
        LOG_AT(log_general, 2, 0,
               format_text("Coverage mask of %d by %d points refused: no memory for it",
                           {format_arg_int(width), format_arg_int(height)}));
        return false;
    }
    bits.assign(size_t(row_words * height), 0);
    w = width;
    h = height;
    words = int32_t(row_words);
    return true;
}

void coverage_mask::release() {
    w = h = words = 0;
    // Swapping with a temporary gives the memory back; clearing the vector would keep its
    // capacity.
    std::vector<uint32_t>().swap(bits);
}

void coverage_mask::fill_span(int64_t x, int64_t row, int64_t length) {
    if (row < 0 || row >= h || length <= 0) return;
    // The end is fixed before x is raised to 0, so a span starting left of the mask is cut and not
    // shifted.
    int64_t end = std::min<int64_t>(x + length, w);
    if (x < 0) x = 0;
    if (x >= end) return;
    uint32_t* r = bits.data() + row * words;
    int64_t first_word = x >> 5, last_word = (end - 1) >> 5;
    // Point 0 of a word is its top bit. For points 3 to 7, first is 0x1FFFFFFF, last is
    // 0xFF000000, and their overlap 0x1F000000 holds exactly those five bits.
    uint32_t first = ~0u >> (x & 31);
    uint32_t last = ~0u << (31 - ((end - 1) & 31));
    if (first_word == last_word) {
        r[first_word] |= first & last;
        return;
    }
    r[first_word] |= first;
    // When the two end words are neighbours this range is empty.
    std::fill(r + first_word + 1, r + last_word, ~0u);
    r[last_word] |= last;
}

void coverage_mask::set_point(int64_t x, int64_t row) {
    if (x < 0 || x >= w || row < 0 || row >= h) return;
    bits[size_t(row * words + (x >> 5))] |= 0x80000000u >> (x & 31);
}

bool coverage_mask::point_set(int64_t x, int64_t row) const {
    if (x < 0 || x >= w || row < 0 || row >= h) return false;
    return (bits[size_t(row * words + (x >> 5))] >> (31 - (x & 31))) & 1;
}

void coverage_mask::fill_rect(int64_t x, int64_t row, int64_t width, int64_t rows) {
    // Clipping the rows here keeps a rectangle far taller than the mask from looping over rows
    // that do not exist.
    int64_t from = std::max<int64_t>(row, 0), to = std::min<int64_t>(row + rows, h);
    for (int64_t r = from; r < to; r++) fill_span(x, r, width);
}

void coverage_mask::fill_disc(int centre_x, int centre_y, int radius) {
    int64_t cx = bound(centre_x), cy = bound(centre_y), r = bound(radius);
    if (r < 0) return;
    // The rows stay within r of the centre, which keeps the value under the root below from going
    // negative. Radius 0 sets a single point, and radius r spans 2r + 1 rows.
    int64_t from = std::max<int64_t>(cy - r, 0), to = std::min<int64_t>(cy + r, int64_t(h) - 1);
    for (int64_t row = from; row <= to; row++) {
        int64_t dy = row - cy;
        // the widest dx with dx^2 + dy^2 <= r^2
        int64_t dx = int64_t(isqrt(uint64_t(r * r - dy * dy)));
        fill_span(cx - dx, row, 2 * dx + 1);
    }
}

// Fills a convex outline, the only kind the callers pass: a row then needs just two crossings, and
// the points between them are set. Corners may run in either direction. The search keeps the first
// two different x values, so equal crossings from neighbouring edges count once. Level edges are
// passed over, since the edges next to them supply the crossings.
void coverage_mask::fill_polygon(const mask_point* corners, int n) {
    int64_t top = corners[0].y, bottom = corners[0].y;
    for (int k = 1; k < n; k++) {
        top = std::min(top, corners[k].y);
        bottom = std::max(bottom, corners[k].y);
    }
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, int64_t(h) - 1);
    for (int64_t y = top; y <= bottom; y++) {
        int found = 0;
        int64_t first = 0, second = 0;
        for (int k = 0; k < n; k++) {
            mask_point a = corners[k], b = corners[(k + 1) % n];
            if (a.y == b.y || y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
            int64_t x = edge_x_at(y, a, b);
            if (found == 0) {
                first = x;
                found = 1;
            } else if (found == 1 && x != first) {
                second = x;
                found = 2;
            }
        }
        // The larger x is not included. A row with a single crossing, such as a tip, still gets
        // one point.
        if (found == 2) fill_span(std::min(first, second), y, std::max(first, second) - std::min(first, second));
        else if (found == 1) set_point(first, y);
    }
}

void coverage_mask::fill_triangle(int x1, int y1, int x2, int y2, int x3, int y3) {
    const mask_point corners[3] = {{bound(x1), bound(y1)}, {bound(x2), bound(y2)}, {bound(x3), bound(y3)}};
    fill_polygon(corners, 3);
}

void coverage_mask::fill_thick_line(int x0_in, int y0_in, int x1_in, int y1_in, int thickness) {
    int64_t x0 = bound(x0_in), y0 = bound(y0_in), x1 = bound(x1_in), y1 = bound(y1_in), t = bound(thickness);
    // Upright and level lines are plain rectangles and need no root. Thickness 16 at x 100 covers
    // points 92 to 107. A line whose two ends coincide gets a height of 0 here and draws nothing.
    if (x0 == x1) {
        fill_rect(x0 - t / 2, std::min(y0, y1), t, std::abs(y1 - y0));
        return;
    }
    if (y0 == y1) {
        fill_rect(std::min(x0, x1), y0 - t / 2, std::abs(x1 - x0), t);
        return;
    }
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    int64_t dx = x1 - x0, dy = y1 - y0;
    // Each difference can reach 2^31, so each square fits a signed 64-bit value, but their sum can
    // reach 2^63 and has to be unsigned.
    int64_t len = int64_t(isqrt(uint64_t(dx * dx) + uint64_t(dy * dy)));
    if (len == 0) return;
    // (nx, ny) stands at right angles to the line and is half the thickness long. For dx 30, dy 40
    // and t 20, len is 50 and the offset is (8, -6), whose length is 10. Adding it to both ends
    // and subtracting it from both gives the four corners.
    int64_t nx = (dy * t / 2) / len, ny = (-dx * t / 2) / len;
    const mask_point corners[4] = {{x0 + nx, y0 + ny}, {x0 - nx, y0 - ny}, {x1 - nx, y1 - ny}, {x1 + nx, y1 + ny}};
    fill_polygon(corners, 4);
}

void coverage_mask::fill_ring_sector(int centre_x, int centre_y, int inner_radius, int outer_radius, int start_angle,
                                     int end_angle) {
    int64_t cx = bound(centre_x), cy = bound(centre_y), ri = bound(inner_radius), ro = bound(outer_radius);
    // Angles are cut to one turn, not wrapped, so a sector running past 1024 stops at 12 o'clock.
    int a0 = std::max(start_angle, 0), a1 = std::min(end_angle, 1024);
    if (a1 < a0) return;
    if (ri < 0) ri = 0;
    if (ro < ri) return;

    // Positions are relative to the centre with y growing upwards: angle 0 is (0, r) and angle 256
    // is (r, 0). Rows grow the other way, which is why the span is filled at cy - y.
    auto at = [](int angle, int64_t r) { return mask_point{fixed_round(int64_t(sin1024(angle)) * r),
                                                           fixed_round(int64_t(cos1024(angle)) * r)}; };
    const mask_point corners[4] = {at(a0, ri), at(a0, ro), at(a1, ri), at(a1, ro)};
    const int64_t x0 = corners[1].x, y0 = corners[1].y, x1 = corners[3].x, y1 = corners[3].y;
    int64_t lowest = corners[0].y, highest = corners[0].y;
    for (const mask_point& c : corners) {
        lowest = std::min(lowest, c.y);
        highest = std::max(highest, c.y);
    }
    // The bottom of the circle may lie inside the sector without being a corner. The top needs no
    // such step, because angles 0 and 1024 can only be the sector's ends and so are corners
    // already.
    if (a0 < 512 && 512 < a1) lowest = -ro;
    // Only the heights whose mask row cy - y exists.
    lowest = std::max(lowest, cy - int64_t(h) + 1);
    highest = std::min(highest, cy);

    std::vector<int64_t> ends;
    struct span {
        int64_t lo, hi;
    };
    for (int64_t y = lowest; y <= highest; y++) {
        ends.clear();
        if (ri > 0) ring_chord(ri, y, ends);
        ring_chord(ro, y, ends);
        std::sort(ends.begin(), ends.end());
        span spans[4];
        int count = 0;
        // Sorted ends pair up into the ring's pieces. With radii 5 and 10, height 0 gives -10 to
        // -5 and 5 to 10, while height 6 misses the inner circle and gives the single piece -8 to
        // 8.
        for (size_t k = 0; k + 1 < ends.size(); k += 2) spans[count++] = {ends[k], ends[k + 1]};

        // The angular part of the row: a kept range [n, p], or everything but the
        // open interval (n, p).
        int64_t u = rounded_quotient(y * x0, y0), v = rounded_quotient(y * x1, y1);
        bool keep = true;
        int64_t n, p;
        // Above the centre x grows with the angle, and below it x shrinks, so the comparison is
        // reversed there. If the edges come in the opposite order, the sector goes the long way
        // round and only the wedge between them is left out. A full turn has u equal to v, and the
        // empty wedge leaves the row whole. With one edge in this half, the row is kept on that
        // edge's sector side: 128 to 384 keeps x from u rightwards above the centre and from v
        // rightwards below it.
        if (y0 > 0 && y1 > 0 && y > 0) {
            if (u < v) n = u, p = v;
            else keep = false, n = v, p = u;
        } else if (y0 < 0 && y1 < 0 && y < 0) {
            if (v < u) n = v, p = u;
            else keep = false, n = u, p = v;
        } else if (y0 > 0 && y > 0) n = u, p = ro;
        else if (y0 < 0 && y < 0) n = -ro, p = u;
        else if (y1 > 0 && y > 0) n = -ro, p = v;
        else if (y1 < 0 && y < 0) n = v, p = ro;
        else if (y != 0) n = -ro, p = ro;
        else {
            // At the centre's own height the left side belongs to angle 768 and the right side to
            // 256, so each is kept only if the sector contains that angle.
            n = (a0 <= 768 && 768 <= a1) ? -ro : 0;
            p = (a0 <= 256 && 256 <= a1) ? ro : 0;
        }

        // At most two pieces come in, and the wedge splits each into at most two, so the array
        // cannot overflow.
        span cut[8];
        int kept = 0;
        for (int k = 0; k < count; k++) {
            int64_t lo = spans[k].lo, hi = spans[k].hi;
            if (keep) {
                // This may leave lo at or beyond hi; such pieces are dropped before filling.
                cut[kept++] = {std::max(lo, n), std::min(hi, p)};
            } else if (lo < n && n <= hi && hi <= p) {
                cut[kept++] = {lo, n};
            } else if (n <= lo && lo <= p && p < hi) {
                cut[kept++] = {p, hi};
            } else if (n < lo && hi < p) {
                // inside the excluded wedge
            } else if (lo < n && p < hi) {
                // The wedge lies inside the piece: -10 to 10 without -3 to 3 leaves -10 to -3 and
                // 3 to 10.
                cut[kept++] = {lo, n};
                cut[kept++] = {p, hi};
            } else {
                cut[kept++] = {lo, hi};
            }
        }
        for (int k = 0; k < kept; k++)
            if (cut[k].lo < cut[k].hi) fill_span(cx + cut[k].lo, cy - y, cut[k].hi - cut[k].lo);
    }
}

int coverage_mask::cell_coverage(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    // The callers' masks hold the cell's 16 rows; rows that do not exist count as empty.
    int last = std::min(y + 16, h);
    const uint32_t* word = bits.data() + int64_t(y) * words + (x >> 5);
    // A word holds two cells side by side, and the left one sits in the upper 16 bits. At x 48 the
    // word is 1 and the shift 0, which selects its lower half.
    int shift = (x & 16) ? 0 : 16;
    int count = 0;
    for (int r = y; r < last; r++, word += words) count += popcount16(*word >> shift);
    return count;
}

void coverage_mask::draw_into(rgba_image& image, int x, int y, int width, int height, uint32_t colour1,
                              uint32_t colour2, bool upright) const {
    if (width <= 0 || height <= 0) return;
    const bool gradient = colour1 != colour2;
    // Every pixel of the area takes one dither offset, covered or not, inside the
    // image or not; the loop visits only the pixels inside the image and takes
    // the offset of pixel k in row order directly.
    const int64_t base = dither_index;
    const int64_t image_w = image.width(), image_h = image.height();
    int64_t i_from, i_to;
    if (upright) {
        i_from = -int64_t(y);
        i_to = image_h - y;
    } else {
        // target row y + (image_h - 1) - i
        i_from = y;
        i_to = int64_t(y) + image_h;
    }
    // Cells beyond the mask are empty and draw nothing either.
    i_from = std::max<int64_t>(i_from, 0);
    // Rounding up keeps a last cell that the mask only partly covers.
    i_to = std::min({i_to, int64_t(height), (int64_t(h) + 15) / 16});
    const int64_t j_from = std::max<int64_t>(-int64_t(x), 0);
    const int64_t j_to = std::min({image_w - x, int64_t(width), (int64_t(w) + 15) / 16});
    for (int64_t i = i_from; i < i_to; i++) {
        int64_t target_row = upright ? y + i : y + (image_h - 1) - i;
        uint32_t* r = image.row(int(target_row));
        for (int64_t j = j_from; j < j_to; j++) {
            int c = cell_coverage(int(16 * j), int(16 * i));
            if (c == 0) continue;   // alpha 0: blending changes nothing
            uint32_t colour = colour1;
            // The added 1 matches the step that dither_offset makes before reading. With base 0
            // and width 10, row 1 and column 2 use entry 13.
            if (gradient) colour = gradient_with(int(i), height, colour1, colour2,
                                                 dither_table[(base + i * width + j + 1) % dither_count]);
            // The alpha sits in the low byte and is scaled with rounding: alpha 200 at half
            // coverage, 128 points, gives 100. A full cell would come out unchanged and skips the
            // sum.
            if (c != 256) colour = (colour & 0xFFFFFF00u) | ((colour_alpha(colour) * unsigned(c) + 128) / 256);
            uint32_t& p = r[x + j];
            p = blend_colour(p, colour);
        }
    }
    // The index moves on by the whole area, clipped or not, so the pattern of the next gradient
    // does not depend on how much of this one was visible.
    if (gradient) dither_index = int((base + int64_t(width) * height) % dither_count);
}
