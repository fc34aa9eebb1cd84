/*
 * Checks the encoding and decoding of items made of a type byte, a three-byte length and a value.
 * The encoders return one item as a string, and numbers and booleans are written as text.
 * tlv_decode_next takes complete items off the front of a buffer, while tlv_decode_at moves an
 * offset and leaves the message alone. Both return false when the next item is incomplete, so a
 * reader can add bytes and try again. The last test does this with a stream cut into random
 * pieces.
 */
#include "core/tlv.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tlv_test {

namespace {

std::string bytes(const str& v) { return std::string(v.data(), size_t(v.length())); }
std::string raw(std::initializer_list<int> b) {
    std::string out;
    for (int c : b) out.push_back(char(c));
    return out;
}
str to_str(const std::string& s) { return str(s.data(), int(s.size())); }

TEST(tlv, encoders_lay_out_type_length_value) {
    struct row { str item; std::string want; };
    // Only the low byte of the type is written: 300 is 0x12C and becomes 0x2C, and -1 becomes
    // 0xFF. The length counts the characters of the text form, so INT32_MIN takes 11 with its
    // sign. A null C string gives the same empty value as "".
    const row rows[] = {
        {tlv_encode(66, str("abc")), raw({0x42, 0, 0, 3}) + "abc"},
        {tlv_encode(7, str()), raw({7, 0, 0, 0})},
        {tlv_encode(300, str("x")), raw({0x2C, 0, 0, 1}) + "x"},
        {tlv_encode(-1, str("x")), raw({0xFF, 0, 0, 1}) + "x"},
        {tlv_encode_int(1, -12), raw({1, 0, 0, 3}) + "-12"},
        {tlv_encode_int(1, 0), raw({1, 0, 0, 1}) + "0"},
        {tlv_encode_int(1, INT32_MIN), raw({1, 0, 0, 11}) + "-2147483648"},
        {tlv_encode_uint(2, 4294967295u), raw({2, 0, 0, 10}) + "4294967295"},
        {tlv_encode_bool(3, true), raw({3, 0, 0, 4}) + "true"},
        {tlv_encode_bool(3, false), raw({3, 0, 0, 5}) + "false"},
        {tlv_encode_cstr(4, "hello"), raw({4, 0, 0, 5}) + "hello"},
        {tlv_encode_cstr(4, ""), raw({4, 0, 0, 0})},
        {tlv_encode_cstr(4, nullptr), raw({4, 0, 0, 0})},
    };
    for (const row& r : rows) EXPECT_EQ(bytes(r.item), r.want);
}

TEST(tlv, length_field_is_24_bits_big_endian) {
    std::string value(70000, 'v');
    str item = tlv_encode(9, to_str(value));
    ASSERT_EQ(item.length(), 70004);
    // 70000 is 0x011170, so the three length bytes are 01, 11 and 70, with the highest first.
    EXPECT_EQ(bytes(item.substr(0, 4)), raw({9, 0x01, 0x11, 0x70}));

    std::string largest(size_t(tlv_max_value_length), 'z');
    str big = tlv_encode(1, to_str(largest));
    ASSERT_EQ(big.length(), tlv_max_value_length + 4);
    EXPECT_EQ(bytes(big.substr(0, 4)), raw({1, 0xFF, 0xFF, 0xFF}));
}

// A value the length field cannot describe is refused rather than written with a
// length that differs from its own.
TEST(tlv, too_long_value_is_refused) {
    // One byte more than three length bytes can express. The encoders return an empty string,
    // which cannot be mistaken for an item, since even an empty value has a 4-byte header.
    std::string value(size_t(tlv_max_value_length) + 1, 'z');
    EXPECT_TRUE(tlv_encode(1, to_str(value)).empty());
    EXPECT_TRUE(tlv_encode_cstr(1, value.c_str()).empty());
}

TEST(tlv, partial_items_wait_for_more_bytes) {
    int type = -1;
    str value("untouched");

    str three(raw({5, 0, 0}).data(), 3);
    // Three bytes are less than a header, so the buffer and the value stay as they were.
    EXPECT_FALSE(tlv_decode_next(three, type, value));
    EXPECT_EQ(three.length(), 3);
    EXPECT_EQ(bytes(value), "untouched");

    // The header announces 5 bytes, 3 are there.
    str buffer = to_str(raw({6, 0, 0, 5}) + "abc");
    EXPECT_FALSE(tlv_decode_next(buffer, type, value));
    // A false result can therefore still change type, and a caller should use it only after true.
    EXPECT_EQ(type, 6);   // the type is read before the length is checked
    EXPECT_EQ(buffer.length(), 7);
    EXPECT_EQ(bytes(value), "untouched");

    // Nothing was consumed by the failed attempt, so appending the two missing bytes completes the
    // same item.
    buffer += str("de");
    EXPECT_TRUE(tlv_decode_next(buffer, type, value));
    EXPECT_EQ(type, 6);
    EXPECT_EQ(bytes(value), "abcde");
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(tlv_decode_next(buffer, type, value));
}

TEST(tlv, items_come_off_in_order) {
    str buffer = tlv_encode(1, str("first")) + tlv_encode(2, str()) + tlv_encode_int(3, 42);
    int type = 0;
    str value;
    ASSERT_TRUE(tlv_decode_next(buffer, type, value));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(bytes(value), "first");
    ASSERT_TRUE(tlv_decode_next(buffer, type, value));
    // An empty value is a real item and returns true, so the end of the data must be told from the
    // return value and not from an empty value.
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(value.empty());
    ASSERT_TRUE(tlv_decode_next(buffer, type, value));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(bytes(value), "42");
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(tlv_decode_next(buffer, type, value));
}

// Walking a message by offset gives the same items and leaves the message as
// it was; a cut-off last item stops the walk with the offset on its start.
TEST(tlv, items_are_read_at_an_offset_without_changing_the_message) {
    str message = tlv_encode(1, str("first")) + tlv_encode(2, str()) + tlv_encode(3, str(std::string(40, 'x').c_str()));
    // The last item announces 9 bytes but has 4, which leaves 8 bytes with its header after the
    // complete items.
    str whole = message + to_str(raw({4, 0, 0, 9}) + "part");
    int at = 0, type = 0;
    str value;
    std::vector<std::pair<int, std::string>> seen;
    while (tlv_decode_at(whole, at, type, value)) seen.emplace_back(type, bytes(value));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair<int, std::string>{1, "first"}));
    EXPECT_EQ(seen[1], (std::pair<int, std::string>{2, ""}));
    EXPECT_EQ(seen[2], (std::pair<int, std::string>{3, std::string(40, 'x')}));
    // The offset moves only past complete items, so a caller knows where the unread rest begins.
    EXPECT_EQ(at, message.length());
    EXPECT_EQ(type, 4);
    EXPECT_EQ(whole.length(), message.length() + 8);
    int before = at;
    EXPECT_FALSE(tlv_decode_at(whole, at, type, value));
    EXPECT_EQ(at, before);
    // An offset before the start is refused instead of being used to read.
    int negative = -1;
    EXPECT_FALSE(tlv_decode_at(whole, negative, type, value));
}

