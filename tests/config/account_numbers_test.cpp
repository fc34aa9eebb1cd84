/*
 * Runs the adding, removing and replacing of account numbers against a small two-tenant
 * installation and checks the results in three places: the table cells, the row files and the log.
 * Each test starts from the same installed rows, so the row numbers 1 to 8 can be written out in
 * the expectations, and a number above 8 means a new row. Within a test the steps build on each
 * other: a primary number moved by one step shows up in the log text of the next.
 */
#include "account_fixture.h"
#include "config/account_numbers.h"
#include "config/catalogue.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace account_numbers_test {

using account_test::s;
using account_test::t;

namespace {

// Tenants 1 alpha.net and 2 beta.org. Accounts 1 alice and 2 bob of tenant 1,
// 3 carol of tenant 2. Trunk 1 is global, trunk 2 is not. Alias rows: 1 alice,
// 2 201 (alice), 3 bob, 4 carol, 5 +4930100 (global trunk, unowned, tenant 2),
// 6 +4930200 (other trunk, unowned, tenant 2), 7 +4930300 (global trunk, carol),
// 8 555 (tenant 1, unowned).
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>3</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>4</alias><domain>2</domain><id>3</id><type>extensions</type>"},
    {"user_alias/1.xml", "<display>alice</display><domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<display>201</display><domain>1</domain><name>201</name><type>acc</type><user>1</user>"},
    {"user_alias/3.xml", "<display>bob</display><domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/4.xml", "<display>carol</display><domain>2</domain><name>carol</name><type>acc</type><user>3</user>"},
    {"user_alias/5.xml", "<domain>2</domain><name>+4930100</name><trunk>1</trunk><type>did</type>"},
    {"user_alias/6.xml", "<domain>2</domain><name>+4930200</name><trunk>2</trunk><type>did</type>"},
    {"user_alias/7.xml", "<domain>2</domain><name>+4930300</name><trunk>1</trunk><type>did</type><user>3</user>"},
    {"user_alias/8.xml", "<domain>1</domain><name>555</name><type>acc</type><user></user>"},
    {"extensions/1.xml", "<first_name>Alice</first_name>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
    {"extensions/3.xml", "<first_name>Carol</first_name>"},
    {"trunks/1.xml", "<global>true</global><name>Shared</name>"},
    {"trunks/2.xml", "<global>false</global><name>Own</name>"},
};

// Marks its result with the tenant, so an expectation shows both that the provided formatter was
// used and which tenant it was given: tenant 1 and +4930777 give T1:+4930777.
str display_for(int tenant, const str& number) { return str("T") + str(tenant) + str(":") + number; }

class account_numbers_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        display_number_format.provide(display_for);
    }
    // The formatter is a global hook that outlives the fixture. It is taken out before the base
    // class tears down, so no later test formats numbers through display_for.
    void TearDown() override {
        display_number_format.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
    // Reads the cell from the table in memory. What reached the disk is checked separately,
    // through row_text.
    static std::string cell(int row, const str& column) { return s(user_alias::rows.get(row, column_named(user_alias::rows, column))); }
    // Gives the users row's alias cell, which holds the row number of the primary number and not
    // its name: "2" for alice means 201.
    static std::string primary(int account) { return s(users::rows.get(account, users::alias)); }
    // The names come in the order find_all gives the rows, not in the order a caller listed them.
    // A list set as ally, 201 is therefore expected here as 201, ally.
    static std::vector<std::string> names_of(int account) {
        std::vector<std::string> out;
        for (int row : user_alias::rows.find_all(user_alias::user, str(account))) out.push_back(cell(row, user_alias_name));
        return out;
    }
};

// The pattern has to cover the whole number: 12345678x begins with eight digits and still fails.
// An empty pattern matches no number, so it switches the check off instead of accepting
// everything.
TEST_F(account_numbers_test, did_pattern) {
    struct {
        const char* pattern;
        const char* number;
        bool did;
    } cases[] = {
        {"[0-9]{7,}", "1234567", true},  {"[0-9]{7,}", "123456", false}, {"[0-9]{7,}", "12345678x", false},
        {"[0-9]{7,}", "x1234567", false}, {"[0-9]{7,}", "", false},      {"", "1234567", false},
        {"a+", "AAA", true},              // any case
        {"9|99", "99", false},            // the first match must be the whole number
    };
    for (const auto& c : cases) {
        // Stored anew for each case, so the check has to follow a changed setting on its very next
        // call.
        settings_store_value(setting_did_pattern, str(c.pattern));
        EXPECT_EQ(number_matches_did_pattern(str(c.number)), c.did) << c.pattern << " " << c.number;
    }
}

