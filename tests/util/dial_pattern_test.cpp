/*
 * Checks dial_pattern_match with a table of fixed cases, with random comparisons and with long
 * inputs. The random test builds short patterns and texts and compares the result with
 * reference_match, a direct recursion that serves as the statement of the rules. That recursion is
 * too slow for long inputs, so the last test uses expected results that follow from counting
 * bytes. Reading past the end of a text or pattern counts as the byte 0 throughout, which explains
 * several of the odder cases.
 */
#include "util/dial_pattern.h"

#include "core/str.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace dial_pattern_test {

namespace {

str t(const std::string& v) { return str(v.data(), int(v.size())); }

// The pattern comes first here, while dial_pattern_match takes the text first.
struct dial_case {
    const char* pattern;
    const char* text;
    bool expected;
};

// '$' takes one dial character, '%' a run of them, '*' a run of any bytes and '?' one byte of any
// kind. Class members are tried from left to right, and a range whose low end is not below its
// high end fails the whole class: "[3-19]" reads 3-1 first and never gets to the 9. "[5-]" fails
// the same way, its missing high end being 0, while a '-' at the start or after a complete range
// is a plain member.
const dial_case dial_cases[] = {
    {"", "", true},
    {"", "1", false},
    {"*", "", true},
    {"%", "", true},
    {"*", "anything at all", true},
    {"1$$", "123", true},
    {"1$$", "1#-", true},
    {"1$$", "12", false},
    {"1$$", "12a", false},
    {"1$$", "1234", false},
    {"1%", "1", true},
    {"1%", "1234", true},
    {"1%", "1*#", true},
    {"1%", "12a", false},
    {"1*", "12a", true},
    {"?", "", false},
    {"??", "ab", true},
    {"??", "abc", false},
    {"[1-3]5", "25", true},
    {"[1-3]5", "45", false},
    {"[135]", "3", true},
    {"[135]", "2", false},
    {"[-5]", "-", true},
    {"[-5]", "5", true},
    {"[5-5]", "5", false},
    {"[3-1]", "2", false},
    {"[3-19]", "9", false},
    {"[3-19]", "2", false},
    {"[13-1]", "1", true},    // a member before the failing range still accepts
    {"[13-1]", "2", false},
    {"[]", "", false},
    {"[]", "]", false},
    {"[12", "1", false},
    {"[12", "[12", false},
    {"\\*1", "*1", true},
    {"\\*1", "51", false},
    {"\\$", "$", true},
    {"\\$", "5", false},
    {"12\\", "12", true},     // the lone backslash compares with the byte 0 past the end
    {"12\\", "123", false},
    {"A*", "abc", false},
    {"a*", "abc", true},
    {"[5-]", "5", false},
    {"[5-]", "-", false},
    {"[1-3-]", "2", true},
    {"[1-3-]", "-", true},
    {"[1-3-]", "4", false},
    {"[a-c]]", "b]", true},
    {"%#", "12*#", true},
    {"%#", "12a#", false},
    {"%x", "x", true},
    {"*%", "abc12", true},
    {"+%", "+4930", true},
    {"$*", "", false},
    {"*1*2*3", "a1b2c3", true},
    {"*1*2*3", "a1b3c2", false},
    {"100?", "1001", true},
    {"\\%", "%", true},
    {"\\%", "1", false},
    {"\\?", "a", false},
};

TEST(dial_pattern_match, golden_cases) {
    for (const dial_case& c : dial_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.text);
        EXPECT_EQ(dial_pattern_match(str(c.text), str(c.pattern)), c.expected);
    }
}

TEST(dial_pattern_match, zero_bytes_count_as_bytes) {
    std::string nul(1, '\0');
    // a pattern byte 0 at the end also meets the 0 read past the end of the text
    EXPECT_TRUE(dial_pattern_match(str("12"), t("12" + nul)));
    EXPECT_TRUE(dial_pattern_match(t("12" + nul), t("12" + nul)));
    EXPECT_TRUE(dial_pattern_match(t("1" + nul + "2"), str("1?2")));
    // '?' takes the zero byte, but '$' does not, as 0 is no dial character.
    EXPECT_FALSE(dial_pattern_match(t("1" + nul + "2"), str("1$2")));
    EXPECT_TRUE(dial_pattern_match(t("12" + nul), str("12\\")));
}

