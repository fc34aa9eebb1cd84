/*
 * Checks how accounts are made: account_create with its result words, the wrapper that reads a
 * request and writes its outcome back into it, and the defaults given to a new type row.
 * account_create makes the account and its names; the caller then makes the type row, and
 * account_init_type_defaults fills it and ties the account to it. Names are compared across two
 * tenants, so the installation holds an account in each. The cases of a table share one
 * installation, and later ones see what earlier ones stored.
 */
#include "account_fixture.h"
#include "config/account_create.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace account_create_test {

using account_test::s;

namespace {

// Tenants 1 alpha.net and 2 beta.org. Account 1 alice (alias 1, 201 alias 2) of
// tenant 1; account 2 carol of tenant 2 holding +4930300 (alias 4).
// Global trunk 1 holds +4930100 for account 2 in tenant 2 (alias 5).
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>3</alias><domain>2</domain><id>2</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>201</name><type>acc</type><user>1</user>"},
    {"user_alias/3.xml", "<domain>2</domain><name>carol</name><type>acc</type><user>2</user>"},
    {"user_alias/4.xml", "<domain>2</domain><name>+4930300</name><type>did</type><user>2</user>"},
    {"extensions/1.xml", "<first_name>Alice</first_name>"},
    {"extensions/2.xml", "<first_name>Carol</first_name>"},
};

// An empty pair of braces in a case table skips this helper and gives an empty list of names.
std::vector<str> v(std::initializer_list<const char*> names) {
    std::vector<str> out;
    for (const char* n : names) out.push_back(str(n));
    return out;
}

class account_create_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        log_set_level(log_config, str("9"));
    }
    // Keeps the order in which the names are returned, so the comparisons also check that names
    // stay in the order they were given.
    static std::vector<std::string> names_of(int account) {
        std::vector<std::string> out;
        for (const str& n : account_alias_names(account)) out.push_back(s(n));
        return out;
    }
};

// The result is one text for three outcomes: a new account's id, the id of the account that was
// changed, or a word for a refusal. The type is checked before the names and in exact case, so
// "Extensions" with the taken name alice gives invalid_user_type. Names are cleaned first: " " and
// "(-)" leave nothing and count as no name, while "Bob" and "20-2" become bob and 202.
TEST_F(account_create_test, result_words) {
    struct {
        int account;
        std::vector<str> names;
        const char* type;
        bool privileged;
        const char* result;   // "id" for a new account id
    } cases[] = {
        {0, v({"bob"}), "users", true, "invalid_user_type"},
        {0, v({"bob"}), "", true, "invalid_user_type"},
        {0, v({"alice"}), "Extensions", true, "invalid_user_type"},
        {0, {}, "extensions", true, "no_username"},
        {0, v({" ", "(-)"}), "extensions", true, "no_username"},
        {0, v({"bob", "ALICE"}), "extensions", true, "user_exists"},
        {0, v({"+4930300"}), "extensions", true, "user_exists"},   // held in another tenant
        {1, v({"carol"}), "extensions", true, "1"},                // carol lives in another tenant
        {1, v({"201", "alice", "al"}), "extensions", true, "1"},
        {0, v({"Bob", "20-2"}), "acds", true, "id"},
    };
    // Order matters: the call refused over ALICE must not keep bob, which the last case takes, and
    // account 1 gives up its names for carol before it gets 201, alice and al.
    for (const auto& c : cases) {
        int users_before = users::rows.size();
        str r = account_create(1, c.account, c.names, str(c.type), c.privileged, false);
        if (std::string(c.result) == "id") {
            int id = r.to_int();
            // The installation uses accounts 1 and 2, so a new one has to come after them.
            ASSERT_GT(id, 2);
            EXPECT_EQ(names_of(id), (std::vector<std::string>{"bob", "202"}));
            EXPECT_EQ(s(users::rows.get(id, users::type)), "acds");
            EXPECT_EQ(s(users::rows.get(id, users::domain)), "1");
        } else {
            EXPECT_EQ(s(r), c.result) << c.result;
            if (s(r) != "1") {
                // A refusal must not leave a half-made account behind.
                EXPECT_EQ(users::rows.size(), users_before) << c.result;
            }
        }
    }
    EXPECT_EQ(names_of(1), (std::vector<std::string>{"201", "alice", "al"}));
    EXPECT_TRUE(logged("Create user: The name ALICE is already in use"));
    EXPECT_TRUE(logged("No username provided"));
}

