/*
 * Checks how passwords and PINs are scored against the chosen policy, and how used passwords are
 * remembered per extension. The policy tests need nothing but settings, which they clear on both
 * sides. The history tests install one extension, add passwords through the code under test and
 * then look at the raw column text as well as at the answers. Digests are compared with ones that
 * Python computes from the same secret, so a mistake in the key derivation can't cancel itself
 * out.
 */
#include "account_fixture.h"
#include "config/columns/extensions.h"
#include "config/password_policy.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "storage/table.h"
#include <algorithm>
#include <cstdio>
#include <string>

namespace password_policy_test {

using account_test::s;
using account_test::t;

namespace {

// A row for the password and PIN tests alike: the policy stored first, the text tried under it and
// the expected verdict.
struct policy_case {
    const char* policy;
    const char* text;
    bool accepted;
};

class policy_test : public ::testing::Test {
protected:
    void SetUp() override { settings_clear(); }
    void TearDown() override { settings_clear(); }
};

// A score is the number of counted characters times the size of the class: "hdfbjlnp" gives 8 * 26
// = 208, "AbC" gives 2 * 26 = 52 for the capitals. A character isn't counted when the byte before
// it is the same or its neighbour in the class table, which is why eight equal letters are worth
// no more than one.
TEST_F(policy_test, class_scores) {
    struct {
        const char* password;
        const char* class_chars;
        int score;
    } cases[] = {
        {"abcdefgh", password_class_lower, 26},   // a run counts its first letter only
        {"hdfbjlnp", password_class_lower, 208},  // no neighbours side by side
        {"aaaaaaaa", password_class_lower, 26},
        {"        ", password_class_lower, 0},
        {"        ", password_class_special, 0},
        {"AbC", password_class_upper, 52},        // "b" is not next to "A" in the table
        {"ab1", password_class_digits, 10},
        {"a\\b", password_class_special, 28},     // one backslash belongs to the class
        {"", password_class_digits, 0},
        // The byte before decides, counted or not: "a" is counted after the
        // digit, "c" is skipped after the uncounted "b".
        {"1abc", password_class_lower, 26},
        {"2B1", password_class_digits, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(password_class_score(str(c.password), str(c.class_chars)), c.score) << c.password;
    // The table's length is the factor for special characters, so the sums expected below depend
    // on it.
    EXPECT_EQ(str(password_class_special).length(), 28);
}

// "hdfb1!" scores 142 over all classes, enough for medium and too little for high, while
// "hdfbjlnp" with 208 passes both. Twelve equal letters still score 26, so length alone doesn't
// help. Policy names are matched exactly: "Medium", "off" and an empty policy accept whatever is
// given, even an empty password.
TEST_F(policy_test, passwords_by_policy) {
    const policy_case cases[] = {
        {"medium", "abcdefgh", false}, {"medium", "hdfbjlnp", true},  {"high", "hdfbjlnp", true},
        {"medium", "hdfb1!", true},    {"high", "hdfb1!", false},     // 4*26 + 10 + 28 = 142
        {"medium", "", false},         {"high", "", false},           {"off", "", true},
        {"", "a", true},               {"Medium", "a", true},         {"medium", "aaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        settings_store_value(setting_password_policy, str(c.policy));
        EXPECT_EQ(password_meets_policy(str(c.text)), c.accepted) << c.policy << " [" << c.text << "]";
    }
}

// A PIN's score adds up the distances between neighbouring digits: "1357" gives 2 + 2 + 2 = 6,
// "1234" gives 3. Medium refuses 3 and accepts the 4 of "1331". High also asks for more than four
// digits, and six equal ones fail there with a score of 0. A single digit has no neighbour and
// scores 0.
TEST_F(policy_test, pins_by_policy) {
    const policy_case cases[] = {
        {"medium", "1234", false},   // score 3
        {"medium", "1357", true},    // score 6
        {"high", "1357", false},     // too short
        {"high", "135791", true},
        {"high", "135797", true},
        {"high", "111111", false},
        {"medium", "1", false},      {"medium", "", false}, {"high", "", false},
        {"none", "", true},          {"none", "1", true},
        {"medium", "1221", false},   // 1 + 0 + 1
        {"medium", "1331", true},    // 2 + 0 + 2
    };
    for (const auto& c : cases) {
        settings_store_value(setting_password_policy, str(c.policy));
        EXPECT_EQ(pin_meets_policy(str(c.text)), c.accepted) << c.policy << " [" << c.text << "]";
    }
}

const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"extensions/1.xml", "<first_name>Anna</first_name>"},
};

class history_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        // The digests are keyed with this setting, so it is fixed here and the same text is handed
        // to Python. It must be valid base64, since the Python side decodes it.
        settings_store_value(setting_random, str("c2MmpvB9JNoreA6rNQFrqsipfO=="));
        settings_store_value(setting_password_history, str("4"));
    }
    // Returns the column as stored, with stamps and separators, so that tests can check the format
    // as well as the lookup.
    std::string history(const char* column) { return s(extensions::rows.get(1, column_named(extensions::rows, str(column)))); }
};

// A digest as Python's hashlib and hmac modules compute it.
std::string python_hex(const char* expression, const std::string& secret_b64, const std::string& password) {
    // The script derives k, an HMAC-SHA-256 of the fixed label under the decoded secret, and
    // prints the given expression, which may use k and the password in sys.argv[2]. All three
    // texts stand inside single quotes in the shell command, so none of them may contain one.
    std::string cmd = std::string("/usr/bin/python3 -c 'import base64,hashlib,hmac,sys\n"
                                  "k=hmac.new(base64.b64decode(sys.argv[1]),b\"password-history\",hashlib.sha256)."
                                  "digest()\nprint(") +
                      expression + ")' '" + secret_b64 + "' '" + password + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[128] = {};
    // 64 hex digits and the newline fit well within the buffer. If Python can't run, nothing is
    // read and the result is empty, which the callers' size checks turn into a failure.
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    // Drops the newline that print adds; the test for 0 keeps n - 1 from wrapping around.
    return std::string(buf, n > 0 ? n - 1 : 0);
}

TEST_F(history_test, entries_are_keyed_digests) {
    password_history_add(1, str("sip_hist"), str("Secret-1"));
    // Keyed over the password's hex SHA-256, which is what a client checking
    // the history sends.
    std::string expected =
        python_hex("hmac.new(k,hashlib.sha256(sys.argv[2].encode()).hexdigest().encode(),hashlib.sha256).hexdigest()",
                   "c2MmpvB9JNoreA6rNQFrqsipfO==", "Secret-1");
    ASSERT_EQ(expected.size(), 64u);
    // Comparing the whole column shows that a single entry has no separator and, with no password
    // duration set, no time stamp either.
    EXPECT_EQ(history("sip_hist"), expected);
    // Not the bare SHA-256 of the password.
    std::string bare = python_hex("hashlib.sha256(sys.argv[2].encode()).hexdigest()", "", "Secret-1");
    ASSERT_EQ(bare.size(), 64u);
    EXPECT_NE(history("sip_hist"), bare);
    EXPECT_TRUE(password_history_contains(1, str("sip_hist"), str("Secret-1")));
    EXPECT_FALSE(password_history_contains(1, str("sip_hist"), str("secret-1")));
    // The histories are kept per column: a password added to sip_hist is unknown to web_hist.
    EXPECT_FALSE(password_history_contains(1, str("web_hist"), str("Secret-1")));
    // Another installation secret gives other digests.
    settings_store_value(setting_random, str("b3RoZXI="));
    // The stored entry hasn't changed, but the lookup now derives another key, so changing the
    // secret makes the existing history unmatchable.
    EXPECT_FALSE(password_history_contains(1, str("sip_hist"), str("Secret-1")));
    // Saved at once.
    EXPECT_NE(row_text("extensions/1.xml").find(expected), std::string::npos);
}

TEST_F(history_test, entries_keyed_over_the_password_itself_still_count) {
    std::string earlier = python_hex("hmac.new(k,sys.argv[2].encode(),hashlib.sha256).hexdigest()",
                                     "c2MmpvB9JNoreA6rNQFrqsipfO==", "Old-1");
    ASSERT_EQ(earlier.size(), 64u);
    // The entry is written straight into the column, because adding it through the history code
    // would use the other digest form. Its stamp lies in the past and the entry still counts.
    extensions::rows.set(1, extensions::sip_hist, t(earlier + "/1700000000.000000"), false, false);
    EXPECT_TRUE(password_history_contains(1, str("sip_hist"), str("Old-1")));
    EXPECT_FALSE(password_history_contains(1, str("sip_hist"), str("Old-2")));
}

// With a limit of 4, the fifth password pushes out the first. The newest entry stands in front, so
// the first 64 characters are the digest of "p5", and three blanks separate the four entries.
TEST_F(history_test, keeps_the_newest_entries) {
    const char* passwords[] = {"p1", "p2", "p3", "p4", "p5"};
    for (const char* p : passwords) password_history_add(1, str("web_hist"), str(p));
    std::string text = history("web_hist");
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 3);
    EXPECT_EQ(text.substr(0, 64), s(password_history_digest(str("p5"))));
    EXPECT_FALSE(password_history_contains(1, str("web_hist"), str("p1")));   // pushed out
    for (const char* p : {"p2", "p3", "p4", "p5"})
        EXPECT_TRUE(password_history_contains(1, str("web_hist"), str(p))) << p;

