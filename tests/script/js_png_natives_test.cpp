/*
 * Scripts draw through the system.png functions, and the results are checked as hex of the
 * serialised bytes, with the pngcheck tool and pixel by pixel with PIL in a Python process. The
 * helper image() gathers the native functions as methods of one object, whose id tells them which
 * image to work on. A call that must change nothing is checked by comparing the serialised bytes
 * before and after it. Image and font counters show what goes with a heap and what stays in the
 * process.
 */
#include "script/js_png_natives.h"
#include "script/script_statistics.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "tests/script/script_test_util.h"
#include <cstdlib>
#include <fstream>
#include <string>

namespace js_png_natives_test {

using script_test::eval;
using test_log::logged;

namespace {

// hx pads each byte to two digits, so equal strings mean equal bytes. image() without a width
// skips size(), which gives an image that has no dimensions yet. These globals belong to one heap,
// so a second heap has to evaluate the helpers again.
const char* png_helpers = R"(
function hx(u) { var s = ''; for (var i = 0; i < u.length; i++) s += (u[i] < 16 ? '0' : '') + u[i].toString(16); return s; }
function image(w, h) {
    var m = {id: system.pngCreate(), size: system.pngSize, fill: system.pngFill, insert: system.pngInsert,
             serialize: system.pngSerialize, donut: system.pngDonut, graph: system.pngGraph, write: system.pngWrite};
    if (w) m.size(w, h);
    return m;
}
var red = system.pngColor(255, 0, 0), blue = system.pngColor(0, 0, 255), black = system.pngColor(0);
)";

class js_png_test : public script_engine_test {
protected:
    duk_context* ctx = nullptr;
    std::string dir;
    void SetUp() override {
        script_engine_test::SetUp();
        ctx = js_new_heap();
        ASSERT_NE(ctx, nullptr);
        eval(ctx, png_helpers);
        // mkdtemp replaces the X characters in place, hence a writable array. dir is set only
        // after it succeeds, and an empty dir makes TearDown skip the rm.
        char tmpl[] = "/tmp/quilm_png_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (ctx) js_context_unref(ctx, "Context");
        if (!dir.empty()) test_shell::run("rm -rf '" + dir + "'");
        script_engine_test::TearDown();
    }
    std::string bytes_of(const std::string& code) {
        // The text "error" stays when the script throws or yields something other than a buffer,
        // which keeps that case apart from an empty buffer.
        std::string out = "error";
        if (duk_peval_string(ctx, code.c_str()) == 0 && duk_is_buffer_data(ctx, -1)) {
            duk_size_t n = 0;
            const char* p = static_cast<const char*>(duk_get_buffer_data(ctx, -1, &n));
            out.assign(p ? p : "", n);
        }
        // The evaluation leaves one value on the stack, a result or an error, so a single pop
        // balances both cases.
        duk_pop(ctx);
        return out;
    }
    // Serialises the image in the variable to a file that pngcheck accepts.
    std::string save(const char* variable, const char* name) {
        std::string path = dir + "/" + name + ".png";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // pngcheck opens it.
        std::ofstream(path, std::ios::binary) << bytes_of(std::string(variable) + ".serialize()");
        std::string out;
        EXPECT_EQ(test_shell::run("pngcheck " + path, out), 0) << out;
        return path;
    }
};

TEST_F(js_png_test, colours_take_their_argument_forms) {
    // One number is an opaque grey, 128 giving 808080ff; three are opaque red, green and blue; a
    // fourth is the alpha. Two numbers leave blue and alpha at 0. Values keep their low byte: 256
    // + 7 becomes 07.
    struct row {
        const char* args;
        const char* hex;
    } rows[] = {
        {"128", "808080ff"}, {"1, 2", "01020000"}, {"1, 2, 3", "010203ff"}, {"1, 2, 3, 4", "01020304"},
        {"", "00000000"},    {"256 + 7, 0, 0, 9", "07000009"},
    };
    for (const row& r : rows) {
        std::string code = std::string("hx(system.pngColor(") + r.args + "))";
        EXPECT_EQ(eval(ctx, code.c_str()), r.hex) << r.args;
    }
}

TEST_F(js_png_test, drawings_read_back_at_pil) {
    std::string pngcheck;
    ASSERT_TRUE(test_peer::program("pngcheck", "pngcheck", pngcheck));
    ASSERT_TRUE(test_peer::python3());
    // The first fill covers columns 2 to 11 and rows 3 to 7, so (11,7) is red and (12,3) is clear.
    // The second ends at row -1e9 + 1e9 + 1 = 1 and thus colours row 0 alone, across the full
    // width. The third starts outside the image and changes nothing.
    eval(ctx, "var f = image(40, 30); f.fill(2, 3, 10, 5, red); f.fill(-1e9, -1e9, 2e9, 1e9 + 1, system.pngColor(1, 2, 3)); "
              "f.fill(1e9, 1e9, 1e9, 1e9, blue);");
    std::string fill = save("f", "fill");
    // The image has no size beforehand. Around the centre (20,20) the ring lies between radius 10
    // and 20: (35,20) at distance 15 is red, (5,20) is blue, while the centre and the corner stay
    // clear. The two shares of 512 take half the ring each, and the entry that is no array is
    // passed over.
    eval(ctx, "var d = image(); d.donut(10, 20, [[512, red], 'skipped', [512, blue]], 0);");
    std::string donut = save("d", "donut");
    // The last two arguments are scale factors. At 2 and 3 the 2 by 1 source covers columns 5 to 8
    // and rows 5 to 7, red up to column 6 and blue from 7. Factors of 1e9 must be clipped to the
    // image, which leaves the red pixel spread over row 9.
    eval(ctx, "var s = image(2, 1); s.fill(0, 0, 1, 1, red); s.fill(1, 0, 1, 1, blue); "
              "var i = image(10, 10); i.insert(s.serialize(), 5, 5, 2, 3); i.insert(s.serialize()); "
              "i.insert(s.serialize(), 0, 9, 1e9, 1e9);");
    std::string insert = save("i", "insert");
    eval(ctx, "var g = image(20, 20); g.graph(0, 0, 19, 19, [0, 10, 5], black, red, undefined, 2);");
    save("g", "graph");
    std::string script = dir + "/pixels.py";
    std::ofstream(script) << "import sys\nfrom PIL import Image\n"
                             "for a in sys.argv[1:]:\n"
                             "    f, x, y = a.split(',')\n"
                             "    print(Image.open(f).convert('RGBA').getpixel((int(x), int(y))))\n";
    struct row {
        std::string file;
        int x, y;
        const char* rgba;
    } rows[] = {
        {fill, 2, 3, "(255, 0, 0, 255)"},   {fill, 11, 7, "(255, 0, 0, 255)"}, {fill, 12, 3, "(0, 0, 0, 0)"},
        {fill, 2, 8, "(0, 0, 0, 0)"},       {fill, 0, 0, "(1, 2, 3, 255)"},     {fill, 0, 6, "(0, 0, 0, 0)"},
        {donut, 35, 20, "(255, 0, 0, 255)"}, {donut, 5, 20, "(0, 0, 255, 255)"}, {donut, 20, 20, "(0, 0, 0, 0)"},
        {donut, 0, 0, "(0, 0, 0, 0)"},       {insert, 0, 0, "(255, 0, 0, 255)"}, {insert, 1, 0, "(0, 0, 255, 255)"},
        {insert, 5, 5, "(255, 0, 0, 255)"},  {insert, 6, 7, "(255, 0, 0, 255)"}, {insert, 7, 5, "(0, 0, 255, 255)"},
        {insert, 8, 7, "(0, 0, 255, 255)"},  {insert, 5, 8, "(0, 0, 0, 0)"},     {insert, 9, 9, "(255, 0, 0, 255)"},
    };
    std::string args, expected;
    // Arguments and expected lines grow in the same order, and the script prints one line per
    // argument, so a single comparison covers all pixels.
    for (const row& r : rows) {
        args += " " + r.file + "," + std::to_string(r.x) + "," + std::to_string(r.y);
        expected += std::string(r.rgba) + "\n";
    }
    std::string out;
    ASSERT_EQ(test_shell::run(std::string(test_peer::python3_path) + " " + script + args, out), 0) << out;
    EXPECT_EQ(out, expected);
    // size() records width and height on the script's object; donut() does not.
    EXPECT_EQ(eval(ctx, "d.width + ' ' + f.width + 'x' + f.height"), "undefined 40x30");
}

TEST_F(js_png_test, refusals_and_kept_drawings) {
    // A colour buffer of three bytes is ignored without an exception, so a still equals the
    // untouched b, whereas a string as colour throws a TypeError.
    EXPECT_EQ(eval(ctx, "var a = image(4, 4), b = image(4, 4); a.fill(0, 0, 4, 4, new Uint8Array([1, 2, 3])); "
                        "hx(a.serialize()) === hx(b.serialize())"),
              "true");
    EXPECT_EQ(eval(ctx, "try { a.fill(0, 0, 1, 1, 'red'); 'no' } catch (e) { e.name }"), "TypeError");
    // Setting the same size again keeps the drawing. Going to 4 by 5 and back clears it, so the
    // image then equals the blank b.
    EXPECT_EQ(eval(ctx, "a.fill(0, 0, 4, 4, red); var before = hx(a.serialize()); a.size(4, 4); "
                        "var kept = hx(a.serialize()) === before; a.size(4, 5); a.size(4, 4); "
                        "kept + ' ' + (hx(a.serialize()) === hx(b.serialize()))"),
              "true true");
    // Equal radii leave no ring to draw, and an outer radius of 512 is refused as well. Clearing
    // the log in each pass makes the expected count exactly 1.
    for (const char* args : {"10, 10", "0, 512"}) {
        log_clear();
        std::string code = std::string("var d = image(3, 3); var before = hx(d.serialize()); d.donut(") + args +
                           ", [[1024, red]], 0); hx(d.serialize()) === before";
        EXPECT_EQ(eval(ctx, code.c_str()), "true") << args;
        EXPECT_EQ(script_test::count_lines("Cannot render donut with radius"), 1) << args;
    }
    // An empty image: signature, header and end chunk, no data chunk.
    EXPECT_EQ(eval(ctx, "var e = hx(image().serialize()); e.indexOf('49484452') > 0 && e.indexOf('49444154') < 0 && "
                        "e.slice(-16, -8) === '49454e44'"),
              "true");
    // Called on system itself, the functions find no image id: serialising gives an empty buffer
    // and filling returns undefined.
    EXPECT_EQ(eval(ctx, "system.pngSerialize().length + ' ' + typeof system.pngFill(0, 0, 1, 1, red)"), "0 undefined");
    EXPECT_NE(js_statistics_json().find(str("png24_images")), -1);
}

TEST_F(js_png_test, text_is_aligned_by_its_glyph_widths) {
    ASSERT_TRUE(test_peer::python3());
    // An 18 by 4 strip of black glyphs: a at 0, b at 5, c at 12.
    std::string font = dir + "/font.png";
    std::string out;
    ASSERT_EQ(test_shell::run(std::string(test_peer::python3_path) +
                                  " -c \"from PIL import Image; i = Image.new('P', (18, 4), 0); "
                                  "i.putpalette([0, 0, 0] + [255] * 765); i.save('" + font + "')\"",
                              out),
              0)
        << out;
    std::ifstream in(font, std::ios::binary);
    // The font file is binary and may hold zero bytes, so it is read whole and pushed with its
    // length instead of as a C string.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    duk_push_global_object(ctx);
    duk_push_lstring(ctx, bytes.data(), bytes.size());
    // The value lies on top of the global object, hence index -2; storing it pops the value, and
    // the pop below removes the object.
    duk_put_prop_string(ctx, -2, "fontFile");
    duk_pop(ctx);
    // Fonts stay for the process: those of earlier tests are counted too.
    const int fonts_before = js_png_font_count();
    eval(ctx, "system.pngFont('f', fontFile, {a: 0, b: 5, c: 12, '': 3});");
    // Reads the columns that hold ink on row 2.
    const char* ink = "function inkColumns(m) { var cols = []; for (var x = 0; x < 40; x++) { var p = image(1, 1); "
                      "p.insert(m.serialize(), -x, -2); var h = hx(p.serialize()); cols.push(h); } return cols; }";
    // Inserting the drawing at -x, -2 into a 1 by 1 image leaves just the pixel (x,2), whose hex
    // differs from a blank image's where there is ink.
    eval(ctx, ink);
    struct row {
        const char* align;
        int first;
    } rows[] = {{"center", 11}, {"right", 2}, {"left", 20}};
    // The glyphs are 5, 7 and 6 columns wide, 18 together, and x, which the font lacks, adds none.
    // Around column 20, centred text starts at 20 - 9 = 11, right-aligned at 20 - 18 = 2 and
    // left-aligned at 20; the last ink is 17 columns further on.
    for (const row& r : rows) {
        std::string code = std::string("var w = image(40, 8); w.write('abxc', 20, 2, red, '") + r.align +
                           "', 'top', 'f'); var blank = hx(image(1, 1).serialize()); var cols = inkColumns(w); "
                           "var first = -1, last = -1; for (var x = 0; x < 40; x++) if (cols[x] !== blank) "
                           "{ if (first < 0) first = x; last = x; } first + ' ' + last";
        EXPECT_EQ(eval(ctx, code.c_str()), std::to_string(r.first) + " " + std::to_string(r.first + 17)) << r.align;
    }
    const std::string counted = "\"pngFonts\":" + std::to_string(fonts_before + 1);
    EXPECT_NE(js_statistics_json().find(str(counted.c_str())), -1) << test_log::text(js_statistics_json());
}

}  // namespace

