/*
 * Checks char_set, a set of byte values kept as bits in 32-bit words, by looking at the words
 * directly and through contains. Byte b sits in word b / 32, counted b % 32 places down from the
 * top bit.
 */
#include "core/char_set.h"
#include <gtest/gtest.h>

namespace char_set_test {

namespace {

TEST(char_set, bit_layout_counts_from_the_top_of_each_word) {
    char_set set;
    set.assign("a");   // 97: word 3, one place below the top bit
    EXPECT_EQ(set.words[3], 0x40000000u);
    set.assign(" ");   // 32: word 1, the top bit
    EXPECT_EQ(set.words[1], 0x80000000u);
    EXPECT_EQ(set.words[3], 0u);   // assign clears what was there
    set.assign("\x1f");
    EXPECT_EQ(set.words[0], 1u);
}

TEST(char_set, membership) {
    char_set set;
    // The last byte is negative where char is signed, yet it must be found as 255 and not as -1.
    set.assign("abc\xff");
    struct { int byte; bool in; } cases[] = {
        {'a', true}, {'b', true}, {'c', true}, {255, true}, {'d', false}, {'A', false}, {0, false}, {-1, false}, {256, false}};
    for (const auto& c : cases) EXPECT_EQ(set.contains(c.byte), c.in) << c.byte;
    set.assign("");
    for (int b = 0; b < 256; b++) EXPECT_FALSE(set.contains(b));
    set.assign(nullptr);
    EXPECT_FALSE(set.contains('a'));
}

TEST(char_set, every_byte_maps_to_its_own_bit) {
    // Starts at 1 because a zero byte ends the text and so cannot be put into the set.
    for (int b = 1; b < 256; b++) {
        char text[2] = {char(b), 0};
        char_set set;
        set.assign(text);
        int bits = 0;
        for (uint32_t w : set.words) bits += __builtin_popcount(w);
        EXPECT_EQ(bits, 1);
        for (int o = 0; o < 256; o++) EXPECT_EQ(set.contains(o), o == b);
    }
}

}  // namespace

}  // namespace char_set_test
