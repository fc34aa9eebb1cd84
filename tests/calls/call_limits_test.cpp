// The limits on new calls: the system's and the tenant's call objects, the
// tenant's trunk legs (terminated legs and legs without trunk not counted),
// and the administrators' notification from the threshold on.
#include "calls/call_limits.h"
#include "calls_fixture.h"
#include "config/columns/billcfg.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "net/blocking.h"
#include "calls/rate_tables.h"
#include "util/text.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_limits_test {

namespace {

// Fills the call and leg tables up to a limit and then asks whether one more call may start,
// checking the answer, the log line and the notice to administrators. Counts come from the live
// rows, limits from system settings or tenant cells, and the last test adds rates and credit.
// Notices arrive through the admin_notification_send hook in one list shared by all tests, so the
// fixture empties it first and tests clear it between steps.
std::vector<std::string>& notices() {
    static std::vector<std::string> v;
    return v;
}
// Keeps the type, subject and text only; the remaining arguments are not checked by these tests.
void record_notice(int, int type, const str& subject, const str& text, const str&, bool, bool) {
    // The same line for every notification this file looks at.
    notices().push_back(std::to_string(type) + " " + test_log::text(subject) + ": " + test_log::text(text));
}

class call_limits_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        notices().clear();
        admin_notification_send.provide(record_notice);
    }
    void TearDown() override {
        admin_notification_send.provide(nullptr);
        // Drops the system-wide maximum that a test may have stored, which would otherwise limit
        // the calls of later tests.
        settings_clear();
        calls_test::TearDown();
    }
    void calls(int n) {
        for (int i = 0; i < n; i++) add_call();
    }
    // n trunk legs of one call of the tenant, inbound or outbound.
    void trunk_legs(int n, bool inbound) {
        // All legs hang on a single call, so the trunk count grows by n while the call count grows
        // by one.
        int c = add_call();
        for (int i = 0; i < n; i++) {
            int l = add_leg(c, 100 + i, 0, inbound);
            legs.set(l, leg_col::trunk, str("3"));
        }
    }
};

TEST_F(call_limits_test, system_limit) {
    settings_store_value(setting_max_calls, str("10"));
    calls(9);
    // Nine calls plus one make exactly 10, which is still allowed; the next request would make 11.
    EXPECT_TRUE(call_limit_allows(tenant, 1, false));
    calls(1);
    EXPECT_FALSE(call_limit_allows(tenant, 1, false));
    EXPECT_TRUE(test_log::logged("System has already 10 calls, rejecting additional 1 calls because of maximum 10"));
}

TEST_F(call_limits_test, tenant_limit_counts_the_requested_calls) {
    tenant_set("max_calls", "2");
    calls(2);
    EXPECT_FALSE(call_limit_allows(tenant, 3, false));
    EXPECT_TRUE(test_log::logged("Domain example.com has already 2 calls, rejecting additional 3 calls because of maximum 2"));
    // Another tenant's calls do not count.
    int other = domains::rows.new_row(false);
    // The new tenant has no calls and no maximum of its own, so the same request for 3 passes.
    EXPECT_TRUE(call_limit_allows(other, 3, false));
    tenant_set("max_calls", "0");
    // With no calls left, a maximum of 0 still refuses the first one: zero is a real limit, unlike
    // an empty cell.
    cobjs.clear();
    EXPECT_FALSE(call_limit_allows(tenant, 1, false));
}

TEST_F(call_limits_test, trunk_threshold_notifies_and_allows) {
    tenant_set("max_trunk_notify", "5");
    trunk_legs(3, true);
    trunk_legs(1, false);
    // Three inbound and one outbound leg plus the requested call reach the threshold of 5. The
    // notice gives that sum of 5, but its inbound and outbound figures cover existing legs only.
    EXPECT_TRUE(call_limit_allows(tenant, 1, true));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0], std::to_string(setting_email_trunk_calls) +
                                " Trunk call threshold: Domain example.com has reached 5 trunk calls (threshold is 5, "
                                "inbound 3, outbound 1)");
    // Below the threshold nothing is sent; a non-trunk call never asks.
    notices().clear();
    // The same request now makes 5, one short of the threshold.
    tenant_set("max_trunk_notify", "6");
    EXPECT_TRUE(call_limit_allows(tenant, 1, true));
    EXPECT_TRUE(call_limit_allows(tenant, 5, false));
    EXPECT_TRUE(notices().empty());
}

TEST_F(call_limits_test, trunk_limit_refuses_trunk_calls_only) {
    tenant_set("max_trunk_calls", "4");
    trunk_legs(4, true);
    // Four trunk legs plus this one would make 5, above the maximum of 4.
    EXPECT_FALSE(call_limit_allows(tenant, 1, true));
    EXPECT_TRUE(test_log::logged("Domain example.com has already 4 trunk calls, rejecting additional call because of maximum 4"));
    // The same tenant at the same count: without the trunk flag the trunk maximum is not
    // consulted.
    EXPECT_TRUE(call_limit_allows(tenant, 1, false));
}

TEST_F(call_limits_test, terminated_legs_and_legs_without_trunk_do_not_count) {
    tenant_set("max_trunk_calls", "1");
    int c = add_call();
    // Each of the two legs misses one condition: this one has a trunk but has ended, the other is
    // active but has no trunk.
    int terminated = add_leg(c, 200, 0, true);
    legs.set(terminated, leg_col::trunk, str("3"));
    legs.set(terminated, leg_col::state, str("terminated"));
    add_leg(c, 201, 0, true);
    // Starting from -1 shows that the function writes the total itself and does not merely leave a
    // zero alone.
    int total = -1, in = -1, out = -1;
    count_domain_trunk_calls(tenant, total, in, out);
    EXPECT_EQ(total, 0);
    // Nothing is counted, so the new call is the first and just fits the maximum of 1.
    EXPECT_TRUE(call_limit_allows(tenant, 1, true));
}

