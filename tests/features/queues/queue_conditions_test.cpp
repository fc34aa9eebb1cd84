// Queue conditions for one call: every kind with its log line, the pool
// kinds on the counts they are given, and the colour rules at once and after
// their delay.
#include "calls/call_callbacks.h"
#include "config/columns/domains.h"
#include "config/columns/srvflags.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_waiting.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_conditions_test {

namespace {

// The provider below takes nothing but an id, so the state it reports is kept at namespace scope,
// where a test can switch it between two checks.
const char* flag_state = "false";
str flag_state_of(int) { return str(flag_state); }

// Holds one waiting call, a service flag of the fixture's tenant and one of a second tenant.
// Conditions are asked directly through holds, and the colour tests go through the queue's
// settings instead.
class queue_conditions_test : public queue_test {
protected:
    int flag = 0, foreign_flag = 0, call = 0;
    void SetUp() override {
        queue_test::SetUp();
        flag = add_account(srvflags::rows, "srvflags", {"night"});
        // The flag "away" is filed under this second domain, so a lookup by name within the
        // fixture's tenant must not find it.
        int other_tenant = domains::rows.new_row(false);
        foreign_flag = account_rows::add_account(other_tenant, "srvflags", srvflags::rows.new_row(false), {"away"});
        service_flag_state_text.provide(flag_state_of);
        call = add_queued_call("waiting");
    }
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        // The variable outlives the test object, so a "true" left here would carry over into the
        // next test.
        flag_state = "false";
        queue_test::TearDown();
    }
    // The four counts matter only to the pool kinds, so the other tests leave them at 1.
    bool holds(const char* kind, const char* argument, int a = 1, int a0 = 1, int r = 1, int r0 = 1) {
        return acd_condition_holds(tenant, queue, call, str(kind), str(argument), a, a0, r, r0);
    }
};

// "flagn" is the opposite of "flag" only for a flag that was found. A name that cannot be resolved
// makes both kinds false, so a misspelt flag triggers neither.
TEST_F(queue_conditions_test, flags) {
    flag_state = "true";
    EXPECT_TRUE(holds("flag", "night"));
    EXPECT_TRUE(logged("[ACD 300] Condition (positive) for flag night is true"));
    EXPECT_FALSE(holds("flagn", "night"));
    flag_state = "false";
    EXPECT_FALSE(holds("flag", "night"));
    EXPECT_TRUE(holds("flagn", "night"));
    EXPECT_TRUE(logged("[ACD 300] Condition (negative) for flag night is true"));
    // Another tenant's flag and a name that finds nothing: both kinds false.
    for (const char* name : {"away", "nothing", "300"}) {
        // "300" is the alias of the queue itself: it exists, but names no service flag.
        EXPECT_FALSE(holds("flag", name)) << name;
        EXPECT_FALSE(holds("flagn", name)) << name;
    }
    // The name is blank for a flag that was not found, hence the two spaces in the line.
    EXPECT_TRUE(logged("[ACD 300] Condition (negative) for flag  is false"));
}

// 60.4 seconds count as 60, which is not more than 60. Another 0.1 second gives 60.5, which counts
// as 61, and the condition holds.
TEST_F(queue_conditions_test, wait_rounds_the_seconds_half_up) {
    cobjs.set_named(call, str("i7"), usec_time::from_seconds(queue_fixture::wall0).to_text());
    advance_ms(60400);
    EXPECT_FALSE(holds("wait", "60"));
    EXPECT_TRUE(logged("[ACD 300] Wait condition 60 > 60 is false"));
    advance_ms(100);
    EXPECT_TRUE(holds("wait", "60"));
    EXPECT_TRUE(logged("[ACD 300] Wait condition 61 > 60 is true"));
    // An argument without a number does not block the condition after 61 seconds of waiting.
    EXPECT_TRUE(holds("wait", "abc"));
}

// The call from SetUp and the one in "next" count, the ringing one does not, which gives 2. The
// comparison is strict: 2 > 2 fails and 2 > 1 holds.
TEST_F(queue_conditions_test, calls_count_the_waiting_ones) {
    add_queued_call("next", 8);
    add_queued_call("ringing", 9);
    EXPECT_FALSE(holds("calls", "2"));
    EXPECT_TRUE(logged("[ACD 300] Calls condition 2 > 2 is false"));
    EXPECT_TRUE(holds("calls", "1"));
}

TEST_F(queue_conditions_test, ringing_needs_the_ringing_phase) {
    // Clearing first lets the next check prove that a call outside the ringing phase is answered
    // without any log line.
    log_clear();
    EXPECT_FALSE(holds("ringing", "10"));
    EXPECT_TRUE(test_log::texts().empty());
    cobjs.set(call, cobj_col::timed_phase, str("dr"));
    cobjs.set(call, cobj_col::timed_phase_start, usec_time::from_seconds(queue_fixture::wall0));
    // 9.4 seconds round to 9 and fall short of 10. With 200 ms more, 9.6 rounds to 10, which is
    // enough because this kind, unlike "wait", accepts equality.
    advance_ms(9400);
    EXPECT_FALSE(holds("ringing", "10"));
    advance_ms(200);
    EXPECT_TRUE(holds("ringing", "10"));
    EXPECT_TRUE(logged("[ACD 300] Ringing condition 10 >= 10 is true"));
}

