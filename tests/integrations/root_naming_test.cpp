/*
 * Checks how a tenant's name becomes a database name, and how a row of a given table is traced to
 * the tenant that owns it, with 0 for no owner. The naming test works on strings alone, while the
 * owner tests fill the global tables on top of the fixture's loaded directory. An owner is reached
 * from a tenant cell, through an account's users row, or through a parent row, so parents are made
 * before the rows that point to them.
 */
#include "integrations/rootdb/root_naming.h"
#include "config/columns/accesslist.h"
#include "config/columns/apptokens.h"
#include "config/columns/astath.h"
#include "config/columns/billcdr.h"
#include "config/columns/billdata.h"
#include "config/columns/cdr.h"
#include "config/columns/cells.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domain_alias.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatm.h"
#include "config/columns/hunts.h"
#include "config/columns/login.h"
#include "config/columns/messages.h"
#include "config/columns/outbounds.h"
#include "config/columns/schedules.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/weblogin.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>

namespace root_naming_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Works on bytes, not characters. Each of the twelve characters in the third case, the blank among
// them, becomes one underscore, and the bytes of a UTF-8 letter pass through unchanged. The cut
// can split such a letter: 62 x's and a two-byte letter make 64 bytes, so the result ends in the
// letter's first byte.
TEST(sanitize_database_name, lower_cases_replaces_and_cuts_at_63_bytes) {
    std::string seventy(70, 'A'), sixty_three(63, 'b');
    struct {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"Shared.Test", "shared_test"},
        {"/\\. \"$*<>:|?", "____________"},
        {"a_b-9\xc3\xa4Z", "a_b-9\xc3\xa4z"},
        {seventy, std::string(63, 'a')},
        {sixty_three, sixty_three},
        {std::string(62, 'x') + "\xc3\xa4", std::string(62, 'x') + "\xc3"},
        {"@#%&[]{}", "@#%&[]{}"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(s(sanitize_database_name(str(c.in.data(), int(c.in.size())))), c.want) << c.in;
        EXPECT_LE(sanitize_database_name(str(c.in.data(), int(c.in.size()))).length(), 63);
    }
}

class root_naming_test : public loaded_dir_test {};

// Builds each column from its bare name and length, so no column constant is needed. The returned
// id serves as the reference in other rows.
int mem_row(table& t, std::initializer_list<std::pair<const char*, std::string>> cells) {
    int id = t.new_row(false);
    for (auto& [name, value] : cells) t.set(id, column{name, int(std::strlen(name)), -1}, str(value.c_str(), int(value.size())), false, false);
    return id;
}

int disk_row(disk_table& t, std::initializer_list<std::pair<const char*, std::string>> cells) {
    int id = t.new_row(false);
    for (auto& [name, value] : cells) t.set(id, column{name, int(std::strlen(name)), -1}, str(value.c_str(), int(value.size())), false);
    return id;
}

