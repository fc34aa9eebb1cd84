// The keyword policy of an SMS number: the six keyword forms, service flags
// that switch a keyword off, the opt-out record and the automatic answers
// that leave from the receiving number.
#include "features/messages/sms_policy.h"
#include "clients/sms_hook.h"
#include "config/account_hooks.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/srvflags.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sms_policy_test {

namespace {

using test_log::text;

// Shared by the hook and the tests and kept across tests, so SetUp has to empty it.
std::vector<std::string>& sent() {
    static std::vector<std::string> v;
    return v;
}
// The tenant is written first in the line, so a test can also see for which tenant an answer was
// sent.
void record_sms(int tenant, const str& from, const str& name, const str& to, const str& body) {
    sent().push_back(std::to_string(tenant) + " " + text(from) + " " + text(name) + " " + text(to) + " " + text(body));
}

class sms_policy_test : public calls_test {
protected:
    // Opt-out rows are deleted first because tests count them from zero. The policy row must exist
    // before set() is called, since set() writes into it.
    void SetUp() override {
        calls_test::SetUp();
        sent().clear();
        smsopting::rows.delete_all_rows();
        sms_send_hook.provide(record_sms);
        policy = smspolicy::rows.new_row(false);
        set("name", "support");
    }
    // The flag hook is cleared here although only one test provides it; that way it is also
    // removed when an ASSERT ends that test early.
    void TearDown() override {
        sms_send_hook.provide(nullptr);
        service_flag_state_text.provide(nullptr);
        calls_test::TearDown();
    }
    // Columns are looked up by their text name, so a test can address numbered ones such as
    // "keyword3" directly.
    void set(const char* column, const char* value) { smspolicy::rows.set(policy, column_named(smspolicy::rows, str(column)), str(value), false, false); }
    // Plays one incoming text: +12125550100 is the sender and +15550001000 the number that
    // received it. Answers must run the other way round.
    void apply(const char* body) {
        sms_policy_apply(tenant, policy, str("+12125550100"), str("+15550001000"), str("Ann"), str(body));
    }
    int policy = 0;
};

TEST_F(sms_policy_test, keyword_forms) {
    // Without a star the whole text must match, after blanks and line ends are trimmed. "*help"
    // asks for the word at the end, "help*" at the start, "*help*" anywhere, and these ignore
    // case. A form between slashes is a regular expression that minds case unless "i" follows:
    // "Info please" fails "/^info/" but passes "/^info/i". An empty keyword matches nothing, not
    // even an empty text.
    struct {
        const char* keyword;
        const char* text;
        bool matches;
    } cases[] = {
        {"stop", " STOP\r\n", true},
        {"stop", "stop now", false},
        {"*help*", "I need HELP please", true},
        {"*help", "please help", true},
        {"*help", "help me", false},
        {"help*", "help me", true},
        {"help*", "please help", false},
        {"/^info/", "Info please", false},
        {"/^info/i", "Info please", true},
        {"/^info/", "info please", true},
        {"/^info/", "more info", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sms_keyword_matches(str(c.keyword), str(c.text)), c.matches) << c.keyword << " / " << c.text;
}

TEST_F(sms_policy_test, opt_out_records_and_answers_from_the_local_number) {
    set("keywords", "stop");
    set("responses", "You are unsubscribed");
    apply("  STOP\n");
    ASSERT_EQ(sent().size(), 1u);
    // The number that received the text is now the sender, and the person who wrote is the
    // receiver.
    EXPECT_EQ(sent()[0], std::to_string(tenant) + " +15550001000 Ann +12125550100 You are unsubscribed");
    // The row is found by the sender's number together with the policy, so opting out of one
    // policy is kept apart from another.
    int row = smsopting::rows.find(smsopting::r, str("+12125550100"), smsopting::p, str(policy));
    ASSERT_GT(row, 0);
    EXPECT_EQ(text(smsopting::rows.get(row, smsopting::s)), "out");
    EXPECT_EQ(text(smsopting::rows.get(row, smsopting::d)), std::to_string(tenant));
    EXPECT_TRUE(test_log::logged("Set status to out for +12125550100 in policy support"));
    std::string first = text(smsopting::rows.get(row, smsopting::e));
    // A dot seven places from the end leaves six digits behind it, as in "1700000000.000001": the
    // time is stored with microseconds.
    EXPECT_EQ(first.find('.'), first.size() - 7) << first;
}

TEST_F(sms_policy_test, opting_set_then_update_keeps_one_row) {
    sms_opting_set(tenant, policy, str("+12125550100"), str("out"));
    // The same number and policy again changes the existing row. The log tells the cases apart:
    // "Set" for a new row, "Update" for a changed one.
    sms_opting_set(tenant, policy, str("+12125550100"), str("in"));
    EXPECT_EQ(smsopting::rows.row_count(), 1);
    int row = smsopting::rows.find(smsopting::r, str("+12125550100"), smsopting::p, str(policy));
    EXPECT_EQ(text(smsopting::rows.get(row, smsopting::s)), "in");
    EXPECT_TRUE(test_log::logged("Set status to out for +12125550100 in policy support"));
    EXPECT_TRUE(test_log::logged("Update status to in for +12125550100 in policy support"));
}

TEST_F(sms_policy_test, a_keyword_whose_service_flag_is_off_is_skipped) {
    int flag = add_account(srvflags::rows, "srvflags", {"night"});
    set("keyword3", "hours");
    set("srvflag3", "night");
    set("response3", "Closed");
    set("keyword4", "*hours*");
    set("response4", "Open 9-5");
    // The hook answers "false" for any flag. Keyword 3 is passed over and the search goes on to
    // keyword 4, which has no flag and also matches "hours".
    service_flag_state_text.provide([](int) { return str("false"); });
    apply("hours");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_NE(sent()[0].find("Open 9-5"), std::string::npos);
    // With the flag on both keywords match, but only the first one answers: one more text, and it
    // is "Closed".
    service_flag_state_text.provide([](int) { return str("true"); });
    apply("hours");
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_NE(sent()[1].find("Closed"), std::string::npos);
    // A name that is no service flag does not block.
    set("srvflag3", "201");
    // 201 is an extension, not a service flag. The hook still says "false", yet keyword 3 answers,
    // because the state counts only for a real flag.
    add_extension({"201"});
    service_flag_state_text.provide([](int) { return str("false"); });
    apply("hours");
    EXPECT_NE(sent().back().find("Closed"), std::string::npos);
    // Plain keywords such as these answer without writing an opt-out record.
    EXPECT_EQ(smsopting::rows.row_count(), 0);
    (void)flag;
}

TEST_F(sms_policy_test, no_policy_and_empty_answers) {
    // Policy 0 means the number has no policy: no answer and no record, even for "stop".
    sms_policy_apply(tenant, 0, str("+12125550100"), str("+15550001000"), str("Ann"), str("stop"));
    set("keywordr", "end");
    // The keyword has no answer text, so nothing is sent, but the status is still recorded: one
    // row.
    apply("END");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(smsopting::rows.row_count(), 1);
}

}  // namespace

}  // namespace sms_policy_test
