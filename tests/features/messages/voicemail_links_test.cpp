// Shared mailboxes (members, the cached set an account reaches), the signed
// download link of a voicemail and the 26 variables of its action URL.
#include "features/messages/mailbox_groups.h"
#include "features/messages/voicemail_links.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/cells.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include "tests/common/shell.h"
#include <gtest/gtest.h>
#include <string>

namespace voicemail_links_test {

namespace {

using test_log::text;

// One mailbox, two extensions and a queue. Ann is named in the mailbox directly, while bob can get
// in only as an agent of the queue.
class mailbox_groups_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        mailbox_groups_start();
        box = add_extension({"201"});
        ann = add_extension({"202"});
        bob = add_extension({"203"});
        queue = add_account(acds::rows, "acds", {"300"});
        type_set(queue, "all_agents", "203");
        // Stands in for the queue code. It says yes only if q is a queue and the account is the
        // one behind 203 in the queue's domain; it does not read all_agents.
        acd_is_agent.provide([](int account, int q) {
            return users::rows.get(q, users::type) == "acds" && account_find_by_alias(account_domain_id(q), str("203")) == account;
        });
    }
    // The cached sets are dropped at once here, so that no set built from this test's accounts is
    // left for the next test.
    void TearDown() override {
        acd_is_agent.provide(nullptr);
        mailbox_group_cache_clear_run(tenant);
        calls_test::TearDown();
    }
    int box = 0, ann = 0, bob = 0, queue = 0;
};

TEST_F(mailbox_groups_test, members_and_the_cache) {
    // Three kinds of entry: 202 is an account, "nobody" resolves to none and is passed over, and
    // 300 is a queue that stands for its agents. The result is ann and bob; the queue itself is
    // not a member.
    type_set(box, "mb_groups", "202 nobody 300");
    EXPECT_TRUE(mailbox_group_member(tenant, box, ann));
    EXPECT_TRUE(mailbox_group_member(tenant, box, bob));
    int_set members = mailbox_group_members(tenant, box);
    EXPECT_EQ(members.size(), 2u);
    EXPECT_TRUE(members.contains(ann));
    EXPECT_TRUE(members.contains(bob));
    EXPECT_TRUE(mailbox_groups_accessible(tenant, ann).contains(box));
    // A change without a clear shows the old set; after the clear the new one.
    type_set(box, "mb_groups", "203");
    EXPECT_TRUE(mailbox_groups_accessible(tenant, ann).contains(box));
    mailbox_group_cache_clear(tenant);
    EXPECT_FALSE(mailbox_groups_accessible(tenant, ann).contains(box));
    // A mailbox switched off has no members.
    type_set(box, "mb_enable", "false");
    // The list still names 203; switching the mailbox off is enough to empty it for both ways of
    // asking.
    EXPECT_TRUE(mailbox_group_members(tenant, box).empty());
    EXPECT_FALSE(mailbox_group_member(tenant, box, bob));
}

// One voicemail in the mailbox of 201, with caller, attribute and duration filled in, since the
// links and the action variables are made from this row.
class voicemail_links_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        // This setting is the front part of each link, so the tests can compare whole addresses.
        // It is global and is blanked in TearDown.
        ctrl_write_setting(setting_c2d_root, str("https://pbx.test"));
        owner = add_extension({"201"});
        message = messages::rows.new_row(false);
        messages::rows.set(message, messages::user, str(owner), false, true);
        messages::rows.set(message, messages::from, str("\"Bob\" <sip:+12125550100@example.com>"), false, true);
        messages::rows.set(message, messages::urgent, str("private urgent"), false, true);
        messages::rows.set(message, messages::duration, str("12"), true, true);
    }
    void TearDown() override {
        ctrl_write_setting(setting_c2d_root, str(""));
        calls_test::TearDown();
    }
    int owner = 0, message = 0;
};