// The tenant looked for is the second one added, so a lookup that merely gave the first would
// fail.
TEST_F(root_naming_test, each_catalogue_rule_finds_the_owner) {
    account_rows::add_tenant("first.test");
    int t = account_rows::add_tenant("second.test");
    std::string ts = std::to_string(t);
    int ext = extensions::rows.new_row(false);
    int account = account_rows::add_account(t, "extensions", ext, {"100"});
    std::string as = std::to_string(account);
    int orphan_hunt = hunts::rows.new_row(false);
    // Parents for two-step lookups: group_permissions names the group in ref, dial_plan_entry the
    // plan in id, chat the history row in r, and the parent's own cell then gives the tenant.
    int group = mem_row(groups::rows, {{"domain", ts}});
    int plan = mem_row(dial_plan::rows, {{"domain", ts}});
    int history = disk_row(chist::rows, {{"d", ts}});

    // make runs in the loop, so a case's row is added just before its lookup; the lambdas refer to
    // locals of this test. Some cases fix a choice: domain_alias gives 0 despite its domain cell,
    // billdata's domain is read past a blank and a plus sign, and in extlog a d of 3 wins over the
    // account in u, whose tenant counts when d is not set.
    struct row_case {
        const char* table;
        std::function<int()> make;
        int want;
    } cases[] = {
        {"domains", [] { return 7; }, 7},
        {"domains", [&] { return t; }, t},
        {"domain_alias", [&] { return mem_row(domain_alias::rows, {{"domain", ts}}); }, 0},
        {"users", [&] { return account; }, t},
        {"user_alias", [&] { return mem_row(user_alias::rows, {{"domain", ts}}); }, t},
        {"trunks", [&] { return mem_row(trunks::rows, {{"domain", ts}}); }, t},
        {"billdata", [&] { return mem_row(billdata::rows, {{"domain", " +" + ts}}); }, t},
        {"emails", [&] { return disk_row(emails::rows, {{"domain", ts}}); }, t},
        {"weblogin", [&] { return disk_row(weblogin::rows, {{"domain", ts}}); }, t},
        {"group_permissions", [&] { return mem_row(group_permissions::rows, {{"ref", std::to_string(group)}}); }, t},
        {"group_permissions", [&] { return mem_row(group_permissions::rows, {{"ref", "999"}}); }, 0},
        {"extensions", [&] { return ext; }, t},
        {"hunts", [&] { return orphan_hunt; }, 0},
        {"apptokens", [&] { return mem_row(apptokens::rows, {{"user", as}}); }, t},
        {"messages", [&] { return mem_row(messages::rows, {{"user", as}}); }, t},
        {"cells", [&] { return mem_row(cells::rows, {{"user", as}}); }, t},
        {"outbounds", [&] { return disk_row(outbounds::rows, {{"user", as}}); }, t},
        {"schedules", [&] { return mem_row(schedules::rows, {{"id", as}}); }, t},
        {"extlog", [&] { return disk_row(extlog::rows, {{"d", "3"}, {"u", as}}); }, 3},
        {"extlog", [&] { return disk_row(extlog::rows, {{"u", as}}); }, t},
        {"extlog", [&] { return disk_row(extlog::rows, {{"u", "999"}}); }, 0},
        {"login", [&] { return disk_row(login::rows, {{"e", as}}); }, t},
        {"login", [&] { return disk_row(login::rows, {{"e", "999"}}); }, 0},
        {"dial_plan_entry", [&] { return mem_row(dial_plan_entry::rows, {{"id", std::to_string(plan)}}); }, t},
        {"chat", [&] { return disk_row(chat::rows, {{"r", std::to_string(history)}}); }, t},
        {"chist", [&] { return history; }, t},
        {"cdr", [&] { return disk_row(cdr::rows, {{"d", ts}}); }, t},
        {"billcdr", [&] { return disk_row(billcdr::rows, {{"d", ts}}); }, t},
        {"gstatm", [&] { return disk_row(gstatm::rows, {{"group", as}}); }, t},
        {"astath", [&] { return disk_row(astath::rows, {{"group", as}}); }, t},
        {"accesslist", [&] { return mem_row(accesslist::rows, {}); }, 0},
        {"certificates", [] { return 1; }, 0},
        {"no_such_table", [] { return 1; }, 0},
        {"trunks", [] { return 4242; }, 0},
    };
    for (auto& c : cases) {
        int id = c.make();
        EXPECT_EQ(table_owner_tenant(str(c.table), id), c.want) << c.table << " " << id;
    }
}

// An extensions row is traced through the users row that names it, so it has no owner until the
// account is added. The type must match as well: the same row number asked for as hunts gives 0.
TEST_F(root_naming_test, account_row_tenant_needs_a_users_row_of_that_type) {
    int t = account_rows::add_tenant("a.test");
    int row = extensions::rows.new_row(false);
    EXPECT_EQ(account_row_tenant(row, str("extensions")), 0);
    account_rows::add_account(t, "extensions", row, {"200"});
    EXPECT_EQ(account_row_tenant(row, str("extensions")), t);
    EXPECT_EQ(account_row_tenant(row, str("hunts")), 0);
}

}  // namespace

}  // namespace root_naming_test
