#include "core/str.h"
#include "util/secret_text.h"
#include "tests/common/forked_child.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace secret_text_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Lengths and alphabets, with those that give nothing: every character is of
// the alphabet, and over many draws every character of it turns up.
TEST(secret_text, draws_only_and_all_of_the_alphabet) {
    struct {
        int n;
        const char* alphabet;
        int expected_length;
    } cases[] = {
        {0, "abc", 0}, {-1, "abc", 0}, {5, "", 0}, {1, "x", 1}, {20, "0123456789abcdefghijklmnopqrstuvwxyz", 20},
        {48, "0123456789", 48}, {100, "ab", 100}, {300, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG", 300},
    };
    for (const auto& c : cases) {
        std::string alphabet = c.alphabet;
        std::set<char> seen;
        for (int i = 0; i < (c.expected_length ? 400 : 1); i++) {
            std::string text = s(secret_text(c.n, str(c.alphabet)));
            ASSERT_EQ(int(text.size()), c.expected_length) << c.n << " " << alphabet;
            for (char ch : text) {
                ASSERT_NE(alphabet.find(ch), std::string::npos) << alphabet;
                seen.insert(ch);
            }
        }
        if (c.expected_length) { EXPECT_EQ(seen.size(), alphabet.size()) << alphabet; }
    }
    std::string key = s(secret_base36(20));
    EXPECT_EQ(key.size(), 20u);
    EXPECT_NE(key, s(secret_base36(20)));
}

TEST(secret_text, numbers_stay_below_their_bound) {
    for (unsigned bound : {0u, 1u, 2u, 7u, 1000u, 0x80000001u}) {
        std::set<unsigned> seen;
        for (int i = 0; i < 200; i++) {
            unsigned v = 12345;
            ASSERT_TRUE(secret_below(bound, v));
            ASSERT_LT(v, bound < 1 ? 1 : bound) << bound;
            seen.insert(v);
        }
        if (bound == 2 || bound == 7) { EXPECT_EQ(seen.size(), size_t(bound)); }
        if (bound >= 1000) { EXPECT_GT(seen.size(), 150u); }
    }
}

// A forked child shares its parent's buffered random bytes; the secret it
// issues must not be the one its parent issues next.
TEST(secret_text, forked_child_issues_other_secrets) {
    secret_base36(4);   // random bytes are buffered and left over
    std::string child = text_from_forked_child([] { return s(secret_base36(20)); });
    ASSERT_EQ(child.size(), 20u);
    EXPECT_NE(child, s(secret_base36(20)));
}

}  // namespace

}  // namespace secret_text_test
