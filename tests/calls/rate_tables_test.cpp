// Rate tables compiled from a plan's rates text: longest prefix, the "*"
// wildcard, the directions kept apart, invalid lines left out (overflowing
// prices too), increments, the currency; credit tested and charged with the
// billing script's refill after every charge below the recharge threshold;
// the AOC-D text.
#include "calls/rate_tables.h"
#include "calls_fixture.h"
#include "config/columns/billcfg.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rate_tables_test {

namespace {

std::vector<std::string>& refills() {
    static std::vector<std::string> v;
    return v;
}
void record_bill(int account, int tenant, const str& action, const str& json) {
    refills().push_back(std::to_string(account) + " " + std::to_string(tenant) + " " + test_log::text(action) + " " +
                        test_log::text(json));
}

class rate_tables_test : public calls_test {
protected:
    int plan = 0;
    void SetUp() override {
        calls_test::SetUp();
        rate_tables.clear();
        refills().clear();
        script_bill_account.provide(record_bill);
        plan = billcfg::rows.new_row(false);
        billcfg::rows.set(plan, billcfg::data, str("{\"currency\":\"EUR\"}"), false, false);
        tenant_set("bill_plan", std::to_string(plan).c_str());
    }
    void TearDown() override {
        script_bill_account.provide(nullptr);
        rate_tables.clear();
        calls_test::TearDown();
    }
    void rates(const char* text) {
        billcfg::rows.set(plan, billcfg::rates, str(text), false, false);
        rate_tables_load_all();
    }
    // "name price increment connect", or "none".
    std::string look(const char* destination, bool outbound = true) {
        money_amount connect, price;
        int increment = -1;
        str name("none");
        if (!rate_lookup(tenant, outbound, str(destination), connect, increment, price, name)) return "none";
        return test_log::text(name) + " " + test_log::text(price.to_text()) + " " + std::to_string(increment) + " " +
               test_log::text(connect.to_text());
    }
};

TEST_F(rate_tables_test, longest_prefix_and_wildcard) {
    rates("# plan\n49,49,0.10\nBerlin,4930,0.05,30,0.01\n\"Every\"\"where\",*,1.00,60\nStar,*1,2\n");
    EXPECT_EQ(look("4930123"), "Berlin 0.05 30 0.01");
    EXPECT_EQ(look("4989123"), "49 0.1 60 0");
    EXPECT_EQ(look("31123"), "Every\"where 1 60 0");
    EXPECT_TRUE(test_log::logged("Found wildcard rate for destination 31123"));
    EXPECT_EQ(look("*123"), "Every\"where 1 60 0");   // the prefix pass finds "*"
    EXPECT_TRUE(test_log::logged("Found rate for destination *123"));
    rates("49,49,0.10\n");
    EXPECT_EQ(look("31123"), "none");
    EXPECT_TRUE(test_log::logged("Found no rate for destination 31123"));
    EXPECT_EQ(look("+4930"), "none");   // prefixes are texts
}

TEST_F(rate_tables_test, directions_lines_and_increments) {
    rates("Out,44,0.20\nIn,44,0.02,30,,i\nLater,44,0.30\nInbound,0800,0.02,30,,I\n"
          "Bad1,45,abc\nBad2,46,1.x\nBad3,47,\nBad4,48,.5\nFree,49,0\nFree2,50,0.0\n"
          "Prefix,4x,1\nPlus,+1,0.5,0\nNoInc,51,1,x\nHuge,52,99999999999999999999\nTiny,53,0.1234567890123456789\n"
          "Quoted,\"54\",1,\"15\"\n");
    EXPECT_EQ(look("441"), "Later 0.3 60 0");
    EXPECT_EQ(look("441", false), "In 0.02 30 0");
    EXPECT_EQ(look("0800", true), "none");
    EXPECT_EQ(look("08001", false), "Inbound 0.02 30 0");
    for (const char* bad : {"451", "461", "471", "481", "521", "531"}) EXPECT_EQ(look(bad), "none") << bad;
    EXPECT_EQ(look("491"), "Free 0 60 0");
    EXPECT_EQ(look("501"), "Free2 0 60 0");
    EXPECT_EQ(look("4x1"), "none");
    EXPECT_EQ(look("+12"), "Plus 0.5 60 0");
    EXPECT_EQ(look("511"), "NoInc 1 60 0");
    EXPECT_EQ(look("541"), "Quoted 1 15 0");
    EXPECT_EQ(test_log::text(billing_currency(tenant)), "EUR");
    // Comment lines only: an empty table.
    rates("# nothing\n#\n");
    EXPECT_EQ(rate_tables[plan].entries.size(), 0u);
    EXPECT_EQ(look("441"), "none");
    rate_table_drop(plan);
    EXPECT_EQ(rate_tables.count(plan), 0u);
    // No plan: no rate and no currency.
    tenant_set("bill_plan", "");
    EXPECT_EQ(look("441"), "none");
    EXPECT_TRUE(billing_currency(tenant).empty());
}

TEST_F(rate_tables_test, credit_of_the_account_else_the_tenant) {
    int account = add_extension({"100"});
    money_amount ten_cents = money_amount::parse(str("0.10"));
    // Nothing set: unlimited, never charged.
    EXPECT_TRUE(credit_sufficient(account, money_amount::parse(str("1000000"))));
    credit_charge(account, ten_cents);
    EXPECT_TRUE(users::rows.get(account, users::credit).empty());
    EXPECT_TRUE(domains::rows.get(tenant, domains::credit).empty());
    // The tenant's credit with a threshold: a refill after every charge below it.
    tenant_set("credit", "1.00");
    tenant_set("recharge", "2");
    credit_charge(account, ten_cents);
    EXPECT_EQ(domains::rows.get(tenant, domains::credit), "0.9");
    credit_charge(account, ten_cents);
    EXPECT_EQ(domains::rows.get(tenant, domains::credit), "0.8");
    EXPECT_EQ(refills(), (std::vector<std::string>{"0 " + std::to_string(tenant) + " refill ",
                                                   "0 " + std::to_string(tenant) + " refill "}));
    // The account's own credit: charged there, never a refill; it may go negative.
    user_set(account, "credit", "0.05");
    EXPECT_TRUE(credit_sufficient(account, money_amount::parse(str("0.05"))));
    EXPECT_FALSE(credit_sufficient(account, money_amount::parse(str("0.051"))));
    credit_charge(account, ten_cents);
    EXPECT_EQ(users::rows.get(account, users::credit), "-0.05");
    EXPECT_EQ(refills().size(), 2u);
    EXPECT_FALSE(credit_sufficient(account, money_amount::parse(str("0.01"))));
    // A credit too large to read is no credit left.
    user_set(account, "credit", "99999999999999999999");
    EXPECT_FALSE(credit_sufficient(account, money_amount(0)));
}

TEST_F(rate_tables_test, aoc_d_body) {
    str body = aoc_d_body(str("1.5"), str("EUR"));
    EXPECT_EQ(test_log::text(body),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
              "<recorded-charges><recorded-currency-units><currency-id>EUR</currency-id>"
              "<currency-amount>1.5</currency-amount></recorded-currency-units></recorded-charges>"
              "<billing-id>normal-charging</billing-id></aoc-d></aoc>");
    // A plan's currency cannot add elements of its own.
    EXPECT_NE(test_log::text(aoc_d_body(str("1"), str("<x>"))).find("<currency-id>&lt;x&gt;</currency-id>"),
              std::string::npos);
}

}  // namespace

}  // namespace rate_tables_test
