/*
 * Checks the chunked text builder and the helpers that quote, unquote and split header-like
 * parameter lists. The builder tests feed pieces of generated bytes both to a str_builder and to a
 * std::string, then compare chunk sizes, slices and joined text against the string as the
 * reference. The quoting and list tests are tables of input and expected output. One list test
 * takes its expected values from param_list_get, so it relies on the table that pins that function
 * down.
 */
#include "util/str_builder.h"
#include "core/file.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace str_builder_test {

namespace {

// Both conversions go by length and not by a closing NUL, so texts holding NUL bytes, such as
// those of pattern, compare whole.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// The first term alone repeats every 256 bytes. Adding i / 977 shifts the sequence at each
// multiple of 977, so a long slice read from a place 256 bytes off still differs from the right
// one. The seed makes neighbouring pieces differ from their first byte on.
std::string pattern(size_t n, unsigned seed) {
    std::string out(n, 0);
    for (size_t i = 0; i < n; i++) out[i] = char((i * 131 + seed * 7 + i / 977) & 0xFF);
    return out;
}

// A piece joins the last chunk while their sum stays below 65,000 bytes: 64,998 + 1 gives one
// chunk of 64,999, while 64,999 + 1 starts a second one. A piece is not split, however long it is,
// so 100,000 bytes stay one chunk.
TEST(str_builder, chunking) {
    struct { std::vector<int> pieces; std::vector<int> chunks; } cases[] = {
        {{40000, 30000}, {40000, 30000}},
        {{30000, 30000}, {60000}},
        {{100000}, {100000}},
        {{100000, 10}, {100000, 10}},
        {{64999, 1}, {64999, 1}},
        {{64998, 1}, {64999}},
        {{0}, {0}},                       // an empty first piece is an empty chunk
        {{0, 5}, {5}},
    };
    for (const auto& c : cases) {
        str_builder b;
        std::string all;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            std::string p = pattern(size_t(c.pieces[i]), unsigned(i));
            all += p;
            b.append(t(p));
        }
        ASSERT_EQ(b.chunk_count(), int(c.chunks.size()));
        for (size_t i = 0; i < c.chunks.size(); i++) EXPECT_EQ(b.chunk(int(i)).length(), c.chunks[i]);
        EXPECT_EQ(b.length(), int64_t(all.size()));
        EXPECT_EQ(s(b.to_str()), all);
        // Emptiness goes by bytes, not by chunks: the case {0} holds one chunk of length 0 and
        // still counts as empty.
        EXPECT_EQ(b.empty(), all.empty());
    }
    str_builder none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.chunk_count(), 0);
    EXPECT_EQ(none.to_str().length(), 0);
    // An index past the last chunk gives an empty text.
    EXPECT_EQ(none.chunk(3).length(), 0);
}

TEST(str_builder, appends_chain_and_share) {
    str big = t(pattern(70000, 1));
    str_builder b(big);
    EXPECT_EQ(b.chunk(0).data(), big.data());   // the chunk shares the piece's buffer
    // The 70,000 bytes are already past the joining limit, so "ab" opens chunk 1, and "cd" and
    // "ef" then join it there.
    b.append(str("ab")).append(str("cd"));
    b.append_bytes("ef", 2);
    EXPECT_EQ(b.chunk_count(), 2);
    EXPECT_EQ(s(b.chunk(1)), "abcdef");
    EXPECT_EQ(big.length(), 70000);             // the piece itself is untouched

    str_builder other;
    other.append(str("12")).append(str("34"));
    b.append_builder(other);
    EXPECT_EQ(s(b.to_str()), s(big) + "abcdef1234");
    // Source and target are the same object here, so the append must take just the chunks present
    // at its start; following those it adds would not end. 70,010 bytes become 140,020.
    b.append_builder(b);                        // appending itself doubles it
    EXPECT_EQ(s(b.to_str()), s(big) + "abcdef1234" + s(big) + "abcdef1234");
    EXPECT_EQ(b.length(), 2 * (70000 + 10));
}

