// The simple pattern language of dial plan rules and what a replacement makes
// of a match: when a pattern is simple, what it matches (star remainder or
// whole number), the extension, fax and area terms, and the three ways of
// building a destination.
#include "calls/area_codes.h"
#include "calls/dial_plan_patterns.h"
#include "calls_fixture.h"
#include "calls/call_records.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include <gtest/gtest.h>
#include <string>

namespace dial_plan_patterns_test {

namespace {

// The accounts are chosen for the [ext] term: 100 is an ordinary extension, while 200, 300 and 400
// each miss one condition and must not match.
class dial_plan_patterns_test : public calls_test {
protected:
    int call = 0;
    void SetUp() override {
        calls_test::SetUp();
        // The area sets are global, so they are emptied before filling and again in TearDown. A
        // name in this map becomes usable in brackets, here [mob] for the prefixes 015 and 017.
        area_code_sets.clear();
        area_code_sets[str("mob")] = {str("015"), str("017")};
        call = add_call();
        add_extension({"100"});
        add_account(acds::rows, "acds", {"200"});
        int disabled = add_extension({"400"});
        user_set(disabled, "disabled", "true");
        int other = domains::rows.new_row(false);
        // Extension 300 is created under the other domain row, so it exists but is out of reach
        // for a match made for this tenant.
        account_rows::add_account(other, "extensions", extensions::rows.new_row(false), {"300"});
    }
    void TearDown() override {
        area_code_sets.clear();
        calls_test::TearDown();
    }
    // Two separate answers: simple says whether the pattern could be read in this language at all,
    // output what a match produced. A simple pattern may well match nothing.
    struct outcome {
        bool simple;
        std::string output;
    };
    outcome test(const char* pattern, const char* number) {
        outcome o{false, "untouched"};
        // The matcher writes the output on a match, so the marker surviving means no match. It
        // also tells that case apart from a match with an empty result.
        str output("untouched");
        dial_plan_pattern_match(tenant, call, str(pattern), str(number), o.simple, output);
        o.output = test_log::text(output);
        return o;
    }
};

// A trailing star yields what it covered, so 1* on 12345 gives 2345; without a star the whole
// number is returned. An area term uses up its prefix: [mob]* on 0151234 takes 015 and leaves
// 1234. An x accepts letters as well as digits.
TEST_F(dial_plan_patterns_test, pattern_table) {
    struct row {
        const char* pattern;
        const char* number;
        bool fax;
        bool simple;
        const char* output;   // "untouched": no match
    } rows[] = {
        {"1*", "12345", false, true, "2345"},
        {"123", "123", false, true, "123"},
        {"123", "1234", false, true, "untouched"},   // a character left over
        {"123", "12", false, true, "untouched"},     // positions left over
        {"1*", "1", false, true, "untouched"},       // the star needs a character
        {"1xxxxxxxxxx", "1a2b3c4d5e6", false, true, "1a2b3c4d5e6"},
        {"1XXXXXXXXXX", "19876543210", false, true, "19876543210"},
        {"1xxxxxxxxxx", "2a2b3c4d5e6", false, true, "untouched"},
        {"[2-9]xx", "234", false, true, "234"},
        {"[2-9]xx", "134", false, true, "untouched"},
        {"[13]5", "35", false, true, "35"},
        {" 123 | 456 ", "456", false, true, "456"},
        {" 123 | 456 ", "123", false, true, "123"},
        {"1*|12345", "12345", false, true, "2345"},   // the star remainder stays after the second
        {"12345|1*", "12345", false, true, "2345"},   // a later match overwrites
        {"+49*", "+4930", false, true, "30"},
        {"[fax]*", "555", true, true, "555"},
        {"[fax]*", "555", false, true, "untouched"},
        {"[mob]*", "0151234", false, true, "1234"},
        {"[mob]*", "0161234", false, true, "untouched"},
        {"[ext]", "100", false, true, "100"},
        {"[ext]", "200", false, true, "untouched"},   // another account type
        {"[ext]", "300", false, true, "untouched"},   // another tenant's
        {"[ext]", "400", false, true, "untouched"},   // disabled
        {"  ", "1", false, true, "untouched"},
        {"1.5", "1x5", false, false, "untouched"},
        {"(12)", "12", false, false, "untouched"},
        {"[abc]1", "a1", false, false, "untouched"},   // no such area
        {"[1+]", "1", false, false, "untouched"},
        {"[12", "1", false, false, "untouched"},
        {"1+", "1+", false, false, "untouched"},
        {"*1", "21", false, false, "untouched"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " ~ " + r.number);
        // The [fax] term looks at the call, not at the number, so the kind is set for each row and
        // cleared again by the empty string.
        cobjs.set(call, cobj_col::special_kind, str(r.fax ? "fax" : ""));
        outcome o = test(r.pattern, r.number);
        EXPECT_EQ(o.simple, r.simple);
        EXPECT_EQ(o.output, r.output);
    }
}

// The log names the whole pattern as written, not the alternative that matched, as the last case
// shows with "1*|12345".
TEST_F(dial_plan_patterns_test, match_lines) {
    test("1*", "12345");
    EXPECT_TRUE(test_log::logged("Dialplan: Simple match begin of 12345 to 1*"));
    test("123", "123");
    EXPECT_TRUE(test_log::logged("Dialplan: Simple match 123 to 123"));
    test("[ext]", "100");
    EXPECT_TRUE(test_log::logged("Dialplan: Match extension 100"));
    // Both alternatives log the same line, which the log folds into one.
    log_clear();
    test("1*|12345", "12345");
    std::vector<std::string> lines = test_log::texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Dialplan: Simple match begin of 12345 to 1*|12345");
}

// [teams] accepts either the Teams number or the extension number, and returns whichever was
// dialled.
TEST_F(dial_plan_patterns_test, teams_numbers_and_extensions) {
    int teams = add_extension({"150"});
    user_set(teams, "teams_number", "+4930150");
    type_set(teams, "teams_calling", "true");
    EXPECT_EQ(test("[teams]", "+4930150").output, "+4930150");
    EXPECT_TRUE(test_log::logged("Dialplan: Match teams number +4930150"));
    EXPECT_EQ(test("[teams]", "150").output, "150");
    EXPECT_TRUE(test_log::logged("Dialplan: Match teams extension 150"));
    EXPECT_EQ(test("[teams]", "100").output, "untouched");
    // The Teams number stays in place; turning off the calling flag alone is enough to stop the
    // match.
    type_set(teams, "teams_calling", "false");
    EXPECT_EQ(test("[teams]", "+4930150").output, "untouched");
}

// The two builders differ for plain replacements: an empty one gives no account but keeps 555 in
// the URI, and 0* gives 0555, which the URI builder wraps in sip: and the host. With a backslash
// in it the replacement is taken as the complete result, so 9\1 gives 9555 from both. An empty
// match gives an empty result from both.
TEST_F(dial_plan_patterns_test, replacements) {
    // The keys are the letters after the backslash, so \r becomes gw.example and \x becomes ab; \1
    // is the matched text and is not in the map.
    dial_plan_placeholder_map p{{'r', str("gw.example")}, {'x', str("ab")}};
    struct row {
        const char* matched;
        const char* replacement;
        const char* account;   // dial_plan_apply_replacement
        const char* uri;       // dial_plan_trunk_uri at host h
    } rows[] = {
        {"555", "+1*", "+1555", "sip:+1555@h;user=phone"},
        {"555", "*", "555", "sip:555@h;user=phone"},
        {"555", "", "", "sip:555@h;user=phone"},
        {"555", "0*", "0555", "sip:0555@h;user=phone"},
        {"555", "123", "123", "sip:123@h;user=phone"},
        {"555", "+49", "+49", "sip:+49@h;user=phone"},
        {"555", "+", "+", "sip:+@h;user=phone"},
        {"555", "9\\1", "9555", "9555"},
        {"555", "\\x\\1", "ab555", "ab555"},
        {"555", "sip:\\1@\\r;x=1", "sip:555@gw.example;x=1", "sip:555@gw.example;x=1"},
        {"", "+1*", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.matched) + " / " + r.replacement);
        EXPECT_EQ(test_log::text(dial_plan_apply_replacement(str(r.matched), str(r.replacement), p)), r.account);
        EXPECT_EQ(test_log::text(dial_plan_trunk_uri(str(r.replacement), str(r.matched), str("h"), p)), r.uri);
    }
}

// The short forms are rewritten into the full one: a trailing star becomes \1, the host becomes
// \r, and a leading plus is escaped, so +49* turns into sip:\+49\1@\r;user=phone. A replacement
// that is already a URI, or has its star in the middle like 1*2, comes back unchanged.
TEST_F(dial_plan_patterns_test, uri_templates) {
    struct row {
        const char* replacement;
        const char* templ;
    } rows[] = {
        {"", "sip:\\1@\\r;user=phone"},       {"*", "sip:\\1@\\r;user=phone"},
        {"+49*", "sip:\\+49\\1@\\r;user=phone"}, {"+49", "sip:\\+49@\\r;user=phone"},
        {"+*", "sip:\\+\\1@\\r;user=phone"},   {"0*", "sip:0\\1@\\r;user=phone"},
        {"0049", "sip:0049@\\r;user=phone"},   {"sip:\\1@host", "sip:\\1@host"},
        {"1*2", "1*2"},
    };
    for (const row& r : rows) EXPECT_EQ(test_log::text(dial_plan_uri_template(str(r.replacement))), r.templ) << r.replacement;
}

}  // namespace

}  // namespace dial_plan_patterns_test
