// Callbacks of call objects on a pinned scheduler clock, the maximum call
// duration, the charge ticks they drive, and CO lines held by legs.
#include "calls/call_callbacks.h"
#include "tests/common/call_cells.h"
#include "calls/call_charging.h"
#include "calls/call_hangup.h"
#include "calls/call_prompts.h"
#include "calls/co_lines.h"
#include "config/columns/colines.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/timer.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_callbacks_test {

namespace {

// Call timers run here against a clock the tests move by hand: the scheduler reads pinned, and
// advance_ms pushes it on and runs the due timers before it returns, so results can be checked on
// the next line. Prompts and charge notices go to recorders that add a line each to played and
// aoc, which SetUp empties first. The charge tests extend the same fixture with a paying account,
// a phone leg and a rated trunk leg, so a tick and the callback it arms work on known prices.
usec_time pinned;
usec_time pinned_now() { return pinned; }

std::vector<std::string> played;
// Keeps the first port key and the prompt; an empty key list is recorded as an empty key, so the
// line then starts with a space.
void record_play(const play_request& play, const std::vector<str>& keys) {
    played.push_back(test_log::text(keys.empty() ? str() : keys[0]) + " " + test_log::text(play.prompt));
}
std::vector<std::string> aoc;
void record_aoc(const str& key, const str& type, const str& body) {
    aoc.push_back(test_log::text(key) + " " + test_log::text(type) + " " + test_log::text(body));
}

class call_callbacks_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        // The clock gets its start value before the scheduler is pointed at it, so no time left by
        // an earlier test is ever read.
        pinned = usec_time(1000000000000ULL);
        scheduler_set_test_source(pinned_now);
        // The tests compare cobj_callback_count() with exact numbers, which holds only from an
        // empty set of callbacks.
        cobj_callbacks_reset();
        played.clear();
        aoc.clear();
        call_port_play_files.provide(record_play);
        callid_send_aoc_info.provide(record_aoc);
    }
    void TearDown() override {
        cobj_callbacks_reset();
        call_port_play_files.provide(nullptr);
        callid_send_aoc_info.provide(nullptr);
        scheduler_set_test_source(nullptr);
        calls_test::TearDown();
    }
    // Moves the pinned clock on and runs what fell due.
    void advance_ms(int ms) {
        // The extra microsecond puts the clock just past the deadline: 1000 ms moves it by 1000001
        // us. It adds up over calls, so two advances end 2 us beyond the sum of their
        // milliseconds.
        pinned = usec_time(pinned.v + uint64_t(ms) * 1000 + 1);
        control_timer_queue.run_due(pinned);
    }
    std::vector<std::string> call_lines(int call) {
        std::vector<std::string> out;
        // The colon and space belong to the match: without them the lines of call 12 would also
        // count for call 1.
        std::string prefix = "Call " + std::to_string(call) + ": ";
        for (const std::string& t : test_log::texts())
            if (t.rfind(prefix, 0) == 0) out.push_back(t.substr(prefix.size()));
        return out;
    }
};

TEST_F(call_callbacks_test, arming_replaces_by_name_and_keeps_sticky_ones) {
    // Timers of other kinds (ports, clients) that an earlier test left armed
    // are not this test's to count.
    const size_t others = control_timer_queue.count();
    int c = add_call();
    cobj_set_callback(c, 20000, str("stage"), str(), false);
    // The same name on the same call replaces the first timer, which logs one clear between the
    // two armings. Whole seconds are logged as "20s", other delays in milliseconds, as "1500ms".
    cobj_set_callback(c, 1500, str("stage"), str(), false);
    EXPECT_EQ(cobj_callback_count(), 1);
    EXPECT_EQ(call_lines(c), (std::vector<std::string>{"Callback in 20s: stage", "Clear callback: stage",
                                                       "Callback in 1500ms: stage"}));
    cobj_set_callback(c, 1000, str("keep"), str(), true);
    cobj_clear_callback(c, "keep");
    // With false the sticky callback survives, as it did the clear by name just above; passing
    // true further down takes it too.
    cobj_clear_callbacks(c, false);
    EXPECT_TRUE(cobj_has_callback(c, str("keep")));
    EXPECT_FALSE(cobj_has_callback(c, str("stage")));
    cobj_set_callback(c, 1000, str("keep"), str(), false);   // beside the sticky one
    EXPECT_EQ(cobj_callback_count(), 2);
    cobj_clear_callbacks(c, true);
    EXPECT_FALSE(cobj_has_callbacks(c));
    // The log's count of the repeated "Clear callbacks" holds a timer of its
    // own until it is written.
    log_message(log_general, 0, 0, str());
    // The queue is back at its starting size, so neither the replaced nor the cleared callbacks
    // left a timer behind.
    EXPECT_EQ(control_timer_queue.count(), others);
}

