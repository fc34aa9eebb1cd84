#include "script/js_png_natives.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "util/chart.h"
#include "util/image.h"
#include "util/png.h"
#include "util/random.h"
#include <duktape.h>
#include <climits>
#include <map>
#include <set>

namespace {

// An image is its heap's: (heap serial, id). Another context naming the same
// id reaches nothing.
using image_key = std::pair<int64_t, int>;

std::map<image_key, rgba_image>& images() {
    static std::map<image_key, rgba_image> m;
    return m;
}

// Fonts by (owner, name): the system's scripts share theirs, a tenant's
// scripts theirs, so that no tenant replaces a font another draws with.
using font_key = std::pair<int, str>;

std::map<font_key, png_font>& fonts() {
    static std::map<font_key, png_font> m;
    return m;
}

// The owner's font of the name, else the system's; else the owner's first
// font, else the system's first; nullptr without any.
const png_font* font_for(int owner, const str& name) {
    for (int who : {owner, 0}) {
        auto it = fonts().find(font_key(who, name));
        if (it != fonts().end()) return &it->second;
    }
    for (int who : {owner, 0}) {
        auto it = fonts().lower_bound(font_key(who, str()));
        if (it != fonts().end() && it->first.first == who) return &it->second;
    }
    return nullptr;
}

// The image whose id is the id property of this; nullptr without one.
rgba_image* this_image(duk_context* ctx) {
    duk_push_this(ctx);
    bool present = duk_get_prop_string(ctx, -1, "id");
    int id = present ? int(duk_get_int(ctx, -1)) : 0;
    duk_pop_2(ctx);
    if (!present) return nullptr;
    auto it = images().find(image_key(js_heap_serial(ctx), id));
    return it == images().end() ? nullptr : &it->second;
}

// Fewer than 4 bytes: transparent black.
uint32_t colour_arg(duk_context* ctx, int index) {
    duk_size_t n = 0;
    const unsigned char* p = static_cast<const unsigned char*>(duk_require_buffer_data(ctx, index, &n));
    if (n < 4 || !p) return 0;
    return rgba_colour(p[0], p[1], p[2], p[3]);
}

int int_arg(duk_context* ctx, int index) { return int(duk_get_int(ctx, index)); }

}  // namespace

duk_ret_t js_png_create(duk_context* ctx) {
    int64_t heap = js_heap_serial(ctx);
    int id = random_in_range(0, 1u << 30);
    while (images().count(image_key(heap, id))) id++;
    images()[image_key(heap, id)];
    duk_push_int(ctx, id);
    return 1;
}

duk_ret_t js_png_destruct(duk_context* ctx) {
    images().erase(image_key(js_heap_serial(ctx), int_arg(ctx, 0)));
    return 0;
}

duk_ret_t js_png_size(duk_context* ctx) {
    rgba_image* image = this_image(ctx);
    if (!image) return 0;
    int width = int_arg(ctx, 0), height = int_arg(ctx, 1);
    image->resize(width, height);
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
    if (image) image->fill(int_arg(ctx, 0), int_arg(ctx, 1), int_arg(ctx, 2), int_arg(ctx, 3), colour);
    return 0;
}

duk_ret_t js_png_insert(duk_context* ctx) {
    int n = duk_get_top(ctx);
    if (n < 1) return 0;
    str file = js_require_bytes(ctx, 0);
    rgba_image* image = this_image(ctx);
    if (!image) return 0;
    rgba_image source;
    png_read_rgba(source, file);
    image->insert(source, n >= 2 ? int_arg(ctx, 1) : 0, n >= 3 ? int_arg(ctx, 2) : 0, n >= 4 ? int_arg(ctx, 3) : 1,
                  n >= 5 ? int_arg(ctx, 4) : 1);
    return 0;
}

duk_ret_t js_png_serialize(duk_context* ctx) {
    rgba_image* image = this_image(ctx);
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
    rgba_image* image = this_image(ctx);
    if (!image) return 0;
    if (inner >= 0 && inner < outer && diameter > 0 && diameter <= 1023 && space >= 0 && !segments.empty()) {
        draw_donut(*image, inner, outer, segments, space);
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
    if (image)
        draw_graph(*image, int_arg(ctx, 0), int_arg(ctx, 1), int_arg(ctx, 2), int_arg(ctx, 3), values, line, line_width,
                   fill, fill2);
    return 0;
}

duk_ret_t js_png_font(duk_context* ctx) {
    png_font& font = fonts()[font_key(js_context_owner(ctx), js_get_str(ctx, 0))];
    png_read_palette_coverage(font.glyph_strip, js_require_bytes(ctx, 1));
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
    images().erase(images().lower_bound(image_key(heap, INT32_MIN)), images().upper_bound(image_key(heap, INT32_MAX)));
}

int js_png_font_count() { return int(fonts().size()); }
