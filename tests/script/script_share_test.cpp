#include "calls/call_records.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "script/script_share.h"
#include "tests/script/script_test_util.h"
#include <ctime>
#include <string>

namespace script_share_test {

using script_test::count_lines;
using script_test::eval;

namespace {

constexpr int64_t second = 1000000;

class script_share_test : public script_engine_test {
protected:
    int tenant = 0;
    void SetUp() override {
        script_engine_test::SetUp();
        script_shares_clear();
        ASSERT_EQ(domain_create({str("a.test")}).length(), 2);
        tenant = domain_find_by_name_exact(str("a.test"));
        log_clear();
    }
    void TearDown() override {
        script_shares_clear();
        script_engine_test::TearDown();
    }
};

TEST_F(script_share_test, a_tenant_that_used_its_share_rests_and_then_earns_again) {
    int64_t t = 1000 * second;
    EXPECT_TRUE(script_share_admit(tenant, t));
    EXPECT_EQ(script_share_left(tenant, t), script_share_burst_us);
    script_share_take(tenant, script_share_burst_us - 1, t);
    EXPECT_EQ(script_share_left(tenant, t), 1);
    EXPECT_FALSE(script_share_paused(tenant, t));
    EXPECT_EQ(count_lines("Scripts of tenant a.test used up their share of script time"), 0);
    script_share_take(tenant, 2, t);
    EXPECT_TRUE(script_share_paused(tenant, t));
    EXPECT_FALSE(script_share_admit(tenant, t + script_share_pause_us - 1));
    EXPECT_EQ(script_share_left(tenant, t + script_share_pause_us - 1), 0);
    EXPECT_EQ(count_lines("Scripts of tenant a.test used up their share of script time: refused for 10 s"), 1);
    // The bucket filled meanwhile, but never past the burst: one run after the
    // pause holds the thread no longer than the first.
    t += script_share_pause_us;
    EXPECT_TRUE(script_share_admit(tenant, t));
    EXPECT_EQ(script_share_left(tenant, t), script_share_burst_us);
    // It never holds more than the burst.
    EXPECT_EQ(script_share_left(tenant, t + 3600 * second), script_share_burst_us);
    EXPECT_EQ(count_lines("Scripts of tenant a.test used up their share of script time: refused for 10 s"), 1);
}

TEST_F(script_share_test, a_dry_bucket_found_at_the_next_entry_starts_the_pause) {
    int64_t t = 50 * second;
    script_share_admit(tenant, t);
    // Taken while paused already: no second pause, no second line.
    script_share_take(tenant, script_share_burst_us, t);
    script_share_take(tenant, second, t + 1);
    EXPECT_EQ(count_lines("Scripts of tenant a.test used up their share"), 1);
    t += script_share_pause_us;
    // 2 s earned, 1 s overdrawn: what is left up to the burst, then the next pause.
    EXPECT_TRUE(script_share_admit(tenant, t));
    script_share_take(tenant, script_share_left(tenant, t), t);
    EXPECT_FALSE(script_share_admit(tenant, t));
    EXPECT_TRUE(script_share_paused(tenant, t + script_share_pause_us - 1));
}

// Scripts that work a tenth of a second every second, a busy tenant's
// ordinary load, never meet the limit; the system has no share to meet.
TEST_F(script_share_test, ordinary_use_and_system_scripts_are_never_refused) {
    int64_t t = 7 * second;
    for (int i = 0; i < 3600; i++, t += second) {
        ASSERT_TRUE(script_share_admit(tenant, t)) << i;
        script_share_take(tenant, script_share_rate_us / 2, t);
        ASSERT_TRUE(script_share_admit(0, t));
        script_share_take(0, 10 * second, t);
    }
    EXPECT_EQ(count_lines("Scripts of tenant"), 0);
    script_share_take(tenant, 10 * second, t);
    EXPECT_TRUE(script_share_paused(tenant, t));
    script_share_forget(tenant);
    EXPECT_TRUE(script_share_admit(tenant, t));
}

int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * second + ts.tv_nsec / 1000;
}

// A tenant's looping call script is cut when its share runs out, its call is
// ended, and its next call gets no script at all; the system's scripts and
// another tenant's run on.
TEST_F(script_share_test, a_looping_call_script_ends_its_call_and_its_tenant_rests) {
    ASSERT_EQ(domain_create({str("b.test")}).length(), 2);
    int other = domain_find_by_name_exact(str("b.test"));
    // Little left of the share, so that the loop is cut by it, not by the
    // run's own budget.
    script_share_take(tenant, script_share_burst_us - 50000, now_us());
    auto call_of = [](int t) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, t);
        return call;
    };
    int looping = call_of(tenant);
    js_call_context_run(tenant, 2, looping, str("while (true) {}"), str("ivrnode.js"), tenant);
    EXPECT_EQ(count_lines("Call script ivrnode.js ran out of time; call ended"), 1);
    EXPECT_FALSE(cobjs.exists(looping));
    EXPECT_EQ(count_lines("Scripts of tenant a.test used up their share of script time"), 1);
    EXPECT_TRUE(script_share_paused(tenant, now_us()));

    int next = call_of(tenant);
    js_call_context_run(tenant, 2, next, str("var ran = 1;"), str("ivrnode.js"), tenant);
    EXPECT_EQ(js_call_context(next), nullptr);
    EXPECT_FALSE(cobjs.exists(next));
    EXPECT_EQ(count_lines("Call script ivrnode.js not run: the tenant's share of script time is used up; call ended"), 1);

    for (int owner : {0, other}) {
        int call = call_of(owner ? owner : tenant);
        js_call_context_run(owner ? owner : tenant, 2, call, str("var ran = 1;"), str("ivrnode.js"), owner);
        ASSERT_NE(js_call_context(call), nullptr) << owner;
        EXPECT_EQ(eval(js_call_context(call), "ran"), "1") << owner;
        EXPECT_TRUE(cobjs.exists(call)) << owner;
    }
    // A system context the resting tenant's script would enter still runs for the system.
    start_global();
    EXPECT_EQ(eval(js_global_context, "1 + 1"), "2");
}

}  // namespace

}  // namespace script_share_test
