#include "script/js_png_natives.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/script_memory.h"
#include "util/chart.h"
#include "util/image.h"
#include "util/png.h"
#include "util/random.h"
#include <duktape.h>
#include <algorithm>
#include <climits>
#include <map>
#include <set>

namespace {

// An image is its heap's: (heap serial, id). Another context naming the same
// id reaches nothing.
using image_key = std::pair<int64_t, int>;

// An image with what it takes from its owner's budget beside the heap: the
// owner of its heap when it was made.
struct kept_image {
    rgba_image image;
    int owner = 0;
    int64_t charged = 0;
};

std::map<image_key, kept_image>& images() {
    static std::map<image_key, kept_image> m;
    return m;
}

// What an entry of the tables takes besides its pixels: a loop making
// empty images or fonts meets the budget too.
constexpr int64_t image_entry_bytes = 256;
constexpr int64_t font_entry_bytes = 4096;

// Fonts by (owner, name): the system's scripts share theirs, a tenant's
// scripts theirs, so that no tenant replaces a font another draws with.
using font_key = std::pair<int, str>;

struct kept_font {
    png_font font;
    int64_t charged = 0;
};

std::map<font_key, kept_font>& fonts() {
    static std::map<font_key, kept_font> m;
    return m;
}

int64_t pixel_bytes(int64_t width, int64_t height, int per_pixel) {
    if (width <= 0 || height <= 0) return 0;
    int64_t n = width * height * per_pixel;
    // Beyond the image component's limit nothing is made.
    return n > image_size_limit ? 0 : n;
}

// Brings what the image takes from its owner's budget to bytes: more is
// taken before the pixels are made (or the native refused), less given back.
void recharge(duk_context* ctx, const char* native, int owner, int64_t& charged, int64_t bytes) {
    if (bytes > charged) script_memory_require(ctx, native, owner, bytes - charged);
    else script_memory_give(owner, charged - bytes);
    charged = bytes;
}

void recharge_image(duk_context* ctx, const char* native, kept_image& k, int64_t pixels) {
    recharge(ctx, native, k.owner, k.charged, image_entry_bytes + pixels);
}

// The pixels a PNG file says it has (its header), 0 without a header.
int64_t png_declared_pixels(const str& file) {
    if (file.length() < 24 || file.substr(12, 4) != "IHDR") return 0;
    auto word = [&](int at) {
        return (int64_t(file.at(at)) << 24) | (int64_t(file.at(at + 1)) << 16) | (int64_t(file.at(at + 2)) << 8) |
               int64_t(file.at(at + 3));
    };
    return word(16) * word(20);
}

// The owner's font of the name, else the system's; else the owner's first
// font, else the system's first; nullptr without any.
const png_font* font_for(int owner, const str& name) {
    for (int who : {owner, 0}) {
        auto it = fonts().find(font_key(who, name));
        if (it != fonts().end()) return &it->second.font;
    }
    for (int who : {owner, 0}) {
        auto it = fonts().lower_bound(font_key(who, str()));
        if (it != fonts().end() && it->first.first == who) return &it->second.font;
    }
    return nullptr;
}

// The image whose id is the id property of this; nullptr without one.
kept_image* this_kept(duk_context* ctx) {
    duk_push_this(ctx);
    bool present = duk_get_prop_string(ctx, -1, "id");
    int id = present ? int(duk_get_int(ctx, -1)) : 0;
    duk_pop_2(ctx);
    if (!present) return nullptr;
    auto it = images().find(image_key(js_heap_serial(ctx), id));
    return it == images().end() ? nullptr : &it->second;
}

rgba_image* this_image(duk_context* ctx) {
    kept_image* k = this_kept(ctx);
    return k ? &k->image : nullptr;
}

// Fewer than 4 bytes: transparent black.
uint32_t colour_arg(duk_context* ctx, int index) {
    duk_size_t n = 0;
    const unsigned char* p = static_cast<const unsigned char*>(duk_require_buffer_data(ctx, index, &n));
    if (n < 4 || !p) return 0;
    return rgba_colour(p[0], p[1], p[2], p[3]);
}

int int_arg(duk_context* ctx, int index) { return int(duk_get_int(ctx, index)); }

// Asked by the chart drawing between its pieces of work.
bool time_left() { return !js_time_up(); }

}  // namespace

