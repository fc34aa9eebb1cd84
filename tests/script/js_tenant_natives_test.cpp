/*
 * Checks the natives that work on tenants, accounts, groups, presence and calls, for a system
 * script and for a script owned by tenant a. The fixture creates both tenants, plugs
 * rest_script_request into the slot the natives use for settings, and gives one context to a. The
 * rows then run in order against the same data, and many build on what earlier ones stored. A
 * tenant's script that names another tenant or its account gets an error carrying the number it
 * asked for. The final checks read the settings directly, because a call can answer true without
 * having stored the value.
 */
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/groups.h"
#include "config/columns/users.h"
#include "config/email_index.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "rest/script_rest_api.h"
#include "script/js_system_natives.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"
#include <string>

namespace js_tenant_natives_test {

using script_test::eval;

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Tenants a and b with two extensions and a group each; their settings reach
// the scripts through the REST resources, as a system script and as a
// script of a.
class tenant_natives_test : public script_engine_test {
protected:
    // xa and xa2 are the accounts 101 and 102 of tenant a, xb is account 201 of tenant b, and ga
    // and gb are the two tenants' groups. Both groups are called "team", so a lookup by name has
    // to respect the tenant.
    int a = 0, b = 0, xa = 0, xa2 = 0, xb = 0, ga = 0, gb = 0;
    duk_context* system_ctx = nullptr;
    duk_context* tenant_ctx = nullptr;

    // The cache is rebuilt for the tenant only after all columns are set, so that it is built from
    // the finished group.
    int group(int tenant, const char* name, const char* members) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::name, str(name), false, false);
        groups::rows.set(g, groups::members, str(members), true, false);
        group_cache_rebuild(tenant);
        return g;
    }
    // Tenants come first, then their accounts, then the groups that name those accounts by number.
    // Ownership is given to tenant_ctx alone; system_ctx stays without a tenant, which is why
    // calls that leave the tenant out fail there.
    void SetUp() override {
        script_engine_test::SetUp();
        ASSERT_EQ(text_of(domain_create({str("a.test")})), "ok");
        ASSERT_EQ(text_of(domain_create({str("b.test")})), "ok");
        a = domain_find_by_name_exact(str("a.test"));
        b = domain_find_by_name_exact(str("b.test"));
        xa = script_test::make_account(a, "101");
        xa2 = script_test::make_account(a, "102");
        xb = script_test::make_account(b, "201");
        extensions::rows.set(users::rows.get(xa, users::id).to_int(), extensions::email_address, str("ann@a.test"), true,
                             false);
        email_index_add(a, xa, str("ann@a.test"));
        // The members are deliberately not in numeric order: getGroupMembers is expected to return
        // "102,101", the order in which they are stored.
        ga = group(a, "team", "{\"specific\":[\"102\",\"101\"]}");
        gb = group(b, "team", "{\"specific\":[\"201\"]}");
        domains::rows.set(b, domains::display, str("Tenant B"), true, false);
        script_rest_api.provide(rest_script_request);
        system_ctx = js_new_context();
        tenant_ctx = js_new_context();
        ASSERT_TRUE(js_context_take_owner(tenant_ctx, a));
        log_clear();
    }
    void TearDown() override {
        // Three rounds of timers run while the contexts and the REST slot are still there, so work
        // the scripts left pending can finish before either is taken away.
        for (int i = 0; i < 3; i++) script_test::fire_timers();
        js_context_unref(system_ctx, "Context");
        js_context_unref(tenant_ctx, "Context");
        script_rest_api.provide(nullptr);
        script_engine_test::TearDown();
    }
    // Puts the real row numbers in place of the placeholders, in the scripts as well as in the
    // expected texts. {xa} cannot match inside {xa2}, because the closing brace is part of the
    // name, so the order of the list does not matter.
    std::string fill(std::string code) const {
        const std::pair<const char*, int> names[] = {{"{a}", a},   {"{b}", b},   {"{xa2}", xa2}, {"{xa}", xa},
                                                     {"{xb}", xb}, {"{ga}", ga}, {"{gb}", gb}};
        for (const auto& [name, value] : names)
            for (size_t at; (at = code.find(name)) != std::string::npos;)
                code.replace(at, strlen(name), std::to_string(value));
        return code;
    }
    // Gives the value as text, or the message if the call throws. With b at 2, a refused call thus
    // reads "system.domainGet: tenant 2 is not the script's tenant" and can be compared like any
    // result.
    std::string run(duk_context* ctx, const char* code) {
        std::string wrapped = "try { String((" + fill(code) + ")) } catch (e) { e.message }";
        return eval(ctx, wrapped.c_str());
    }
};

