#include "app/data_migrations.h"
#include "app/startup_data_pass.h"
#include "app_test_util.h"
#include "config/columns/attendants.h"
#include "config/columns/colines.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/mohs.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/webpages.h"
#include "core/file.h"
#include "core/format.h"
#include "storage/table.h"
#include <string>

namespace startup_data_pass_test {

using app_test::logged;
using app_test::logged_prefix;
using app_test::s;

namespace {

const str c_user("user"), c_ts("ts"), c_leg("leg");

class startup_data_pass_test : public app_test::app_dir_test {
protected:
    int tenant(const char* name) {
        int id = domains::rows.new_row(false);
        domains::rows.set(id, domains::name, str(name), true, false);
        return id;
    }
    int trunk() {
        int id = trunks::rows.new_row(false);
        trunks::rows.set(id, trunks::name, str("carrier"), true, false);
        return id;
    }
    int alias(int t, int account, const char* name, const char* type) {
        int id = user_alias::rows.new_row(false);
        user_alias::rows.set(id, user_alias::name, str(name), false, false);
        user_alias::rows.set(id, user_alias::type, str(type), false, false);
        user_alias::rows.set(id, user_alias::domain, str(t), false, false);
        user_alias::rows.set(id, user_alias::display, str(name), false, false);
        user_alias::rows.set(id, user_alias::user, account ? str(account) : str(), true, false);
        return id;
    }
    // A complete account: its type row, its users row and its primary alias.
    int account(int t, table& type_table, const str& type_name, const char* name) {
        int row = type_table.new_row(false);
        type_table.set(row, column_named(type_table, str("dummy")), str(), true, false);
        int u = users::rows.new_row(false);
        users::rows.set(u, users::type, type_name, false, false);
        users::rows.set(u, users::id, str(row), false, false);
        users::rows.set(u, users::domain, str(t), true, false);
        int a = alias(t, u, name, "acc");
        users::rows.set(u, users::alias, str(a), true, false);
        return u;
    }
    static std::string msg(const char* format, int n, const str& text) {
        return s(format_text(format, {format_arg_int(n), format_arg_str(text)}));
    }
    static std::string msg(const char* format, const str& text, int n) {
        return s(format_text(format, {format_arg_str(text), format_arg_int(n)}));
    }
};

TEST_F(startup_data_pass_test, accounts_and_their_type_rows_are_checked_both_ways) {
    int t = tenant("pbx.example.com");
    int good = account(t, extensions::rows, extensions_table_name, "40");
    int orphan_ext = extensions::rows.new_row(true);
    int other_hunt = account(t, hunts::rows, hunts_table_name, "49");
    int hunt = account(t, hunts::rows, hunts_table_name, "50");
    int hunt_row = users::rows.get(hunt, users::id).to_int();
    int second_alias = alias(t, hunt, "51", "acc");
    hunts::rows.delete_row(hunt_row);
    int no_alias = account(t, attendants::rows, attendants_table_name, "60");
    user_alias::rows.delete_row(users::rows.get(no_alias, users::alias).to_int());
    users::rows.set(no_alias, users::alias, str("31"), true, false);
    log_clear();

    startup_data_pass();

    EXPECT_TRUE(users::rows.exists(good));
    EXPECT_TRUE(users::rows.exists(other_hunt));
    EXPECT_FALSE(extensions::rows.exists(orphan_ext));
    EXPECT_TRUE(logged(msg("Database sanity check: Deleting account %d (type %s)", orphan_ext, extensions_table_name)));
    EXPECT_FALSE(users::rows.exists(hunt));
    EXPECT_FALSE(user_alias::rows.exists(second_alias));
    EXPECT_EQ(user_alias::rows.find(user_alias::user, str(hunt)), 0);
    EXPECT_TRUE(logged(msg("Database sanity check: Deleting account %d (%s)", hunt, str("50@pbx.example.com"))));
    EXPECT_FALSE(users::rows.exists(no_alias));
    EXPECT_TRUE(logged(msg("Database sanity check: Deleting user %d (%s)", no_alias, str("31"))));

    // Everything was saved: a second pass has nothing left to report.
    log_clear();
    startup_data_pass();
    EXPECT_FALSE(logged_prefix("Database sanity check"));
    EXPECT_FALSE(logged_prefix("User alias"));
}

TEST_F(startup_data_pass_test, co_lines_lose_their_runtime_cells_and_their_dead_trunks) {
    int t = tenant("pbx.example.com");
    int tr = trunk();
    int gone = trunk();
    int live = account(t, colines::rows, str("colines"), "70");
    int dead = account(t, colines::rows, str("colines"), "71");
    int live_row = users::rows.get(live, users::id).to_int(), dead_row = users::rows.get(dead, users::id).to_int();
    colines::rows.set(live_row, colines::trunk, str(tr), false, false);
    colines::rows.set(live_row, colines::user, str("5"), false, false);
    colines::rows.set(live_row, colines::ts, str("123"), false, false);
    colines::rows.set(live_row, colines::leg, str("9"), true, false);
    colines::rows.set(dead_row, colines::trunk, str(gone), true, false);
    trunks::rows.delete_row(gone);
    log_clear();

    startup_data_pass();

    ASSERT_TRUE(colines::rows.exists(live_row));
    EXPECT_TRUE(users::rows.exists(live));
    for (const str* c : {&c_user, &c_ts, &c_leg}) EXPECT_EQ(s(colines::rows.get(live_row, column_named(colines::rows, *c))), "");
    EXPECT_FALSE(colines::rows.exists(dead_row));
    EXPECT_FALSE(users::rows.exists(dead));
    EXPECT_TRUE(logged(s(format_text("Database sanity check: Deleting coline %d", {format_arg_int(dead_row)}))));
}

TEST_F(startup_data_pass_test, aliases_get_kind_tenant_plus_names_and_displays) {
    int t = tenant("pbx.example.com");
    int gone_tenant = tenant("old.example.com");
    int tr = trunk();
    int u = account(t, extensions::rows, extensions_table_name, "40");
    struct alias_case {
        const char* name;
        const char* type;
        int tenant;
        bool with_trunk;
        int owner;   // 0: the account, -1: none
        const char* want_name;
        const char* want_type;
        bool stays;
    };
    const alias_case cases[] = {
        {"+4930123", "", 0, false, 0, "+4930123", "did", true},
        {"alice", "", 0, false, 0, "alice", "acc", true},
        {"777", "", 0, true, -1, "777", "did", true},            // a trunk's number is never removed
        {"tel:4930555", "did", 0, false, 0, "+4930555", "did", true},
        {"tel:4930123", "did", 0, false, 0, "tel:4930123", "did", true},   // "+" form taken
        {"bob", "acc", 1, false, 0, "bob", "acc", true},          // tenant gone, account's tenant used
        {"carol", "acc", 1, false, -1, "carol", "acc", false},    // account and tenant gone
    };
    std::vector<int> ids;
    for (const alias_case& c : cases) {
        int id = alias(c.tenant ? gone_tenant : t, c.owner == 0 ? u : 999, c.name, c.type);
        user_alias::rows.set(id, user_alias::display, str(), true, false);
        if (c.with_trunk) user_alias::rows.set(id, user_alias::trunk, str(tr), true, false);
        ids.push_back(id);
    }
    domains::rows.delete_row(gone_tenant);
    log_clear();

    startup_data_pass();

    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(user_alias::rows.exists(ids[i]), cases[i].stays);
        if (!cases[i].stays) continue;
        EXPECT_EQ(s(user_alias::rows.get(ids[i], user_alias::name)), cases[i].want_name);
        EXPECT_EQ(s(user_alias::rows.get(ids[i], user_alias::type)), cases[i].want_type);
        std::string display = cases[i].name;
        if (display.rfind("tel:", 0) == 0) display = "+" + display.substr(4);
        EXPECT_EQ(s(user_alias::rows.get(ids[i], user_alias::display)), display);
    }
    EXPECT_EQ(user_alias::rows.get(ids[5], user_alias::domain).to_int(), t);
    EXPECT_TRUE(logged("User 40 had an alias without domain, fixing it"));
    EXPECT_TRUE(logged("User alias carol points to non-existing user 999: Removing alias."));
    EXPECT_TRUE(logged("User alias carol points to non-existing domain 0: Removing alias."));

