/*
 * Pins down what the regex engine matches, how substitution expands a match, and how a phone
 * number becomes a lookup domain. Tables of fixed cases record the engine's own rules, including
 * those where it differs from common regex libraries. Other tests feed it patterns that are
 * costly, deeply nested or random and check that it returns, in part by counting log lines. The
 * last test generates patterns in two spellings, runs one here and the other through Python's re
 * module, and compares the answers case by case.
 */
#include "util/regex_match.h"

#include "core/log.h"
#include "core/str.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace regex_match_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// Passes the length along, so zero bytes inside the string reach the engine; s() does the same on
// the way back.
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// One search and the piece of text it must return. An empty expected string stands for no match,
// since the engine reports both in the same way.
struct find_case {
    const char* text;
    const char* pattern;
    bool nocase;
    const char* expected;
};

// A group keeps the first alternative that matches and is not tried again: "(a|ab)c" on "abc"
// settles on "a", meets "b" where it needs "c", and fails. The order of alternatives therefore
// matters, and a change that adds backtracking would alter several of these results.
const find_case find_cases[] = {
    {"12345", "3.5", false, "345"},
    {"12345", "^2", false, ""},
    {"12345", "^1", false, "1"},
    {"caaab", "a*b", false, "aaab"},
    {"baa", "a*", false, "aa"},
    {"abc", "(a|ab)c", false, ""},
    {"xa", "ab|a", false, "a"},
    {"12ab3", "[^0-9]+", false, "ab"},
    {"m", "[a\\-z]", false, "m"},
    {"-", "[a\\-z]", false, ""},
    {"xabcx", "ABC", true, "abc"},
    {"xABCx", "abc", true, "ABC"},
    {"a", "\\A", true, ""},
    {"A", "\\A", true, "A"},
    {"abc", "[abc", false, ""},
    {"abc", "(abc", false, ""},
    {"xa{b", "a{b", false, "a{b"},
    // quantifiers: lazy before more pattern, greedy at the end
    {"axbyb", "a.*b", false, "axb"},
    {"555", "^(.*)$", false, "555"},
    {"555", "5$", false, "5"},
    {"baaa", "a{2}", false, "aa"},
    {"aaaa", "a{2,}", false, "aaaa"},
    {"aaaaa", "a{,3}", false, "aaa"},
    {"aaaa", "a{3,2}", false, ""},
    {"aaaa", "a{1,0}", false, "a"},
    {"aaaa", "a{,}", false, "aaaa"},
    {"aaab", "a{}b", false, "b"},
    {"xy", "x{0}y", false, "y"},
    {"ab", "a?b", false, "ab"},
    {"aab", "a+?b", false, ""},     // "?" after "+" is an ordinary character
    {"aa?b", "a+?b", false, "aa?b"},
    // no backtracking: the leading run is settled before the rest is matched for real
    {"user@host", "(.*)@(.*)", false, ""},
    {"user@host", "([^@]*)@", false, "user@"},
    // classes
    {"]", "[]a]", false, "]"},
    {"]]bc", "[^]a]+", false, "bc"},
    {"[]", "[]", false, ""},
    {"x-", "[-x]+", false, "x-"},
    {"b", "[a-c]", false, "b"},
    {"d", "[a-c]", false, ""},
    {"xBbCd", "[A-C]+", true, "BbC"},
    {"B", "[a-c]", true, "B"},
    {"\\", "[a\\]", false, ""},   // the trailing backslash of the body is dropped
    {"a", "[a\\]", false, "a"},
    {"5", "[^]", false, ""},
    // ordinary characters where an atom cannot start
    {"x*a", "*a", false, "*a"},
    {"a)", "a)", false, "a)"},
    {"a]", "a]", false, "a]"},
    {"a^b", "a^b", false, "a^b"},
    {"1$2", "1$", false, "1$"},
    {"^", "^", false, "^"},
    {"abc", "^$", false, ""},
    // alternatives
    {"b", "a|", false, ""},
    {"b", "|b", false, "b"},
    {"cd", "ab|cd|ef", false, "cd"},
    {"ef", "ab|cd|ef", false, "ef"},
    {"x|y", "x\\|y", false, "x|y"},
    {"a|b", "[|]", false, "|"},
    {"abcdab", "(ab|cd)+", false, "abcdab"},
    {"abc", "(x|[^x])c", false, "bc"},
    {"a", "(|a)", false, "a"},
    {"a", "()a", false, ""},   // an empty group never matches
    {"ab", "(a)(b)", false, "ab"},
    {"acb", "(a|[bc)]+)+", false, "acb"},
    // escapes and dots
    {"a.b", "a\\.b", false, "a.b"},
    {"axb", "a\\.b", false, ""},
    {"a(b", "a\\(b", false, "a(b"},
    {"ab", "(a\\)b", false, ""},   // the group ends at the first ")", a backslash protects nothing
};

