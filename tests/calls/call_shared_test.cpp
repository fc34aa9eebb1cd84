// The small call-object operations the call applications share: templates,
// trunk credentials, private calls, the ring melody, capture and the CDR of an
// agent's login.
#include "calls/call_shared.h"
#include "config/columns/acds.h"
#include "config/columns/cdr.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_shared_test {

namespace {

// Exercises the shared call helpers on rows that each test builds itself, then compares return
// values and cells. SetUp creates one tenant row, and the accounts and calls made by the two
// builder methods carry its number, so the helpers find them under one domain. Call objects live
// in the global cobjs table, which is cleared before and after each test so that no call leaks
// into the next one. Accounts are spread over linked table rows, and tests reach from one to the
// other through the stored row numbers.
class call_shared_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        cobjs.clear();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    }
    void TearDown() override {
        cobjs.clear();
        loaded_dir_test::TearDown();
    }
    int tenant = 0;
    // Returns the row in users, not the one in extensions or acds; that one is stored in
    // users::id. A type other than "extensions" gets its row in acds. The user and alias rows
    // point at each other, so users::alias can be set only after the alias row exists.
    int account(const char* type, const char* name) {
        table& rows = str(type) == "extensions" ? extensions::rows : acds::rows;
        int row = rows.new_row(false);
        int u = users::rows.new_row(false);
        users::rows.set(u, users::type, str(type), false, false);
        users::rows.set(u, users::id, str(row), false, false);
        users::rows.set(u, users::domain, str(tenant), false, false);
        int alias = user_alias::rows.new_row(false);
        user_alias::rows.set(alias, user_alias::name, str(name), false, false);
        user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
        user_alias::rows.set(alias, user_alias::user, str(u), false, false);
        users::rows.set(u, users::alias, str(alias), false, false);
        return u;
    }
    // The domain has to be the fixture's tenant, because accounts and melodies are set up under
    // that row.
    int call() {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, tenant);
        cobjs.set(c, cobj_col::call_id, str("shared@x"));
        return c;
    }
};

TEST_F(call_shared_test, template_expansion) {
    int a = account("extensions", "201");
    // param1 stays empty on purpose: the "$1" case needs an account value that exists as a column
    // but holds nothing.
    users::rows.set(a, users::param2, str("two"), false, false);
    // An unknown letter and an empty value differ: "a$qb" loses just the two characters and gives
    // "ab", while "x$1y" gives "" and not "xy". "$$" yields one dollar sign, and a lone "$" at the
    // end is dropped.
    struct {
        const char* text;
        int account;
        const char* from;
        const char* out;
    } cases[] = {
        {"$u", a, "", "201"},
        {"pre-$U-post", a, "", "pre-201-post"},
        {"cost $$5", a, "", "cost $5"},
        {"a$qb", a, "", "ab"},
        {"$2", a, "", "two"},
        {"x$1y", a, "", ""},                       // an empty account value empties it all
        {"$u", 0, "", ""},                          // no account
        {"sip:$f@host", a, "\"B\" <sip:777@x>", "777"},   // the From user alone
        {"$f", a, "", ""},
        {"end$", a, "", "end"},
    };
    for (auto& k : cases)
        EXPECT_EQ(account_template_expand(str(k.text), k.account, str(k.from)), k.out) << k.text;
}

// $1 to $3 are the account's cells named param1 to param3.
TEST_F(call_shared_test, template_parameters_are_the_cells_of_their_names) {
    int a = account("extensions", "202");
    const char* names[] = {"param1", "param2", "param3"};
    // Each cell holds its own column's name, so a placeholder that read a neighbouring column
    // would show up in the result by name.
    for (const char* name : names) users::rows.set(a, column_named(users::rows, str(name)), str(name), false, false);
    EXPECT_EQ(account_template_expand(str("$1/$2/$3"), a, str()), "param1/param2/param3");
}

