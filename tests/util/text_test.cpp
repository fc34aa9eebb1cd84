/*
 * Compares the string helpers with tables of inputs and exact expected results, for splitting,
 * joining, wrapping, folding, counters and UTF-8. Results are copied by length into standard
 * strings, so zero bytes take part in the comparison and failures print readably. Two tests start
 * a python3 child through a pipe and take its codec as the second opinion. The wrapping test that
 * expects a warning works on the shared log, which it clears before and after, with its level put
 * back.
 */
#include "util/text.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace text_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// The explicit length lets a literal carry zero bytes: "A\0b\0" stays four bytes long.
str b(const char* p, int n) { return str(p, n); }

// A template because the splitters return different containers. The order is that of iteration, so
// a sorted set yields its elements sorted.
template <typename container>
std::vector<std::string> strings(const container& c) {
    std::vector<std::string> out;
    for (const str& v : c) out.push_back(s(v));
    return out;
}
using sv = std::vector<std::string>;

// The limit counts pieces and drops the rest: "a,b,c" with 2 gives a and b, not "b,c". A limit of
// -1 or the largest int takes all pieces, 0 takes none. Empty text is still one empty piece.
TEST(text, split_table) {
    struct row { const char* text; int n; sv want; };
    const row rows[] = {
        {"a,b,c", 2, {"a", "b"}},
        {"a,b,c", -1, {"a", "b", "c"}},
        {"a,b,c", 2147483647, {"a", "b", "c"}},
        {",a,", -1, {"", "a", ""}},
        {"", -1, {""}},
        {"a,b", 0, {}},
        {"a", 5, {"a"}},
    };
    for (const row& r : rows) EXPECT_EQ(strings(str_split(str(r.text), ',', r.n)), r.want) << r.text << " " << r.n;
}

