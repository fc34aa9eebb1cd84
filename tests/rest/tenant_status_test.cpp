// A tenant's status figures: counts by kind, class and department against
// the limits, registrations, and the usage lists of system administrators.
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace tenant_status_test {

namespace {

// Fixture with one tenant, a.test, whose id stays in t. No session is signed in here, so each test
// picks the level it asks from.
class tenant_status_test : public rest_test {
protected:
    int t = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
    }
    // Fills two tables: the department goes to the account's users row, the use to the extensions
    // row that type_row finds. An empty use is what the counts below treat as a full extension.
    int ext(const char* name, const char* department, const char* use = "") {
        int a = account(t, name);
        users::rows.set(a, users::department, str(department), true, false);
        extensions::rows.set(type_row(a), extensions::euse, str(use), true, false);
        return a;
    }
    std::string status(const std::string& word) {
        return get("/rest/domain/a.test/status" + (word.empty() ? "" : "/" + word)).body;
    }
};

TEST_F(tenant_status_test, counts_limits_and_lists) {
    ext("100", "Sales");
    ext("101", "Sales");
    ext("102", "");
    ext("103", "", "hotel");
    // Disabled accounts drop out of the figures: of five extensions four count, three full and one
    // hotel, and Sales shows 2 instead of 3. With the hunt group the total is 5.
    int off = ext("104", "Sales");
    users::rows.set(off, users::disabled, str("true"), true, false);
    int hunt = account(t, "300", "hunts");
    users::rows.set(hunt, users::ename, str("Front desk"), true, false);
    domains::rows.set(t, domains::max_extensions, str("10"), false, false);
    domains::rows.set(t, domains::max_hunts, str("2"), true, false);
    int reg = registrations::rows.new_row(false);
    registrations::rows.set(reg, registrations::domain, str(t), true, false);
    EXPECT_EQ(get("/rest/domain/a.test/status/total").status, 403);
    sign_in(session_level_tenant, 0, t);
    struct {
        const char* word;
        const char* reply;
    } cases[] = {
        {"", "{\"\":0,\"limit\":false,\"department\":{}}"},
        {"total", "{\"total\":5,\"limit\":false,\"department\":{\"Sales\":2}}"},
        {"extensions", "{\"extensions\":4,\"limit\":false,\"department\":{\"Sales\":2}}"},
        {"extensions-full", "{\"extensions-full\":3,\"limit\":10,\"department\":{\"Sales\":2}}"},
        {"extensions-hotel", "{\"extensions-hotel\":1,\"limit\":false,\"department\":{}}"},
        {"hunts", "{\"hunts\":1,\"limit\":2,\"department\":{}}"},
        {"registrations", "{\"registrations\":1,\"limit\":false}"},
        {"usage", "{\"usage\":0,\"limit\":false,\"department\":{}}"},
        {"nothing", "{\"nothing\":0,\"limit\":false,\"department\":{}}"},
    };
    // Runs as a tenant administrator, for whom "usage" answers like an unknown word, with 0. An
    // unset limit shows as false, and accounts without a department are missing from the
    // department object.
    for (const auto& k : cases) EXPECT_EQ(status(k.word), k.reply) << k.word;
    EXPECT_EQ(call("POST", "/rest/domain/a.test/status", "{}").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/status").status, 404);
    sign_in(session_level_root);
    // At root level the same word gives a list. The "" entry holds 102 as full, 103 as hotel and
    // the hunt group; Sales holds 100 and 101. Counts of zero are left out.
    EXPECT_EQ(status("usage"), "[{\"name\":\"\",\"full\":1,\"hotel\":1,\"hunts\":1},{\"name\":\"Sales\",\"full\":2}]");
    std::string report = status("report");
    // rfind with position 0 matches at the start of the text or not at all, so this checks the
    // prefix.
    EXPECT_EQ(report.rfind("[{\"name\":\"\",", 0), 0u) << report;
    EXPECT_NE(report.find("\"Front desk\":1"), std::string::npos) << report;
}

}  // namespace

}  // namespace tenant_status_test
