/*
 * Creates tenants, replaces a tenant's names and asks whether a name is free, each time on the
 * same small installation. The fixture loads the rows, then hooks in two recorders that stand for
 * the acme side. A test calls the function, compares its result word, and then reads the tables
 * and recorders to see that a refusal changed nothing and a success reached every table. Cases
 * inside one test share the tables and run in order, so a case that succeeds has to come last.
 */
#include "account_fixture.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/feature_codes.h"
#include "config/lookup.h"
#include "config/settings_hooks.h"
#include "config/tenant_create.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace tenant_create_test {

using account_test::s;

namespace {

// Tenant 1 alpha.net (with a second name alpha.org), tenant 2 beta.org.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"domain_alias/3.xml", "<domain>1</domain><name>alpha.org</name>"},
    {"groups/1.xml", "<domain>1</domain><name>staff</name><members>\"public\"</members>"},
};

// Kept outside the fixture because the hooks are given plain functions, which carry no state of
// their own. They outlive a test, so SetUp has to empty them.
std::vector<std::vector<str>> acme_calls;
void record_acme(const std::vector<str>& names) { acme_calls.push_back(names); }
int acme_refreshed = 0;
void record_refresh(int) { acme_refreshed++; }

std::vector<str> v(std::initializer_list<const char*> names) {
    std::vector<str> out;
    for (const char* n : names) out.push_back(str(n));
    return out;
}

class tenant_create_test : public account_test::account_dir_test {
protected:
    // The recorders are emptied and hooked in after install(), so they count only what the test
    // body causes, not what loading the rows may cause.
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        acme_calls.clear();
        acme_refreshed = 0;
        js_hook_acme_create.provide(record_acme);
        domain_acme.provide(record_refresh);
    }
    // The hooks outlive the fixture object; unless withdrawn, they would go on feeding these
    // recorders from later tests in the same process.
    void TearDown() override {
        js_hook_acme_create.provide(nullptr);
        domain_acme.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
    // Names come in the order in which find_all yields the rows, and callers compare whole
    // vectors, so a changed order fails a test just as a missing name does.
    static std::vector<std::string> names_of(int tenant) {
        std::vector<std::string> out;
        for (int row : domain_alias::rows.find_all(domain_alias::domain, str(tenant)))
            out.push_back(s(domain_alias::rows.get(row, domain_alias::name)));
        return out;
    }
};

TEST_F(tenant_create_test, result_words) {
    struct {
        std::vector<str> names;
        const char* result;
    } cases[] = {
        {{}, "empty"},
        {v({"bad name.net"}), "name"},
        {v({"-x.net"}), "name"},
        {v({"beta.org", "bad name"}), "name"},   // every name is checked for form before any for use
        {v({"new.net", "ALPHA.ORG"}), "exists"},
        {v({"Fresh.NET", "www.fresh.net"}), "ok"},
    };
    // ALPHA.ORG is refused because tenant 1 holds alpha.org as its second name: the comparison
    // ignores case and covers aliases, not just the main name of a tenant.
    for (const auto& c : cases) {
        int before = domains::rows.size();
        EXPECT_EQ(s(domain_create(c.names)), c.result) << c.result;
        // A refused list must not leave half a tenant behind: with new.net and ALPHA.ORG the first
        // name is free, yet no row may be added for it.
        if (std::string(c.result) != "ok") {
            EXPECT_EQ(domains::rows.size(), before) << c.result;
        }
    }
    int tenant = domain_find_by_name_exact(str("fresh.net"));
    ASSERT_GT(tenant, 2);
    EXPECT_EQ(domain_find_by_name_exact(str("www.fresh.net")), tenant);
    EXPECT_EQ(s(domains::rows.get(tenant, domains::name)), "fresh.net");
    EXPECT_EQ(names_of(tenant), (std::vector<std::string>{"fresh.net", "www.fresh.net"}));
    // Six calls, one acceptance: the five refusals must not reach the acme hook, and the accepted
    // list arrives in one call with both names, already in lower case.
    ASSERT_EQ(acme_calls.size(), 1u);
    EXPECT_EQ(acme_calls[0].size(), 2u);
    EXPECT_EQ(s(acme_calls[0][0]), "fresh.net");
}