// Type and display are decided separately. A leading plus is enough for did, even with an empty
// pattern; without it the pattern decides, so 4930888 with seven digits is did and 493099 with six
// is acc.
TEST_F(account_numbers_test, new_rows_are_typed) {
    struct {
        const char* pattern;
        const char* number;
        const char* type;
        const char* display;
    } cases[] = {
        {"[0-9]{7,}", "+4930777", "did", "T1:+4930777"},
        {"[0-9]{7,}", "zed", "acc", "zed"},
        {"[0-9]{7,}", "4930888", "did", "4930888"},   // only "+" numbers are reformatted
        {"[0-9]{7,}", "493099", "acc", "493099"},
        {"", "4930889", "acc", "4930889"},
        {"", "+4930890", "did", "T1:+4930890"},
    };
    for (const auto& c : cases) {
        settings_store_value(setting_did_pattern, str(c.pattern));
        int row = account_alias_add(1, 2, str(c.number), false);
        // Rows 1 to 8 are installed, so anything higher is a fresh row. The assertion stops the
        // test here because the cell reads below need a real row number.
        ASSERT_GT(row, 8) << c.number;
        EXPECT_EQ(cell(row, user_alias_type), c.type) << c.number;
        EXPECT_EQ(cell(row, user_alias_display), c.display) << c.number;
        EXPECT_EQ(cell(row, user_alias_user), "2");
        EXPECT_EQ(cell(row, user_alias_domain), "1");
        EXPECT_NE(row_text("user_alias/" + std::to_string(row) + ".xml").find(c.number), std::string::npos);
    }
    // Six numbers were added without the primary flag, and bob already had a primary number, so
    // his mark still points at row 3.
    EXPECT_EQ(primary(2), "3");
    EXPECT_TRUE(logged("Account number zed added to bob"));
}

// An account's first number comes with its creation ("Creating new user"
// tells it): a detail above the default levels. Every later one is news.
TEST_F(account_numbers_test, the_first_number_of_a_new_account_is_a_detail) {
    // Row 4 gets a tenant and a type but no alias, so the account starts without a number and the
    // first add below really is its first.
    users::rows.set(4, users::domain, str("1"), false, false);
    users::rows.set(4, users::type, str("extensions"), true, false);
    log_clear();
    ASSERT_GT(account_alias_add(1, 4, str("204"), true), 0);
    ASSERT_GT(account_alias_add(1, 4, str("+4930444"), false), 0);
    std::vector<std::pair<int, std::string>> lines;
    // Keeps level and text of the records that begin with "Account number " and passes over other
    // lines, so the count of two below does not depend on what else was logged.
    for (const log_record& r : log_buffer_global().records)
        if (s(r.text).rfind("Account number ", 0) == 0) lines.emplace_back(r.level, s(r.text));
    ASSERT_EQ(lines.size(), 2u);
    // The first number is logged at level 6 and the later one at level 4, though both go through
    // the same call.
    EXPECT_EQ(lines[0].first, 6);
    EXPECT_EQ(lines[0].second.rfind("Account number 204 added to ", 0), 0u) << lines[0].second;
    EXPECT_EQ(lines[1].first, 4);
    EXPECT_EQ(lines[1].second.rfind("Account number +4930444 added to ", 0), 0u) << lines[1].second;
}

TEST_F(account_numbers_test, assigning_existing_rows) {
    // Already held: only the primary mark moves, nothing is logged.
    log_clear();
    EXPECT_EQ(account_alias_add(1, 1, str("201"), false), 2);
    EXPECT_EQ(primary(1), "1");
    EXPECT_EQ(account_alias_add(1, 1, str("201"), true), 2);
    EXPECT_EQ(primary(1), "2");
    EXPECT_TRUE(log_texts().empty());
    // Held by another account of the tenant.
    EXPECT_EQ(account_alias_add(1, 2, str("alice"), false), 0);
    // The message names the holder by its primary number. That is 201 and not alice, because the
    // step before moved the mark to row 2.
    EXPECT_TRUE(logged("Account number alice is already assigned to 201"));
    EXPECT_EQ(cell(1, user_alias_user), "1");
    // Unowned row of the tenant.
    EXPECT_EQ(account_alias_add(1, 2, str("555"), true), 8);
    EXPECT_EQ(cell(8, user_alias_user), "2");
    EXPECT_EQ(primary(2), "8");
    // The line is written after the primary mark has moved to row 8, so the account is already
    // called 555 in it.
    EXPECT_TRUE(logged("Account number 555 assigned to 555"));
}

TEST_F(account_numbers_test, global_trunk_numbers) {
    // Claimed from another tenant: the row moves into this one.
    EXPECT_EQ(account_alias_add(1, 1, str("+4930100"), false), 5);
    EXPECT_EQ(cell(5, user_alias_domain), "1");
    EXPECT_EQ(cell(5, user_alias_user), "1");
    EXPECT_TRUE(logged("Global number +4930100 assigned to alice"));
    // A trunk that is not global: the tenant gets its own row.
    int row = account_alias_add(1, 1, str("+4930200"), false);
    EXPECT_GT(row, 8);
    EXPECT_EQ(cell(6, user_alias_user), "");
    EXPECT_EQ(cell(6, user_alias_domain), "2");
    // Owned by anybody: refused without a log line.
    log_clear();
    EXPECT_EQ(account_alias_add(1, 2, str("+4930300"), false), 0);
    EXPECT_TRUE(log_texts().empty());
    // Taken back: the row stays in the trunk's block, in the claiming tenant.
    account_alias_remove(1, 1, str("+4930100"));
    // A row with a trunk survives its removal from an account; only the user cell is emptied.
    // Compare alice's plain row 1, which is deleted together with its file.
    EXPECT_TRUE(user_alias::rows.exists(5));
    EXPECT_EQ(cell(5, user_alias_user), "");
    EXPECT_EQ(cell(5, user_alias_domain), "1");
    EXPECT_TRUE(logged("Trunk number +4930100 unassigned from alice"));
}