    log_clear();
    startup_data_pass();
    EXPECT_FALSE(logged_prefix("User alias"));
    EXPECT_FALSE(logged_prefix("User 40 had"));
}

TEST_F(startup_data_pass_test, web_pages_of_vanished_owners_go) {
    int t = tenant("pbx.example.com");
    int u = account(t, extensions::rows, extensions_table_name, "40");
    int other = tenant("other.example.com");
    struct page_case {
        str domain, user;
        bool stays;
    };
    const page_case cases[] = {
        {str(), str(), true},
        {str(t), str(u), true},
        {str(other), str(), false},
        {str(t), str("999"), false},
    };
    std::vector<int> ids;
    for (const page_case& c : cases) {
        int id = webpages::rows.new_row(false);
        webpages::rows.set(id, webpages::domain, c.domain, false, false);
        webpages::rows.set(id, webpages::user, c.user, true, false);
        ids.push_back(id);
    }
    domains::rows.delete_row(other);
    startup_data_pass();
    for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(webpages::rows.exists(ids[i]), cases[i].stays) << i;
}

// A table that did not load must not take the rows that refer to it along.
TEST_F(startup_data_pass_test, missing_dependency_table_wipes_nothing) {
    int t = tenant("pbx.example.com");
    std::vector<int> accounts, ext_rows, alias_rows;
    for (int i = 0; i < 3; i++) {
        int u = account(t, extensions::rows, extensions_table_name, std::to_string(40 + i).c_str());
        accounts.push_back(u);
        ext_rows.push_back(users::rows.get(u, users::id).to_int());
        alias_rows.push_back(users::rows.get(u, users::alias).to_int());
    }
    // The users table read as empty.
    for (int u : accounts) users::rows.delete_row(u);
    log_clear();

    startup_data_pass();

    for (int row : ext_rows) EXPECT_TRUE(extensions::rows.exists(row));
    for (int row : alias_rows) EXPECT_TRUE(user_alias::rows.exists(row));
    EXPECT_FALSE(logged_prefix("Database sanity check: Deleting"));
    EXPECT_FALSE(logged_prefix("User alias"));
    EXPECT_TRUE(logged_prefix("Database sanity check: table users is empty"));
}

TEST_F(startup_data_pass_test, large_share_of_dangling_accounts_is_kept) {
    int t = tenant("pbx.example.com");
    std::vector<int> accounts;
    for (int i = 0; i < 20; i++)
        accounts.push_back(account(t, extensions::rows, extensions_table_name, std::to_string(100 + i).c_str()));
    // Half of the extension rows are gone: more than a few stale rows.
    for (int i = 0; i < 10; i++) extensions::rows.delete_row(users::rows.get(accounts[i], users::id).to_int());
    log_clear();

    startup_data_pass();

    for (int u : accounts) EXPECT_TRUE(users::rows.exists(u));
    EXPECT_FALSE(logged_prefix("Database sanity check: Deleting"));
    EXPECT_TRUE(logged("Database sanity check: 10 of 20 accounts would be deleted, keeping them"));
}

TEST_F(startup_data_pass_test, large_share_of_dangling_aliases_is_kept) {
    int t = tenant("pbx.example.com");
    int u = account(t, extensions::rows, extensions_table_name, "40");
    std::vector<int> ids;
    for (int i = 0; i < 20; i++) ids.push_back(alias(t, i < 10 ? 900 + i : u, std::to_string(500 + i).c_str(), "acc"));
    log_clear();
    startup_data_pass();
    for (int id : ids) EXPECT_TRUE(user_alias::rows.exists(id));
    EXPECT_FALSE(logged_prefix("User alias"));
    EXPECT_TRUE(logged("Database sanity check: 10 of 21 aliases would be deleted, keeping them"));
}

TEST_F(startup_data_pass_test, recording_index_and_incomplete_registrations) {
    int full = registrations::rows.new_row(false);
    registrations::rows.set(full, registrations::from, str("sip:40@a"), false, false);
    registrations::rows.set(full, registrations::to, str("sip:40@b"), true, false);
    int half = registrations::rows.new_row(false);
    registrations::rows.set(half, registrations::from, str("sip:41@a"), true, false);
    startup_data_pass();
    EXPECT_TRUE(registrations::rows.exists(full));
    EXPECT_FALSE(registrations::rows.exists(half));
    EXPECT_EQ(s(load_file(str("recordings/index.txt"))), " ");
}

TEST_F(startup_data_pass_test, runtime_state_moves_expiries_onto_this_run_clock) {
    struct reg_case {
        const char* date;
        int ad_offset;   // seconds from now; 0: empty cell
        bool stays;
    };
    const reg_case cases[] = {
        {"00000000000000ff", 90, true},
        {"00000000000000ff", -30, false},
        {"00000000000000ff", 0, false},
        {"", -30, true},   // no expiry of this run to correct
    };
    std::vector<int> ids;
    for (const reg_case& c : cases) {
        int id = registrations::rows.new_row(false);
        registrations::rows.set(id, registrations::date, str(c.date), false, false);
        str ad;
        if (c.ad_offset) {
            usec_time when = usec_time::now();
            when.add_seconds(c.ad_offset);
            ad = when.to_text();
        }
        registrations::rows.set(id, registrations::ad, ad, true, false);
        ids.push_back(id);
    }
    int stale_index = regidx::rows.new_row(false);
    regidx::rows.set(stale_index, column_named(regidx::rows, str("x")), str("1"), false, false);
    int ext = extensions::rows.new_row(false);
    extensions::rows.set(ext, extensions::avail, str("busy"), true, false);

    usec_time before = scheduler_now();
    rebuild_runtime_state();
    usec_time after = scheduler_now();

    for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(registrations::rows.exists(ids[i]), cases[i].stays) << i;
    usec_time expiry = usec_time::from_hex(registrations::rows.get(ids[0], registrations::date));
    EXPECT_GE(usec_time::diff_seconds(expiry, before), 89);
    EXPECT_LE(usec_time::diff_seconds(expiry, after), 91);
    EXPECT_EQ(s(registrations::rows.get(ids[3], registrations::date)), "");
    EXPECT_EQ(regidx::rows.size(), 0);
    EXPECT_EQ(s(extensions::rows.get(ext, extensions::avail)), "");
}

TEST_F(startup_data_pass_test, music_on_hold_defaults) {
    mohs::rows.delete_all_rows();
    moh_defaults_create();
    ASSERT_EQ(mohs::rows.size(), 3);
    int id = mohs::rows.first();
    for (const char* name : {"moh.wav", "moh2.wav", "moh3.wav"}) {
        EXPECT_EQ(s(mohs::rows.get(id, mohs::name)), name);
        EXPECT_EQ(s(mohs::rows.get(id, mohs::type)), "file");
        EXPECT_EQ(s(mohs::rows.get(id, mohs::file)), name);
        id = mohs::rows.next(id);
    }
    mohs::rows.delete_all_rows();
    int only = mohs::rows.new_row(true);
    moh_defaults_create();
    EXPECT_EQ(mohs::rows.size(), 1);
    EXPECT_EQ(mohs::rows.first(), only);
}

}  // namespace

}  // namespace startup_data_pass_test
