/*
 * Checks the web session object by itself, with no connection around it: how it starts, what
 * reset() leaves, how long it lives and which table cells a page can read through it. Settings and
 * tables come from the base fixture, and a test adds the rows it needs. The cell test builds a
 * chain in order, first the tenant, then the account, then the account's extensions row, because a
 * lookup goes from the session's id along these links.
 */
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/account_create.h"
#include "config/tenant_create.h"
#include "config/lookup.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "web/web_session.h"
#include <gtest/gtest.h>

namespace web_session_test {

namespace {

class web_session_test : public loaded_dir_test {};

TEST_F(web_session_test, a_new_session_is_signed_out) {
    web_session s;
    EXPECT_EQ(s.level, session_level_none);
    EXPECT_EQ(s.id, 0);
    EXPECT_TRUE(s.user.empty());
    EXPECT_TRUE(s.attributes.empty());
    EXPECT_TRUE(s.variables.empty());
    EXPECT_FALSE(s.expiry.is_armed());
    EXPECT_EQ(s.lifetime, 0u);
    EXPECT_TRUE(s.origin.empty());
    EXPECT_FALSE(is_system_admin_level(s.level));
}

TEST_F(web_session_test, reset_keeps_the_origin_and_empties_the_rest) {
    web_session s;
    // The fields checked after the reset get a value other than their default first, so that one
    // which reset() passes over would be noticed.
    s.level = session_level_admin;
    s.id = 7;
    s.user = str("u");
    s.origin = str("https://pbx.test");
    s.attributes[str("domain")] = str("3");
    s.variables[str("x")] = str("y");
    s.lifetime = 99;
    s.reset();
    EXPECT_EQ(s.level, session_level_none);
    EXPECT_EQ(s.id, 0);
    EXPECT_TRUE(s.user.empty());
    EXPECT_TRUE(s.attributes.empty());
    EXPECT_TRUE(s.variables.empty());
    EXPECT_EQ(s.lifetime, 0u);
    EXPECT_EQ(test_log::text(s.origin), "https://pbx.test");
}

TEST_F(web_session_test, expiry_is_the_longer_of_timeout_and_own_lifetime) {
    // A timeout of 0 or less is replaced by 3600 seconds before the comparison: "-5" with a
    // lifetime of 10 gives 3600, "0" with 7200 gives 7200. A lifetime shorter than the timeout
    // does not shorten it: 600 with 100 stays 600.
    struct row {
        const char* timeout;
        uint32_t lifetime;
        int seconds;
    } rows[] = {
        {"600", 3000, 3000},
        {"600", 100, 600},
        {"0", 0, 3600},
        {"0", 7200, 7200},
        {"-5", 10, 3600},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.timeout);
        ASSERT_TRUE(settings_store_value(setting_session_timeout, str(r.timeout)));
        web_session s;
        s.lifetime = r.lifetime;
        EXPECT_EQ(web_session_expiry_seconds(s), r.seconds);
    }
}

// A page's cell names its table and column and, optionally, the session
// attribute holding the row; secrets and tables that are no memory tables give nothing.
TEST_F(web_session_test, session_cells_name_table_column_and_row) {
    ASSERT_EQ(test_log::text(domain_create({str("a.test")})), "ok");
    int tenant = domain_find_by_name_exact(str("a.test"));
    int account = account_create(tenant, 0, {str("41")}, str("extensions"), true, false).to_int();
    // Stops the test here if no account was made, since the number is used as a row below.
    ASSERT_GT(account, 0);
    int row = extensions::rows.new_row(false);
    // Ties the account to its row in extensions. A cell name without a third part is read from
    // this row, not from the row with the account's number.
    users::rows.set(account, users::id, str(row), false, false);
    extensions::rows.set(row, extensions::position, str("desk"), false, false);
    extensions::rows.set(row, extensions::password, str("hidden"), false, false);
    domains::rows.set(tenant, domains::display, str("Alpha"), false, false);
    web_session user;
    user.level = session_level_user;
    user.id = account;
    // A third part of a cell name is looked up here: domains:display:dom takes the row number from
    // "dom", which is the tenant, and gives "Alpha".
    user.attributes[str("dom")] = str(tenant);
    user.attributes[str("zero")] = str("0");
    struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"extensions:position", "desk"},
        {"extensions:password", ""},        // encrypted
        {"domains:display:dom", "Alpha"},
        {"domains:display:zero", ""},       // no positive row
        {"domains:display", ""},            // the account's type table is another
        {"cdr:d:dom", ""},                  // no memory table
        {"nosuch:x", ""},
        {"extensions:nosuch", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(test_log::text(session_cell_value(&user, str(c.name))), c.value) << c.name;
    web_session admin;
    admin.level = session_level_admin;
    // The same number as the account's, but at this level the id does not stand for an account, so
    // the cell that gave "desk" is empty.
    admin.id = account;
    EXPECT_EQ(test_log::text(session_cell_value(&admin, str("extensions:position"))), "");
    EXPECT_EQ(test_log::text(session_cell_value(nullptr, str("extensions:position"))), "");
}

}  // namespace

}  // namespace web_session_test