duk_ret_t js_png_create(duk_context* ctx) {
    int64_t heap = js_heap_serial(ctx);
    int owner = js_context_owner(ctx);
    script_memory_require(ctx, "pngCreate", owner, image_entry_bytes);
    int id = random_in_range(0, 1u << 30);
    while (images().count(image_key(heap, id))) id++;
    kept_image& k = images()[image_key(heap, id)];
    k.owner = owner;
    k.charged = image_entry_bytes;
    duk_push_int(ctx, id);
    return 1;
}

duk_ret_t js_png_destruct(duk_context* ctx) {
    auto it = images().find(image_key(js_heap_serial(ctx), int_arg(ctx, 0)));
    if (it == images().end()) return 0;
    script_memory_give(it->second.owner, it->second.charged);
    images().erase(it);
    return 0;
}

duk_ret_t js_png_size(duk_context* ctx) {
    kept_image* k = this_kept(ctx);
    if (!k) return 0;
    rgba_image* image = &k->image;
    int width = int_arg(ctx, 0), height = int_arg(ctx, 1);
    int64_t asked = pixel_bytes(width, height, 4);
    if (image_entry_bytes + asked > k->charged) recharge_image(ctx, "pngSize", *k, asked);
    image->resize(width, height);
    recharge_image(ctx, "pngSize", *k, pixel_bytes(image->width(), image->height(), 4));
    duk_push_this(ctx);
    js_set_prop_int(ctx, -1, "width", width);
    js_set_prop_int(ctx, -1, "height", height);
    return 0;
}

duk_ret_t js_png_color(duk_context* ctx) {
    int n = duk_get_top(ctx);
    unsigned char bytes[4];
    if (n == 1) {
        bytes[0] = bytes[1] = bytes[2] = static_cast<unsigned char>(int_arg(ctx, 0));
        bytes[3] = 255;
    } else {
        for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>(i < n ? int_arg(ctx, i) : 0);
        if (n == 3) bytes[3] = 255;
    }
    js_push_str_uint8array(ctx, reinterpret_cast<const char*>(bytes), 4);
    return 1;
}

duk_ret_t js_png_fill(duk_context* ctx) {
    uint32_t colour = colour_arg(ctx, 4);
    rgba_image* image = this_image(ctx);
    if (!image) return 0;
    int x = int_arg(ctx, 0), y = int_arg(ctx, 1), width = int_arg(ctx, 2), height = int_arg(ctx, 3);
    // Rows of the image in bands, with the time looked at between them.
    int64_t from = std::max<int64_t>(y, 0), to = std::min<int64_t>(int64_t(y) + height, image->height());
    constexpr int64_t band = 256;
    for (int64_t row = from; row < to; row += band) {
        if (row > from) js_require_time(ctx);
        image->fill(x, int(row), width, int(std::min(band, to - row)), colour);
    }
    return 0;
}

duk_ret_t js_png_insert(duk_context* ctx) {
    int n = duk_get_top(ctx);
    if (n < 1) return 0;
    str file = js_require_bytes(ctx, 0);
    rgba_image* image = this_image(ctx);
    if (!image) return 0;
    // The decoded file (and its inflated rows) while it is pasted; the
    // decoder takes no more than its pixel limit.
    int64_t declared = std::min<int64_t>(png_declared_pixels(file), 1048575);
    script_memory_hold decoding(ctx, "pngInsert", declared * 9);
    rgba_image source;
    png_read_rgba(source, file);
    image->insert(source, n >= 2 ? int_arg(ctx, 1) : 0, n >= 3 ? int_arg(ctx, 2) : 0, n >= 4 ? int_arg(ctx, 3) : 1,
                  n >= 5 ? int_arg(ctx, 4) : 1);
    return 0;
}

