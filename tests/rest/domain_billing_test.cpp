// A tenant's money over REST: the billing request handed to the billing script
// (and answered at once when no script takes it), and the credit of the tenant
// and its accounts with its sums and refused values.
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "rest/domain_billing.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace domain_billing_test {

namespace {

// Requests go through the REST layer while the results are read back from the domains and users
// tables, so a reply of "true" is checked against what was really stored.
class domain_billing_test : public rest_test {
protected:
    // Returns the stored text and not a number, so "10.50" and "10.5" count as different. The
    // refusal cases depend on that.
    static std::string credit_of(int tenant_id) { return s(domains::rows.get(tenant_id, domains::credit)); }
    static json_items items_of(const std::string& body) {
        bool whole = false;
        json_value v = json_value::from_text(str(body.data(), int(body.size())), whole);
        EXPECT_TRUE(whole) << body;
        return v.array_items();
    }
};

// Nothing here provides a billing script, so a well-formed request ends in 503. Broken bodies and
// unknown methods are told apart from that by their own status.
TEST_F(domain_billing_test, billing_without_a_script_is_unavailable_at_once) {
    int t = tenant("bill.test");
    sign_in(session_level_tenant, 0, t);
    struct method_case {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    // A missing action or an empty body is no error and gets as far as 503. "[1]" is valid JSON
    // but no object, so it gets 400 like the body that is cut off, although no script is there to
    // read either. PUT is 404 even with a good body.
    const method_case cases[] = {
        {"GET", "/rest/domain/bill.test/billing", "", 503},
        {"POST", "/rest/domain/bill.test/billing?action=charge", "{\"a\":1}", 503},
        {"POST", "/rest/domain/bill.test/billing", "", 503},
        {"POST", "/rest/domain/bill.test/billing", "[1]", 400},
        {"POST", "/rest/domain/bill.test/billing", "{\"a\":", 400},
        {"PUT", "/rest/domain/bill.test/billing", "{}", 404},
    };
    for (const method_case& m : cases) {
        rest_response r = call(m.method, m.target, m.body);
        EXPECT_EQ(r.status, m.status) << m.method << " " << m.body;
    }
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain billinfo: PUT /rest/domain/bill.test/billing"));
    // An ordinary extension is refused with 403, where the tenant's administrator got the 503.
    sign_in(session_level_user, account(t, "40"), t);
    EXPECT_EQ(get("/rest/domain/bill.test/billing").status, 403);
}

TEST_F(domain_billing_test, money_amounts_a_client_may_send) {
    // An amount is an optional minus, digits, and optionally a point with more digits after it.
    // Leading zeros pass, as in "007".
    for (const char* good : {"0", "5", "10.50", "-1.5", "007", "2.25"}) EXPECT_TRUE(credit_value_valid(str(good))) << good;
    // Digits are needed on both sides of a point, so "1." and ".5" fail. A plus sign, an exponent,
    // a comma or a leading space is refused as well, with no trimming.
    for (const char* bad : {"", "abc", "1.", ".5", "-", "+1", "1.2.3", "1e3", " 1", "1,5", "--1"})
        EXPECT_FALSE(credit_value_valid(str(bad))) << bad;
}

TEST_F(domain_billing_test, tenant_credit_sums_and_refusals) {
    int t = tenant("credit.test");
    sign_in(session_level_admin, 0);
    // Each case gives the credit before the request, the body, the expected status and the exact
    // text stored afterwards.
    struct credit_case {
        const char* stored;
        const char* body;
        int status;
        const char* after;
    };
    // Only the string "true" asks for a sum: 10.50 plus 2.25 gives 12.75, while a literal true
    // lets 2.25 replace the old credit. An empty stored credit counts as 0. Sums are written
    // without trailing zeros, so 10.50 plus 2.5 becomes "13", and adding an empty value turns
    // "10.50" into "10.5". An empty value without "add" clears the credit. The value must be a
    // string, and a sum with a twenty-digit amount is refused.
    const credit_case cases[] = {
        {"10.50", R"({"value":"2.25","add":"true"})", 200, "12.75"},
        {"10.50", R"({"value":"2.5","add":"true"})", 200, "13"},
        {"", R"({"value":"5","add":"true"})", 200, "5"},
        {"10.50", R"({"value":"2.25","add":true})", 200, "2.25"},
        {"10.50", R"({"value":"3"})", 200, "3"},
        {"-1.5", R"({"value":"0.25","add":"true"})", 200, "-1.25"},
        {"1", R"({"value":"-3.5","add":"true"})", 200, "-2.5"},
        {"10.50", R"({"value":"","add":"true"})", 200, "10.5"},
        {"10.50", R"({"value":""})", 200, ""},
        {"10.50", R"({"value":"abc"})", 400, "10.50"},
        {"10.50", R"({"value":"abc","add":"true"})", 400, "10.50"},
        {"10.50", R"({"value":2.25,"add":"true"})", 400, "10.50"},
        {"10.50", R"({"value":2})", 400, "10.50"},
        {"10.50", R"({"add":"true"})", 400, "10.50"},
        {"10.50", R"({})", 400, "10.50"},
        {"10.50", R"(["2"])", 400, "10.50"},
        {"10.50", R"({"value":"99999999999999999999","add":"true"})", 400, "10.50"},
    };
    for (const credit_case& c : cases) {
        // The credit is set anew for each case, so no case depends on the result of the one
        // before.
        domains::rows.set(t, domains::credit, str(c.stored), false, false);
        rest_response r = post("/rest/domain/credit.test/credit", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.status == 200) {
            EXPECT_EQ(r.body, "true");
        }
        // After a refusal the text must still be "10.50". A handler that read the credit and wrote
        // it back would leave "10.5" and fail here.
        EXPECT_EQ(credit_of(t), c.after) << c.stored << " " << c.body;
    }
    domains::rows.set(t, domains::credit, str("7.5"), false, false);
    EXPECT_EQ(get("/rest/domain/credit.test/credit").body, "\"7.5\"");
    // A year without a month is answered like a plain request, with the current credit. Year and
    // month together ask for something else, which is false in this setup.
    EXPECT_EQ(get("/rest/domain/credit.test/credit?year=2024").body, "\"7.5\"");
    EXPECT_EQ(get("/rest/domain/credit.test/credit?year=2024&month=2").body, "false");
    EXPECT_EQ(call("PUT", "/rest/domain/credit.test/credit", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain admins: PUT /rest/domain/credit.test/credit"));
}

TEST_F(domain_billing_test, account_credit) {
    int t = tenant("acc.test");
    int a = account(t, "50");
    sign_in(session_level_admin, 0);
    // An account that never had a credit reports an empty string, not 0.
    EXPECT_EQ(get("/rest/domain/acc.test/credit?account=50").body, "\"\"");
    EXPECT_EQ(post("/rest/domain/acc.test/credit?account=50", R"({"value":"10.50"})").status, 200);
    // The same sum as for a tenant, 10.50 plus 2.25, but stored in the account's own row.
    EXPECT_EQ(post("/rest/domain/acc.test/credit?account=50", R"({"value":"2.25","add":"true"})").status, 200);
    EXPECT_EQ(s(users::rows.get(a, users::credit)), "12.75");
    EXPECT_EQ(get("/rest/domain/acc.test/credit?account=50").body, "\"12.75\"");
    EXPECT_EQ(post("/rest/domain/acc.test/credit?account=50", R"({"value":"x"})").status, 400);
    EXPECT_EQ(s(users::rows.get(a, users::credit)), "12.75");
    // An account number the tenant does not have is 404 for writing and for reading.
    EXPECT_EQ(post("/rest/domain/acc.test/credit?account=99", R"({"value":"1"})").status, 404);
    EXPECT_EQ(get("/rest/domain/acc.test/credit?account=99").status, 404);
    // Disabling the account makes it as good as absent: the number that worked above is now 404.
    users::rows.set(a, users::disabled, str("true"), false, false);
    EXPECT_EQ(get("/rest/domain/acc.test/credit?account=50").status, 404);
    // A tenant administrator may not raise the tenant's own credit. The empty credit at the end
    // also shows that the account posts above never touched the tenant's row.
    sign_in(session_level_tenant, 0, t);
    rest_response r = post("/rest/domain/acc.test/credit", R"({"value":"1000"})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, refused_permission);
    EXPECT_EQ(credit_of(t), "");
}

}  // namespace

}  // namespace domain_billing_test