// The trace names the pattern and the text, because the failure itself would show only the two
// results.
TEST(regex_find_match, golden_cases) {
    for (const find_case& c : find_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
        EXPECT_EQ(s(regex_find_match(str(c.text), str(c.pattern), c.nocase)), c.expected);
    }
}

TEST(regex_find_match, backslash_at_the_end_stands_for_a_zero_byte) {
    // The explicit length of 3 puts the zero byte into the text; built from the literal alone, the
    // string would stop after "a".
    std::string with_zero("a\0b", 3);
    EXPECT_EQ(s(regex_find_match(t(with_zero), str("a\\"), false)), std::string("a\0", 2));
    EXPECT_EQ(s(regex_find_match(str("ab"), str("a\\"), false)), "");
    // inside a group the content ends before the ")": the escape does not take it
    EXPECT_EQ(s(regex_find_match(t(std::string("xa\0", 3)), str("x(a\\)"), false)), std::string("xa\0", 3));
}

// "^$" on an empty text returns the same empty string as a failed search, so a caller cannot tell
// the two apart.
TEST(regex_find_match, empty_inputs) {
    EXPECT_EQ(s(regex_find_match(str(""), str("a*"), false)), "");
    EXPECT_EQ(s(regex_find_match(str("abc"), str(""), false)), "");
    EXPECT_EQ(s(regex_find_match(str(""), str("^$"), false)), "");
}

// The text is 301 bytes long. "7{3}8" can only match at offset 297: from each earlier start the
// three sevens are followed by another seven.
TEST(regex_find_match, long_subject_uses_shared_text) {
    std::string digits(300, '7');
    digits += "8";
    EXPECT_EQ(s(regex_find_match(t(digits), str("^7*8$"), false)), digits);
    EXPECT_EQ(s(regex_find_match(t(digits), str("7{3}8"), false)), "7778");
}

// The first character of a substitution is its delimiter, and it parts the pattern, the
// replacement and the flags. The expected value is the expanded replacement alone; text around the
// match is not kept.
struct subst_case {
    const char* text;
    const char* substitution;
    const char* expected;
};