// A number with a plus needs either the setting or a privileged caller. Neither helps with a
// number held in another tenant, unless it is a restore. Apart from +4930300 each case has its own
// number, so none is refused because an earlier case took it.
TEST_F(account_create_test, plus_numbers_and_permission) {
    struct {
        const char* ani_dom_admin;
        bool privileged;
        bool restore;
        const char* name;
        bool ok;
    } cases[] = {
        {"true", false, false, "+4930999", true},
        {"false", false, false, "+4930998", false},
        {"false", true, false, "+4930997", true},
        {"true", true, false, "+4930300", false},   // owned in tenant 2
        {"true", true, true, "+4930300", true},     // a restore only looks inside the tenant
    };
    for (const auto& c : cases) {
        settings_store_value(setting_ani_dom_admin, str(c.ani_dom_admin));
        str r = account_create(1, 0, v({c.name}), str("extensions"), c.privileged, c.restore);
        // Refusals are words, which must not convert to a positive number.
        EXPECT_EQ(r.to_int() > 0, c.ok) << c.name << " " << s(r);
    }
    EXPECT_TRUE(logged("No permission to setup +4930998"));
}

// A request with an id changes that account, which has to belong to the request's tenant; without
// one, a new account is made. The outcome is read from the flag set in the request as well as from
// the returned id.
TEST_F(account_create_test, from_settings) {
    struct {
        int tenant;
        const char* id;
        const char* name;
        const char* flag;
        int ok;
    } cases[] = {
        {1, "", "dave", "user_created", 1},
        {1, "", "alice", "user_exists", 0},
        {1, "2", "carol2", "invalid", 0},   // an account of another tenant
        {1, "1", "alice2", "user_created", 1},
        {2, "1", "x", "invalid", 0},
    };
    for (const auto& c : cases) {
        account_request request;
        request.access_level = 2;
        request.tenant = c.tenant;
        // The parameter is left out altogether when the case has no id.
        if (c.id[0]) request.params[str("id")] = str(c.id);
        int id = account_create_from_settings(request, v({c.name}), str("extensions"));
        EXPECT_EQ(id > 0, c.ok == 1) << c.name;
        EXPECT_EQ(s(request.params[str(c.flag)]), "true") << c.name;
        if (id > 0) {
            EXPECT_EQ(s(request.params[str("user_primary")]), c.name);
            EXPECT_EQ(s(users::rows.get(id, users::domain)), std::to_string(c.tenant));
        }
    }
    // The refused change to carol2 must not have renamed the other tenant's account.
    EXPECT_EQ(s(account_name(2)), "carol");
}

TEST_F(account_create_test, type_defaults) {
    int ext = account_create(1, 0, v({"eve"}), str("extensions"), true, false).to_int();
    // account_create is given no type row, so the test makes one, as a caller has to before asking
    // for the defaults.
    int ext_row = extensions::rows.new_row(true);
    account_init_type_defaults(ext, ext_row, str("extensions"));
    EXPECT_EQ(s(extensions::rows.get(ext_row, extensions::prompts)), "{}");
    std::string epid = s(users::rows.get(ext, users::epid));
    ASSERT_EQ(epid.size(), 10u);
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    for (char c : epid) EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)));
    EXPECT_EQ(s(users::rows.get(ext, users::id)), std::to_string(ext_row));
    // The link to the type row must be on disk as well, or it would be lost on a restart.
    EXPECT_NE(row_text("users/" + std::to_string(ext) + ".xml").find("<id>" + std::to_string(ext_row)),
              std::string::npos);

    int flag = account_create(1, 0, v({"night"}), str("srvflags"), true, false).to_int();
    int flag_row = srvflags::rows.new_row(true);
    account_init_type_defaults(flag, flag_row, str("srvflags"));
    EXPECT_EQ(s(srvflags::rows.get(flag_row, srvflags::mode)), "manual");
    EXPECT_EQ(s(srvflags::rows.get(flag_row, srvflags::state)), "false");
    EXPECT_EQ(s(users::rows.get(flag, users::id)), std::to_string(flag_row));
}

}  // namespace

}  // namespace account_create_test
