/*
 * Checks the conversions and text operations of the value: numbers to text and back, searching,
 * trimming, splitting into words, fields, lines and headers, and byte-wise changes. Most tests run
 * tables of inputs, chosen around limits such as the largest integers, empty texts and positions
 * outside the text. Failed lookups and unreadable numbers are expected to give -1, 0 or an empty
 * text. One test changes the process-wide locale and has to restore it, because the others rely on
 * the C locale.
 */
#include "core/str.h"
#include "core/str_text.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <unistd.h>

namespace str_text_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// Takes a length so that test data may hold zero bytes, which would end a plain C string.
str b(const char* p, int n) { return str(p, n); }

// ---- constructors: overload resolution stays unambiguous ----

static_assert(!std::is_convertible_v<int, str>, "a number never becomes a str by accident");
static_assert(!std::is_convertible_v<double, str>, "a number never becomes a str by accident");
// An ambiguous overload also makes is_constructible false, so a clash between the integer
// constructors stops the build here.
static_assert(std::is_constructible_v<str, int64_t, int>);
static_assert(std::is_constructible_v<str, uint64_t, int>);
static_assert(std::is_constructible_v<str, unsigned, int>);
static_assert(std::is_constructible_v<str, long, int>);

TEST(str_text, number_constructors_pick_the_right_overload) {
    EXPECT_EQ(s(str(7, 3)), "007");
    // The second argument is the total width and the minus sign takes one place of it: -5 in 3
    // places is "-05".
    EXPECT_EQ(s(str(-5, 3)), "-05");
    EXPECT_EQ(s(str(int64_t(-5), 3)), "-05");
    EXPECT_EQ(s(str(long(123456789012L), 0)), "123456789012");
    EXPECT_EQ(s(str(4000000000u, 0)), "4000000000");
    EXPECT_EQ(s(str(uint64_t(18446744073709551615ull), 0)), "18446744073709551615");
    EXPECT_EQ(s(str(size_t(42), 4)), "0042");
    EXPECT_EQ(s(str(42)), "42");
    EXPECT_EQ(s(str(0, 3)), "000");   // literal 0 is a number, not a null pointer
    // Bytes repeated: a char or unsigned char first argument keeps that meaning.
    EXPECT_EQ(s(str('a', 3)), "aaa");
    EXPECT_EQ(s(str(static_cast<unsigned char>('b'), 2)), "bb");
    EXPECT_EQ(s(str('x')), "x");
    // A short has to be promoted to a number and must not be taken for a byte to repeat.
    EXPECT_EQ(s(str(short(12), 4)), "0012");
}

TEST(str_text, decimal_printing_table) {
    struct row { int64_t v; int kind; int digits; const char* want; };   // kind 0 int, 1 long, 2 unsigned, 3 ulong
    // A width pads with zeros but never cuts, so 1234 in 2 places stays "1234". Each type has a
    // widest padding, the digit count of its largest value: 10 for int and unsigned, 19 for long,
    // 20 for unsigned long. One place more and the padding is dropped altogether, as in {5, 1,
    // 20}, which gives "5". The smallest int and long are included because their magnitude does
    // not fit the signed type.
    const row rows[] = {
        {7, 0, 3, "007"},
        {1234, 0, 2, "1234"},
        {0, 0, 0, "0"},
        {0, 0, 1, "0"},
        {9, 0, 0, "9"},
        {10, 0, 0, "10"},
        {99, 0, 0, "99"},
        {100, 0, 0, "100"},
        {-1005, 0, 6, "-01005"},
        {-5, 0, 3, "-05"},
        {-5, 0, 1, "-5"},
        {5, 0, 12, "5"},            // more than 10 positions: no leading zeros
        {5, 0, 10, "0000000005"},
        {-2147483647 - 1, 0, 0, "-2147483648"},
        {2147483647, 0, 0, "2147483647"},
        {INT64_MIN, 1, 0, "-9223372036854775808"},
        {INT64_MAX, 1, 0, "9223372036854775807"},
        {5, 1, 19, "0000000000000000005"},
        {5, 1, 20, "5"},
        {4294967295, 2, 0, "4294967295"},
        {5, 2, 11, "5"},
        {5, 3, 20, "00000000000000000005"},
        {5, 3, 21, "5"},
    };
    for (const row& r : rows) {
        str got;
        // The value travels as int64_t, and the cast picks the constructor under test; without it
        // each row would use the same overload.
        switch (r.kind) {
        case 0: got = str(int(r.v), r.digits); break;
        case 1: got = str(long(r.v), r.digits); break;
        case 2: got = str(unsigned(r.v), r.digits); break;
        default: got = str((unsigned long)(r.v), r.digits); break;
        }
        EXPECT_EQ(s(got), r.want) << r.v << " digits " << r.digits;
    }
}