// Without a second and third part to split off, the whole string serves as the pattern. In "2.4"
// the delimiter would be "2", which does not occur again, so "2.4" itself is searched and finds
// "234". A pattern that does not match gives an empty result, not the unchanged text, as 812
// against "^9(.*)" shows.
const subst_case subst_cases[] = {
    {"555", "!^(.*)$!tel:+1\\1!", "tel:+1555"},
    {"912", "!^9(.*)!\\1!", "12"},
    {"812", "!^9(.*)!\\1!", ""},
    {"12345", "2.4", "234"},
    {"x!abcx", "!abc", "!abc"},
    {"xabcx", "!abc!!", ""},             // empty replacement: the whole text is the pattern
    {"x!abc!!x", "!abc!!", "!abc!!"},
    {"xabcx", "!ABC!z!i", "z"},
    {"xabcx", "!ABC!z!", ""},
    {"xabcx", "!ABC!z!xyi", "z"},
    {"xabcx", "!B!z!!i", ""},             // after the fourth delimiter nothing counts
    {"123", "/^(1)(2)(3)$/\\3\\2\\1/", "321"},
    {"123", "/^1(2)/<\\2>/", "<>"},        // a group that never matched is empty
    {"123", "/2/\\q\\0\\\\/", "q0\\"},
    {"123", "/2/x\\", "x\\"},               // a trailing backslash stays as written
    {"+4930", "!^\\+(.*)$!00\\1!", "004930"},
    {"aabc", "!a*(b)(c)!\\1\\2\\3!", "bcb"},   // the test of the rest numbered (b)(c) first
    {"user", "!^(.*)$!sip:\\1@example.com!", "sip:user@example.com"},
    {"", "", ""},
    {"abc", "!", ""},
};

TEST(regex_substitute, golden_cases) {
    for (const subst_case& c : subst_cases) {
        SCOPED_TRACE(std::string(c.substitution) + " on " + c.text);
        EXPECT_EQ(s(regex_substitute(str(c.text), str(c.substitution))), c.expected);
    }
}

// A letter in the table is replaced by its value, and an empty value makes the escape vanish. A
// letter that is not there stands for itself, and case counts: \D stays "D" although "d" has an
// entry. \1 is the captured 100 in spite of the entry for "1".
TEST(regex_substitute, escape_table) {
    std::map<char, str> escapes;
    escapes['d'] = str("pbx.example.com");
    escapes['r'] = str("");
    escapes['1'] = str("never");   // digits always mean captures
    EXPECT_EQ(s(regex_substitute_with_escapes(str("100"), str("!^(.*)$!\\1@\\d\\r\\x!"), escapes)),
              "100@pbx.example.comx");
    EXPECT_EQ(s(regex_substitute_with_escapes(str("100"), str("!^(.*)$!\\1\\D!"), escapes)), "100D");
}

// The digits are written in reverse, each followed by a dot, and the suffix comes last. Plus
// signs, spaces, parentheses and hyphens are of no account to the digits, but a letter makes the
// whole result empty. With no digits only the suffix is left.
TEST(enum_lookup_domain, cases) {
    struct {
        const char* number;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"+49 (30) 1234", "x", "4.3.2.1.0.3.9.4.x"},
        {"4930", "e164.arpa", "0.3.9.4.e164.arpa"},
        {"1+2", "e164.arpa", "2.1.e164.arpa"},
        {"12a3", "e164.arpa", ""},
        {"+", "e164.arpa", "e164.arpa"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(s(enum_lookup_domain(str(c.number), str(c.suffix))), c.expected);
    }
}

// Messages logged while the object lives.
class logged_messages {
public:
    // Raises the level of the general log and empties the buffer, so that messages from earlier
    // tests are not counted.
    logged_messages() {
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("5"));
        log_clear();
    }
    // The repeat count and the last text are reset by hand as well: count_containing reads both,
    // and a later object must not see the old ones.
    ~logged_messages() {
        log_set_level(log_general, str("0"));
        log_clear();
        log_buffer& b = log_buffer_global();
        b.repeat_count = 0;
        b.last_text.clear();
    }
    // A message that repeats the last one may be held as a repeat count instead of a new record.
    // One record with a repeat count of 1 thus counts as 2.
    int count_containing(const char* needle) {
        int n = 0;
        log_buffer& b = log_buffer_global();
        for (const log_record& rec : b.records)
            if (s(rec.text).find(needle) != std::string::npos) n++;
        if (s(b.last_text).find(needle) != std::string::npos) n += b.repeat_count;
        return n;
    }
};

