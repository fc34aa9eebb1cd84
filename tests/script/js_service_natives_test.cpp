#include "config/account_create.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "provisioning/template_expansion.h"
#include "rest/script_rest_api.h"
#include "script/js_system_natives.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"
#include "web/web_session.h"
#include <string>

using script_test::eval;

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

str expand(int tenant, const str& text, const str& file_name, const str& encoding, const std::vector<int>& accounts,
           std::map<str, str>& parameters) {
    secret_positions secrets;
    return expand_provisioning_template(tenant, text, file_name, encoding, accounts, parameters, 0, secrets);
}

class service_natives_test : public script_engine_test {
protected:
    int tenant = 0, account = 0;
    void SetUp() override {
        script_engine_test::SetUp();
        EXPECT_EQ(text_of(domain_create({str("a.test")})), "ok");
        tenant = domain_find_by_name_exact(str("a.test"));
        account = account_create(tenant, 0, {str("101")}, str("extensions"), true, false).to_int();
        ASSERT_GT(account, 0);
        script_rest_api.provide(rest_script_request);
        script_pnp_file.provide(expand);
        start_global();
    }
    void TearDown() override {
        script_rest_api.provide(nullptr);
        script_pnp_file.provide(nullptr);
        script_engine_test::TearDown();
    }
};

// The script gets the body of a 2xx reply, and nothing for a refused request;
// the session it ran under goes with the call.
TEST_F(service_natives_test, rest_requests_run_as_root_and_answer_their_body) {
    int sessions = web_session_count();
    std::string domains = eval(js_global_context, "system.restApi({path: '/rest/system/domains'})");
    EXPECT_NE(domains.find("\"name\":\"a.test\""), std::string::npos) << domains;
    struct row {
        const char* code;
        const char* result;
    } rows[] = {
        // "self" names no account of a script's request.
        {"system.restApi({path: '/rest/domain/self/extensions'})", ""},
        {"system.restApi({path: '/rest/no/such/resource', method: 'POST', body: '{}'})", ""},
        {"typeof system.restApi('not an object')", "undefined"},
    };
    for (const row& r : rows) EXPECT_EQ(eval(js_global_context, r.code), r.result) << r.code;
    EXPECT_EQ(web_session_count(), sessions);
    script_test::fire_timers();
}

TEST_F(service_natives_test, provisioning_templates_expand_for_the_given_device) {
    std::string code = "system.pnpFile({domain: 'a.test', template: 'mac={mac} d={domain} a={account} {open-curly}', "
                       "file: 'x.cfg', accounts: [" + std::to_string(account) + "], parameters: {mac: '0004f2aabbcc'}})";
    EXPECT_EQ(eval(js_global_context, code.c_str()), "mac=0004f2aabbcc d=a.test a=101 {");
    EXPECT_EQ(eval(js_global_context, "system.pnpFile({template: 'plain'})"), "plain");
    EXPECT_EQ(eval(js_global_context, "typeof system.pnpFile(5)"), "undefined");
}

TEST_F(service_natives_test, locations_are_set_in_the_accounts_own_tenant) {
    std::string id = std::to_string(account);
    std::string set = "system.setLocation(" + id +
                      ", 'Office', '', 'Main St 1', '2', 'Boston', 'MA', '02110', 'US', '6175551234', '42.3', '-71.0')";
    EXPECT_EQ(eval(js_global_context, set.c_str()), "true");
    int row = users::rows.get(account, users::location).to_int();
    ASSERT_GT(row, 0);
    EXPECT_EQ(text_of(locations::rows.get(row, locations::street)), "Main St 1");
    EXPECT_EQ(text_of(locations::rows.get(row, locations::longitude)), "-71.0");
    EXPECT_EQ(locations::rows.get(row, locations::domain).to_int(), tenant);
    EXPECT_EQ(eval(js_global_context, "system.setLocation(987654, 'Office')"), "false");
    EXPECT_EQ(eval(js_global_context, "system.setLocation('101', 'Office')"), "false");
    // An empty location releases the row.
    std::string clear = "system.setLocation(" + id + ")";
    EXPECT_EQ(eval(js_global_context, clear.c_str()), "true");
    EXPECT_TRUE(users::rows.get(account, users::location).empty());
    EXPECT_FALSE(locations::rows.exists(row));
}

}  // namespace