    // A limit of 0 doesn't just skip the new password: the next add also empties the entries
    // already there.
    settings_store_value(setting_password_history, str("0"));
    password_history_add(1, str("web_hist"), str("p6"));
    EXPECT_EQ(history("web_hist"), "");
}

TEST_F(history_test, stamped_entries_match_by_digest) {
    settings_store_value(setting_password_duration, str("3600"));
    // Taken before the add, so the lower bound checked below holds however long the add takes.
    usec_time before = usec_time::now();
    password_history_add(1, str("sip_hist"), str("Stamped"));
    std::string text = history("sip_hist");
    // The stamp has 17 characters: ten digits of seconds, the dot and six digits. It is the time
    // of adding plus the password duration.
    ASSERT_EQ(text.size(), 64u + 1 + 17);   // "/" and seconds "." six digits
    EXPECT_EQ(text[64], '/');
    usec_time until = usec_time::from_seconds_text(t(text.substr(65)));
    EXPECT_GE(until.seconds(), before.seconds() + 3600);
    EXPECT_TRUE(password_history_contains(1, str("sip_hist"), str("Stamped")));
    // Runs of blanks between entries written by hand are tolerated.
    extensions::rows.set(1, extensions::sip_hist, t("  " + text + "   x "), false, false);
    EXPECT_TRUE(password_history_contains(1, str("sip_hist"), str("Stamped")));
    password_history_add(1, str("sip_hist"), str("Next"));
    std::string after = history("sip_hist");
    // The add rewrites the list with single blanks: three entries, "Next", the stamped one and
    // "x", leave two. Had the old runs been kept, the count would be higher.
    EXPECT_EQ(std::count(after.begin(), after.end(), ' '), 2);
}

}  // namespace

}  // namespace password_policy_test