TEST_F(voicemail_links_test, link_is_signed_with_a_stored_app_pass) {
    // The account starts without an app_pass. Asking for a link creates one and stores it, which
    // the read after the call shows.
    EXPECT_EQ(text(account_setting(owner, str("app_pass"))), "");
    std::string link = text(voicemail_message_link_at(tenant, owner, message, str("1700000000.000001")));
    std::string pass = text(account_setting(owner, str("app_pass")));
    ASSERT_EQ(pass.size(), 16u);
    EXPECT_EQ(pass.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos);
    // The same time must give the same link. That holds only if the stored pass is used again and
    // not made anew for each link.
    EXPECT_EQ(text(voicemail_message_link_at(tenant, owner, message, str("1700000000.000001"))), link);
    // In the address the "@" of the user is written as %40, while the signed text further down has
    // it plain. Both forms must stay as they are for the signature to match.
    std::string prefix =
        "https://pbx.test/rest/user/201%40example.com/message/" + std::to_string(message) + "/1700000000.000001/";
    ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
    // A SHA-256 value in hex is 64 characters, so the signature is cut out by length and ".wav"
    // has to be all that follows.
    std::string signature = link.substr(prefix.size(), 64);
    EXPECT_EQ(link.substr(prefix.size() + 64), ".wav");
    std::string out;
    // The expected hash is worked out by Python, independent of the code under test. It covers
    // user, pass, message id and time, joined with colons, so changing any of them changes the
    // signature.
    std::string script = "import hashlib,sys; print(hashlib.sha256(('201@example.com:" + pass + ":" +
                         std::to_string(message) + ":1700000000.000001').encode()).hexdigest())";
    ASSERT_EQ(test_shell::run("/usr/bin/python3 -c \"" + script + "\"", out), 0) << out;
    EXPECT_EQ(out.substr(0, 64), signature);
    // This form puts in its own time, so only the beginning of the link can be compared.
    std::string now = text(voicemail_message_link(tenant, owner, message));
    EXPECT_EQ(now.rfind("https://pbx.test/rest/user/201%40example.com/message/", 0), 0u);
    EXPECT_EQ(text(account_setting(owner, str("app_pass"))), pass);
}

TEST_F(voicemail_links_test, action_variables) {
    // Two names change on the way out: param2 of the user comes back as "parm2", and position of
    // the extension as "title".
    user_set(owner, "department", "Sales");
    user_set(owner, "param2", "p2");
    type_set(owner, "position", "Lead");
    for (const char* c : {"+12125550101:true", "+12125550102:false", "+12125550103:"}) {
        std::string s = c;
        int row = cells::rows.new_row(false);
        cells::rows.set(row, cells::user, str(owner), false, false);
        // Each number has 12 characters and the colon sits at place 12, so the flag starts at 13.
        // It is empty for the third number.
        cells::rows.set(row, cells::number, str(s.substr(0, 12).c_str()), false, false);
        cells::rows.set(row, cells::out, str(s.substr(13).c_str()), false, false);
    }
    std::map<str, str> v = voicemail_action_variables(tenant, message, str("transcript"));
    // The size is checked before the lookups, because operator[] of a std::map adds a missing key
    // and would change the count.
    EXPECT_EQ(v.size(), 26u);
    EXPECT_EQ(text(v[str("domain")]), "example.com");
    EXPECT_EQ(text(v[str("extension")]), "201");
    EXPECT_EQ(text(v[str("title")]), "Lead");
    EXPECT_EQ(text(v[str("department")]), "Sales");
    EXPECT_EQ(text(v[str("parm2")]), "p2");
    EXPECT_EQ(text(v[str("attribute")]), "private urgent");
    EXPECT_EQ(text(v[str("duration")]), "12");
    // Only an explicit "false" keeps a number out: the third phone has an empty flag and is
    // listed.
    EXPECT_EQ(text(v[str("cell")]), "+12125550101 +12125550103");
    EXPECT_EQ(text(v[str("text")]), "transcript");
    cells::rows.delete_all_rows();
    EXPECT_EQ(text(voicemail_action_variables(tenant, message, str())[str("cell")]), "");
}

}  // namespace

}  // namespace voicemail_links_test
