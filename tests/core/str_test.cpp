/*
 * Pins down how the text value stores its bytes as well as what text it yields: inline when short,
 * in a reference-counted node when long. Content alone cannot tell a shared node from a copy, so
 * the tests compare data() addresses for that and use s() to compare the text. Most long inputs
 * come from make, and many tests change one value and then check that another one sharing its node
 * kept its text.
 */
#include "core/str.h"
#include "core/pool.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace str_test {

namespace {
// Copies by length, so zero bytes inside the value take part in the comparison.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// The letters cycle, so a piece taken at a slightly wrong offset shows different text: make(40) is
// a to z followed by a to n.
str make(int n, char base = 'a') {
    str r;
    for (int i = 0; i < n; i++) r += char(base + i % 26);
    return r;
}
}  // namespace

// 15 bytes is the longest inline text. Appending one more to a moves it to a node with a 32-byte
// buffer, while the value itself stays 16 bytes.
TEST(str_value, short_and_long_forms) {
    str a("123456789012345");
    EXPECT_EQ(a.length(), 15);
    EXPECT_FALSE(a.is_long());
    str b("1234567890123456");
    EXPECT_TRUE(b.is_long());
    EXPECT_EQ(b.length(), 16);
    a += 'x';
    EXPECT_TRUE(a.is_long());
    EXPECT_EQ(a.buffer_size(), 32);
    EXPECT_EQ(s(a), "123456789012345x");
    EXPECT_EQ(sizeof(str), 16u);
}

TEST(str_value, construction_edge_cases) {
    EXPECT_TRUE(str("").empty());
    EXPECT_TRUE(str("abc", -1).empty());
    EXPECT_TRUE(str('x', -3).empty());
    EXPECT_EQ(s(str('x', 3)), "xxx");
    EXPECT_EQ(s(str('y', 20)), std::string(20, 'y'));
    // A char as second argument is a second byte, not a count: this gives "ab", not a run of 98
    // times 'a'.
    EXPECT_EQ(s(str('a', 'b')), "ab");
    EXPECT_EQ(s(str('a', 'b', 'c', 'd')), "abcd");
    str z('\0', 1);
    EXPECT_EQ(z.length(), 1);
    EXPECT_EQ(z, zero_byte_str);
    EXPECT_EQ(blank_chars.length(), 4);
    // at() yields the byte as 0 to 255, so 0xff must not come back as -1.
    EXPECT_EQ(byte_ff_str.at(0), 255);
}

TEST(str_value, substr_rules) {
    str abcd("abcd");
    EXPECT_TRUE(abcd.substr(0, 0).empty());
    EXPECT_TRUE(abcd.substr(5, 3).empty());
    EXPECT_TRUE(abcd.substr(4).empty());
    // A negative start uses up part of the length: five bytes from -2 cover positions -2 to 2, and
    // 0 to 2 exist, hence "abc".
    EXPECT_EQ(s(str("abcdef").substr(-2, 5)), "abc");
    EXPECT_EQ(s(abcd.substr(1, 100)), "bcd");
    EXPECT_EQ(s(abcd.right(2)), "cd");
    EXPECT_EQ(s(abcd.right(10)), "abcd");
    EXPECT_TRUE(abcd.right(-1).empty());
    EXPECT_EQ(s(str("prefix:rest").after_prefix("prefix:")), "rest");
    // A text without the prefix gives an empty result, not the text unchanged.
    EXPECT_TRUE(str("ab").after_prefix("abc").empty());
    EXPECT_EQ(s(strip_suffix_length(str("file.xml"), ".xml")), "file");
}

TEST(str_value, substr_shares_large_pieces_and_copies_small_ones) {
    str big = make(100);
    str forty = big.substr(10, 40);
    EXPECT_EQ(forty.data(), big.data() + 10);   // shares the node
    str twenty = big.substr(10, 20);
    EXPECT_NE(twenty.data(), big.data() + 10);   // 20 < 100 / 4: own node
    EXPECT_EQ(s(twenty), s(big).substr(10, 20));
    // This drops big's own reference; the node has to live on because forty still points into it.
    big.clear();
    EXPECT_EQ(s(forty), s(make(100)).substr(10, 40));
}