// Each kind looks at one of the counts and ignores the rest, as the zeros in the second row show.
// A count of -1 is treated like none. An unknown kind, or one written with a capital, is false and
// logs nothing.
TEST_F(queue_conditions_test, pool_kinds_look_at_their_count) {
    struct {
        const char* kind;
        int a, a0, r, r0;
        bool result;
        const char* line;
    } cases[] = {
        {"pool", 0, 1, 1, 1, true, "[ACD 300] No agents available"},
        {"pool", 1, 0, 0, 0, false, nullptr},
        {"pool0", 1, 0, 1, 1, true, "[ACD 300] No primary agents available"},
        {"regs", 1, 1, 0, 1, true, "[ACD 300] No agents registered"},
        {"regs0", 1, 1, 1, -1, true, "[ACD 300] No primary agents registered"},
        {"talking", 0, 0, 0, 0, false, nullptr},
        {"Pool", 0, 0, 0, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        log_clear();
        EXPECT_EQ(holds(c.kind, "", c.a, c.a0, c.r, c.r0), c.result) << c.kind;
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << c.kind;
        } else {
            EXPECT_TRUE(test_log::texts().empty()) << c.kind;
        }
    }
}

// The rules are gone through by number, and a later one that holds replaces the colour of an
// earlier one.
TEST_F(queue_conditions_test, the_last_true_colour_rule_wins) {
    flag_state = "true";
    queue_set("cond1", "flag");
    queue_set("parm1", "night");
    queue_set("color1", "red");
    queue_set("cond2", "wait");
    queue_set("parm2", "0");
    queue_set("color2", "grey");
    // Number 3 is left unset to show that a gap does not end the search. An unknown flag name
    // makes "flagn" false, so red from rule 1 stays.
    queue_set("cond4", "flagn");
    queue_set("parm4", "nothing-so-false");
    queue_set("color4", "blue");
    {
        acd_call view(*cobjs.record(call));
        acd_apply_color_rules(view);
        EXPECT_EQ(test_log::text(view.color), "red");
    }
    // One call is waiting and 1 > 0 holds, so rule 4 now overrides rule 1.
    queue_set("cond4", "calls");
    queue_set("parm4", "0");
    {
        acd_call view(*cobjs.record(call));
        acd_apply_color_rules(view);
        EXPECT_EQ(test_log::text(view.color), "blue");
    }
}

// Arming is done per kind and names the timer by kind and delay, such as "wait 30". When it fires,
// the phase of that moment decides whether the colour is applied.
TEST_F(queue_conditions_test, timed_colours_fire_in_their_state) {
    queue_set("cond2", "wait");
    queue_set("parm2", "30");
    queue_set("color2", "orange");
    queue_set("cond3", "holding");
    queue_set("parm3", "5");
    queue_set("color3", "purple");
    queue_set("cond5", "ringing");
    queue_set("parm5", "0");
    queue_set("color5", "black");
    acd_call view(*cobjs.record(call));
    acd_arm_color_timers(view, str("wait"));
    acd_arm_color_timers(view, str("ringing"));
    EXPECT_TRUE(cobj_has_callback(call, str("wait 30")));
    // A delay of 0 sets no timer.
    EXPECT_FALSE(cobj_has_callback(call, str("ringing 0")));
    // The phase changes after the view was built, and the timer still goes by the new one. A
    // ringing call is no longer waiting, so the colour stays empty.
    cobjs.set(call, cobj_col::app_phase, str("ringing"));
    acd_timer(view, str("wait 30"), str("orange orange"));
    EXPECT_TRUE(view.color.empty());
    cobjs.set(call, cobj_col::app_phase, str("next"));
    // "next" still counts as waiting. The timer's argument is taken over whole as the colour,
    // including both words.
    acd_timer(view, str("wait 30"), str("orange orange"));
    EXPECT_EQ(test_log::text(view.color), "orange orange");
    acd_arm_color_timers(view, str("holding"));
    // The hold timer has a fixed name that does not contain its delay.
    EXPECT_TRUE(cobj_has_callback(call, str(acd_hold_color_timer)));
    acd_timer(view, str(acd_hold_color_timer), str("purple orange"));
    EXPECT_EQ(test_log::text(view.color), "purple orange");
    // Any other name is none of the colours'.
    EXPECT_FALSE(acd_color_timer_fired(view, str("stage"), str("x")));
}

}  // namespace

}  // namespace queue_conditions_test