TEST(str_text, double_printing_matches_printf_in_c_locale) {
    const double values[] = {0.0, 1.5, -2.25, 3.14159265358979, 1e-7, 123456789.987654, 1e20, -0.0, 0.0000005, 2.5e-6};
    for (double v : values) {
        char buf[64];
        // The expected text comes from the C library, so six decimals, the sign of -0.0 and the
        // rounding of values like 2.5e-6 need not be written by hand.
        snprintf(buf, sizeof buf, "%lf", v);
        EXPECT_EQ(s(str(v)), buf) << v;
    }
    // Printed in full, 1e300 has 301 digits before the point, plus the point and six decimals: 308
    // characters.
    EXPECT_EQ(str(1e300).length(), 31);   // long renderings are cut at 31
}

// In a locale whose decimal point is "," number texts stay the same.
TEST(str_text, numbers_are_locale_independent) {
    ASSERT_TRUE(test_peer::use_comma_locale(LC_ALL));
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f", 1.5);
    // Results are collected while the comma locale is in force and compared after the reset, so
    // that the checks and later tests run in the C locale.
    std::string printed = s(str(1.5)), minus = s(str(-1234567, 0));
    // A locale-dependent reader would stop at the "." and return 1.
    double read = str("1.5").to_double();
    setlocale(LC_ALL, "C");
    EXPECT_STREQ(buf, "1,5");   // the locale was really in force
    EXPECT_EQ(printed, "1.500000");
    EXPECT_DOUBLE_EQ(read, 1.5);
    EXPECT_EQ(minus, "-1234567");
}

// ---- text to number ----

TEST(str_text, to_int_table) {
    struct row { const char* in; int want; };
    // A plus may come before a minus but not after it: "+-5" is -5, while "-+5" and "--5" give 0.
    // Reading stops at the first byte that is not a digit. Values out of range stick to the
    // nearest limit: 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, but must give
    // 2147483647.
    const row rows[] = {
        {"", 0}, {"  42abc", 42}, {"-", 0}, {"+17", 17}, {"+-5", -5}, {"-+5", 0}, {"--5", 0},
        {"\t 12 34", 12}, {"abc", 0}, {"-0", 0},
        {"7", 7}, {"0", 0}, {"000000012", 12}, {"12x", 12}, {"3 4", 3}, {"999999999", 999999999},
        {"1234567890", 1234567890}, {"12345678x9", 12345678},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"4294967297", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1}, {"-2147483649", -2147483647 - 1}, {"-99999999999999999999", -2147483647 - 1},
    };
    for (const row& r : rows) EXPECT_EQ(str(r.in).to_int(), r.want) << r.in;
}

TEST(str_text, to_long_and_to_unsigned_saturate) {
    EXPECT_EQ(str("9223372036854775807").to_long(), INT64_MAX);
    EXPECT_EQ(str("9223372036854775808").to_long(), INT64_MAX);
    EXPECT_EQ(str("-9223372036854775808").to_long(), INT64_MIN);
    EXPECT_EQ(str("-99999999999999999999").to_long(), INT64_MIN);
    EXPECT_EQ(str("4294967297").to_long(), 4294967297LL);
    EXPECT_EQ(str(" 12x").to_long(), 12);
    struct row { const char* in; uint32_t want; };
    // Negative input gives 0 and does not wrap: "-3" must not become 4294967293.
    const row rows[] = {
        {"-3", 0}, {"+7", 7}, {"  4294967295", 4294967295u}, {"4294967296", 4294967295u},
        {"4294967297", 4294967295u}, {"123456789012345678901234", 4294967295u}, {"", 0}, {"x", 0},
    };
    for (const row& r : rows) EXPECT_EQ(str(r.in).to_unsigned(), r.want) << r.in;
}

TEST(str_text, to_double) {
    EXPECT_DOUBLE_EQ(str("  3.25xyz").to_double(), 3.25);
    EXPECT_DOUBLE_EQ(str("-1e3").to_double(), -1000.0);
    EXPECT_DOUBLE_EQ(str("").to_double(), 0.0);
    EXPECT_DOUBLE_EQ(str("abc").to_double(), 0.0);
    EXPECT_DOUBLE_EQ(str("12345678901234567890.5").to_double(), 12345678901234567890.5);
}

