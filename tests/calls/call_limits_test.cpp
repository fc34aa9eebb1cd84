// The limits on new calls: the system's and the tenant's call objects, the
// tenant's trunk legs (terminated legs and legs without trunk not counted),
// and the administrators' notification from the threshold on.
#include "calls/call_limits.h"
#include "calls_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& notices() {
    static std::vector<std::string> v;
    return v;
}
void record_notice(int, int type, const str& subject, const str& text) {
    notices().push_back(std::to_string(type) + " " + test_log::text(subject) + ": " + test_log::text(text));
}

class call_limits_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        notices().clear();
        administrator_notify.provide(record_notice);
    }
    void TearDown() override {
        administrator_notify.provide(nullptr);
        settings_clear();
        calls_test::TearDown();
    }
    void calls(int n) {
        for (int i = 0; i < n; i++) add_call();
    }
    // n trunk legs of one call of the tenant, inbound or outbound.
    void trunk_legs(int n, bool inbound) {
        int c = add_call();
        for (int i = 0; i < n; i++) {
            int l = add_leg(c, 100 + i, 0, inbound);
            legs.set(l, str("trunk"), str("3"));
        }
    }
};

TEST_F(call_limits_test, system_limit) {
    settings_store_value(setting_max_calls, str("10"));
    calls(9);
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
    int other = domains.new_row(false);
    EXPECT_TRUE(call_limit_allows(other, 3, false));
    tenant_set("max_calls", "0");
    cobjs.clear();
    EXPECT_FALSE(call_limit_allows(tenant, 1, false));
}

TEST_F(call_limits_test, trunk_threshold_notifies_and_allows) {
    tenant_set("max_trunk_notify", "5");
    trunk_legs(3, true);
    trunk_legs(1, false);
    EXPECT_TRUE(call_limit_allows(tenant, 1, true));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0], "64 Trunk call threshold: Domain example.com has reached 5 trunk calls (threshold is , "
                            "inbound 3, outbound 1)");
    // Below the threshold nothing is sent; a non-trunk call never asks.
    notices().clear();
    tenant_set("max_trunk_notify", "6");
    EXPECT_TRUE(call_limit_allows(tenant, 1, true));
    EXPECT_TRUE(call_limit_allows(tenant, 5, false));
    EXPECT_TRUE(notices().empty());
}

TEST_F(call_limits_test, trunk_limit_refuses_trunk_calls_only) {
    tenant_set("max_trunk_calls", "4");
    trunk_legs(4, true);
    EXPECT_FALSE(call_limit_allows(tenant, 1, true));
    EXPECT_TRUE(test_log::logged("Domain example.com has already 4 trunk calls, rejecting additional call because of maximum 4"));
    EXPECT_TRUE(call_limit_allows(tenant, 1, false));
}

TEST_F(call_limits_test, terminated_legs_and_legs_without_trunk_do_not_count) {
    tenant_set("max_trunk_calls", "1");
    int c = add_call();
    int terminated = add_leg(c, 200, 0, true);
    legs.set(terminated, str("trunk"), str("3"));
    legs.set(terminated, str("state"), str("terminated"));
    add_leg(c, 201, 0, true);
    int total = -1, in = -1, out = -1;
    domain_trunk_call_count(tenant, total, in, out);
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(call_limit_allows(tenant, 1, true));
}

TEST_F(call_limits_test, empty_limits_never_refuse) {
    calls(50);
    trunk_legs(20, false);
    EXPECT_TRUE(call_limit_allows(tenant, 100, true));
    EXPECT_TRUE(notices().empty());
}

}  // namespace