TEST_F(call_callbacks_test, leg_callbacks_and_firing_in_arming_order) {
    int c = add_call(), other = add_call();
    int l7 = add_leg(c, 7), l8 = add_leg(c, 8);
    cobj_set_leg_callback(c, l7, 1000, str("timeout"), str("a"), false);
    cobj_set_leg_callback(c, l8, 1000, str("timeout"), str("b"), false);
    cobj_set_callback(other, 1000, str("timeout"), str(), false);
    EXPECT_EQ(cobj_callback_count(), 3);   // leg 8's arming leaves leg 7's
    // Clearing by name on the call takes the callbacks of both its legs, but not the one of the
    // same name on the other call.
    cobj_clear_callback(c, str("timeout"));
    EXPECT_FALSE(cobj_has_callbacks(c));
    EXPECT_TRUE(cobj_has_callbacks(other));

    // The pinned clock does not move between these two armings, so both fall due at the same
    // microsecond and only the arming order can decide which fires first.
    cobj_set_leg_callback(c, l7, 1000, str("first"), str(), false);
    cobj_set_leg_callback(c, l8, 1000, str("second"), str(), false);
    test_log::texts();
    log_clear();
    advance_ms(1000);
    std::vector<std::string> lines = call_lines(c);
    std::vector<std::string> triggers;
    for (const std::string& t : lines)
        if (t.find("triggers") != std::string::npos) triggers.push_back(t);
    EXPECT_EQ(triggers, (std::vector<std::string>{"Leg " + std::to_string(l7) + " triggers callback first",
                                                  "Leg " + std::to_string(l8) + " triggers callback second"}));
    // The other call's "timeout" was due at the same time and fired in the same advance, so it is
    // gone from the count as well.
    EXPECT_EQ(cobj_callback_count(), 0);
}

TEST_F(call_callbacks_test, callback_of_a_deleted_call_is_reported) {
    int c = add_call();
    cobj_set_callback(c, 0, str("wait"), str(), false);
    // Deleting the row directly, not through cobj_delete, leaves the callback armed; when it fires
    // it finds no call, logs that and is dropped.
    cobjs.delete_row(c);
    advance_ms(1);
    EXPECT_TRUE(test_log::logged_prefix("Call object callback "));
    EXPECT_EQ(cobj_callback_count(), 0);
}

// The deletion of a call takes its timers, sticky ones included: none fires
// for the call that is gone, nor for a later call that gets its id.
TEST_F(call_callbacks_test, deleting_a_call_clears_its_callbacks) {
    int c = add_call();
    cobj_set_callback(c, 50, str("wait"), str(), false);
    cobj_set_callback(c, 50, str("kept"), str(), true);
    cobj_delete(c);
    EXPECT_EQ(cobj_callback_count(), 0);
    // Moves past both 50 ms deadlines: a timer that had survived cobj_delete would fire now and
    // log the missing call.
    advance_ms(100);
    EXPECT_FALSE(test_log::logged_prefix("Call object callback "));
}