// A message is an item whose value holds the fields; a stream reader gets its
// bytes in arbitrary pieces and keeps the incomplete rest for the next read.
TEST(tlv, messages_survive_arbitrary_stream_splits) {
    std::mt19937 rng(99);
    struct field { int type; std::string value; };
    std::vector<std::vector<field>> messages;
    str stream;
    for (int m = 0; m < 30; m++) {
        std::vector<field> fields;
        str body;
        int n = int(rng() % 6);
        for (int f = 0; f < n; f++) {
            // The third field can reach 2999 bytes, more than several pieces of at most 699, so an
            // item often has to wait for many reads. The other fields stay under 40 bytes and may
            // be empty.
            std::string v(size_t(rng() % (f == 2 ? 3000 : 40)), '\0');
            for (char& c : v) c = char(rng());
            fields.push_back({int(rng() % 256), v});
            body += tlv_encode(fields.back().type, to_str(v));
        }
        messages.push_back(fields);
        // The type encodes the message's position, starting at 200, so the reader can check that
        // messages arrive in order.
        stream += tlv_encode(200 + m % 50, body);
    }

    std::string all = bytes(stream);
    str buffer;
    size_t pos = 0;
    size_t got = 0;
    while (pos < all.size() || !buffer.empty()) {
        // A piece may be 0 bytes long, which stands for a read that brings nothing.
        size_t piece = std::min(all.size() - pos, size_t(rng() % 700));
        buffer += to_str(all.substr(pos, piece));
        pos += piece;
        int type;
        str body;
        // One piece can complete several messages, so the buffer is drained until an incomplete
        // one is left.
        while (tlv_decode_next(buffer, type, body)) {
            ASSERT_LT(got, messages.size());
            EXPECT_EQ(type, 200 + int(got) % 50);
            // Decoding consumes its buffer, so the fields are taken off a separate string and body
            // is left whole.
            str fields = body;
            size_t i = 0;
            int ft;
            str fv;
            while (tlv_decode_next(fields, ft, fv)) {
                ASSERT_LT(i, messages[got].size());
                EXPECT_EQ(ft, messages[got][i].type);
                EXPECT_EQ(bytes(fv), messages[got][i].value);
                i++;
            }
            EXPECT_EQ(i, messages[got].size());
            EXPECT_TRUE(fields.empty());
            got++;
        }
        // Once the input is used up, a leftover could never be completed and the outer loop would
        // not end. The break stops it, and the final check for an empty buffer then reports the
        // leftover.
        if (pos == all.size() && !buffer.empty()) {
            ASSERT_FALSE(tlv_decode_next(buffer, type, body));
            break;
        }
    }
    EXPECT_EQ(got, messages.size());
    EXPECT_TRUE(buffer.empty());
}

}  // namespace

}  // namespace tlv_test