// The matching rules written out as plain recursion, trying every split of the
// text for "%" and "*": exponential, for comparison on short inputs.
bool dial_char(int c) { return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-'; }

// Handles the first pattern element and recurses on the rest of text x and pattern p. An empty
// pattern matches only an empty text.
bool reference_match(const std::string& x, const std::string& p) {
    // The cast to unsigned char keeps bytes above 127 positive, so the range comparisons below
    // order them correctly.
    auto at = [](const std::string& v, size_t k) -> int { return k < v.size() ? (unsigned char)v[k] : 0; };
    // substr throws when the start lies past the end, which happens for a lone backslash (skip 2
    // of 1) or an empty text, so this returns an empty string instead.
    auto from = [](const std::string& v, size_t k) { return k < v.size() ? v.substr(k) : std::string(); };
    if (p.empty()) return x.empty();
    switch (p[0]) {
    case '$':
        return dial_char(at(x, 0)) && reference_match(from(x, 1), from(p, 1));
    case '%':
        for (size_t n = 0; n <= x.size(); n++) {
            if (reference_match(from(x, n), from(p, 1))) return true;
            // The run may grow only while the byte at n is a dial character. For "%#" and "12a#"
            // it stops at the 'a', before reaching the '#'.
            if (!dial_char(at(x, n))) return false;
        }
        return false;
    case '*':
        for (size_t n = 0; n <= x.size(); n++)
            if (reference_match(from(x, n), from(p, 1))) return true;
        return false;
    case '?':
        return !x.empty() && reference_match(from(x, 1), from(p, 1));
    case '[': {
        // The first ']' closes the class, so "[a-c]]" is a class followed by a plain ']'. An
        // unclosed or empty class matches nothing.
        size_t e = p.find(']');
        if (e == std::string::npos || e == 1) return false;
        std::string m = p.substr(1, e - 1);
        std::string rest = from(p, e + 1);
        for (size_t k = 0; k < m.size();) {
            if (at(m, k + 1) == '-' && k + 1 < m.size()) {
                int lo = at(m, k), hi = at(m, k + 2);
                // Fails at once instead of trying later members. Members before this point have
                // already had their chance, which is why "[13-1]" accepts "1".
                if (lo >= hi) return false;
                if (at(x, 0) >= lo && at(x, 0) <= hi) return reference_match(from(x, 1), rest);
                k += 3;
            } else {
                if (at(x, 0) == at(m, k)) return reference_match(from(x, 1), rest);
                k += 1;
            }
        }
        return false;
    }
    case '\\':
        // After a lone backslash at(p, 1) is 0, which equals the 0 read at the end of the text.
        return at(x, 0) == at(p, 1) && reference_match(from(x, 1), from(p, 2));
    default:
        return at(x, 0) == (unsigned char)p[0] && reference_match(from(x, 1), from(p, 1));
    }
}

TEST(dial_pattern_match, agrees_with_the_plain_recursion_on_random_inputs) {
    std::mt19937 rng(4711);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // a zero byte included: it meets the 0 read past the end of the text
    static const std::string pattern_bytes("$%*?[]-\\1239#a\0", 15);
    static const std::string text_bytes("1239#*+-a]\0", 11);
    int matched = 0;
    const int rounds = 60000;
    for (int i = 0; i < rounds; i++) {
        std::string p, x;
        // Lengths stay between 0 and 8, small enough for the exponential recursion over 60000
        // rounds.
        int pn = pick(9), xn = pick(9);
        for (int k = 0; k < pn; k++) p += pattern_bytes[size_t(pick(int(pattern_bytes.size())))];
        if (i % 2) {
            for (int k = 0; k < xn; k++) x += text_bytes[size_t(pick(int(text_bytes.size())))];
        } else {
            // a text shaped by the pattern, so that many cases match
            for (char c : p) {
                int runs = pick(3);
                switch (c) {
                case '$': x += "1#*-"[pick(4)]; break;
                case '%': for (int r = 0; r < runs; r++) x += "29+"[pick(3)]; break;
                case '*': for (int r = 0; r < runs; r++) x += text_bytes[size_t(pick(int(text_bytes.size())))]; break;
                case '?': x += text_bytes[size_t(pick(int(text_bytes.size())))]; break;
                default: x += c; break;
                }
            }
        }
        bool expected = reference_match(x, p);
        matched += expected;
        ASSERT_EQ(dial_pattern_match(t(x), t(p)), expected) << "pattern '" << p << "' text '" << x << "'";
    }
    // More than 12000 rounds must match; otherwise the two matchers would mostly be agreeing on
    // failures.
    EXPECT_GT(matched, rounds / 5);
}

TEST(dial_pattern_match, many_runs_against_long_texts_finish) {
    std::string digits(20000, '5');
    std::string runs;
    // Forty "%*" pairs over 20000 digits leave far too many splits to try one by one. The failing
    // cases are the hard ones, since no early success can end the search.
    for (int i = 0; i < 40; i++) runs += "%*";
    EXPECT_FALSE(dial_pattern_match(t(digits), t(runs + "x")));
    EXPECT_TRUE(dial_pattern_match(t(digits + "x"), t(runs + "x")));
    EXPECT_FALSE(dial_pattern_match(t(digits), t(runs + "$6")));

    std::string alternating;
    // The pattern needs at least 2000 fives: 1999 is one short, and with 3000 the stars take up
    // the extra 1000.
    for (int i = 0; i < 2000; i++) alternating += "5*";
    EXPECT_FALSE(dial_pattern_match(t(std::string(1999, '5')), t(alternating)));
    EXPECT_TRUE(dial_pattern_match(t(std::string(3000, '5')), t(alternating)));

    std::string classes;
    // Each "%[0-9]" needs at least one digit, so 100 of them accept 20000 digits but not 99.
    for (int i = 0; i < 100; i++) classes += "%[0-9]";
    EXPECT_TRUE(dial_pattern_match(t(digits), t(classes)));
    EXPECT_FALSE(dial_pattern_match(t(std::string(99, '1')), t(classes)));
}

}  // namespace

}  // namespace dial_pattern_test