duk_ret_t js_png_serialize(duk_context* ctx) {
    rgba_image* image = this_image(ctx);
    // The filtered rows while the file is made (the file itself goes to the heap).
    script_memory_hold encoding(ctx, "pngSerialize", image ? pixel_bytes(image->width(), image->height(), 4) : 0);
    js_push_str_uint8array(ctx, image ? png_write_rgba(*image) : str());
    return 1;
}

duk_ret_t js_png_donut(duk_context* ctx) {
    int inner = int_arg(ctx, 0), outer = int_arg(ctx, 1), space = int_arg(ctx, 3);
    int64_t diameter = int64_t(outer) * 2;
    std::vector<donut_segment> segments;
    if (duk_is_array(ctx, 2)) {
        duk_size_t n = duk_get_length(ctx, 2);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, 2, duk_uarridx_t(i));
            if (duk_is_array(ctx, -1) && duk_get_length(ctx, -1) >= 2) {
                duk_get_prop_index(ctx, -1, 0);
                int amount = int(duk_get_int(ctx, -1));
                duk_get_prop_index(ctx, -2, 1);
                uint32_t colour = colour_arg(ctx, -1);
                duk_pop_2(ctx);
                segments.push_back({amount, colour});
            }
            duk_pop(ctx);
        }
    }
    kept_image* k = this_kept(ctx);
    if (!k) return 0;
    rgba_image* image = &k->image;
    if (inner >= 0 && inner < outer && diameter > 0 && diameter <= 1023 && space >= 0 && !segments.empty()) {
        // The image becomes diameter by diameter; each segment is filled
        // into a mask of 16 by 16 points a pixel first.
        int64_t asked = pixel_bytes(diameter, diameter, 4);
        if (image_entry_bytes + asked > k->charged) recharge_image(ctx, "pngDonut", *k, asked);
        int64_t points = 16 * diameter;
        script_memory_hold mask(ctx, "pngDonut", (points + 31) / 32 * 4 * points);
        draw_donut(*image, inner, outer, segments, space, time_left);
        js_require_time(ctx);
        recharge_image(ctx, "pngDonut", *k, pixel_bytes(image->width(), image->height(), 4));
    } else if (log_enabled(log_script, 1)) {
        log_message(log_script, 1, 0,
                    format_text("Cannot render donut with radius %d/%d, width=%d, height=%d, %d segments and space=%d",
                                {format_arg_int(inner), format_arg_int(outer), format_arg_int(int(diameter)),
                                 format_arg_int(int(diameter)), format_arg_int(int(segments.size())),
                                 format_arg_int(space)}));
    }
    return 0;
}

duk_ret_t js_png_graph(duk_context* ctx) {
    std::vector<int> values;
    if (duk_is_array(ctx, 4)) {
        duk_size_t n = duk_get_length(ctx, 4);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, 4, duk_uarridx_t(i));
            values.push_back(int(duk_get_int(ctx, -1)));
            duk_pop(ctx);
        }
    }
    uint32_t line = colour_arg(ctx, 5), fill = colour_arg(ctx, 6);
    uint32_t fill2 = duk_is_undefined(ctx, 7) ? fill : colour_arg(ctx, 7);
    int line_width = duk_is_number(ctx, 8) ? int_arg(ctx, 8) : 0;
    rgba_image* image = this_image(ctx);
    if (!image) return 0;
    int width = int_arg(ctx, 2), height = int_arg(ctx, 3);
    // The graph is filled into a mask of 16 by 16 points a pixel first; one
    // the image component would refuse takes nothing.
    int64_t mask_w = 16 * (int64_t(width) + line_width), mask_h = 16 * (int64_t(height) + line_width);
    int64_t mask = mask_w > 0 && mask_h > 0 ? (mask_w + 31) / 32 * 4 * mask_h : 0;
    script_memory_hold masking(ctx, "pngGraph", mask > image_size_limit ? 0 : mask);
    draw_graph(*image, int_arg(ctx, 0), int_arg(ctx, 1), width, height, values, line, line_width, fill, fill2,
               time_left);
    js_require_time(ctx);
    return 0;
}