TEST_F(call_callbacks_test, maximum_duration_takes_the_smallest_positive_limit) {
    struct row {
        const char* caller;
        const char* callee;
        int fires_after_s;   // 0: nothing armed
    } rows[] = {{"300", "120", 120}, {"", "120", 120}, {"-5", "120", 120}, {"0", "90", 90}, {"", "", 0}, {"-1", "0", 0}};
    // An empty, zero or negative limit counts as no limit. For "-5" and "120" a plain minimum
    // would give -5, but the call is armed for 120 s; "-1" and "0" arm nothing.
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.caller) + "/" + r.callee);
        calls_fixture::hangups().clear();
        int a = add_extension({"a"}), b = add_extension({"b"});
        user_set(a, "max_call_duration", r.caller);
        user_set(b, "max_call_duration", r.callee);
        int c = add_call();
        add_leg(c, 1, a, true);
        add_leg(c, 2, b);
        cobj_arm_max_call_duration(c);
        EXPECT_EQ(cobj_has_callback(c, str("max_call_duration")), r.fires_after_s > 0);
        if (!r.fires_after_s) continue;
        // For 120 s this moves 119998 ms and 1 us, which is 1999 us short of the limit; the next 2
        // ms end 2 us past it.
        advance_ms(r.fires_after_s * 1000 - 2);
        EXPECT_TRUE(calls_fixture::hangups().empty());
        advance_ms(2);
        EXPECT_EQ(calls_fixture::hangups(), (std::vector<std::string>{std::to_string(c) + " 486 Busy Here"}));
        EXPECT_TRUE(test_log::logged("Call " + std::to_string(c) + ": Maximum call duration has been reached"));
    }
}

class charge_test : public call_callbacks_test {
protected:
    int payer = 0, call = 0, trunk_leg = 0, phone_leg = 0;
    void SetUp() override {
        call_callbacks_test::SetUp();
        payer = add_extension({"100"});
        call = add_call("extcall");
        phone_leg = add_leg(call, 4, payer, true);
        trunk_leg = add_leg(call, 5);
        legs.set(trunk_leg, leg_col::trunk, str("1"));
        legs.set(trunk_leg, leg_col::rate_period, 60);
        legs.set(trunk_leg, leg_col::charged_account, payer);
        legs.set(trunk_leg, leg_col::rate_price, str("0.05"));
    }
    str credit() { return users::rows.get(payer, users::credit); }
};

TEST_F(charge_test, credit_runs_out_beep_then_402) {
    user_set(payer, "credit", "0.08");
    // 0.08 less 0.05 leaves 0.03, which no longer covers another period, so the warning beep plays
    // to port 4 and the next tick is still armed.
    charge_tick(call, trunk_leg, str("4"), money_amount(), false, true);
    EXPECT_EQ(credit(), "0.03");
    EXPECT_EQ(legs.get(trunk_leg, leg_col::cost), "0.05");
    EXPECT_EQ(played, (std::vector<std::string>{"4 audio_moh/bi_charge3.wav"}));
    EXPECT_TRUE(calls_fixture::hangups().empty());
    ASSERT_TRUE(cobj_has_callback(call, str("tocrg")));
    advance_ms(60000);   // the next tick, from the armed callback
    // At the second tick 0.03 is below the price of 0.05: the call ends with 402, the remaining
    // credit is not touched and no further tick is armed.
    EXPECT_EQ(calls_fixture::hangups(), (std::vector<std::string>{std::to_string(call) + " 402 Payment Required"}));
    EXPECT_EQ(credit(), "0.03");
    EXPECT_FALSE(cobj_has_callback(call, str("tocrg")));
}

TEST_F(charge_test, emergency_call_is_kept_uncharged) {
    user_set(payer, "credit", "0.03");
    // With 0.03 against a price of 0.05 an ordinary call would be hung up here; the priority 911
    // keeps it, and as no callback is armed no later tick can end it.
    cobjs.set(call, cobj_col::priority, str("911"));
    charge_tick(call, trunk_leg, str("4"), money_amount(), false, true);
    EXPECT_TRUE(calls_fixture::hangups().empty());
    EXPECT_TRUE(test_log::logged("Call " + std::to_string(call) + ": No charge for emergency call"));
    EXPECT_FALSE(cobj_has_callback(call, str("tocrg")));
    // Nor for a connect charge it cannot pay.
    money_amount connect = money_amount::parse(str("0.20"));
    charge_tick(call, trunk_leg, str("4"), connect, true, true);
    EXPECT_TRUE(calls_fixture::hangups().empty());
}