TEST_F(tenant_create_test, new_tenant_defaults) {
    ASSERT_EQ(s(domain_create(v({"gamma.net"}))), "ok");
    int tenant = domain_find_by_name_exact(str("gamma.net"));
    ASSERT_GT(tenant, 0);
    // Values are spelled out here instead of being taken from the feature code table, so a default
    // changed by accident in that table still fails the test.
    struct {
        const char* column;
        const char* value;
    } cases[] = {
        {"code_park", "*85"},   {"code_connect", "*601"}, {"code_echo", "*56"},   {"record_start", "*93"},
        {"code_callcell", "*00"}, {"code_agent_jump_in", ""}, {"code_mixin", ""}, {"code_page", ""},
        {"prov_user", "admin"}, {"cfn_timeout", "10"},   {"noa_timeout", "30"}, {"mb_timeout", "30"},
        {"mb_prefix", "8"},     {"orbits", "*"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(domains::rows.get(tenant, column_named(domains::rows, str(c.column)))), c.value) << c.column;
    int with_default = 0;
    // An entry without a default has an empty default_code, and its column must then read empty in
    // the new tenant, as code_mixin does above.
    for (int i = 0; i < feature_code_column_count(); i++) {
        const feature_code_column& c = feature_code_column_at(i);
        EXPECT_EQ(s(domains::rows.get(tenant, c.field)), c.default_code) << c.field.text;
        if (c.default_code[0]) with_default++;
    }
    // Fixed on purpose: 64 columns, 59 with a default, so five start empty. Adding or removing a
    // feature code means changing these numbers too.
    EXPECT_EQ(feature_code_column_count(), 64);
    EXPECT_EQ(with_default, 59);

    std::string pass = s(domains::rows.get(tenant, domains::prov_pass));
    std::string pin = s(domains::rows.get(tenant, domains::prov_pin));
    // The lengths include the two characters "a:", leaving 16 letters or digits for the password
    // and 10 digits for the PIN. They are asserted because substr(2) below throws on a string
    // shorter than two.
    ASSERT_EQ(pass.size(), 18u);
    ASSERT_EQ(pin.size(), 12u);
    EXPECT_EQ(pass.substr(0, 2), "a:");
    EXPECT_EQ(pin.substr(0, 2), "a:");
    for (char c : pass.substr(2)) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << pass;
    for (char c : pin.substr(2)) EXPECT_TRUE(isdigit(static_cast<unsigned char>(c))) << pin;
    // Two tenants do not share generated secrets.
    ASSERT_EQ(s(domain_create(v({"delta.net"}))), "ok");
    EXPECT_NE(pass, s(domains::rows.get(domain_find_by_name_exact(str("delta.net")), domains::prov_pass)));

    // Stored, not only in memory.
    std::string file = row_text("domains/" + std::to_string(tenant) + ".xml");
    EXPECT_NE(file.find("*85"), std::string::npos);
    EXPECT_NE(file.find("<orbits>*</orbits>"), std::string::npos);
}

TEST_F(tenant_create_test, new_tenant_gets_default_group) {
    ASSERT_EQ(s(domain_create(v({"gamma.net"}))), "ok");
    int tenant = domain_find_by_name_exact(str("gamma.net"));
    int_set tenant_groups = groups::rows.find_all(groups::domain, str(tenant));
    // Asserted, not just expected, since front() below needs a group to be there.
    ASSERT_EQ(tenant_groups.size(), 1);
    int group = tenant_groups.front();
    EXPECT_EQ(s(groups::rows.get(group, groups::name)), "default");
    EXPECT_EQ(s(groups::rows.get(group, groups::members)), "\"public\"");
    // Permissions hang on the group through ref, which holds the group's row number as text.
    EXPECT_EQ(group_permissions::rows.count(group_permissions::ref, str(group)), 8);
    EXPECT_GT(group_permissions::rows.find(group_permissions::ref, str(group), group_permissions::name, str("ahrec")), 0);

    // A tenant that already has a group keeps just that one.
    domain_default_group_create(1);
    // Tenant 1 comes with the group "staff", so the call must add no "default" beside it.
    EXPECT_EQ(groups::rows.count(groups::domain, str("1")), 1);
}

TEST_F(tenant_create_test, set_names) {
    struct {
        std::vector<str> names;
        const char* result;
        std::vector<std::string> after;
    } cases[] = {
        {{}, "empty", {"alpha.net", "alpha.org"}},
        {v({"alpha.net", "beta.org"}), "invalid", {"alpha.net", "alpha.org"}},
        {v({"alpha.net", "no good"}), "invalid", {"alpha.net", "alpha.org"}},
        {v({"ALPHA.org", "alpha.net", "alpha.io"}), "ok", {"alpha.org", "alpha.net", "alpha.io"}},
    };
    // The three refusals must leave both old names in place, even where the first name of the list
    // is valid. The last case drops nothing but reorders the names and adds alpha.io.
    for (const auto& c : cases) {
        EXPECT_EQ(s(domain_set_names(1, c.names)), c.result) << c.result;
        EXPECT_EQ(names_of(1), c.after) << c.result;
    }
    // The first name of the list becomes the tenant's main name, so alpha.net gives way to
    // alpha.org, stored in lower case.
    EXPECT_EQ(s(domains::rows.get(1, domains::name)), "alpha.org");
    // Four calls but one refresh: a refused list must not trigger it.
    EXPECT_EQ(acme_refreshed, 1);
    EXPECT_EQ(domain_find_by_name_exact(str("alpha.io")), 1);
}

// A name counts as free for the tenant that already holds it: alpha.org belongs to tenant 1, so it
// is free for 1 and taken for 2.
TEST_F(tenant_create_test, alias_is_free) {
    EXPECT_TRUE(domain_alias_is_free(1, str("alpha.org")));
    EXPECT_FALSE(domain_alias_is_free(2, str("alpha.org")));
    EXPECT_TRUE(domain_alias_is_free(2, str("nobody.net")));
}

}  // namespace

}  // namespace tenant_create_test