TEST(regex_find_match, hostile_patterns_finish_and_fail_with_a_log_line) {
    logged_messages log;
    // A star inside a star can split the run of "a" in a huge number of ways, and the missing "b"
    // makes every one fail. The step budget ends the search, and the count of 1 shows that one
    // call logs one line, not one per start position.
    std::string as(10000, 'a');
    EXPECT_EQ(s(regex_find_match(t(as), str("(a*)*b"), false)), "");
    EXPECT_EQ(log.count_containing("step budget exceeded"), 1);

    // No nesting here: twelve runs in a row share out 2000 bytes, which is still far too many
    // combinations to try. The count goes to 2 because the same message was logged by the search
    // above.
    std::string many_runs;
    for (int i = 0; i < 12; i++) many_runs += "a*";
    many_runs += "b";
    EXPECT_EQ(s(regex_find_match(t(std::string(2000, 'a')), t(many_runs), false)), "");
    EXPECT_EQ(log.count_containing("step budget exceeded"), 2);

    // Followed without a limit, 50000 nested groups could exhaust the stack of a recursive
    // matcher. The depth limit has its own message, apart from the one for the budget.
    std::string deep = std::string(50000, '(') + "a" + std::string(50000, ')');
    EXPECT_EQ(s(regex_find_match(str("a"), t(deep), false)), "");
    EXPECT_EQ(log.count_containing("nested too deeply"), 1);

    // 5000 optional atoms before a "b" that the text lacks. Only the empty result is required,
    // with no claim about the log.
    std::string lazy_chain;
    for (int i = 0; i < 5000; i++) lazy_chain += "a?";
    EXPECT_EQ(s(regex_find_match(t(std::string(5000, 'a')), t(lazy_chain + "b"), false)), "");

    // substitution takes the same road
    EXPECT_EQ(s(regex_substitute(t(as), str("!(a*)*b!x!"))), "");
}

// The counterpart to the costly patterns: large but ordinary input must match without any log line
// that contains "Regex". In the first search all 2001 alternatives fail at "x" before the last one
// matches "b".
TEST(regex_find_match, moderate_patterns_stay_within_the_budget) {
    logged_messages log;
    std::string alternatives;
    for (int i = 0; i < 2000; i++) alternatives += "a" + std::to_string(i) + "|";
    alternatives += "b";
    EXPECT_EQ(s(regex_find_match(str("xb"), t(alternatives), false)), "b");
    std::string ua = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
    EXPECT_EQ(s(regex_find_match(t(ua), str("Chrome/([0-9]+)"), false)), "Chrome/120");
    EXPECT_EQ(s(regex_find_match(t(std::string(1000, '1')), str("^([0-9]*)$"), false)), std::string(1000, '1'));
    EXPECT_EQ(log.count_containing("Regex"), 0);
}

TEST(regex_find_match, random_meta_heavy_patterns_are_safe) {
    // Whatever the pattern, the result is a piece of the text (or empty), and
    // every call returns.
    std::mt19937 rng(99);
    // There is no "!" among these bytes, so the substitution further down can use it as the
    // delimiter around any generated pattern.
    static const std::string pattern_bytes("()[]{}|*+?^$\\.,-a1", 18);
    static const std::string text_bytes("a1-^$([.", 8);
    for (int i = 0; i < 30000; i++) {
        std::string p, x;
        // Patterns have 0 to 13 bytes and texts 0 to 9. The fixed seed gives the same cases on
        // each run, so a failure can be repeated.
        int pn = int(rng() % 14), xn = int(rng() % 10);
        for (int k = 0; k < pn; k++) p += pattern_bytes[rng() % pattern_bytes.size()];
        for (int k = 0; k < xn; k++) x += text_bytes[rng() % text_bytes.size()];
        std::string found = s(regex_find_match(t(x), t(p), (i & 1) != 0));
        ASSERT_NE(x.find(found), std::string::npos) << "pattern '" << p << "' text '" << x << "'";
        std::string replaced = s(regex_substitute(t(x), t("!" + p + "!<\\1\\2>\\")));
        if (!replaced.empty()) {
            // The replacement begins with "<", so a result that is not empty must begin with it
            // too, whatever the groups captured.
            ASSERT_EQ(replaced.front(), '<');
        }
    }
}