// A left-out tenant means the script's own: domainGet(undefined, 'display') gives "Tenant A" to
// the tenant's script and undefined to the system's. An account must belong to the tenant named
// with it even for a system script, so accountGet for tenant a and account xb finds nothing.
// Earlier rows feed later ones: the first name Ann set through accountSet is what findUser returns
// afterwards.
TEST_F(tenant_natives_test, settings_accounts_and_groups_of_the_scripts_tenant) {
    const char* const same = "same";
    struct row {
        const char* code;
        // Rows that would change tenant b, or a's credit, skip the system script, as its success
        // would upset the checks after the loop.
        const char* as_system;   // nullptr: not run as a system script
        const char* as_tenant;   // "same": as the system script
    } rows[] = {
        {"system.domainSet({a}, 'display', 'Tenant A')", "true", same},
        {"system.domainGet({a}, 'display')", "Tenant A", same},
        {"system.domainGet('a.test', 'display')", "Tenant A", same},
        {"system.domainGet(undefined, 'display')", "undefined", "Tenant A"},
        {"system.domainGet({b}, 'display')", "Tenant B", "system.domainGet: tenant {b} is not the script's tenant"},
        {"system.domainSet({b}, 'display', 'Evil')", nullptr, "system.domainSet: tenant {b} is not the script's tenant"},
        {"system.domainSet('b.test', 'display', 'Evil')", nullptr, "system.domainSet: tenant {b} is not the script's tenant"},
        {"system.domainGet(987654, 'display')", "undefined", "system.domainGet: tenant 987654 is not the script's tenant"},
        // What only the operator sets, and the secrets, stay as they are.
        {"system.domainSet({a}, 'credit', '1000')", nullptr, "true"},
        {"system.domainSet({a}, 'email_pass', 'Mail#Secret-1')", "true", same},
        {"system.domainGet({a}, 'email_pass')", "undefined", same},
        {"system.accountSet({a}, '101', 'first_name', 'Ann')", "true", same},
        {"system.accountGet({a}, {xa}, 'first_name')", "Ann", same},
        {"system.accountGet({a}, '101', 'first_name')", "Ann", same},
        {"system.accountGet({a}, {xa}, 'password')", "undefined", same},
        {"system.accountGet({a}, {xb}, 'first_name')", "undefined", "system.accountGet: account {xb} is not of the script's tenant"},
        {"system.accountGet({b}, '201', 'first_name')", "", "system.accountGet: tenant {b} is not the script's tenant"},
        {"system.accountSet({a}, {xb}, 'first_name', 'Evil')", "false", "system.accountSet: account {xb} is not of the script's tenant"},
        {"JSON.stringify(system.findUser({a}, '101'))", "{\"id\":{xa},\"number\":\"101\",\"name\":\"Ann\"}", same},
        {"JSON.stringify(system.findUser({a}, 'ann@a.test'))", "{\"id\":{xa},\"number\":\"101\",\"name\":\"Ann\"}", same},
        {"system.findUser({a}, '201')", "null", same},
        {"JSON.stringify(system.findUser({b}, '201').id)", "{xb}", "system.findUser: tenant {b} is not the script's tenant"},
        {"system.getGroupMembers({a}, 'team').map(function (m) { return m.number; }).join()", "102,101", same},
        {"system.getGroupMembers({a}, {ga}).length", "2", same},
        {"system.getGroupMembers({a}, {gb}).length", "0", same},
        {"system.getGroupMembers({b}, {gb}).length", "1", "system.getGroupMembers: tenant {b} is not the script's tenant"},
        {"system.setPresence({account: '101', state: true, reason: 'meeting'})", "false", "true"},
        {"system.setPresence({domain: {a}, account: {xa2}, state: true})", "true", same},
        {"system.setPresence({account: {xb}, state: true})", nullptr, "system.setPresence: account {xb} is not of the script's tenant"},
        {"system.setPresence({domain: {b}, account: '201', state: true})", nullptr,
         "system.setPresence: tenant {b} is not the script's tenant"},
        {"system.startCall({domain: {b}, account: '201', to: '102'})", nullptr,
         "system.startCall: tenant {b} is not the script's tenant"},
        {"system.startCall({account: {xb}, to: '102'})", nullptr, "system.startCall: account {xb} is not of the script's tenant"},
        {"system.startCall({domain: {a}, account: '101'})", "false", same},
        // 101 has no phone registered to ring.
        {"system.startCall({domain: {a}, account: '101', to: '102'})", "false", same},
        {"system.domainProcessNumber({b}, '123')", "123", "system.domainProcessNumber: tenant {b} is not the script's tenant"},
        {"system.processNumber('(617) 555-1234')", "6175551234", same},
        {"system.createAccounts({domain: {b}, type: 'extensions', account_ext: '299'})", nullptr,
         "system.createAccounts: tenant {b} is not the script's tenant"},
        {"JSON.stringify(system.createAccounts({type: 'extensions', account_ext: '150'}))", "null", "{}"},
        {"JSON.stringify(system.createAccounts({domain: 'a.test', type: 'extensions', account_ext: '151'}))", "{}",
         "{\"error\":\"user_exists\",\"field\":\"account_ext\"}"},
        {"system.createAccounts({domain: 'a.test', type: 'extensions', account_ext: '151'}).error", "user_exists", same},
    };
    // System first, tenant second is part of the expectations. The system script creates account
    // 151 and gets {}, so the tenant's script then gets user_exists for the same call. For 150 no
    // tenant is named: the system script gets null and creates nothing, and the tenant's script
    // creates it.
    for (const row& r : rows) {
        if (r.as_system) {
            EXPECT_EQ(run(system_ctx, r.code), fill(r.as_system)) << "system: " << r.code;
        }
        // A comparison of pointers: it holds for rows that use the variable same.
        const char* want = r.as_tenant == same ? r.as_system : r.as_tenant;
        EXPECT_EQ(run(tenant_ctx, r.code), fill(want)) << "tenant: " << r.code;
    }
    EXPECT_EQ(text_of(domains::rows.get(b, domains::display)), "Tenant B");
    // The tenant's script was told true when it set the credit, yet the column must still be
    // empty.
    EXPECT_TRUE(domains::rows.get(a, domains::credit).empty());
    // Both attempts to write this name failed: the system script got false, because xb is not an
    // account of tenant a, and the tenant's script got an error.
    EXPECT_EQ(text_of(account_setting(xb, str("first_name"))), "");
    // Set by the tenant's script alone, which named just the number 101. The system script gave no
    // tenant and got false. Presence ends up in the account setting dnd.
    EXPECT_EQ(text_of(account_setting(xa, str("dnd"))), "true");
    EXPECT_EQ(text_of(account_setting(xa2, str("dnd"))), "true");
    EXPECT_EQ(text_of(account_setting(xb, str("dnd"))), "");
    // An account number above 0 means it was found, and shows that the new extension landed in the
    // tenant of the script that left the tenant out.
    EXPECT_GT(account_find_by_alias(a, str("150")), 0);
    EXPECT_GT(account_find_by_alias(a, str("151")), 0);
    // 0 means no such account: the refused createAccounts for tenant b left nothing behind.
    EXPECT_EQ(account_find_by_alias(b, str("299")), 0);
}

}  // namespace

}  // namespace js_tenant_natives_test
