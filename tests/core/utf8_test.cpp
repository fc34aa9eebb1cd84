#include "core/str.h"
#include "core/utf8.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace utf8_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::string enc(unsigned cp) {
    std::string o;
    if (cp < 0x80) {
        o += char(cp);
    } else if (cp < 0x800) {
        o += char(0xC0 | (cp >> 6));
        o += char(0x80 | (cp & 0x3F));
    } else {
        o += char(0xE0 | (cp >> 12));
        o += char(0x80 | ((cp >> 6) & 0x3F));
        o += char(0x80 | (cp & 0x3F));
    }
    return o;
}

str t(const std::string& v) { return str(v.data(), int(v.size())); }

TEST(utf8, case_golden) {
    struct row { const char* in; const char* upper; const char* lower; };
    const row rows[] = {
        {"stra\xc3\x9f" "e", "STRASE", "stra\xc3\x9f" "e"},            // sharp s upper-cases to one S
        {"\xc7\xb0", "J", "\xc7\xb0"},                                  // U+01F0 -> J
        {"\xc2\xb5", "\xce\x9c", "\xc2\xb5"},                          // micro sign -> Greek capital mu
        {"\xc3\xbf", "\xc5\xb8", "\xc3\xbf"},                          // y diaeresis -> U+0178
        {"\xca\x82", "\xea\x9f\x85", "\xca\x82"},                      // U+0282 -> U+A7C5 (three bytes)
        {"\xc4\xb0", "\xc4\xb0", "i"},                                  // U+0130 lower -> i
        {"\xd0\x96\xd0\xb6", "\xd0\x96\xd0\x96", "\xd0\xb6\xd0\xb6"},  // Cyrillic zhe
        {"\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},              // euro sign: outside the arrays
        {"\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80X", "\xf0\x9f\x98\x80x"},  // four-byte copied as is
        {"A\xc3", "A", "a"},                                            // cut sequence at the end dropped
        {"\xc3" "Ab", "AB", "ab"},                                      // broken lead dropped, ASCII kept
        {"\xe2\x82" "Z", "Z", "z"},
        {"\xff\x80", "\xff\x80", "\xff\x80"},                          // bytes that start nothing stay
        {"\xf0\x9f", "\xf0\x9f", "\xf0\x9f"},                          // cut four-byte: what is there
    };
    for (const row& r : rows) {
        EXPECT_EQ(s(utf8_to_upper(str(r.in))), r.upper) << r.in;
        EXPECT_EQ(s(utf8_to_lower(str(r.in))), r.lower) << r.in;
    }
    EXPECT_EQ(s(utf8_to_upper(str())), "");
}

// ASCII texts change their 26 letters only, whatever their length; a text
// with anything beyond ASCII, at its start or end, keeps the Unicode mapping,
// including the code points that map onto ASCII letters.
TEST(utf8, ascii_bytes_and_mixed_texts) {
    for (int b = 0; b < 128; b++) {
        for (int len = 1; len <= 20; len += 19) {
            const std::string in(static_cast<size_t>(len), static_cast<char>(b));
            std::string upper = in, lower = in;
            for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
            for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
            EXPECT_EQ(s(utf8_to_upper(t(in))), upper) << b;
            EXPECT_EQ(s(utf8_to_lower(t(in))), lower) << b;
            EXPECT_EQ(s(t(in).to_upper()), upper) << b;
            EXPECT_EQ(s(t(in).to_lower()), lower) << b;
        }
    }
    struct row { const char* in; const char* upper; const char* lower; };
    const row rows[] = {
        {"Extension", "EXTENSION", "extension"},
        {"already lower 123", "ALREADY LOWER 123", "already lower 123"},
        {"ALREADY UPPER @[`{", "ALREADY UPPER @[`{", "already upper @[`{"},
        {"Grüße Ärger", "GRÜSE ÄRGER", "grüße ärger"},
        {"Stadt\xc4\xb0", "STADT\xc4\xb0", "stadti"},              // U+0130 lower-cases to an ASCII i
        {"\xc4\xb1rmak", "IRMAK", "\xc4\xb1rmak"},                 // dotless i upper-cases to I
        {"ma\xc5\xbf" "s", "MASS", "ma\xc5\xbf" "s"},              // long s upper-cases to S
        {"Kelvin \xe2\x84\xaa", "KELVIN \xe2\x84\xaa", "kelvin \xe2\x84\xaa"},   // outside the arrays
        {"ABCDEFGHIJKLMNOP\xc3", "ABCDEFGHIJKLMNOP", "abcdefghijklmnop"},        // cut sequence at the end
        {"\xff" "Abc", "\xff" "ABC", "\xff" "abc"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(s(str(r.in).to_upper()), r.upper) << r.in;
        EXPECT_EQ(s(str(r.in).to_lower()), r.lower) << r.in;
    }
}

// Every code point of one to three bytes against Python's Unicode tables: the
// first character of the full mapping inside the array ranges, itself outside.
TEST(utf8, case_matches_python_unicode_tables) {
    ASSERT_TRUE(test_peer::python3());
    FILE* p = popen("/usr/bin/python3 -c \""
                    "import sys\n"
                    "for c in range(0x10000):\n"
                    "  if 0xD800 <= c < 0xE000: continue\n"
                    "  u = ord(chr(c).upper()[0]) if c < 0x588 else c\n"
                    "  l = ord(chr(c).lower()[0]) if c < 0x557 else c\n"
                    "  sys.stdout.write('%x %x %x\\n' % (c, u, l))\n"
                    "\"",
                    "r");
    ASSERT_NE(p, nullptr);
    unsigned cp, up, lo;
    int checked = 0, bad = 0;
    while (fscanf(p, "%x %x %x", &cp, &up, &lo) == 3) {
        str in = t(enc(cp));
        if (s(utf8_to_upper(in)) != enc(up) || s(utf8_to_lower(in)) != enc(lo)) {
            if (++bad < 10) ADD_FAILURE() << std::hex << "U+" << cp;
        }
        checked++;
    }
    int rc = pclose(p);
    ASSERT_TRUE(test_peer::answered(rc == 0 && checked > 0, "python3's Unicode tables", "python3"));
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(checked, 0x10000 - 0x800);
}

}  // namespace

}  // namespace utf8_test