// ---- comparison with Python's re module ----
//
// Random patterns from the part of the grammar where this engine and a
// backtracking engine agree: single-character atoms whose quantifiers are lazy
// (each is followed by a mandatory character, so its rest can only match
// non-empty) except the last one, which is greedy in both; fixed-length groups
// of alternatives; top-level alternatives that each consume something.

struct generated {
    // One pattern in the two spellings. They differ where the syntax or the default does: groups,
    // some classes, lazy quantifiers and the end marker.
    std::string ours;
    std::string python;
};

// All choices come from one seeded generator, so the seed and the order of calls fix every case.
// One more or one fewer draw anywhere changes all cases after it.
class pattern_generator {
public:
    explicit pattern_generator(unsigned seed) : rng(seed) {}

    generated pattern() {
        generated g;
        // One pattern in four has two or three alternatives; the others have a single sequence.
        int alternatives = pick(4) == 0 ? 2 + pick(2) : 1;
        for (int i = 0; i < alternatives; i++) {
            if (i) {
                g.ours += "|";
                g.python += "|";
            }
            generated a = sequence(i == 0);
            g.ours += a.ours;
            g.python += a.python;
        }
        return g;
    }

    std::string text() {
        int n = pick(20);
        std::string r;
        // The size of the array includes the terminating zero, which must not be picked. The bytes
        // overlap those used in the patterns, which is what makes matches common enough to be
        // worth comparing.
        for (int i = 0; i < n; i++) r += alphabet[pick(int(sizeof(alphabet) - 1))];
        return r;
    }

    bool nocase() { return pick(4) == 0; }

private:
    std::mt19937 rng;
    static constexpr char alphabet[] = "abcAB01-.+";

    // Gives 0 to n - 1; n must be above zero.
    int pick(int n) { return int(rng() % unsigned(n)); }

    // One atom that consumes exactly one text byte. Inside a group the scan for
    // its ")" does not know backslashes, so "\(" and "\[" stay outside groups.
    generated single(bool in_group = false) {
        generated g;
        switch (pick(6)) {
        case 0: g.ours = g.python = "."; break;
        case 1: {
            static const char* escapable[] = {".", "+", "*", "|", "-", "?", "(", "["};
            // The last two entries are "(" and "[", so a limit of 6 keeps them out of groups.
            const char* e = escapable[pick(in_group ? 6 : 8)];
            g.ours = std::string("\\") + e;
            g.python = std::string("\\") + e;
            break;
        }
        case 2: {
            // Each row is one class in both spellings. Python gets a backslash before "-" or "]"
            // where this engine takes the bare character as a member.
            static const char* classes[][2] = {
                {"[a-c]", "[a-c]"}, {"[^0-9]", "[^0-9]"}, {"[ab-]", "[ab\\-]"}, {"[-1]", "[\\-1]"},
                {"[A-B0]", "[A-B0]"}, {"[^a.]", "[^a.]"}, {"[\\-+]", "[\\-+]"}, {"[]a]", "[\\]a]"},
            };
            int k = pick(8);
            g.ours = classes[k][0];
            g.python = classes[k][1];
            break;
        }
        // Half of the picks end here, on a letter or digit that needs no escape in either syntax.
        default: {
            char c = "abcAB01"[pick(7)];
            g.ours = g.python = std::string(1, c);
            break;
        }
        }
        return g;
    }