TEST(str_text, integer_and_decimal_tests) {
    struct row { const char* in; bool integer; bool decimal; };
    // Blanks around the number are accepted, blanks inside are not. These tests are stricter than
    // to_int, which reads "+5" although neither test accepts it. A decimal needs a digit on at
    // least one side of the point: "5." and "-.5" pass, "." and "-." fail.
    const row rows[] = {
        {" -12 ", true, true}, {"12 34", false, false}, {"+5", false, false}, {"", false, false},
        {"-", false, false}, {"-.5", false, true}, {".", false, false}, {"5.", false, true},
        {"1.25", false, true}, {"1.2.3", false, false}, {"--1", false, false}, {"1-", false, false},
        {"\t7\t", true, true}, {"-.", false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(str(r.in).is_integer(), r.integer) << r.in;
        EXPECT_EQ(str(r.in).is_decimal(), r.decimal) << r.in;
    }
}

// ---- searching ----

TEST(str_text, find_table) {
    struct row { const char* text; const char* needle; int from; int want; };
    // The result counts from the start of the text, not from the starting position: "bc" in
    // "abcabc" from 2 is at 4. A negative start acts as 0. An empty needle is found at 0 in a text
    // that has bytes, even from a start past its end, but gives -1 in an empty text.
    const row rows[] = {
        {"", "", 0, -1}, {"", "a", 0, -1}, {"abc", "", 5, 0}, {"ab", "abc", 0, -1},
        {"abcabc", "bc", 0, 1}, {"abcabc", "bc", 2, 4}, {"abcabc", "bc", -3, 1}, {"abcabc", "bc", 5, -1},
        {"abcabc", "x", 0, -1}, {"abcabc", "abc", 3, 3},
    };
    for (const row& r : rows) EXPECT_EQ(str(r.text).find(str(r.needle), r.from), r.want) << r.text << "/" << r.needle;
    EXPECT_EQ(str("abcabc").rfind(str("bc")), 4);
    // Searching backwards, an empty needle matches at the end, so the result is the length; an
    // empty text gives -1 again.
    EXPECT_EQ(str("abc").rfind(str("")), 3);
    EXPECT_EQ(str("").rfind(str("")), -1);
    EXPECT_EQ(str("abc").rfind(str("x")), -1);
    EXPECT_EQ(str("a.b.c").find('.'), 1);
    EXPECT_EQ(str("a.b.c").rfind('.'), 3);
    EXPECT_EQ(str("").find('.'), -1);
    EXPECT_TRUE(str(b("a\0b", 3)).contains('\0'));
    EXPECT_FALSE(str("abc").contains('d'));
    // '\xff' is negative where char is signed, and must still match the stored byte.
    EXPECT_EQ(str(b("x\xff", 2)).find('\xff'), 1);
}

// ---- trimming ----

TEST(str_text, trim_table) {
    EXPECT_EQ(s(str("  ab \r\n").trim(blank_chars)), "ab");
    // An empty set of characters trims nothing.
    EXPECT_EQ(s(str(" ab ").trim(str())), " ab ");
    EXPECT_EQ(s(str("00012").trim_left('0')), "12");
    EXPECT_EQ(s(str("1200").trim_right('0')), "12");
    EXPECT_EQ(s(str("xxaxx").trim('x')), "a");
    EXPECT_EQ(s(str(" \t ").trim(blank_chars)), "");
    EXPECT_EQ(s(str("").trim(blank_chars)), "");
    EXPECT_EQ(s(str("  a  ").trim_left(blank_chars)), "a  ");
    EXPECT_EQ(s(str("  a  ").trim_right(blank_chars)), "  a");
}

TEST(str_text, trim_of_long_text_shares_its_node) {
    str big(' ', 1);
    big += str('z', 100);
    big += str(' ', 1);
    str t = big.trim(' ');
    EXPECT_EQ(t.length(), 100);
    EXPECT_EQ(t.data(), big.data() + 1);   // same bytes, not a copy
    // Trimming leaves 3 of 63 bytes, short enough to be stored inline, so the small result does
    // not keep the large node alive.
    str tiny = str(' ', 30) + str("abc") + str(' ', 30);
    str small = tiny.trim(' ');
    EXPECT_FALSE(small.is_long());
    EXPECT_EQ(s(small), "abc");
}

// ---- words, fields, lines, headers ----

TEST(str_text, words_and_fields) {
    // Runs of separators count as one between words, and leading or trailing blanks make no empty
    // word. A word number past the last gives an empty text.
    str t("  alpha   beta gamma");
    EXPECT_EQ(s(t.word(0, blank_chars)), "alpha");
    EXPECT_EQ(s(t.word(1, blank_chars)), "beta");
    EXPECT_EQ(s(t.word(2, blank_chars)), "gamma");
    EXPECT_EQ(s(t.word(3, blank_chars)), "");
    EXPECT_EQ(s(t.words_from(1, blank_chars)), "beta gamma");
    EXPECT_EQ(s(t.words_from(3, blank_chars)), "");
    EXPECT_EQ(s(str("a b ").word(2, blank_chars)), "");
    EXPECT_EQ(s(str("").word(0, blank_chars)), "");
    EXPECT_EQ(s(str("   ").word(0, blank_chars)), "");

    // Fields are counted by the separator alone, and a line end merely cuts the field returned. In
    // "a,b\r\nc,d" field 1 runs to the second comma but is returned as "b", and field 2 is "d".
    // Unlike words, two separators in a row enclose an empty field. fields_from does not cut and
    // keeps the line ends.
    EXPECT_EQ(s(str("a,b\r\nc").field(1, ',')), "b");
    EXPECT_EQ(s(str("a,b\r\nc,d").field(2, ',')), "d");
    EXPECT_EQ(s(str("a,,b").field(1, ',')), "b");
    EXPECT_EQ(s(str(",a").field(0, ',')), "a");
    EXPECT_EQ(s(str("a,b").field(2, ',')), "");
    EXPECT_EQ(s(str("a,b\r\nc,d").fields_from(1, ',')), "b\r\nc,d");
}

TEST(str_text, line_start_five_states) {
    struct row { const char* text; int n; bool fold; int want; };
    const row rows[] = {
        {"ab\r\ncd", 1, false, 4},
        {"ab\r\n", 1, false, 4},          // line end with nothing after: no line 1
        {"ab\n\rcd", 1, false, 4},        // LF CR is one line end
        {"ab\rcd", 1, false, 3},          // lone CR
        {"ab\ncd", 1, false, 3},          // lone LF
        {"a\r\rb", 1, false, 2},          // CR CR: two line ends
        {"a\r\rb", 2, false, 3},
        {"a\n\nb", 2, false, 3},          // LF LF: two line ends
        {"a\n\r\rb", 2, false, 4},        // LF CR then CR
        {"a\r\n\r\nb", 2, false, 5},
        {"a\r\n b\r\nc", 1, false, 3},    // no folding: blank starts a line
        {"a\r\n b\r\nc", 1, true, 7},     // folding: CR LF blank continues
        {"a\r\n\tb\r\nc", 1, true, 7},
        {"a\n b", 1, true, 2},            // only CR LF folds
        {"abc", 0, false, 0},
        {"abc", 1, false, 3},
        {"", 1, false, 0},
        // lines longer than a word, the line end at each place of the last word
        {"abcdefghijklmnop\r\nx", 1, false, 18},
        {"abcdefghijklmno\rx", 1, false, 16},
        {"abcdefghijklmnopq\nx", 1, false, 18},
        {"abcdefgh\nijklmnopqrstuvw\r\nx", 2, false, 26},
        {"abcdefghijklmnopqrstuvwxyz", 1, false, 26},
        {"abcdefghijkl\r\n mnopqrstuvwx\r\ny", 1, true, 29},
        {"\x8d\x8a\x0d\x0a\x0b\x0c\x0e\x09x", 1, false, 4},   // only CR and LF end lines
    };
    for (const row& r : rows)
        EXPECT_EQ(str(r.text).line_start(r.n, r.fold), r.want) << r.n << " fold " << r.fold;
    // The end is the position of the first line-end byte, so the range from line_start to line_end
    // holds the text without it.
    EXPECT_EQ(str("ab\r\ncd\r\n").line_end(0, false), 2);
    EXPECT_EQ(str("ab\r\ncd\r\n").line_end(1, false), 6);
    // The folded line includes its continuation and ends at 5, behind " b".
    EXPECT_EQ(str("a\r\n b\r\nc").line_end(0, true), 5);
}

TEST(str_text, lines_and_take_line) {
    str t("a\r\rb");
    EXPECT_EQ(s(t.line(0)), "a");
    EXPECT_EQ(s(t.line(1)), "");
    EXPECT_EQ(s(t.line(2)), "b");
    EXPECT_EQ(s(t.line(3)), "");

    str m("one\r\ntwo\r\n");
    // The call returns the first line without its line end and removes both from the text, so
    // repeated calls walk through it.
    EXPECT_EQ(s(m.take_line()), "one");
    EXPECT_EQ(s(m), "two\r\n");
    EXPECT_EQ(s(m.take_line()), "two");
    EXPECT_EQ(s(m), "");
    EXPECT_EQ(s(m.take_line()), "");
    str x("a\n\nb");
    EXPECT_EQ(s(x.take_line()), "a");
    // An empty line in the middle returns an empty text while more follows, so a loop has to test
    // the remaining text and not the line returned.
    EXPECT_EQ(s(x.take_line()), "");
    EXPECT_EQ(s(x.take_line()), "b");
    EXPECT_TRUE(x.empty());
}

TEST(str_text, header_lookup) {
    str msg("Subject: a\r\n b\r\nTo: x\r\nl: 12\r\nX-Empty:\r\n");
    // Names match without regard to case. A folded value is returned as it stands, with the CR LF
    // and blank still inside.
    EXPECT_EQ(s(msg.header_value(str("subject"), ':', blank_chars)), "a\r\n b");
    EXPECT_EQ(s(msg.header_line(str("to"), str(), ':', blank_chars)), "To: x");
    // The second name is an alternative, here the short form "l", which is the one present in the
    // message.
    EXPECT_EQ(s(msg.header_value_alt(str("Content-Length"), str("l"), ':', blank_chars)), "12");
    // A header with no value and a header that is absent both give an empty text, so the result
    // does not show which it was.
    EXPECT_EQ(s(msg.header_value(str("x-empty"), ':', blank_chars)), "");
    EXPECT_EQ(s(msg.header_value(str("from"), ':', blank_chars)), "");
    EXPECT_EQ(s(str("Via : SIP/2.0/UDP h\r\n").header_value(str("via"), ':', blank_chars)), "SIP/2.0/UDP h");
    EXPECT_EQ(s(str("To: a\r\nto: b").header_value(str("TO"), ':', blank_chars)), "a");   // the first match
    EXPECT_EQ(s(str("").header_line(str("a"), str(), ':', blank_chars)), "");
}

// ---- case, replacement, bytes ----

TEST(str_text, case_and_replace) {
    EXPECT_EQ(s(str("MiXeD 12").to_lower()), "mixed 12");
    EXPECT_EQ(s(str("MiXeD 12").to_upper()), "MIXED 12");
    EXPECT_EQ(s(str("").to_upper()), "");
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // single "a" left over stays.
    EXPECT_EQ(s(str("aaa").replace_all(str("aa"), str("b"))), "ba");
    EXPECT_EQ(s(str("a.b.c").replace_all(str("."), str("::"))), "a::b::c");
    // An empty search text matches nothing; replacing at each position would never be meaningful,
    // so the text stays as it is.
    EXPECT_EQ(s(str("abc").replace_all(str(""), str("x"))), "abc");
    EXPECT_EQ(s(str("abc").replace_all(str("b"), str(""))), "ac");
}

TEST(str_text, bytes_in_place_and_combined) {
    str a("ab");
    // A negative position is ignored.
    a.set_at(-1, 'x');
    EXPECT_EQ(s(a), "ab");
    a.set_at(1, 'c');
    EXPECT_EQ(s(a), "ac");
    // A position past the end extends the text: writing at 4 into two bytes fills 2 and 3 with
    // zeros and makes the length 5.
    a.set_at(4, 'z');
    EXPECT_EQ(s(a), std::string("ac\0\0z", 5));

    str shared = str('q', 40);
    str other = shared;
    other.set_at(0, 'r');
    EXPECT_EQ(shared.at(0), 'q');   // copy on write
    EXPECT_EQ(other.at(0), 'r');

    str k("\x01\x02", 2);
    // The text is first extended with zeros to the given length: 01 and 02 become 37 and 34, and
    // the two added zeros become 36.
    k.xor_prefix(0x36, 4);
    EXPECT_EQ(s(k), std::string("\x37\x34\x36\x36", 4));

    // The result is as long as the longer operand, but bytes past the shorter one come out as zero
    // and not as the longer one's: 0f^ff = f0, f0^ff = 0f, then 00 00 although the second operand
    // has 01 02 there.
    EXPECT_EQ(s(str_bytes_xor(b("\x0f\xf0", 2), b("\xff\xff\x01\x02", 4))), std::string("\xf0\x0f\0\0", 4));
    EXPECT_EQ(s(str_bytes_and(b("\xff\x0f\x33", 3), b("\x0f\xff", 2))), std::string("\x0f\x0f\0", 3));
    EXPECT_TRUE(str_bytes_and(str(), str()).empty());
    EXPECT_TRUE(char_in_set(' ', blank_chars));
    EXPECT_FALSE(char_in_set('a', blank_chars));
    EXPECT_FALSE(char_in_set('a', str()));
    // The value 255 must match a stored byte that reads as -1 where char is signed.
    EXPECT_TRUE(char_in_set(0xff, byte_ff_str));
}

}  // namespace

}  // namespace str_text_test
