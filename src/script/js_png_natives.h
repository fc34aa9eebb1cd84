// The image natives of the system object: images that only their own heap
// reaches and bitmap fonts by owner (the system's, each tenant's), drawn into
// by rectangles, pasted PNG files, donut charts, line graphs and text, and
// serialised as PNG.
#pragma once
#include <cstdint>

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_png_create(duk_context* ctx);
duk_ret_t js_png_destruct(duk_context* ctx);
duk_ret_t js_png_size(duk_context* ctx);
duk_ret_t js_png_color(duk_context* ctx);
duk_ret_t js_png_fill(duk_context* ctx);
duk_ret_t js_png_insert(duk_context* ctx);
duk_ret_t js_png_serialize(duk_context* ctx);
duk_ret_t js_png_donut(duk_context* ctx);
duk_ret_t js_png_graph(duk_context* ctx);
duk_ret_t js_png_font(duk_context* ctx);
duk_ret_t js_png_write(duk_context* ctx);
// Table sizes (statistics).
int js_png_image_count();
int js_png_font_count();
// Images are kept per heap (js_heap_serial); the heap's go with it.
void js_png_drop_heap(int64_t heap);