TEST_F(call_shared_test, trunk_credentials_fall_back_to_the_account) {
    int t = trunks::rows.new_row(false);
    trunks::rows.set(t, trunks::reg_account, str("acct"), false, false);
    trunks::rows.set(t, trunks::reg_pass, str("pw"), false, false);
    // The list starts with a pair already in it, to show that trunk_credentials appends: the old
    // pair keeps index 0 and the trunk's lands at index 1.
    credential_pairs list{{str("x"), str("y")}};
    trunk_credentials(t, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].user, "acct");
    EXPECT_EQ(list[1].password, "pw");
    // With reg_user filled, it wins over reg_account, which is still set. The second call appends
    // again, so its result is at index 2.
    trunks::rows.set(t, trunks::reg_user, str("user"), false, false);
    trunk_credentials(t, list);
    EXPECT_EQ(list[2].user, "user");
    // These two calls have no expectation after them; they pass by returning without a trunk to
    // work on.
    port_set_trunk_credentials(str("0"), str("0"));   // names no trunk: nothing
    port_set_trunk_credentials(str("0"), str());
}

TEST_F(call_shared_test, private_marks_and_capture) {
    int c = call();
    cobj_mark_private(c, account("acds", "500"));
    cobj_mark_private(c, account("extensions", "202"));   // no privacy permission
    // One check covers both calls above: neither the queue nor the extension leaves a mark on the
    // call.
    EXPECT_EQ(cobjs.get(c, cobj_col::private_call), "");
    int ext = account("extensions", "203");
    EXPECT_FALSE(cobj_capture_wanted(c, ext));
    // pcap belongs to the extension's own row, so the number in users::id is read back and turned
    // into a row index.
    extensions::rows.set(users::rows.get(ext, users::id).to_int(), extensions::pcap, str("true"), false, false);
    EXPECT_TRUE(cobj_capture_wanted(c, ext));
    EXPECT_FALSE(cobj_capture_wanted(c, 0));
    // A capture name on the call is enough by itself: with account 0 the answer changes from false
    // to true.
    cobjs.set(c, cobj_col::capture_name, str("abc"));
    EXPECT_TRUE(cobj_capture_wanted(c, 0));
}

TEST_F(call_shared_test, ring_melody_rules) {
    int ext = account("extensions", "204");
    int c = call();
    // The melodies are tried in an order that the three rounds below show: the call's one-time
    // melody, then the tenant's melodyt for this referred call, then the tenant's melody.
    cobjs.set(c, cobj_col::referred_by, str("<sip:1@x>"));
    cobjs.set(c, cobj_col::one_time_melody, str("once"));
    domains::rows.set(tenant, domains::melody, str("tenant-melody"), false, false);
    cobj_choose_ring_melody(tenant, true, ext, c);
    EXPECT_EQ(cobjs.get(c, cobj_col::ring_melody), "once");
    cobj_choose_ring_melody(tenant, true, ext, c);   // the one-time melody is gone
    EXPECT_EQ(cobjs.get(c, cobj_col::ring_melody), "tenant-melody");
    // The tenant's melody is still set, so this round shows that melodyt goes before it.
    domains::rows.set(tenant, domains::melodyt, str("transfer"), false, false);
    cobj_choose_ring_melody(tenant, true, ext, c);
    EXPECT_EQ(cobjs.get(c, cobj_col::ring_melody), "transfer");
}

TEST_F(call_shared_test, agent_login_writes_a_cdr_row) {
    int agent = account("extensions", "205");
    int queue = account("acds", "800");
    // The count is taken first, so the check is for exactly one added row and does not depend on
    // an empty table.
    int before = cdr::rows.row_count();
    agent_login_cdr(agent, queue, true);
    ASSERT_EQ(cdr::rows.row_count(), before + 1);
    // The tenant row is new in this test, so a search by its number leads to the row just written;
    // 0 would mean no match.
    int row = cdr::rows.find(cdr::d, str(tenant));
    ASSERT_NE(row, 0);
    EXPECT_TRUE(cdr::rows.get(row, cdr::t).starts_with("\"agent_login\""));
    EXPECT_EQ(cdr::rows.get(row, cdr::i), "");
    EXPECT_EQ(cdr::rows.get(row, cdr::y).length(), 8);
}

}  // namespace

}  // namespace call_shared_test
