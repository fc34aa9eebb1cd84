// BSON documents: the bytes of the encoders, the reader's map and its limits
// on lengths from outside, the log rendering and the object-id counter.
#include "clients/bson.h"
#include "core/clock.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>

namespace bson_test {

namespace {

using test_log::text;

std::string hex(const str& bytes) { return text(hex_encode(bytes, false)); }
str bytes(const char* hex_text) { return hex_decode(str(hex_text)); }

}  // namespace

TEST(bson_test, encoders_write_the_published_layouts) {
    struct row {
        str element;
        const char* hex;
    };
    // Lengths are little-endian and count more than the payload. The empty document has length 5,
    // its four length bytes plus the end byte, and the string "xy" has length 3 with its NUL. A
    // name ends at its first NUL, and a short object id is filled with zeros to 12 bytes. 1500
    // microseconds are written as 2 milliseconds. The array's 0x17 is 23: 4 for the length, two
    // elements of 9 bytes, and the end byte.
    const row rows[] = {
        {bson_document(str()), "0500000000"},
        {bson_string(str("a"), str("xy")), "02610003000000787900"},
        {bson_string(str("a\0b", 3), str("")), "0261000100000000"},
        {bson_object_id(str("i"), str("12345")), "076900313233343500000000000000"},
        {bson_int32(str("n"), -2), "106e00feffffff"},
        {bson_int64(str("n"), 1), "126e000100000000000000"},
        {bson_bool(str("b"), true), "086200" "01"},
        {bson_null(str("z")), "0a7a00"},
        {bson_double(str("d"), 1.0), "016400000000000000f03f"},
        {bson_binary(str("x"), 4, str("ab")), "0578000200000004" "6162"},
        {bson_datetime(str("t"), usec_time(1500)), "0974000200000000000000"},
        {bson_string_array(str("s"), {str("p"), str("q")}),
         "047300" "17000000" "023000020000007000" "023100020000007100" "00"},
    };
    for (const row& r : rows) EXPECT_EQ(hex(r.element), r.hex);
}

TEST(bson_test, the_reader_keeps_raw_values_and_typed_getters_read_them) {
    // The name "s" occurs twice on purpose; the reader keeps the later value, "two".
    str doc = bson_document(bson_string(str("s"), str("one")) + bson_int32(str("i"), 7) + bson_int64(str("l"), -9) +
                            bson_bool(str("b"), true) + bson_binary(str("x"), 0, str("zz")) +
                            bson_subdocument(str("d"), bson_int32(str("k"), 3), false) +
                            bson_string(str("s"), str("two")));
    bson_map m;
    bson_parse(doc, m);
    EXPECT_EQ(text(bson_member_string(m, str("s"))), "two");
    EXPECT_EQ(bson_member_int32(m, str("i")), 7);
    EXPECT_EQ(bson_member_int64(m, str("l")), -9);
    EXPECT_TRUE(bson_member_bool(m, str("b")));
    // The raw binary value begins with its subtype byte, here 00, ahead of the two data bytes.
    EXPECT_EQ(hex(bson_member_binary(m, str("x"))), "007a7a");
    // A getter of the wrong type gives 0 or an empty string and does not reinterpret the bytes.
    EXPECT_EQ(bson_member_int32(m, str("s")), 0);
    EXPECT_EQ(text(bson_member_string(m, str("i"))), "");
    EXPECT_TRUE(bson_member_is_document(m, str("d")));
    EXPECT_FALSE(bson_member_is_array(m, str("d")));
    EXPECT_FALSE(bson_member_is_string(m, str("missing")));
    bson_map inner;
    bson_parse_member(m, str("d"), inner);
    EXPECT_EQ(bson_member_int32(inner, str("k")), 3);
    bson_map none;
    // Parsing a member that is not a document leaves the map as it was, here empty.
    bson_parse_member(m, str("s"), none);
    EXPECT_TRUE(none.empty());
}

TEST(bson_test, lengths_from_outside_end_the_walk) {
    // Each document holds a good int32 "a" and then a bad element.
    struct row {
        const char* what;
        const char* tail_hex;
    };
    const row rows[] = {
        {"string length 0", "02730000000000"},
        {"negative string length", "027300ffffffff00"},
        {"string past the end", "02730010000000787900"},
        {"negative binary length", "057800ffffffff00"},
        {"binary past the end", "0578001000000000"},
        {"embedded document length 4", "03640004000000"},
        {"embedded document past the end", "036400ff00000000"},
        {"name without end", "1061"},
        {"int32 cut short", "10620001"},
        {"regular expression", "0b72006100"},
    };
    for (const row& r : rows) {
        str run = bson_int32(str("a"), 1) + bytes(r.tail_hex);
        str doc;
        // The outer length is written by hand and is correct: the elements plus 4 bytes for the
        // length and 1 for the end. The walk must therefore stop because of the bad element and
        // not because of the document's size.
        bson_append_int32(doc, run.length() + 5);
        doc += run;
        doc += char(0);
        bson_map m;
        bson_parse(doc, m);
        // The reader keeps what it read before the bad element, while the renderer below gives up
        // the whole document.
        EXPECT_EQ(m.size(), 1u) << r.what;
        EXPECT_EQ(bson_member_int32(m, str("a")), 1) << r.what;
        EXPECT_EQ(text(bson_to_json(doc, true)), "undefined") << r.what;
    }
}

TEST(bson_test, rendering_for_the_log) {
    // Type 0b is valid in the format but not handled here, which makes it a simple way to get an
    // element that cannot be rendered.
    str regex_doc = bson_document(bytes("0b72006100"));
    struct row {
        str doc;
        bool as_object;
        const char* json;
    };
    str run = bson_string(str("0"), str("a")) + bson_int32(str("2"), 5);
    // An array drops its keys while they count 0, 1 and so on; with the gap in "run" each key is
    // shown. A string that is not valid text comes out as hex, binary data is shown up to 255
    // bytes and only counted from 256, and Int64 prints its low half before its high half. A
    // failed inner document leaves the outer one readable. Cutting 4 bytes at the front and 1 at
    // the back takes the frame off regex_doc, as bson_subdocument adds its own.
    const row rows[] = {
        {str("\x05\0\0\0", 4), true, ""},
        {bson_document(str()), true, "{}"},
        {bson_document(str()), false, "[]"},
        {bson_document(bson_string(str("0"), str("a")) + bson_int32(str("1"), 5)), false, "[\"a\",5]"},
        {bson_document(run), false, "[\"0\":\"a\",\"2\":5]"},
        {regex_doc, true, "undefined"},
        {bson_document(bson_subdocument(str("q"), regex_doc.substr(4, regex_doc.length() - 5), false)), true,
         "{\"q\":undefined}"},
        {bson_document(bson_string(str("s"), str("\xff\x01", 2))), true, "{\"s\":\"FF01\"}"},
        {bson_document(bson_binary(str("b"), 0, str(std::string(255, 'x').c_str()))), true, nullptr},
        {bson_document(bson_binary(str("b"), 2, str(std::string(256, 'x').c_str()))), true,
         "{\"b\":Binary(2,\"256 bytes\")}"},
        {bson_document(bson_object_id(str("_id"), bytes("0102030405060708090a0b0c")) + bson_bool(str("t"), false) +
                       bson_null(str("n")) + bson_int64(str("l"), (int64_t(2) << 32) | 3) +
                       bson_double(str("d"), 2.6) + bson_datetime(str("w"), usec_time(int64_t(5000) * 1000))),
         true,
         "{\"_id\":ObjectID(\"0102030405060708090a0b0c\"),\"t\":false,\"n\":null,\"l\":Int64(3,2),\"d\":3,"
         "\"w\":Timestamp(5000,0)}"},
    };
    for (const row& r : rows) {
        std::string got = text(bson_to_json(r.doc, r.as_object));
        // A null json marks the 255-byte row, whose expected text is long and therefore built
        // here.
        if (r.json) EXPECT_EQ(got, r.json) << hex(r.doc);
        else EXPECT_EQ(got, "{\"b\":Binary(0,\"" + text(base64_encode(str(std::string(255, 'x').c_str()), -1)) + "\")}");
    }
}

TEST(bson_test, deep_nesting_renders_undefined) {
    str doc = bson_document(bson_int32(str("x"), 1));
    // Each turn takes off the length and the end byte and wraps the elements one level deeper, so
    // x lies 150 levels down, beyond what the renderer follows.
    for (int i = 0; i < 150; i++) doc = bson_document(bson_subdocument(str("d"), doc.substr(4, doc.length() - 5), false));
    std::string got = text(bson_to_json(doc, true));
    EXPECT_NE(got.find("undefined"), std::string::npos);
    EXPECT_EQ(got.find("\"x\":1"), std::string::npos);
}

TEST(bson_test, object_ids_count_and_carry) {
    str first = bson_new_object_id();
    ASSERT_EQ(first.length(), 12);
    // The last three bytes are a counter with its highest byte first.
    uint32_t start = (uint32_t(first.at(9)) << 16) | (uint32_t(first.at(10)) << 8) | uint32_t(first.at(11));
    // 300 steps are more than the 256 values of the lowest byte, so at least one carry into the
    // next byte happens wherever the count began. The mask allows for the counter wrapping to zero
    // after 24 bits.
    for (int i = 1; i <= 300; i++) {
        str id = bson_new_object_id();
        uint32_t c = (uint32_t(id.at(9)) << 16) | (uint32_t(id.at(10)) << 8) | uint32_t(id.at(11));
        ASSERT_EQ(c, (start + uint32_t(i)) & 0xffffff);
    }
}

}  // namespace bson_test