duk_ret_t js_png_font(duk_context* ctx) {
    int owner = js_context_owner(ctx);
    str file = js_require_bytes(ctx, 1);
    font_key key(owner, js_get_str(ctx, 0));
    auto found = fonts().find(key);
    if (found == fonts().end()) {
        script_memory_require(ctx, "pngFont", owner, font_entry_bytes);
        found = fonts().emplace(key, kept_font()).first;
        found->second.charged = font_entry_bytes;
    }
    kept_font& kept = found->second;
    png_font& font = kept.font;
    // The strip (one byte a point) and its inflated rows while it is read;
    // the reader takes no more than 32,768 by 4,096 points.
    int64_t declared = std::min<int64_t>(png_declared_pixels(file), int64_t(32768) * 4096);
    script_memory_hold decoding(ctx, "pngFont", declared * 2);
    if (font_entry_bytes + declared > kept.charged) recharge(ctx, "pngFont", owner, kept.charged, font_entry_bytes + declared);
    png_read_palette_coverage(font.glyph_strip, file);
    recharge(ctx, "pngFont", owner, kept.charged,
             font_entry_bytes + int64_t(font.glyph_strip.width()) * font.glyph_strip.height());
    if (!duk_is_object(ctx, 2)) return 0;
    std::set<int> offsets;
    duk_enum(ctx, 2, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
        str name = js_get_str(ctx, -2);
        if (!name.empty()) {
            int offset = int(duk_get_int(ctx, -1));
            font.x_offsets[static_cast<unsigned char>(name.at(0))] = offset;
            offsets.insert(offset);
        }
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    for (const auto& [c, offset] : font.x_offsets) {
        if (!offsets.count(offset)) continue;
        auto next = offsets.upper_bound(offset);
        font.widths[c] = (next == offsets.end() ? font.glyph_strip.width() : *next) - offset;
    }
    return 0;
}

duk_ret_t js_png_write(duk_context* ctx) {
    const png_font* chosen = font_for(js_context_owner(ctx), js_get_str(ctx, 6));
    if (!chosen) return 0;
    const png_font& font = *chosen;
    str text = js_get_str(ctx, 0);
    int x = int_arg(ctx, 1), y = int_arg(ctx, 2);
    uint32_t colour = colour_arg(ctx, 3);
    str horizontal = js_get_str(ctx, 4), vertical = js_get_str(ctx, 5);
    rgba_image* image = this_image(ctx);
    if (!image) return 0;
    int height = font.glyph_strip.height();
    int total = 0;
    for (int i = 0; i < text.length(); i++) {
        auto w = font.widths.find(static_cast<unsigned char>(text.at(i)));
        if (w != font.widths.end()) total += w->second;
    }
    if (horizontal == "center") x -= total / 2;
    else if (horizontal == "right") x -= total;
    if (vertical == "middle") y -= height / 2;
    else if (vertical == "bottom") y -= height;
    for (int i = 0; i < text.length(); i++) {
        if (i > 0 && i % 4096 == 0) js_require_time(ctx);
        unsigned char c = static_cast<unsigned char>(text.at(i));
        auto offset = font.x_offsets.find(c);
        auto w = font.widths.find(c);
        if (offset == font.x_offsets.end() || w == font.widths.end()) continue;
        image->draw_coverage(font.glyph_strip, x, y, colour, offset->second, 0, w->second, height);
        x += w->second;
    }
    return 0;
}

int js_png_image_count() { return int(images().size()); }

void js_png_drop_heap(int64_t heap) {
    auto from = images().lower_bound(image_key(heap, INT32_MIN)), to = images().upper_bound(image_key(heap, INT32_MAX));
    for (auto it = from; it != to; ++it) script_memory_give(it->second.owner, it->second.charged);
    images().erase(from, to);
}

int js_png_font_count() { return int(fonts().size()); }