// The refused names cover a capital letter, a blank, a letter after the plus, the empty name and a
// two-byte UTF-8 character. All three entry points must turn them down alike.
TEST_F(account_numbers_test, invalid_names_are_refused) {
    const char* names[] = {"John", "+49 30", "+49a", "", "a b", "x\xc3\xbc"};
    int rows = user_alias::rows.row_count();
    for (const char* name : names) {
        EXPECT_EQ(account_alias_add(1, 2, str(name), true), 0) << name;
        EXPECT_EQ(s(account_names_check({str("bob"), str(name)})), "invalid") << name;
        // One bad name refuses the whole list: bob2 is valid and comes first, yet it is not added,
        // as the row count and bob's names show afterwards.
        EXPECT_FALSE(account_set_aliases(1, 2, {str("bob2"), str(name)})) << name;
    }
    EXPECT_EQ(user_alias::rows.row_count(), rows);
    EXPECT_EQ(names_of(2), (std::vector<std::string>{"bob"}));
    EXPECT_EQ(s(account_names_check({str("bob"), str("+4930"), str("+"), str("john.doe_2")})), "ok");
    // The name is valid here; it is account 0 that makes the call return 0.
    EXPECT_EQ(account_alias_add(1, 0, str("nobody"), true), 0);
}

TEST_F(account_numbers_test, removing_repairs_the_primary) {
    account_alias_remove(1, 2, str("alice"));   // not bob's
    EXPECT_TRUE(logged("Account number alice not found for bob"));
    EXPECT_TRUE(user_alias::rows.exists(1));

    account_alias_remove(1, 1, str("alice"));
    EXPECT_FALSE(user_alias::rows.exists(1));
    EXPECT_EQ(row_text("user_alias/1.xml"), "");
    // Row 1 was the primary number. With it gone the mark passes to the remaining row 2, and after
    // the last number goes the cell is empty.
    EXPECT_EQ(primary(1), "2");
    EXPECT_TRUE(logged("Account number alice deleted from alice"));   // logged before the row went
    account_alias_remove(1, 1, str("201"));
    EXPECT_EQ(primary(1), "");
    // The users file is rewritten without the alias element, while the other cells, such as the
    // type, stay in it.
    EXPECT_EQ(row_text("users/1.xml").find("<alias>2</alias>"), std::string::npos);
    EXPECT_NE(row_text("users/1.xml").find("<type>extensions</type>"), std::string::npos);
}

// The return value says whether anything changed, and the order of the list counts only through
// its first entry, which becomes the primary number.
TEST_F(account_numbers_test, replacing_the_whole_list) {
    // The same list: no change.
    EXPECT_FALSE(account_set_aliases(1, 1, {str("alice"), str("201")}));
    // Reordered: the new first entry becomes primary.
    EXPECT_TRUE(account_set_aliases(1, 1, {str("201"), str("alice")}));
    EXPECT_EQ(primary(1), "2");
    // Additions and removals.
    EXPECT_TRUE(account_set_aliases(1, 1, {str("ally"), str("201"), str("ally")}));
    EXPECT_EQ(names_of(1), (std::vector<std::string>{"201", "ally"}));
    // The row number of the new name is not fixed by the installation, so it is looked up before
    // the primary mark is compared with it.
    int ally = user_alias::rows.find(user_alias::name, str("ally"));
    EXPECT_EQ(primary(1), std::to_string(ally));
    EXPECT_FALSE(account_set_aliases(1, 1, {str("ally"), str("201")}));
    // A name held by another account is not taken.
    EXPECT_TRUE(account_set_aliases(1, 1, {str("ally"), str("bob")}));
    // 201 was missing from the list and is gone, and bob was passed over. Unlike an invalid name,
    // a name that is held elsewhere does not stop the rest of the list.
    EXPECT_EQ(names_of(1), (std::vector<std::string>{"ally"}));
    EXPECT_EQ(cell(3, user_alias_user), "2");
    // The empty list removes everything.
    EXPECT_TRUE(account_set_aliases(1, 1, {}));
    EXPECT_TRUE(names_of(1).empty());
    EXPECT_EQ(primary(1), "");
    EXPECT_FALSE(account_set_aliases(1, 1, {}));
}

}  // namespace

}  // namespace account_numbers_test
