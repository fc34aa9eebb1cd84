/*
 * Checks reading and writing of queue settings, the numbered queue columns, and how action URL
 * settings keep their password when they are edited. A queue setting is found in two steps, from
 * the account in users to the acds row named by its id, and the installed rows cover the ways this
 * can fail. The fallback tests go on from the queue to the tenant and the system default. The
 * action URL tests mostly work on plain texts, and one goes through the users table to show that a
 * write merges with what is stored.
 */
#include "account_fixture.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/queue_settings.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "storage/table.h"
#include <cstdio>
#include <string>

namespace queue_settings_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 with its own reglogout; tenant 2 without. Account 1 a queue of tenant
// 1 (acds row 1), 2 a queue of tenant 2 (acds row 2), 3 an extension, 4 a queue
// whose acds row is missing, 5 a hunt group.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name><reglogout>true</reglogout><from_header>tenant-from</from_header>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>acds</type>"},
    {"users/2.xml", "<alias>2</alias><domain>2</domain><id>2</id><type>acds</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><id>1</id><type>extensions</type>"
                    "<acturl_call>{\"pass\":\"x\",\"url\":\"http://a.example/\"}</acturl_call>"},
    {"users/4.xml", "<alias>4</alias><domain>1</domain><id>9</id><type>acds</type>"},
    {"users/5.xml", "<alias>5</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"acds/1.xml", "<from_header>queue-from</from_header><reglogout></reglogout>"},
    {"acds/2.xml", "<display>Two</display>"},
    {"extensions/1.xml", "<from_header>ext-from</from_header>"},
};

// The defaults are applied because some fallback cases end at the system setting and expect its
// value.
class queue_settings_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
    }
};