TEST_F(call_limits_test, empty_limits_never_refuse) {
    calls(50);
    trunk_legs(20, false);
    EXPECT_TRUE(call_limit_allows(tenant, 100, true));
    EXPECT_TRUE(notices().empty());
}

TEST_F(call_limits_test, outbound_trunk_call_limit_and_threshold) {
    tenant_set("max_trunk_calls", "2");
    trunk_legs(1, false);
    // One existing leg plus the new call make 2, exactly the maximum.
    EXPECT_TRUE(trunk_call_limit_check(tenant));
    // An inbound leg uses up the same allowance as an outbound one, so the next outbound call
    // would be the third.
    trunk_legs(1, true);
    EXPECT_FALSE(trunk_call_limit_check(tenant));
    EXPECT_TRUE(test_log::logged(
        "Domain example.com has already 2 trunk calls, rejecting additional outbound call because of maximum 2"));
    // No threshold is set yet, and a refusal alone sends no notice.
    EXPECT_TRUE(notices().empty());
    // The threshold notice goes out with the count the call would make, also
    // when the limit then refuses it.
    tenant_set("max_trunk_notify", "3");
    EXPECT_FALSE(trunk_call_limit_check(tenant));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0], std::to_string(setting_email_trunk_calls) +
                                " Trunk call threshold: Domain example.com has reached 3 trunk calls (threshold is 3, "
                                "inbound 1, outbound 1)");
    EXPECT_FALSE(trunk_call_limit_check(tenant));
    EXPECT_EQ(notices().size(), 2u);   // on every attempt
    // With both cells empty the same two legs no longer stand in the way.
    tenant_set("max_trunk_calls", "");
    tenant_set("max_trunk_notify", "");
    EXPECT_TRUE(trunk_call_limit_check(tenant));
    tenant_set("max_trunk_calls", "x");   // no digits: every outbound trunk call refused
    EXPECT_FALSE(trunk_call_limit_check(tenant));
}

TEST_F(call_limits_test, trunk_to_trunk_counts_twice) {
    int c = add_call();
    // A call that comes in on one trunk and leaves on another occupies two trunk lines, because
    // legs are counted and not calls.
    legs.set(add_leg(c, 100, 0, true), leg_col::trunk, str("3"));
    legs.set(add_leg(c, 101, 0, false), leg_col::trunk, str("4"));
    int total = 0, in = 0, out = 0;
    count_domain_trunk_calls(tenant, total, in, out);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 1);
}

TEST_F(call_limits_test, rate_and_credit) {
    int plan = billcfg::rows.new_row(false);
    billcfg::rows.set(plan, billcfg::rates, str("Mobile,+4915,0.19,60,0.05\nTollfree,0800,0.02,30,,i\n"), false, false);
    // Must follow the plan row, since the rates are looked up in tables built from the stored
    // rows.
    rate_tables_load_all();
    tenant_set("bill_plan", std::to_string(plan).c_str());
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
    int account = add_extension({"100"});
    money_amount connect, price;
    int increment = 0;
    str name;
    // Returns just the result code. The other results land in the captured variables, so the
    // expectations on name, increment and connect refer to the latest check.
    auto check = [&](bool outbound, const char* number) {
        return check_rate_and_credit(tenant, account, trunk, outbound, str(number), str(number), connect, increment,
                                     price, name)
            .code;
    };
    EXPECT_EQ(check(true, "+4930"), 2);
    EXPECT_TRUE(test_log::logged("No rate found for destination +4930 on trunk Carrier"));
    // Without this the line logged for the outbound check would still be found. An inbound call
    // without a rate gets the same code 2 but no log line.
    log_clear();
    EXPECT_EQ(check(false, "+4930"), 2);
    EXPECT_FALSE(test_log::logged("No rate found for destination +4930 on trunk Carrier"));
    EXPECT_EQ(check(true, "+49151"), 0);   // no credit set: unlimited
    EXPECT_EQ(test_log::text(name), "Mobile");
    EXPECT_EQ(increment, 60);
    EXPECT_EQ(test_log::text(connect.to_text()), "0.05");
    user_set(account, "credit", "0.24");   // exactly connect charge and first increment
    EXPECT_EQ(check(true, "+49151"), 0);
    // One cent below the 0.24 needed, which is 0.05 to connect plus 0.19 for the first 60 seconds.
    // The result turns to 3, with a log line and a notice.
    user_set(account, "credit", "0.23");
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(check(true, "+49151"), 3);
    EXPECT_TRUE(test_log::logged("Extension 100 has not enough credit for destination +49151 on trunk Carrier"));
    ASSERT_EQ(notices().size(), 1u);
    // The expected text goes through the same wrapping at 72 columns, so the line breaks need not
    // be spelled out here.
    EXPECT_EQ(notices()[0], std::to_string(setting_email_low_credit) + " Not enough credit to place the call: " +
                                test_log::text(text_wrap_lines(str("Not enough credit to place call from 100@example.com "
                                                                   "to +49151."),
                                                               72)));
    // The credit is still 0.23, which covers the cheap Tollfree rate that has no connect charge.
    EXPECT_EQ(check(false, "08001"), 0);
    // The loaded rates are global and would otherwise remain for later tests.
    rate_tables.clear();
}

}  // namespace

}  // namespace call_limits_test