TEST_F(charge_test, ticks_add_the_price_and_rearm_each_period) {
    // The payer has no credit set, which counts as unlimited, so the cost on the leg grows by 0.05
    // per tick without a hang-up.
    charge_tick(call, trunk_leg, str("4"), money_amount(), true, true);
    EXPECT_EQ(legs.get(trunk_leg, leg_col::cost), "0.05");
    EXPECT_TRUE(test_log::logged("Call " + std::to_string(call) + ": Leg " + std::to_string(trunk_leg) +
                                 " set callback in 60s: tocrg"));
    advance_ms(60000);
    EXPECT_EQ(legs.get(trunk_leg, leg_col::cost), "0.1");
    EXPECT_TRUE(played.empty());   // no beep while the credit is unlimited and charge_beep is not "always"
    // Advice of charge reaches the phone's leg only.
    ASSERT_EQ(aoc.size(), 2u);
    EXPECT_EQ(aoc[1].rfind("4 application/vnd.etsi.aoc+xml", 0), 0u);
    // The notice carries the running total after two ticks, 0.05 + 0.05, not the price of the last
    // period.
    EXPECT_NE(aoc[1].find("<currency-amount>0.1</currency-amount>"), std::string::npos);
    // With this rate name the tick 60 s later sends no advice of charge, so the count stays at
    // two.
    legs.set(trunk_leg, leg_col::rate_name, str("national/noaoc"));
    advance_ms(60000);
    EXPECT_EQ(aoc.size(), 2u);
}

TEST_F(charge_test, connect_charge_is_debited_first) {
    user_set(payer, "credit", "1.00");
    charge_tick(call, trunk_leg, str("4"), money_amount::parse(str("0.20")), true, true);
    // The credit drops by the connect charge alone, 1.00 - 0.20 = 0.8, while the leg's cost takes
    // the first period's 0.05 and not the connect charge.
    EXPECT_EQ(credit(), "0.8");
    EXPECT_EQ(legs.get(trunk_leg, leg_col::cost), "0.05");
}

TEST_F(charge_test, no_period_ends_charging) {
    for (const char* period : {"0", "-3"}) {
        // A zero or negative period can't be used to arm the next tick, so the tick stops before
        // it adds anything to the cost.
        set_cell_text(legs, trunk_leg, leg_col::rate_period, str(period));
        charge_tick(call, trunk_leg, str("4"), money_amount(), true, true);
        EXPECT_TRUE(test_log::logged("Call " + std::to_string(call) + ": No duration for charge"));
        EXPECT_FALSE(cobj_has_callback(call, str("tocrg")));
        EXPECT_TRUE(legs.get(trunk_leg, leg_col::cost).empty());
    }
}

TEST_F(charge_test, money_amounts) {
    EXPECT_EQ((money_amount::parse(str("0.05")) + money_amount::parse(str("0.1"))).to_text(), "0.15");
    EXPECT_EQ((money_amount::parse(str("0.03")) - money_amount::parse(str("0.05"))).to_text(), "-0.02");
    // Amounts below a cent are kept, not rounded to zero.
    EXPECT_TRUE(money_amount::parse(str("0.001")) > 0);
    EXPECT_TRUE(money_amount::parse(str("")) == 0);
    // Compares by value with the scale taken into account; the bare digits 08 and 1 would give the
    // opposite order.
    EXPECT_TRUE(money_amount::parse(str("0.08")) < money_amount::parse(str("0.1")));
}

TEST_F(call_callbacks_test, co_lines_follow_their_legs) {
    int line_a = colines::rows.new_row(false), line_b = colines::rows.new_row(false);
    colines::rows.set(line_a, colines::user, str("42"), false, false);
    colines::rows.set(line_a, colines::ts, str("1700000000"), false, false);
    // Binding a leg takes the line over from the user who had seized it, so the user cell is
    // emptied.
    coline_bind_leg(line_a, 9);
    EXPECT_EQ(colines::rows.get(line_a, colines::leg), "9");
    EXPECT_TRUE(colines::rows.get(line_a, colines::user).empty());
    colines::rows.set(line_b, colines::user, str("43"), false, false);
    colines::rows.set(line_b, colines::ts, str("1700000000"), false, false);
    coline_release_leg(9);
    EXPECT_TRUE(colines::rows.get(line_a, colines::leg).empty());
    EXPECT_EQ(colines::rows.get(line_b, colines::user), "43");   // seized by a user, untouched
    // Line b has an empty leg cell at this point; a release for a leg without a line must not
    // match it.
    coline_release_leg(10);                            // occupies nothing
    EXPECT_EQ(colines::rows.get(line_b, colines::ts), "1700000000");
}

}  // namespace

}  // namespace call_callbacks_test