// A slice past the end is shortened to what is there, but a negative start gives nothing: it is
// not moved up to 0, which would give "hel" for (-1, 3).
TEST(str_builder, slices) {
    str_builder small(str("hello"));
    EXPECT_EQ(s(small.substr(0, 10)), "hello");
    EXPECT_EQ(s(small.substr(5, 1)), "");
    EXPECT_EQ(s(small.substr(-1, 3)), "");
    EXPECT_EQ(s(small.substr(1, 0)), "");

    // 200,000 bytes in uneven pieces, read front to back in slices of 1000
    std::string all;
    str_builder b;
    unsigned seed = 0;
    while (all.size() < 200000) {
        // Piece sizes run 1, 7920, 15839, 23758, 31677 and so on, and the minimum cuts the last
        // one so that the total is exactly 200,000. By the joining rule of the chunking test this
        // makes four chunks: 47,518, 31,677, 62,545 and 58,260 bytes.
        size_t n = std::min<size_t>(200000 - all.size(), 1 + (seed * 7919) % 40000);
        std::string p = pattern(n, seed++);
        all += p;
        b.append(t(p));
    }
    ASSERT_GT(b.chunk_count(), 3);
    std::string read;
    // Chunk edges such as 47,518 are no multiples of 1000, so some of these slices take bytes from
    // two chunks.
    for (int64_t pos = 0; pos < b.length(); pos += 1000) read += s(b.substr(pos, 1000));
    EXPECT_EQ(read, all);
    EXPECT_EQ(read, s(b.to_str()));
    // a slice before the cursor restarts from the first chunk
    EXPECT_EQ(s(b.substr(10, 100)), all.substr(10, 100));
    // slices across several chunks, and at every chunk edge
    EXPECT_EQ(s(b.substr(5, 150000)), all.substr(5, 150000));
    int64_t edge = 0;
    for (int i = 0; i < b.chunk_count(); i++) {
        edge += b.chunk(i).length();
        // An edge below 3 would make the start negative, and std::string::substr throws when the
        // start lies past the end, as a negative number does once converted to size_t.
        if (edge < 3) continue;
        // Six bytes, three on either side of the edge. At the last edge just three remain, and
        // both substr calls shorten alike.
        EXPECT_EQ(s(b.substr(edge - 3, 6)), all.substr(size_t(edge - 3), 6)) << i;
    }
    EXPECT_EQ(s(b.substr(199990, 100)), all.substr(199990));
}

TEST(str_builder, reads_a_file) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quilm_builder_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/data.bin";
    std::string content = pattern(300000, 3);
    ASSERT_TRUE(write_file(t(content), t(path)));
    str_builder b;
    b.append(str("head:"));
    // Loading appends after what the builder already holds, so "head:" stays in front. The 300,000
    // bytes make four pieces of 65,280 and one of 38,880.
    load_file_chunks(t(path), b, false);
    EXPECT_EQ(s(b.to_str()), "head:" + content);
    EXPECT_GE(b.chunk_count(), 5);   // pieces of 65,280 bytes stay separate chunks
    str_builder none;
    // Neither a missing file nor an empty path adds anything to the builder.
    load_file_chunks(t(path + ".missing"), none, true);
    load_file_chunks(str(), none, true);
    EXPECT_TRUE(none.empty());
    std::string cmd = "rm -rf '" + std::string(tmpl) + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// Line breaks are dropped, while quotes, backslashes, control bytes such as tab and NUL, and bytes