// Matches are taken from the left without overlap: "aaaa" by "aa" matches at 0 and 2, which leaves
// three empty pieces. An empty separator cuts the text into single characters, still under the
// limit.
TEST(text, split_by_table) {
    struct row { const char* text; const char* sep; int n; sv want; };
    const row rows[] = {
        {"a\r\nb", "\r\n", -1, {"a", "b"}},
        {"abc", "", -1, {"a", "b", "c"}},
        {"abc", "", 2, {"a", "b"}},
        {"aaaa", "aa", -1, {"", "", ""}},
        {"a--b--c", "--", 2, {"a", "b"}},
        {"", "--", -1, {""}},
        {"x", "--", 0, {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(strings(str_split_by(str(r.text), str(r.sep), r.n)), r.want) << r.text << " " << r.sep;
}

// The list form drops empty pieces, so empty text gives an empty list where str_split gives one
// empty piece. The set form also removes the duplicate b.
TEST(text, split_list_and_set) {
    EXPECT_EQ(strings(str_split_list(str(",,a,,b,"), ',')), (sv{"a", "b"}));
    EXPECT_EQ(strings(str_split_list(str(""), ',')), sv{});
    EXPECT_EQ(strings(str_split_set(str("b a b"), ' ')), (sv{"a", "b"}));
    // Quotes mean nothing to the splitters.
    EXPECT_EQ(strings(str_split(str("\"a,b\",c"), ',', -1)), (sv{"\"a", "b\"", "c"}));
}

// The vector join puts a separator between any two elements, empty or not. The list join adds one
// only once there is text before it, so the leading empty element leaves no trace and the result
// is "a," rather than ",a,".
TEST(text, joins) {
    std::vector<str> v{str(), str("a"), str()};
    EXPECT_EQ(s(str_join(v, ',')), ",a,");
    std::list<str> l{str(), str("a"), str()};
    EXPECT_EQ(s(str_list_join(l, ',')), "a,");
    EXPECT_EQ(s(str_join({}, ',')), "");
    EXPECT_EQ(s(str_join({str("only")}, ',')), "only");
    EXPECT_EQ(s(str_join_with({str("a"), str("b"), str("c")}, str(", "))), "a, b, c");
    EXPECT_EQ(s(str_set_join_space({str("b"), str("a"), str()})), "a b");
    EXPECT_EQ(s(str_list_join_space({str("x"), str("y")})), "x y");
    // Fifty words of 40 characters and 49 separators make 2049 characters, and splitting must
    // return the same fifty pieces.
    std::vector<str> big(50, str('q', 40));
    str joined = str_join(big, ';');
    EXPECT_EQ(joined.length(), 50 * 40 + 49);
    EXPECT_EQ(str_split(joined, ';', -1).size(), 50u);
}

// The elements are taken as finished JSON: the quotes of "a" come from the caller and {} stays
// bare. With %s the brackets belong to the format, with %j they are added. No format slot may stay
// in use after both calls.
TEST(text, json_list_argument) {
    str out;
    str_format_1(out, "[%s]", format_arg_json_list({str("1"), str("\"a\""), str("{}")}));
    EXPECT_EQ(s(out), "[1,\"a\",{}]");
    str j;
    str_format_1(j, "%j", format_arg_json_list({str("1"), str("2")}));
    EXPECT_EQ(s(j), "[1,2]");
    EXPECT_EQ(format_slots_in_use(), 0);
}

// Whole elements are compared, so b is not found in "a,bc", and an empty needle does not match the
// empty piece of "a,,b". An empty word set, in contrast, accepts any word. Case matters.
TEST(text, membership) {
    EXPECT_TRUE(str_list_contains(str("a,,bc,d"), str("bc"), ','));
    EXPECT_FALSE(str_list_contains(str("a,bc"), str("b"), ','));
    EXPECT_FALSE(str_list_contains(str("a,,b"), str(""), ','));
    EXPECT_TRUE(str_in_word_set(str("anything"), str("")));
    EXPECT_TRUE(str_in_word_set(str("b"), str("a  b c")));
    EXPECT_FALSE(str_in_word_set(str("B"), str("a b c")));
}

// The width leaves out the line end: "a b" fills width 3 exactly. Continuation lines align with
// the text after a bullet, so "  o item" goes on with four spaces, and "    text here" would be 13
// characters against 12. Bare line feeds become CRLF, a blank line loses its spaces, and empty
// input gets no line end.
TEST(text, wrap_lines) {
    struct row { const char* in; int width; const char* want; };
    const row rows[] = {
        {"- one two three", 10, "- one two\r\n  three\r\n"},
        {"abcdefghijklmnopqrst", 10, "abcdefghijklmnopqrst\r\n"},   // over-long word kept whole
        {"abcdefghijklmnopqrst uv", 10, "abcdefghijklmnopqrst\r\nuv\r\n"},
        {"  o item text here", 12, "  o item\r\n    text\r\n    here\r\n"},
        {"short\r\n\r\nnext\r\n", 72, "short\r\n\r\nnext\r\n"},
        {"   \nx", 72, "\r\nx\r\n"},
        {"a b c", 3, "a b\r\nc\r\n"},
        {"       deep indent", 4, "       deep\r\n       indent\r\n"},   // indentation past the width
        {"", 72, ""},
    };
    for (const row& r : rows) EXPECT_EQ(s(text_wrap_lines(str(r.in), r.width)), r.want) << r.in;
}

TEST(text, wrap_warns_about_an_unbreakable_word) {
    log_start();
    log_set_length(-1);
    log_set_stderr(false);
    // The warning is logged at level 9, so the category must admit that level before the wrapping
    // runs.
    log_set_level(log_general, str("9"));
    log_clear();
    // The wrapped text is of no interest here, just the log record it causes, which quotes the
    // whole input line and not the long word alone.
    text_wrap_lines(str("abcdefghijklmnopqrst uv"), 10);
    log_set_level(log_general, str("0"));
    bool found = false;
    for (const log_record& r : log_buffer_global().records)
        if (s(r.text) == "Warning: Line break for abcdefghijklmnopqrst uv was not possible" && r.level == 9 &&
            r.category == log_general)
            found = true;
    EXPECT_TRUE(found);
    log_clear();
}

// The two-space indent counts towards the width: "  bbbb cc" would be 9 characters against 8, so
// cc moves to its own line. The blank at a break is used up. At width 3 one character fits beside
// the indent, the least that lets a continuation line advance.
TEST(text, fold_lines) {
    std::string seventy(70, 'x');
    EXPECT_EQ(s(text_fold_lines(str(seventy.c_str()), 60)), std::string(60, 'x') + "\r\n  " + std::string(10, 'x'));
    EXPECT_EQ(s(text_fold_lines(str("short"), 60)), "short");
    EXPECT_EQ(s(text_fold_lines(str("aaaa bbbb cc"), 8)), "aaaa\r\n  bbbb\r\n  cc");
    // Widths below 3 would never finish; they fold as width 3.
    EXPECT_EQ(s(text_fold_lines(str("abcd"), 1)), s(text_fold_lines(str("abcd"), 3)));
    EXPECT_EQ(s(text_fold_lines(str("abcd"), 0)), s(text_fold_lines(str("abcd"), 3)));
    EXPECT_EQ(s(text_fold_lines(str("abcd"), 2)), s(text_fold_lines(str("abcd"), 3)));
}

// Tag names match in either case, attributes are skipped up to the ">", and the content comes back
// in lower case. A missing tag or a closing tag ahead of the opening one gives empty text.
TEST(text, html_tag_content) {
    str page("<HTML><Head><TITLE lang=en>Your Voicemail</title></head></html>");
    EXPECT_EQ(s(html_tag_content(page, str("title"))), "your voicemail");
    EXPECT_FALSE(html_tag_content(page, str("html")).empty());
    EXPECT_EQ(s(html_tag_content(page, str("body"))), "");
    EXPECT_EQ(s(html_tag_content(str("</title><title>x"), str("title"))), "");
    EXPECT_EQ(s(html_tag_content(str("<title</title>"), str("title"))), "");   // no ">" between
}

// Only the digits at the end are counted up, with the carry making the number longer if needed: 99
// becomes 100. Text that ends in no digit is unchanged, but empty text becomes "1".
TEST(text, counters) {
    struct row { const char* in; const char* want; };
    const row rows[] = {{"a19", "a20"}, {"99", "100"}, {"x9", "x10"}, {"abc", "abc"}, {"", "1"}, {"v1.09", "v1.10"}};
    for (const row& r : rows) EXPECT_EQ(s(str_increment_trailing_number(str(r.in))), r.want) << r.in;
    // Half a second is added before the division: 1499 + 500 gives 1 and 1500 + 500 gives 2, while
    // -1500 + 500 gives -1. The long input is held at 2147483647 first, and adding 500 must not
    // wrap.
    EXPECT_EQ(ms_text_to_seconds(str("1499")), 1);
    EXPECT_EQ(ms_text_to_seconds(str("1500")), 2);
    EXPECT_EQ(ms_text_to_seconds(str("-1500")), -1);   // truncation toward zero
    EXPECT_EQ(ms_text_to_seconds(str("99999999999")), 2147484);   // saturated, no overflow
}

// The rows sit on both sides of the limits: overlong forms, the surrogate range from ed a0 80, and
// the end of Unicode at f4 8f bf bf. Length counts characters, so the ten mixed bytes give 4, and
// it is 0 for invalid text.
TEST(text, utf8_validity_table) {
    struct row { str in; bool valid; int length; };
    const row rows[] = {
        {str(""), true, 0},
        {str("abc"), true, 3},
        {b("\xc0\x80", 2), false, 0},
        {b("\xc1\xbf", 2), false, 0},
        {b("\xc2\x80", 2), true, 1},
        {b("\xe0\x9f\xbf", 3), false, 0},
        {b("\xe0\xa0\x80", 3), true, 1},
        {b("\xed\xa0\x80", 3), false, 0},
        {b("\xed\x9f\xbf", 3), true, 1},
        {b("\xf0\x8f\xbf\xbf", 4), false, 0},
        {b("\xf0\x90\x80\x80", 4), true, 1},
        {b("\xf4\x8f\xbf\xbf", 4), true, 1},
        {b("\xf4\x90\x80\x80", 4), false, 0},
        {b("\xf5\x80\x80\x80", 4), false, 0},
        {b("\xe2\x82", 2), false, 0},
        {b("\x80", 1), false, 0},
        {b("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 10), true, 4},
        {b("\xff", 1), false, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(is_valid_utf8(r.in), r.valid) << s(r.in);
        EXPECT_EQ(utf8_length(r.in), r.length) << s(r.in);
    }
}

// Python's strict UTF-8 decoder is the same well-formedness rule: compare on
// every two-byte string and a spread of three- and four-byte ones.
TEST(text, utf8_validity_matches_python) {
    ASSERT_TRUE(test_peer::python3());
    // The script stands in double quotes for the shell, so its own strings use single quotes.
    // Second bytes start at 0x70 to fall on both sides of 0x80, where continuation bytes begin.
    FILE* p = popen("/usr/bin/python3 -c \""
                    "import sys\n"
                    "cases = [bytes([a, b]) for a in range(256) for b in range(0x70, 0x100, 7)]\n"
                    "cases += [bytes([a, b, c]) for a in range(0xdf, 0xf0) for b in range(0x70, 0xd0, 3) for c in (0x41, 0x80, 0xbf, 0xc0)]\n"
                    "cases += [bytes([a, b, 0x80, 0xbf]) for a in range(0xef, 0xf8) for b in range(0x70, 0xd0, 3)]\n"
                    "for c in cases:\n"
                    "  try:\n"
                    "    c.decode('utf-8'); v = 1\n"
                    "  except UnicodeDecodeError:\n"
                    "    v = 0\n"
                    "  sys.stdout.write(c.hex() + ' %d\\n' % v)\n"
                    "\"",
                    "r");
    ASSERT_NE(p, nullptr);
    char hex[64];
    int valid, checked = 0, bad = 0;
    while (fscanf(p, "%63s %d", hex, &valid) == 2) {
        std::string bytes;
        // Two hex digits make one byte. The length is passed on below because some cases contain a
        // zero byte.
        for (int i = 0; hex[i] && hex[i + 1]; i += 2) bytes += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
        // Every mismatch is counted, but only the first nine are printed.
        if (is_valid_utf8(str(bytes.data(), int(bytes.size()))) != (valid == 1) && ++bad < 10)
            ADD_FAILURE() << hex;
        checked++;
    }
    // The exit status and the count matter: a script that fails or prints nothing would otherwise
    // pass with no mismatches.
    int rc = pclose(p);
    ASSERT_TRUE(test_peer::answered(rc == 0 && checked > 0, "python3's UTF-8 decoder", "python3"));
    EXPECT_EQ(bad, 0);
}

// The encoder is looser than the validity check: the surrogate 0xd800 gets its three bytes. Values
// above 0x10ffff give empty text, while 0 gives one zero byte, which is not the same as empty.
TEST(text, utf8_encode) {
    struct row { uint32_t cp; str want; };
    const row rows[] = {
        {0x41, str("A")}, {0x7f, b("\x7f", 1)}, {0x80, b("\xc2\x80", 2)}, {0x7ff, b("\xdf\xbf", 2)},
        {0x800, b("\xe0\xa0\x80", 3)}, {0xd800, b("\xed\xa0\x80", 3)}, {0xffff, b("\xef\xbf\xbf", 3)},
        {0x10000, b("\xf0\x90\x80\x80", 4)}, {0x10ffff, b("\xf4\x8f\xbf\xbf", 4)}, {0x110000, str()},
        {0, b("\0", 1)},
    };
    for (const row& r : rows) EXPECT_EQ(s(utf8_encode_codepoint(r.cp)), s(r.want)) << std::hex << r.cp;
}

TEST(text, utf8_to_codepoints_table) {
    struct row { str in; std::vector<int> want; };
    const row rows[] = {
        {b("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 10), {0x61, 0xe9, 0x20ac, 0x1f600}},
        {b("\xc3" "A", 2), {}},                 // bad continuation: nothing, two bytes used
        {b("\xc3", 1), {0xc3}},                 // lead at the end: its own value
        {b("\xe2\x82", 2), {0xe2, 0x82}},
        {b("\xf8\x80\x80\x80\x80z", 6), {'z'}},
        {b("\xfc\x80\x80\x80\x80\x80z", 7), {'z'}},
        {b("\x80\xff", 2), {0x80, 0xff}},
        {str(), {}},
    };
    for (const row& r : rows) {
        // The leftover 99 shows that the output is replaced, not appended to, even for empty
        // input.
        std::vector<int> got{99};
        utf8_to_codepoints(r.in, got);
        EXPECT_EQ(got, r.want) << s(r.in);
    }
}

// A cut-off three-byte character is dropped here, whereas utf8_to_codepoints keeps its bytes as
// values. The literal "\xc3" "A" is in two parts because A would otherwise be read as another hex
// digit.
TEST(text, utf8_to_utf16le_table) {
    struct row { str in; str want; };
    const row rows[] = {
        {str("Ab"), b("A\0b\0", 4)},
        {b("\xc3\xa9\xe2\x82\xac", 5), b("\xe9\x00\xac\x20", 4)},
        {b("\xf0\x9f\x98\x80x", 5), b("x\0", 2)},   // four-byte characters are skipped
        {b("\xc3" "A", 2), str()},                   // broken pair: skipped whole
        {b("x\xe2\x82", 3), b("x\0", 2)},
        {b("\xff", 1), b("\xff\0", 2)},
    };
    for (const row& r : rows) EXPECT_EQ(s(utf8_to_utf16le(r.in)), s(r.want)) << s(r.in);
}

// The text stays within the basic plane because utf8_to_utf16le skips four-byte characters. The
// utf-16-le codec writes no byte order mark, so the outputs can match byte for byte.
TEST(text, utf16le_matches_python_for_bmp_text) {
    str in = b("H\xc3\xa9llo \xe2\x82\xac \xd0\x96", 13);
    ASSERT_TRUE(test_peer::python3());
    FILE* p = popen("/usr/bin/python3 -c \"import sys; sys.stdout.write('Héllo € Ж'.encode('utf-16-le').hex())\"", "r");
    ASSERT_NE(p, nullptr);
    char hex[128] = {0};
    int got = fscanf(p, "%127s", hex);
    int rc = pclose(p);
    ASSERT_TRUE(test_peer::answered(rc == 0 && got == 1, "python3's UTF-16 encoder", "python3"));
    str ours = utf8_to_utf16le(in);
    std::string ours_hex;
    // Two lower-case digits for each byte, as Python's hex() writes them, keep the zero bytes
    // visible in the comparison.
    for (int i = 0; i < ours.length(); i++) {
        char h[3];
        snprintf(h, sizeof h, "%02x", ours.at(i));
        ours_hex += h;
    }
    EXPECT_EQ(ours_hex, hex);
}

}  // namespace

}  // namespace text_test