    // A sequence whose quantified atoms, all but the last quantified one, are
    // followed later by a mandatory atom.
    // The start marker is a position of its own here, where only "^" matches, so
    // a later alternative with "^" would win over an earlier one that matches
    // the first byte: only the first alternative may start with "^".
    generated sequence(bool may_anchor) {
        // An item is mandatory when it must consume at least one byte.
        struct item {
            generated atom;
            std::string q_ours;
            std::string q_python;
            bool mandatory;
        };
        std::vector<item> items;
        int n = 1 + pick(5);
        for (int i = 0; i < n; i++) {
            item it;
            // Groups are never given a quantifier, so they are mandatory and count as plain atoms
            // in the pass below.
            if (pick(6) == 0) {
                it.atom = group();
                it.mandatory = true;
            } else {
                it.atom = single();
                it.mandatory = true;
                switch (pick(8)) {
                case 0: it.q_ours = "*"; it.mandatory = false; break;
                case 1: it.q_ours = "+"; break;
                case 2: it.q_ours = "?"; it.mandatory = false; break;
                // The lower bound is 0 to 2 and the upper one at most 2 higher, written as {m,k},
                // {m,} or {m}. With a lower bound of 0 the atom may be missing, so it is not
                // mandatory.
                case 3: {
                    int m = pick(3);
                    int k = m + pick(3);
                    if (pick(2)) it.q_ours = "{" + std::to_string(m) + "," + std::to_string(k) + "}";
                    else it.q_ours = "{" + std::to_string(m) + (pick(2) ? "," : "") + "}";
                    it.mandatory = m > 0;
                    break;
                }
                default: break;
                }
                it.q_python = it.q_ours;
            }
            items.push_back(it);
        }
        // Only the last quantified atom may lack a later mandatory atom.
        bool seen_mandatory = false;
        bool seen_quantified = false;
        // Runs from the end, because each decision depends on what follows. For "a*b*", "b*" stays
        // greedy and "a*" loses its star, giving "ab*". For "a*c", the mandatory "c" is seen
        // first, so Python gets "a*?c" to match the lazy reading here.
        for (int i = int(items.size()) - 1; i >= 0; i--) {
            item& it = items[size_t(i)];
            if (!it.q_ours.empty()) {
                if (!seen_quantified && !seen_mandatory) {
                    seen_quantified = true;   // greedy in both engines
                } else if (!seen_mandatory) {
                    it.q_ours.clear();        // would be an empty rest: make it plain
                    it.q_python.clear();
                    it.mandatory = true;
                } else {
                    it.q_python += "?";       // lazy in Python
                }
            }
            if (it.mandatory) seen_mandatory = true;
        }
        bool any_mandatory = false;
        for (const item& it : items) any_mandatory = any_mandatory || it.mandatory;
        // Only a sequence of one item, such as "a*", gets here, since the pass above leaves a
        // mandatory atom in any longer one. Dropping the quantifier keeps the alternative from
        // matching nothing.
        if (!any_mandatory) {
            items.back().q_ours.clear();
            items.back().q_python.clear();
        }
        generated g;
        if (may_anchor && pick(5) == 0) {
            g.ours = "^";
            g.python = "^";
        }
        for (const item& it : items) {
            g.ours += it.atom.ours + it.q_ours;
            g.python += it.atom.python + it.q_python;
        }
        // Python's "$" would also match before a final newline; "\Z" matches at the very end only.
        if (pick(5) == 0) {
            g.ours += "$";
            g.python += "\\Z";
        }
        return g;
    }

    // Alternatives of the same length: at most one length can follow, so the
    // first alternative that matches is also the one a backtracking engine keeps.
    generated group() {
        generated g;
        g.ours = "(";
        g.python = "(?:";
        // Every atom from single() consumes one byte, so drawing the length once for the whole
        // group gives all alternatives the same length.
        int len = 1 + pick(2);
        int alternatives = 1 + pick(3);
        for (int a = 0; a < alternatives; a++) {
            if (a) {
                g.ours += "|";
                g.python += "|";
            }
            for (int i = 0; i < len; i++) {
                generated x = single(true);
                g.ours += x.ours;
                g.python += x.python;
            }
        }
        g.ours += ")";
        g.python += ")";
        return g;
    }
};