TEST(str_value, copy_on_write) {
    str a = make(40);
    str b = a;
    EXPECT_EQ(a.data(), b.data());
    b += "tail";
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(s(a), s(make(40)));
    EXPECT_EQ(s(b), s(make(40)) + "tail");
    // sole owner with room grows in place
    const char* before = b.data();
    b += 'x';
    EXPECT_EQ(b.data(), before);
    // writable_data unshares
    str c = b;
    c.writable_data()[0] = 'Z';
    EXPECT_EQ(b.at(0), 'a');
    EXPECT_EQ(c.at(0), 'Z');
}

TEST(str_value, append_edge_cases) {
    str big = make(50);
    str e;
    e += big;
    EXPECT_EQ(e.data(), big.data());   // appending to empty shares
    str k = big;
    k += str();
    EXPECT_EQ(k.data(), big.data());
    // self-append, short and long
    str sh("abc");
    sh += sh;
    EXPECT_EQ(s(sh), "abcabc");
    str lg = make(30);
    lg += lg;
    EXPECT_EQ(s(lg), s(make(30)) + s(make(30)));
    str p = make(20);
    // The source lies inside p's own buffer, so the bytes must survive if the append moves p to a
    // new one.
    p.append(p.data() + 5, 10);
    EXPECT_EQ(s(p), s(make(20)) + s(make(20)).substr(5, 10));
    // growth through many classes
    str g;
    std::string ref;
    for (int i = 0; i < 5000; i++) {
        g += char('0' + i % 10);
        ref += char('0' + i % 10);
    }
    EXPECT_EQ(s(g), ref);
}

TEST(str_value, assignment_is_safe_with_itself_and_shared_copies) {
    str a = make(40);
    str& ra = a;
    a = ra;
    EXPECT_EQ(s(a), s(make(40)));
    // The piece covers the whole text, so the assignment below replaces a node with the same node.
    str b = a.substr(0, 40);   // shares a's node
    a = b;
    EXPECT_EQ(s(a), s(make(40)));
    a = "short";
    EXPECT_EQ(s(a), "short");
    a = "";
    EXPECT_TRUE(a.empty());
    str c = make(20);
    // The temporary takes c's content and hands it back, so a moved-from value must still accept
    // an assignment.
    c = str(std::move(c));
    EXPECT_EQ(s(c), s(make(20)));
}

TEST(str_value, plus_operator) {
    EXPECT_TRUE((str() + str()).empty());
    EXPECT_EQ(s(str("ab") + str("cd")), "abcd");
    str r = make(10) + make(10);
    EXPECT_TRUE(r.is_long());
    EXPECT_EQ(r.length(), 20);
}

