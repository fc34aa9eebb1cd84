// Billing plans with their rate tables, and the invoice runs of the named
// tenant only.
#include "calls/billing.h"
#include "calls/rate_tables.h"
#include "config/columns/billcfg.h"
#include "config/columns/domains.h"
#include "rest/billing_plans.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace billing_plans_test {

namespace {

std::string invoices;
str take_invoice(const str& invoice, bool api) {
    invoices += api ? "api " : "plain ";
    (void)invoice;
    return str();
}

class billing_plans_test : public rest_test {
protected:
    int t = 0;
    void SetUp() override {
        rest_test::SetUp();
        // The tests compare the whole plan list and exact row counts, so a plan left by an earlier
        // test would break them.
        billcfg::rows.delete_all_rows();
        rate_tables.clear();
        invoices.clear();
        script_bill_invoice.provide(take_invoice);
        billing_http_error_reply.provide(http_request_error_reply_by_id);
        t = tenant("b.test");
        sign_in(session_level_admin, 0);
    }
    void TearDown() override {
        script_bill_invoice.provide(nullptr);
        billing_http_error_reply.provide(nullptr);
        rate_tables.clear();
        rest_test::TearDown();
    }
};

TEST_F(billing_plans_test, plans_and_rate_tables) {
    EXPECT_EQ(get("/rest/system/billing").body, "[]");
    std::string first = post("/rest/system/billing", R"({"name":"Basic"})").body;
    int basic = std::stoi(first);
    EXPECT_EQ(get("/rest/system/billing?id=" + first).body, R"({"name":"Basic","data":"","rates":""})");
    // A plan posted without rates gets no entry here at all, not an empty one.
    EXPECT_TRUE(rate_tables.find(basic) == rate_tables.end());
    EXPECT_EQ(post("/rest/system/billing?id=" + first, R"({"rates":"DE,49,0.02,60,,o\n# note\n"})").body, first);
    EXPECT_EQ(get("/rest/system/billing?id=" + first).body, R"({"name":"Basic","data":"","rates":"DE,49,0.02,60,,o\n# note\n"})");
    ASSERT_TRUE(rate_tables.find(basic) != rate_tables.end());
    // The rates text has two lines, but "# note" is a comment and yields no entry. The \n inside
    // the raw string is a JSON escape that the server decodes.
    EXPECT_EQ(rate_tables[basic].entries.size(), 1u);
    int second = std::stoi(post("/rest/system/billing", R"({"name":"Pro","data":"{\"currency\":\"EUR\"}"})").body);
    EXPECT_EQ(get("/rest/system/billing").body,
              "[{\"id\":" + first + ",\"name\":\"Basic\"},{\"id\":" + std::to_string(second) + ",\"name\":\"Pro\"}]");
    // Reading an unknown id answers a plan with empty fields, while writing to one is a 404.
    EXPECT_EQ(get("/rest/system/billing?id=9999").body, R"({"name":"","data":"","rates":""})");
    // Refusals change nothing.
    EXPECT_EQ(post("/rest/system/billing", R"({"name":5})").status, 400);
    EXPECT_EQ(post("/rest/system/billing?id=9999", R"({"name":"x"})").status, 404);
    EXPECT_EQ(billcfg::rows.row_count(), 2);
    // A plan in use stays.
    domains::rows.set(t, domains::bill_plan, str(basic), true, false);
    rest_response r = call("DELETE", "/rest/system/billing?id=" + first);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.reason, "Conflict");
    EXPECT_TRUE(billcfg::rows.exists(basic));
    EXPECT_EQ(call("DELETE", "/rest/system/billing?id=" + std::to_string(second)).body, "true");
    EXPECT_FALSE(billcfg::rows.exists(second));
    // Deleting an unknown id, or giving no id, still answers true. Only a plan in use is refused.
    EXPECT_EQ(call("DELETE", "/rest/system/billing?id=9999").body, "true");
    EXPECT_EQ(call("DELETE", "/rest/system/billing").body, "true");
    EXPECT_EQ(call("PUT", "/rest/system/billing", "{}").status, 404);
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/system/billing").status, 403);
}

TEST_F(billing_plans_test, invoices_for_the_named_tenant_only) {
    int plan = std::stoi(post("/rest/system/billing", R"({"name":"Basic"})").body);
    int other = tenant("localhost");
    // Gives localhost a plan, so a wrong fallback to it would leave a word in invoices.
    domains::rows.set(other, domains::bill_plan, str(plan), true, false);
    // An unknown name runs nothing (not the fallback tenant's invoice).
    EXPECT_EQ(get("/rest/system/billing?domain=nobody.test").status, 404);
    EXPECT_EQ(post("/rest/system/billing?test=nobody.test", "{}").status, 404);
    EXPECT_EQ(invoices, "");
    // A tenant without a plan is answered 404 by the run.
    EXPECT_EQ(get("/rest/system/billing?domain=b.test&id=1").status, 404);
    domains::rows.set(t, domains::bill_plan, str(plan), true, false);
    // With test= the POST is an invoice run and its body is not stored as a plan, hence the row
    // count of 1 below.
    EXPECT_EQ(post("/rest/system/billing?test=b.test", R"({"name":"ignored"})").body, "true");
    // Exactly one word also shows that the 404 run for b.test, made before it had a plan, never
    // reached the hook.
    EXPECT_EQ(invoices, "plain ");
    EXPECT_EQ(billcfg::rows.row_count(), 1);
    get("/rest/system/billing?domain=b.test&test=true");
    // Here GET with test=true passes api as true, where the POST passed false.
    EXPECT_EQ(invoices, "plain api ");
}

}  // namespace

}  // namespace billing_plans_test