// Before C++17 a static constexpr member that is indexed at run time needs this definition outside
// the class; from C++17 on it is redundant but allowed.
constexpr char pattern_generator::alphabet[];

// Hex keeps spaces and other special bytes out of the case file, whose fields are split at white
// space. An empty string becomes "-", since an empty field would vanish in the split. The unsigned
// loop variable keeps the table index from going negative.
std::string hex(const std::string& v) {
    static const char digits[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : v) {
        r += digits[c >> 4];
        r += digits[c & 15];
    }
    return r.empty() ? "-" : r;
}

// Tries each start position in turn and accepts only a match that consumes something, as this
// engine does. Matching from a position does not move "^", which still holds only at the start of
// the text. The flags let "." match a newline and keep case folding to ASCII. One line is printed
// per case, in input order.
const char* python_checker = R"PY(
import re, sys
def unhex(h):
    return "" if h == "-" else bytes.fromhex(h).decode("latin-1")
for line in open(sys.argv[1]):
    flag, pat, text = line.split()
    pat, text = unhex(pat), unhex(text)
    rx = re.compile(pat, re.S | re.A | (re.I if flag == "i" else 0))
    found = ""
    for pos in range(len(text) + 1):
        m = rx.match(text, pos)
        if m and m.end() > pos:
            found = m.group(0)
            break
    print(found.encode("latin-1").hex() or "-")
)PY";

TEST(regex_find_match, agrees_with_python_re_on_the_common_grammar) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/regex_match_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string script = dir + "/check.py", input = dir + "/cases.txt";

    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(python_checker, f);
    fclose(f);

    struct one_case {
        generated pattern;
        std::string text;
        bool nocase;
    };
    std::vector<one_case> cases;
    // The fixed seed gives the same 8000 cases on each run.
    pattern_generator gen(20240611);
    for (int i = 0; i < 8000; i++) {
        one_case c;
        c.pattern = gen.pattern();
        c.text = gen.text();
        c.nocase = gen.nocase();
        cases.push_back(c);
    }
    f = fopen(input.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const one_case& c : cases)
        fprintf(f, "%s %s %s\n", c.nocase ? "i" : "c", hex(c.pattern.python).c_str(), hex(c.text).c_str());
    fclose(f);

    // Error output is joined to the answers, so that if Python fails, the last line of its
    // traceback can be shown with the failed status check.
    std::string cmd = "/usr/bin/python3 " + script + " " + input + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> answers;
    // A text has at most 19 bytes, so an answer is at most 38 hex digits and fits in one read.
    char line[4096];
    while (fgets(line, sizeof(line), p)) {
        std::string a = line;
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
        answers.push_back(a);
    }
    int status = pclose(p);
    ASSERT_EQ(status, 0) << (answers.empty() ? "" : answers.back());
    // Answers are paired with cases by index, so a missing or extra line would shift all later
    // comparisons.
    ASSERT_EQ(answers.size(), cases.size());

    int mismatches = 0, found = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const one_case& c = cases[i];
        std::string ours = hex(s(regex_find_match(t(c.text), t(c.pattern.ours), c.nocase)));
        if (ours != "-") found++;
        // Counts every mismatch but prints only the first ten, which keeps a broad failure
        // readable.
        if (ours != answers[i] && ++mismatches <= 10)
            ADD_FAILURE() << "pattern " << c.pattern.ours << " (python " << c.pattern.python << ") text '" << c.text
                          << "' nocase " << c.nocase << ": ours " << ours << " python " << answers[i];
    }
    EXPECT_EQ(mismatches, 0);
    // the cases must exercise matches, not only agree on finding nothing
    EXPECT_GT(found, int(cases.size()) / 5) << found;
    // The files go first, because rmdir removes only an empty directory.
    unlink(script.c_str());
    unlink(input.c_str());
    rmdir(dir.c_str());
}

}  // namespace

}  // namespace regex_match_test