namespace {

// An image id is its heap's: another context draws into, serialises and
// destroys nothing of it; the heap's images go with it. A tenant's font
// leaves the system's of the same name as it is.
TEST_F(js_png_test, an_image_is_reached_only_from_its_own_context) {
    // This subscription ties images to their heap: the count after the other context is released
    // relies on it.
    js_heap_destroyed.subscribe(js_png_drop_heap);
    duk_context* other = js_new_heap();
    ASSERT_NE(other, nullptr);
    eval(other, png_helpers);
    ASSERT_TRUE(js_context_take_owner(other, 7));
    std::string id = eval(ctx, "var mine = image(4, 2); mine.fill(0, 0, 4, 2, red); mine.id");
    std::string before = bytes_of("mine.serialize()");
    // Once s.id is replaced, the methods of s aim at the first heap's image. The length 0 shows
    // that the id finds nothing from here.
    std::string steal = "var s = image(); s.id = " + id + "; s.size(1, 1); s.fill(0, 0, 1, 1, blue); "
                        "system.pngDestruct(" + id + "); s.serialize().length";
    int images = js_png_image_count();
    EXPECT_EQ(eval(other, steal.c_str()), "0");
    EXPECT_EQ(bytes_of("mine.serialize()"), before);
    // The other context's own image, made by image(), is all it added.
    EXPECT_EQ(js_png_image_count(), images + 1);
    eval(ctx, "system.pngFont('shared', 'no image', {a: 0})");
    // Counted after the first font is in place, so one more means that the owner's font was added
    // beside it and did not replace it.
    int fonts = js_png_font_count();
    eval(other, "system.pngFont('shared', 'no image', {a: 0, b: 1})");
    EXPECT_EQ(js_png_font_count(), fonts + 1);
    js_context_unref(other, "Context");
    EXPECT_EQ(js_png_image_count(), images);
    js_heap_destroyed.unsubscribe(js_png_drop_heap);
}

}  // namespace

}  // namespace js_png_natives_test