// from 127 up get a backslash in front. The output can thus be shorter or longer than the input
// plus its two quotes. The NUL case gives its lengths explicitly, as the literal would otherwise
// end at the NUL.
TEST(quoting, quote_with_backslashes) {
    struct { std::string in, out; } cases[] = {
        {"plain text!", "\"plain text!\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"tab\there", "\"tab\\\there\""},
        {"\x7f", "\"\\\x7f\""},
        {"\xc3\xbc", "\"\\\xc3\\\xbc\""},        // bytes from 128 up are escaped too
        {"a\r\nVia: x", "\"aVia: x\""},         // never a line break inside a header
        {"", "\"\""},
        {"a\r\"", "\"a\\\"\""},                 // one byte left out and one escaped
        {"sip:pbx.test;transport=tcp", "\"sip:pbx.test;transport=tcp\""},
        {std::string("a\0b", 3), std::string("\"a\\\0b\"", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(s(quote_with_backslashes(t(c.in))), c.out) << c.in;
}

// Reading starts after the opening quote and stops at the first quote without a backslash before
// it, or at the end of the text. What follows the closing quote is ignored.
TEST(quoting, unquote_backslashed) {
    struct { std::string in, out; } cases[] = {
        {"\"abc\"", "abc"},
        {"\"x\\\"y\"", "x\"y"},
        {"\"a\\b\"", "a\\b"},                   // other backslashes stay
        {"\"abc\" rest", "abc"},
        {"\"no end", "no end"},
        {"\"", ""},
        {"", ""},
        {"\"0123456789abcdef0123\",x", "0123456789abcdef0123"},   // longer than a short text
        {"\"0123456789abcdef\\\"x\"", "0123456789abcdef\"x"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(unquote_backslashed(t(c.in))), c.out) << c.in;
}

// The empty text passes as a token, so a caller that needs at least one character must check that
// itself.
TEST(quoting, token_test) {
    struct { const char* text; bool token; } cases[] = {
        {"INVITE", true}, {"a-b.c", true}, {"", true}, {"!%*_+`'~", true}, {"z9", true},
        {"a b", false}, {"a@b", false}, {"a:b", false}, {"\"q\"", false}, {"a/b", false}, {"a\tb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_token(str(c.text)), c.token) << c.text;
    EXPECT_FALSE(is_token(str("\xc3\xbc")));
}

// Names match without regard to case, and values come back trimmed and unquoted. The last equals
// sign outside quotes parts name from value: "a=b=c" holds the name "a=b" with the value "c", and
// asking for "a" finds nothing. A name without a value and an absent name both give an empty text,
// so the result does not tell them apart.
TEST(param_list, get) {
    struct { const char* list; const char* name; char sep; const char* value; } cases[] = {
        {"realm=\"a,b\", nonce=\"x\\\"y\"", "NONCE", ',', "x\"y"},
        {"realm=\"a,b\", nonce=\"x\\\"y\"", "realm", ',', "a,b"},
        {"tag=abc;lr", "lr", ';', ""},
        {"tag=abc;lr", "tag", ';', "abc"},
        {"a=b=c", "a", ';', ""},
        {"a=b=c", "a=b", ';', "c"},
        {" branch = z9hG4bK ;rport", "branch", ';', "z9hG4bK"},
        {"x=1;y=\"semi;colon\";z=3", "z", ';', "3"},
        {"x=1;y=\"semi;colon\";z=3", "y", ';', "semi;colon"},
        {"x=1;y=\"semi=colon\"", "y", ';', "semi=colon"},
        {"a=\\\"b;c=d", "c", ';', "d"},       // an escaped quote outside opens nothing
        {"cn=201,dc=tenant1,dc=org", "dc", ',', "tenant1"},   // the first occurrence counts
        {"username=\"bob\",\r\n uri=\"sip:x\"", "uri", ',', "sip:x"},
        {"a=1", "b", ';', ""},
        {"", "a", ';', ""},
        {"=v", "", ';', "v"},
        // quoted stretches the walk jumps over
        {"a=\"open;b=1", "a", ';', "open;b=1"},   // an unclosed quote runs to the end
        {"a=\"open;b=1", "b", ';', ""},
        {"a=\"x\\\";y\";b=2", "a", ';', "x\";y"},
        {"a=\"x\\\";y\";b=2", "b", ';', "2"},
        {"a=\"tail\\", "a", ';', "tail\\"},
        {"a=\\\\\"b;c\";d=1", "d", ';', "1"},   // an escaped backslash outside lets the quote open
        {"nonce=\"0123456789abcdef0123456789abcdef0123456789\\\\abcdef\",qop=auth", "nonce", ',',
         "0123456789abcdef0123456789abcdef0123456789\\\\abcdef"},
        {"nonce=\"0123456789abcdef0123456789abcdef0123456789\\\\abcdef\",qop=auth", "QOP", ',', "auth"},
        {"NC=00000001", "nc", ',', "00000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(param_list_get(str(c.list), str(c.name), c.sep)), c.value) << c.list << " / " << c.name;
}

// One pass over several names gives what one look-up per name gives, in any
// order of the names and with names absent or repeated in the list.
TEST(param_list, get_many_matches_get) {
    struct { const char* list; char sep; std::vector<const char*> names; } cases[] = {
        {"username=\"bob\",realm=\"a,b\", nonce=\"x\\\"y\",uri=\"sip:x\",response=\"0f\",qop=auth,nc=00000001,"
         "cnonce=\"c1\"",
         ',', {"username", "uri", "nonce", "response", "qop", "nc", "cnonce", "opaque"}},
        {"cn=201,dc=tenant1,dc=org", ',', {"dc", "cn", "DC", "ou"}},
        {"x=1;y=\"semi;colon\";z=3;lr", ';', {"z", "lr", "y", "x"}},
        {"a=b=c;a=d", ';', {"a=b", "a"}},
        {"", ';', {"a", "b"}},
        // Names of one length and first byte, told apart further on.
        {"nc=1,nb=2,NA=3", ',', {"nb", "nc", "NB", "na", "nd"}},
        // A separator other than the comma and the semicolon.
        {"a=1&b=\"x&y\"&c=3", '&', {"c", "b", "a", "x"}},
        {"a=1|b=2", '|', {"b", "a|b", "a"}},
    };
    for (const auto& c : cases) {
        // The function fills values through a bare pointer, so the vector has its full size
        // beforehand; values[k] answers names[k].
        std::vector<str> names, values(c.names.size());
        for (const char* n : c.names) names.push_back(str(n));
        param_list_get_many(str(c.list), c.sep, names.data(), values.data(), int(names.size()));
        for (size_t k = 0; k < names.size(); k++)
            EXPECT_EQ(s(values[k]), s(param_list_get(str(c.list), names[k], c.sep))) << c.list << " / " << c.names[k];
    }
}

// Fields count from 0 and are trimmed, but unlike the values of param_list_get they keep their
// quotes. An empty stretch between two separators is a field of its own, so "b" in "a,,b" has
// index 2. An index below 0 or past the last field gives an empty text.
TEST(param_list, field) {
    struct { const char* list; int index; char sep; const char* value; } cases[] = {
        {"a, \"b,c\" ,d", 0, ',', "a"},
        {"a, \"b,c\" ,d", 1, ',', "\"b,c\""},
        {"a, \"b,c\" ,d", 2, ',', "d"},
        {"a, \"b,c\" ,d", 3, ',', ""},
        {"a,,b", 1, ',', ""},
        {"a,,b", 2, ',', "b"},
        {"x=\"1\\\";2\";y", 1, ';', "y"},
        {"", 0, ',', ""},
        {"a", -1, ',', ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(param_list_field(str(c.list), c.index, c.sep)), c.value) << c.list << " / " << c.index;
}

}  // namespace

}  // namespace str_builder_test