TEST(str_value, comparisons) {
    // Bytes compare as unsigned: \xc8 is 200 and sorts after 'z', which is 122. As a signed char
    // it would be negative and sort first.
    struct { const char* a; const char* b; bool less; } cases[] = {
        {"abc", "abd", true}, {"abcd", "abd", true}, {"ab", "abc", true},
        {"abc", "abc", false}, {"abd", "abc", false}, {"", "a", true}, {"", "", false},
        {"\xc8", "z", false}, {"z", "\xc8", true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(str(c.a) < str(c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(str(c.a) >= str(c.b), !c.less);
    }
    EXPECT_TRUE(str() == "");
    EXPECT_FALSE(str("a") == "");
    EXPECT_TRUE(str("ab").starts_with(""));
    EXPECT_TRUE(str("abc").starts_with("ab"));
    EXPECT_FALSE(str("a").starts_with("ab"));
    EXPECT_TRUE(str("abc").ends_with("bc"));
    EXPECT_FALSE(str("c").ends_with("bc"));
    EXPECT_TRUE(str("Content-Length").equals_nocase("content-length"));
    EXPECT_FALSE(str("abc").equals_nocase("abcd"));
    // The explicit length keeps the bytes after the zero. Since at() also gives 0 outside the
    // text, as for -1 and 3 here, a 0 does not tell a stored zero byte from a bad index.
    str with_nul("a\0b", 3);
    EXPECT_NE(with_nul, str("a"));
    EXPECT_EQ(with_nul.at(1), 0);
    EXPECT_EQ(with_nul.at(-1), 0);
    EXPECT_EQ(with_nul.at(3), 0);
}

TEST(str_value, reserve_keeps_text) {
    str a("abc");
    a.reserve(100);
    EXPECT_TRUE(a.is_long());
    EXPECT_GE(a.buffer_size(), 100);
    EXPECT_EQ(s(a), "abc");
    const char* p = a.data();
    // 3 + 90 = 93 bytes fit in the 100 reserved, so the buffer may not move.
    for (int i = 0; i < 90; i++) a += 'x';
    EXPECT_EQ(a.data(), p);
}

TEST(str_value, reserved_room_survives_appending_texts) {
    // The first append into a value made empty with room of its own, then
    // more: the room stays and the text is the same, short or long pieces.
    const str pieces[] = {str("sip"), make(20), str(":"), make(40), str()};
    str a;
    a.reserve(200);
    const char* p = a.data();
    std::string want;
    // The pieces add up to 3 + 20 + 1 + 40 + 0 = 64 bytes, well within the reserved 200.
    for (const str& piece : pieces) {
        a += piece;
        want += s(piece);
    }
    EXPECT_EQ(a.data(), p);
    EXPECT_EQ(s(a), want);
    // Without room of its own the empty value shares the other's text.
    str long_text = make(32), b;
    b += long_text;
    EXPECT_EQ(b.data(), long_text.data());
    // A shared empty piece of a node does not write into it.
    str big = make(64), empty_piece;
    // The two numbers are start and end, not start and length, so 10, 10 is an empty piece that
    // still points into big.
    empty_piece.linkto(big, 10, 10);
    empty_piece += str("abc");
    EXPECT_EQ(s(empty_piece), "abc");
    EXPECT_EQ(s(big), s(make(64)));
}

TEST(str_value, linkto_shares_a_piece) {
    str big = make(64);
    str piece;
    piece.linkto(big, 8, 40);
    EXPECT_EQ(piece.data(), big.data() + 8);
    EXPECT_EQ(piece.length(), 32);
}

TEST(str_value, own_text_copies_a_text_held_in_a_larger_block_than_it_needs) {
    str big = make(4000);
    struct case_t {
        const char* what;
        int start, end;     // the piece of big; end 0: a text of its own of `start` bytes
        int room;           // reserved for a text of its own; 0: none
        bool copied;
    };
    const case_t cases[] = {
        {"inline text", 5, 0, 0, false},
        {"a long text of its own", 200, 0, 0, false},
        {"a text of its own, built with room to spare", 45, 0, 69, true},
        {"a text of its own, its room within its block", 45, 0, 60, false},
        {"a short piece of the big buffer", 100, 140, 0, true},
        {"a longer piece, still far smaller", 0, 1500, 0, true},
        {"nearly the whole buffer", 10, 3990, 0, false},
    };
    for (const case_t& c : cases) {
        str text;
        if (c.end == 0) {
            // Room has to be reserved before the text is added, so that the finished text sits in
            // a block larger than its length calls for.
            text.reserve(c.room);
            text += make(c.start);
        } else {
            text.linkto(big, c.start, c.end);
        }
        // An inline text's bytes are in the value itself, wherever it is.
        auto shares = [&](const str& other) { return !text.is_long() || other.data() == text.data(); };
        str owned = own_text(text);
        EXPECT_EQ(s(owned), s(text)) << c.what;
        EXPECT_EQ(!shares(owned), c.copied) << c.what;
        if (c.copied) {
            // A copy must get just the block the pool gives for its length, or it would carry
            // spare room again.
            EXPECT_EQ(owned.buffer_size(), str_pool_capacity_for(owned.length())) << c.what;
        }
        // This copy starts out on the same node as text, so a different address after the call
        // shows that it was given its own.
        str in_place = text;
        own_text_in_place(in_place);
        EXPECT_EQ(s(in_place), s(text)) << c.what;
        EXPECT_EQ(!shares(in_place), c.copied) << c.what;
    }
}

}  // namespace str_test
