// Picking up a call ringing at another account (only with "pickup" toward it)
// and the star-code processor's answer to a code the tenant does not know.
#include "config/groups.h"
#include "features/call_pickup.h"
#include "features/codes/starcode_call.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>

namespace {

class call_pickup_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int picker = 0, target = 0, call = 0, caller_leg = 0, ringing_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        picker = add_extension({"201"});
        target = add_extension({"202"});
        call = add_call("extcall");
        caller_leg = add_leg(call, 5, 0, true);
        cobjs.set(call, str("leg"), str(caller_leg));
        ringing_leg = add_leg(call, 6, target);
        legs.set(ringing_leg, str("state"), str("alerting"));
    }
    void grant_pickup() {
        int g = groups.new_row(false);
        groups.set(g, str("domain"), str(tenant), false, false);
        groups.set(g, str("members"), str("{\"specific\":[\"201\"]}"), false, false);
        int p = group_permissions.new_row(false);
        group_permissions.set(p, str("ref"), str(g), false, false);
        group_permissions.set(p, str("name"), str("pickup"), false, false);
        group_permissions.set(p, str("scope"), str("{\"specific\":[\"202\"]}"), true, false);
        group_cache_rebuild(tenant);
    }
};

TEST_F(call_pickup_test, only_with_pickup_toward_the_ringing_account) {
    EXPECT_EQ(call_pickup_directed(picker, 0, str("202"), 1), 0);
    EXPECT_EQ(call_pickup_undirected(picker, 0), 0);
    grant_pickup();
    EXPECT_EQ(call_pickup_directed(picker, 0, str("202"), 1), caller_leg);
    EXPECT_EQ(call_pickup_undirected(picker, 0), caller_leg);
    EXPECT_EQ(call_pickup_directed(picker, 0, str("999"), 1), 0);
    legs.set(ringing_leg, str("state"), str("connected"));   // answered: nothing rings
    EXPECT_EQ(call_pickup_directed(picker, 0, str("202"), 1), 0);
}

TEST_F(call_pickup_test, processor_answers_an_unknown_code_as_unavailable) {
    cobjs.set(call, str("iu"), str(picker));
    starcode_process_code_run(call, caller_leg, picker, str("*44"));
    EXPECT_EQ(test_log::text(cobjs.get(call, str("is"))), "unavail");
}

}  // namespace