// Accounts 3 and 5 have id 1, the same number as a filled acds row. The account type must
// therefore be checked before the id is followed, or an extension would show the queue's
// "queue-from".
TEST_F(queue_settings_test, reads_with_fallback) {
    EXPECT_EQ(s(acd_setting(1, acds::from_header)), "queue-from");
    EXPECT_EQ(s(acd_setting(2, acds::display)), "Two");
    EXPECT_EQ(s(acd_setting(3, acds::from_header)), "");   // an extension is no queue
    EXPECT_EQ(s(acd_setting(5, acds::display)), "");
    EXPECT_EQ(s(acd_setting(1, users::domain)), "1");       // a users column
    // Pools are numbered up to 5, so this asks for a column that doesn't exist and has to read as
    // empty.
    EXPECT_EQ(s(acd_setting(1, acd_slot_setting(acd_slot_column::pool, 6))), "");
    EXPECT_EQ(s(acd_setting(0, acds::display)), "");

    // A row gives the tenant and account asked for, the column in each table, the system setting
    // behind them and the value expected. In the last one tenant 0 has no row, and the system
    // default "false" wins although account 3 belongs to tenant 1, whose value is "true": the
    // tenant passed in decides, not the account's own.
    struct {
        int tenant, account;
        column queue_column, tenant_column;
        int setting;
        const char* value;
    } cases[] = {
        {1, 1, acds::reglogout, domains::reglogout, setting_reglogout, "true"},          // queue empty: tenant
        {2, 2, acds::reglogout, domains::reglogout, setting_reglogout, "false"},         // both empty: system default
        {1, 1, acds::from_header, domains::from_header, setting_from_header, "queue-from"},
        {1, 3, acds::from_header, domains::from_header, setting_from_header, "tenant-from"},  // no queue: tenant
        {0, 3, acds::reglogout, domains::reglogout, setting_reglogout, "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(acd_setting_with_fallback(c.tenant, c.account, c.queue_column, c.tenant_column, c.setting)),
                  c.value)
            << c.account << " " << c.queue_column.text;
}

// The column decides which table is written, acds or users, and the new value is in the row's file
// right after the call.
TEST_F(queue_settings_test, writes_only_queues) {
    acd_set_setting(1, acds::reglogout, str("true"));
    EXPECT_EQ(s(acds::rows.get(1, acds::reglogout)), "true");
    EXPECT_NE(row_text("acds/1.xml").find("<reglogout>true</reglogout>"), std::string::npos);
    acd_set_setting(1, users::department, str("Sales"));   // a users column
    EXPECT_EQ(s(users::rows.get(1, users::department)), "Sales");
    EXPECT_NE(row_text("users/1.xml").find("Sales"), std::string::npos);

    // The account must be a queue even when the column lies in users, so the extension's
    // department stays empty.
    acd_set_setting(3, users::department, str("Nope"));    // no queue
    EXPECT_EQ(s(users::rows.get(3, users::department)), "");
    // Account 4 points to acds row 9, which doesn't exist. The write is dropped and must not
    // create the row.
    acd_set_setting(4, acds::reglogout, str("true"));      // acds row missing
    EXPECT_FALSE(acds::rows.exists(9));
    // An invalid slot column must not act as a hidden store: after a write to one, another one
    // still reads as empty.
    acd_set_setting(1, acd_slot_setting(acd_slot_column::key, 10), str("x"));
    EXPECT_EQ(s(acd_setting(1, acd_slot_setting(acd_slot_column::pool, 6))), "");
}

// The numbered sets reach their own columns, and only those.
TEST_F(queue_settings_test, slot_columns_are_the_numbered_sets) {
    // Pools run from 1 to 5, while wavfile and key run from 0 to 9. The cases try both ends and
    // the numbers just beyond them.
    struct {
        acd_slot_column kind;
        int n;
        const char* text;
    } cases[] = {
        {acd_slot_column::pool, 1, "pool1"},     {acd_slot_column::pool, 5, "pool5"},
        {acd_slot_column::cond, 3, "cond3"},     {acd_slot_column::parm, 2, "parm2"},
        {acd_slot_column::color, 4, "color4"},   {acd_slot_column::wavfile, 0, "wavfile0"},
        {acd_slot_column::wavfile, 9, "wavfile9"}, {acd_slot_column::flag, 7, "flag7"},
        {acd_slot_column::act, 0, "act0"},       {acd_slot_column::key, 9, "key9"},
        {acd_slot_column::pool, 0, ""},          {acd_slot_column::pool, 6, ""},
        {acd_slot_column::wavfile, -1, ""},      {acd_slot_column::key, 10, ""},
    };
    for (const auto& c : cases) {
        column got = acd_slot_setting(c.kind, c.n);
        // The text is built from the column's own length, so a column for a number out of range,
        // with length 0, compares equal to "".
        EXPECT_EQ(std::string(got.text, size_t(got.length)), c.text) << int(c.kind) << " " << c.n;
        if (got.length > 0) {
            // The column carries its index as well as its name. Looking the name up must give the
            // same index, or the setting would land in a neighbouring column.
            EXPECT_EQ(acds::rows.column_index(got), got.number) << c.text;
        } else {
            // An empty column is found in neither table, which is what makes reads and writes
            // through it do nothing.
            EXPECT_EQ(acds::rows.column_index(got), -1);
            EXPECT_EQ(users::rows.column_index(got), -1);
        }
    }
}

TEST(acturl_merge, cases) {
    struct {
        const char* stored;
        const char* fresh;
        const char* result;
    } cases[] = {
        // No password given: the stored one carried over, in the writer's form.
        {R"({"pass":"s3","url":"http://h.example/x"})", R"({"url":"http://h.example/y","method":"GET"})",
         R"({"method":"GET","pass":"s3","url":"http://h.example/y"})"},
        // A given password, even an empty one, is kept byte for byte.
        {R"({"pass":"s3","url":"http://h.example/"})", R"({"url": "http://h.example/", "pass":""})",
         R"({"url": "http://h.example/", "pass":""})"},
        // A number is no password: the stored one replaces it.
        {R"({"pass":"s3","url":"http://h.example/"})", R"({"pass":5,"url":"http://h.example/"})",
         R"({"pass":"s3","url":"http://h.example/"})"},
        // The mask written back keeps the stored password.
        {R"({"pass":"s3","url":"https://H.example:8443/a"})", R"({"pass":"********","url":"https://h.example:8443/b"})",
         R"({"pass":"s3","url":"https://h.example:8443/b"})"},
        // Another host never receives the stored password; the mask is not stored.
        {R"({"pass":"s3","url":"http://h.example/"})", R"({"url":"http://evil.example/"})",
         R"({"url":"http://evil.example/"})"},
        {R"({"pass":"s3","url":"http://h.example/"})", R"({"pass":"********","url":"http://evil.example/"})",
         R"({"url":"http://evil.example/"})"},
        {R"({"pass":"s3","url":"http://h.example/"})", R"({"url":"http://h.example@evil.example/"})",
         R"({"url":"http://h.example@evil.example/"})"},
        {R"({"pass":"s3","url":"http://h.example/"})", R"({"url":"http://h.example:81/"})",
         R"({"url":"http://h.example:81/"})"},
        // Nothing stored to carry over; values that are not objects stay as they are.
        {R"({"url":"http://h.example/"})", R"({"url":"http://h.example/"})", R"({"url":"http://h.example/"})"},
        {"", "plain text", "plain text"},
        {R"({"pass":"s3"})", "", ""},
        {R"({"pass":"s3"})", R"(["a"])", R"(["a"])"},
        {"[1]", R"({"url":"x"})", R"({"url":"x"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(acturl_settings_merge(str(c.stored), str(c.fresh))), c.result) << c.stored << " + " << c.fresh;
}

// A password held as a string is replaced by eight asterisks whatever its length, so "s3" doesn't
// show that it has two characters. The object is then written anew, which moves "pass" in front of
// "url". Values without such a password, numbers included, come back unchanged. The merge takes
// this same mask to mean that the password wasn't edited.
TEST(acturl_mask, cases) {
    struct {
        const char* value;
        const char* shown;
    } cases[] = {
        {R"({ "url" : "http://h/" })", R"({ "url" : "http://h/" })"},   // byte for byte
        {R"({"url":"http://h/","pass":"s3"})", R"({"pass":"********","url":"http://h/"})"},
        {R"({"pass":7})", R"({"pass":7})"},
        {"", ""},
        {"text", "text"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(json_mask_password(str(c.value))), c.shown) << c.value;
}

TEST_F(queue_settings_test, action_urls_of_every_account_type_merge) {
    // An extension keeps its stored password like any other account.
    account_users_column_set(3, str("acturl_call"), str(R"({"url":"http://a.example/new"})"));
    EXPECT_EQ(s(users::rows.get(3, users::acturl_call)), R"({"pass":"x","url":"http://a.example/new"})");
    // The first write finds nothing stored and is kept whole; the second has no password and takes
    // "q" from the first, as both URLs name host "b".
    account_users_column_set(1, str("acturl_connect"), str(R"({"pass":"q","url":"http://b/"})"));
    account_users_column_set(1, str("acturl_connect"), str(R"({"url":"http://b/2"})"));
    EXPECT_EQ(s(users::rows.get(1, users::acturl_connect)), R"({"pass":"q","url":"http://b/2"})");
    // Other columns are stored as given.
    account_users_column_set(3, str("department"), str(R"({"url":"http://b/"})"));
    EXPECT_EQ(s(users::rows.get(3, users::department)), R"({"url":"http://b/"})");
    // The name's beginning isn't enough: "acturl_settings" starts like the others and still isn't
    // an action URL column.
    EXPECT_TRUE(users_column_is_action_url(str("acturl_mailbox")));
    EXPECT_FALSE(users_column_is_action_url(str("acturl_settings")));
}

// The JSON of a merged value reads back as Python's json module sees it.
TEST(acturl_merge, python_reads_the_result) {
    // The password holds a quote and a backslash, which must be escaped again when the object is
    // written anew. Both URLs name the same host, so the password is carried over and the
    // rewriting takes place.
    std::string out = s(acturl_settings_merge(str(R"({"pass":"p\"\\w","url":"http://h/"})"),
                                              str(R"({"url":"http://h/","n":"\u00fc"})")));
    // The quoted 'EOF' keeps the shell from touching backslashes and "$" in the JSON, so Python
    // reads exactly the bytes of the result.
    std::string cmd = "/usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print(d[\"pass\"], d[\"n\"])' "
                      "<<'EOF'\n" + out + "\nEOF\n";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    // Python ends with an error if the text isn't valid JSON or a key is missing, so the exit
    // status is checked before the output.
    ASSERT_EQ(pclose(p), 0) << out;
    // The password comes back as p"\w, then a blank from print, the two UTF-8 bytes of U+00FC and
    // print's newline, which is kept here.
    EXPECT_EQ(std::string(buf, n), "p\"\\w \xc3\xbc\n") << out;
}

}  // namespace

}  // namespace queue_settings_test
