// A queue distributing its calls: the next-call choice, the stages with their
// timer, the connected-calls limit and the overflow rule of a ringing call,
// the agents' answers, rejections, redirects and missed calls, the call end
// with its hang-up code, abandoned mark, survey and wrap-up code, and the
// waiting cycle of music and announcements.
#include "calls/call_callbacks.h"
#include "tests/common/call_cells.h"
#include "calls/call_phases.h"
#include "calls/ring_devices.h"
#include "config/account_hooks.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/user_alias.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/timer.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_ringing.h"
#include "features/queues/queue_waiting.h"
#include "sip/call_ports.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_distribution_test {

namespace {

// Counts the lines that contain the text. The stage tests need the count to tell a single repeat
// of a timer from none or several.
int lines_with(const std::string& text) {
    int n = 0;
    for (const auto& line : test_log::texts())
        if (line.find(text) != std::string::npos) n++;
    return n;
}

// Tests build a call in a given state, add agent legs with a chosen ringing time, and hand the
// event to the queue through a short-lived acd_call view. The outcome is read from the call's
// cells, the legs, the log and the recorded hang-ups.
class queue_distribution_test : public queue_test {
protected:
    int a201 = 0, a202 = 0;
    void SetUp() override {
        queue_test::SetUp();
        a201 = add_extension({"201"});
        a202 = add_extension({"202"});
    }
    void TearDown() override {
        // The ports and the missed calls counted per agent are kept outside the call records. They
        // are cleared before the base class takes the rest down, so that the next test counts from
        // zero.
        call_ports_shutdown();
        acd_missed_calls_forget(a201);
        acd_missed_calls_forget(a202);
        queue_test::TearDown();
    }
    // Runs the timers due after ms more of the scheduler's clock.
    void run_after_ms(int64_t ms) {
        // The clock runs in microseconds, so 900 ms adds 900000. Only the scheduler's clock is
        // moved here, not wall(), from which ringing_leg works out its start times.
        queue_fixture::sched().v += uint64_t(ms * 1000);
        control_timer_queue.run_due(queue_fixture::sched());
    }
    // An agent leg of the call that rings since ms ago.
    int ringing_leg(int call, int port, int agent, int64_t ms_ago) {
        int leg = add_leg(call, port, agent);
        // The start is set back from the present, so a leg can have rung for 3 seconds without the
        // test moving a clock: 3000 ms puts it 3000000 microseconds earlier.
        legs.set(leg, leg_col::ring_time, usec_time(queue_fixture::wall().v - uint64_t(ms_ago * 1000)));
        return leg;
    }
    std::string id_text(int id) { return std::to_string(id); }
    // A recorded hang-up reads as the call's id, the code and the reason. The whole text has to
    // match, so the same code on another call does not count.
    bool hung_up(int call, const std::string& code_reason) {
        for (const std::string& h : calls_fixture::hangups())
            if (h == std::to_string(call) + " " + code_reason) return true;
        return false;
    }
};

// Covers the order by time, the preference for a former agent, the hold-back by a ringing call
// with its parallel exception, and the effect of a call that is already in "next".
TEST_F(queue_distribution_test, next_call_choice) {
    // The latest caller is made first, so that the order of the rows alone would give the wrong
    // answer. The other two share one time, and the one made first wins the tie.
    int later = add_queued_call("waiting", 10);
    int first = add_queued_call("waiting", 11);
    int same_time = add_queued_call("waiting", 12);
    cobjs.set_named(later, str("i7"), str("1709640005.000000"));
    cobjs.set_named(first, str("i7"), str("1709640001.000000"));
    cobjs.set_named(same_time, str("i7"), str("1709640001.000000"));
    {
        acd_call view(*cobjs.record(later));
        EXPECT_EQ(view.find_next_call(0), first);
        // The argument names the call after which to look: 0 gives the head of the line, and first
        // gives the one behind it.
        EXPECT_EQ(view.find_next_call(first), same_time);
        EXPECT_TRUE(logged("[ACD 300] Found second priority call"));
    }
    // policy "same": a later caller whose former agent is free comes first.
    queue_set("policy", "same");
    queue_set("all_agents", "201");
    add_registration(a201);
    // The entry names 201 as the agent, and the call refers to the entry. With 201 registered and
    // in the queue, this caller passes two others who came 4 seconds earlier.
    int entry = adrbook::rows.new_row(false);
    adrbook::rows.set(entry, adrbook::agent, str("201"), false, false);
    cobjs.set_named(later, str("i4"), str(entry));
    {
        acd_call view(*cobjs.record(later));
        EXPECT_EQ(view.find_next_call(0), later);
        EXPECT_TRUE(logged("[ACD 300] Found first priority call"));
    }
    queue_set("policy", "");
    // A ringing call holds the others back unless parallel ringing has room.
    int ringing = add_queued_call("ringing", 13);
    {
        acd_call view(*cobjs.record(later));
        EXPECT_EQ(view.find_next_call(0), 0);
        EXPECT_TRUE(logged("[ACD 300] Did not find ringing call"));
        queue_set("parallel_ring", "true");
        // Two free agents are required, but 201 is the only one in the queue, so the ringing call
        // still blocks the line. Lowering the number to 1 opens it.
        queue_set("parallel_free", "2");
        EXPECT_EQ(view.find_next_call(0), 0);
        EXPECT_TRUE(logged("[ACD 300] Not enough agents available for parallel ringing"));
        queue_set("parallel_free", "1");
        EXPECT_EQ(view.find_next_call(0), first);
        // Asking from the ringing call gives the head of the line as well, since that call has no
        // place among the waiting ones.
        EXPECT_EQ(view.find_next_call(ringing), first);
    }
    // A call in "next" holds the choice: a search from the start gives 0. Only a search from that
    // call itself goes on to the earliest one still waiting.
    cobjs.set(same_time, cobj_col::app_phase, str("next"));
    acd_call view(*cobjs.record(later));
    EXPECT_EQ(view.find_next_call(0), 0);
    EXPECT_EQ(view.find_next_call(same_time), first);
}

// Without an agent the call still moves to "next" and its stage timer is set again. The checks at
// 0.9 and 1.1 seconds enclose the retry after one second.
TEST_F(queue_distribution_test, stages_repeat_by_delay_and_next_retries_each_second) {
    int call = add_queued_call("waiting");
    {
        acd_call view(*cobjs.record(call));
        view.next_stage();
    }
    EXPECT_EQ(cell(call, "is"), "next");
    EXPECT_TRUE(logged("[ACD 300] Next stage in 300 has no agents available"));
    // The first stage has already logged the line that is counted below, so the log must start
    // empty.
    log_clear();
    run_after_ms(900);
    EXPECT_EQ(lines_with("has no agents available"), 0);
    run_after_ms(200);
    EXPECT_EQ(lines_with("has no agents available"), 1);

    // A ringing call: delay "0" means 5 seconds.
    queue_set("delay", "0");
    cobjs.set(call, cobj_col::app_phase, str("ringing"));
    // The one-second timer from the first half is still armed. Left in place it would run a stage
    // inside the 4.9 seconds and spoil the count.
    cobj_clear_callbacks(call, true);
    {
        acd_call view(*cobjs.record(call));
        view.next_stage();
    }
    log_clear();
    run_after_ms(4900);
    EXPECT_EQ(lines_with("Next stage in 300"), 0);
    run_after_ms(200);
    EXPECT_EQ(lines_with("Next stage in 300"), 1);
}

// First the limit stops a stage before it looks for agents. Then the overflow rule is tried on a
// waiting and on a ringing call, and only the ringing one is sent away.
TEST_F(queue_distribution_test, connected_limit_and_ringing_overflow) {
    queue_set("maxcall", "1");
    int call = add_queued_call("waiting");
    // Two connected calls stand against a limit of 1. Both the queue's phase and the state of the
    // call itself are set to connected.
    for (int i = 0; i < 2; i++) {
        int other = add_queued_call("connected", 20 + i);
        cobjs.set(other, cobj_col::state, str("connected"));
    }
    {
        acd_call view(*cobjs.record(call));
        view.next_stage();
    }
    EXPECT_TRUE(logged("[ACD 300] Maximum calls 1 reached"));
    // At the limit no stage timer is set, so this call is not tried again by its own timer.
    EXPECT_FALSE(cobj_has_callback(call, str("stage")));
    queue_set("maxcall", "");

    queue_set("flag", "#u");
    queue_set("night", "199");
    {
        acd_call view(*cobjs.record(call));
        view.next_stage();
        // view.call stays set as long as the queue keeps the call. After a redirect it is 0, and
        // the view must not be used for that call any more.
        EXPECT_NE(view.call, 0);
        EXPECT_EQ(test_log::text(view.state_text()), "next");
    }
    cobjs.set(call, cobj_col::app_phase, str("ringing"));
    {
        acd_call view(*cobjs.record(call));
        view.next_stage();
        EXPECT_EQ(view.call, 0);
    }
    EXPECT_TRUE(logged("[ACD 300] All agents are unavailable, but call is already ringing. Send calls to 199"));
}

// With "list" the agents are taken in the order of all_agents, so 201 is selected although 202 is
// available too.
TEST_F(queue_distribution_test, a_stage_rings_the_chosen_agent) {
    queue_set("all_agents", "201 202");
    queue_set("algorithm", "list");
    queue_set("timeout", "20");
    add_registration(a201);
    add_registration(a202);
    int call = add_queued_call("waiting");
    {
        acd_call view(*cobjs.record(call));
        view.next_stage();
    }
    EXPECT_EQ(cell(call, "is"), "ringing");
    EXPECT_TRUE(logged("[ACD 300] Next stage in 300 has 2 agents available, 201 selected"));
    EXPECT_TRUE(logged("[ACD 300] Ringing 1 agents"));
    EXPECT_TRUE(cobj_has_callback(call, str("redirect")));
    int rung = 0;
    for (int leg : legs.find_all(leg_col::call, call))
        if (legs.get(leg, leg_col::account) == a201) {
            rung++;
            EXPECT_EQ(legs.get(leg, leg_col::member_group), queue);
        }
    EXPECT_EQ(rung, 1);
    // The caller hears the ringback in a loop, as nobody can say how long the agent will take to
    // answer.
    ASSERT_FALSE(queue_fixture::answers().empty());
    EXPECT_TRUE(queue_fixture::answers().back().loop);
    EXPECT_EQ(queue_fixture::answers().back().files, "audio_en/ringback.wav");
}

// An empty set of agents still cancels what rings when stage_behavior is "cancel". After that the
// cell phone and Teams settings decide whether 202, who has no registered device, can be rung.
TEST_F(queue_distribution_test, ringing_cancel_cell_phones_and_the_empty_set) {
    int call = add_queued_call("ringing");
    ringing_leg(call, 30, a201, 100);
    queue_set("stage_behavior", "cancel");
    // A static variable can be changed by a lambda without captures. It keeps its value between
    // runs, so it is set to 0 again right after.
    static int placed = 0;
    placed = 0;
    // Places no call: it counts the attempt, hands back leg 0 and returns 0. acd_ring_agents still
    // counts such an agent as rung.
    place_outbound_call.provide([](int, int, int, const str&, int, bool, int& leg) {
        placed++;
        leg = 0;
        return 0;
    });
    {
        acd_call view(*cobjs.record(call));
        EXPECT_EQ(acd_ring_agents(view, int_set()), 0);
    }
    // However briefly it rang, the earlier leg counts as missed.
    EXPECT_EQ(cell(call, "missed"), id_text(a201));
    EXPECT_TRUE(logged("Cancel ringing calls"));
    EXPECT_TRUE(logged("[ACD 300] Ringing 0 agents"));
    queue_set("stage_behavior", "");

    int cell_row = cells::rows.new_row(false);
    cells::rows.set(cell_row, cells::user, str(a202), false, false);
    cells::rows.set(cell_row, cells::number, str("+491701234"), false, false);
    // This second phone has out set to "false" and is left out, which is why the first case below
    // places one call and not two.
    int off_row = cells::rows.new_row(false);
    cells::rows.set(off_row, cells::user, str(a202), false, false);
    cells::rows.set(off_row, cells::number, str("+491709999"), false, false);
    cells::rows.set(off_row, cells::out, str("false"), false, false);
    struct {
        const char* cell_acd;
        const char* ncf;
        bool registered;
        int placed;
        int counted;
        const char* line;
    } cases[] = {
        {"unreg", "", false, 1, 1, ""},
        {"true", "true", false, 0, 0, "[ACD 300] Cell phone forking is turned off for this ACD"},
        {"", "", false, 0, 0, "[ACD 300] Do not include the cell phone for agent 202, regs 0"},
    };
    int_set agent;
    agent.insert(a202);
    for (const auto& c : cases) {
        log_clear();
        placed = 0;
        // Both settings are written in each round, so that nothing from the case before remains in
        // force.
        type_set(a202, "cell_acd", c.cell_acd);
        queue_set("ncf", c.ncf);
        acd_call view(*cobjs.record(call));
        EXPECT_EQ(acd_ring_agents(view, agent), c.counted) << c.cell_acd << c.ncf;
        EXPECT_EQ(placed, c.placed) << c.cell_acd << c.ncf;
        if (*c.line) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    }
    place_outbound_call.provide(nullptr);

    // Teams only where the tenant allows it in queues: without a device left
    // the agent is not rung at all.
    type_set(a202, "cell_acd", "");
    type_set(a202, "teams_calling", "true");
    log_clear();
    {
        acd_call view(*cobjs.record(call));
        EXPECT_EQ(acd_ring_agents(view, agent), 0);
    }
    EXPECT_TRUE(logged("Don't include Teams when calling 202"));
}

// Without a setting a leg must have rung for about 2 seconds to count: 2.1 does, 1.9 does not.
// With missed_duration at 10 the same 2.1 seconds no longer count, but 10.1 do.
TEST_F(queue_distribution_test, missed_calls_by_ringing_time_and_logout) {
    struct {
        const char* duration;
        int64_t rang_ms;
        bool missed;
    } cases[] = {{"", 2100, true}, {"", 1900, false}, {"10", 2100, false}, {"10", 10100, true}};
    for (const auto& c : cases) {
        queue_set("missed_duration", c.duration);
        // Each case gets a new call, since the cell with the missed agents belongs to the call.
        int call = add_queued_call("ringing");
        ringing_leg(call, 30, a201, c.rang_ms);
        {
            acd_call view(*cobjs.record(call));
            acd_count_missed_calls(view, true);
        }
        EXPECT_EQ(cell(call, "missed") == id_text(a201), c.missed) << c.duration << " " << c.rang_ms;
    }
    queue_set("missed_duration", "");
    // Two of the cases above were missed calls of 201. They have to be forgotten, or the count for
    // the logout would not start at zero.
    acd_missed_calls_forget(a201);
    queue_set("all_agents", "201");
    queue_set("missed_logout", "3");
    // Makes sure that the logout checked below comes from the missed calls and not from an agent
    // who was never logged in.
    ASSERT_TRUE(acd_agent_logged_in(a201, queue));
    for (int i = 0; i < 3; i++) {
        int call = add_queued_call("ringing", 40 + i);
        // Two devices of one agent count once.
        ringing_leg(call, 50 + 2 * i, a201, 3000);
        ringing_leg(call, 51 + 2 * i, a201, 3000);
        // Six legs on three calls give a count of 3, and the third call reaches missed_logout.
        acd_call view(*cobjs.record(call));
        acd_count_missed_calls(view, true);
    }
    EXPECT_EQ(acd_missed_calls_count(a201), 3);
    EXPECT_FALSE(acd_agent_logged_in(a201, queue));
    EXPECT_TRUE(logged("[ACD 300] Logout agent 201 because of 3 missed calls"));
}

// An x in a pattern stands for one digit and the lengths must agree: "4xx" takes 404, "48" does
// not take 486. A leading x does not match.
TEST_F(queue_distribution_test, code_patterns_and_logout_rules) {
    struct {
        const char* pattern;
        int code;
        bool matches;
    } patterns[] = {{"486", 486, true}, {"4xx", 404, true}, {"4xx", 500, false}, {"6xx", 603, true},
                    {"48", 486, false}, {"4866", 486, false}, {"x86", 486, false}};
    for (const auto& p : patterns)
        EXPECT_EQ(acd_code_pattern_matches(str(p.pattern), p.code), p.matches) << p.pattern << " " << p.code;

    int second = add_account(acds::rows, "acds", {"301"});
    type_set(second, "all_agents", "201");
    queue_set("all_agents", "201");
    // The tenant's rule logs the agent out of every queue; the queue's own of
    // that queue only.
    tenant_set("reglogout", "retcode:486 6xx");
    int call = add_queued_call("ringing");
    int leg = ringing_leg(call, 30, a201, 500);
    {
        acd_call view(*cobjs.record(call));
        acd_agent_final_response(view, leg, 603, str(), str());
    }
    EXPECT_FALSE(acd_agent_logged_in(a201, queue));
    EXPECT_FALSE(acd_agent_logged_in(a201, second));
    EXPECT_TRUE(logged("User 201 returned code 603, logging out from all queues"));
    // Puts 201 back into both queues, so that the next part can show that only one of them is
    // left.
    acd_agent_login_all(a201, str());
    ASSERT_TRUE(acd_agent_logged_in(a201, second));
    // The tenant's rule also names 486. Left in force, it would log the agent out of the second
    // queue too and hide how far the queue's own rule reaches.
    tenant_set("reglogout", "");
    queue_set("reglogout", "retcode:486");
    leg = ringing_leg(call, 31, a201, 500);
    {
        acd_call view(*cobjs.record(call));
        acd_agent_final_response(view, leg, 486, str(), str());
    }
    EXPECT_FALSE(acd_agent_logged_in(a201, queue));
    EXPECT_TRUE(acd_agent_logged_in(a201, second));
}

// What follows an agent's refusal depends on the reject setting and on whether another agent can
// still take the call. A redirect answer is followed only when allow_redirect is set.
TEST_F(queue_distribution_test, rejections_and_redirects) {
    queue_set("all_agents", "201 202");
    add_registration(a201);
    queue_set("reject", "hangup");
    int call = add_queued_call("ringing");
    int leg = ringing_leg(call, 30, a201, 500);
    {
        acd_call view(*cobjs.record(call));
        acd_agent_final_response(view, leg, 486, str(), str());
        // 202 has no device: nobody is left.
        EXPECT_EQ(view.call, 0);
    }
    // The caller gets the same code with which the agent refused.
    EXPECT_TRUE(hung_up(call, "486 Busy Here"));
    EXPECT_TRUE(logged("[ACD 300] Disconnect call because no other agent is available"));

    // With a device for 202 somebody is left to ring. The same refusal now keeps the call and only
    // notes 201 as having rejected it.
    add_registration(a202);
    // Removes the hang-up of the first call, so that the empty list below speaks for this one.
    calls_fixture::hangups().clear();
    int kept = add_queued_call("ringing", 8);
    leg = ringing_leg(kept, 31, a201, 500);
    {
        acd_call view(*cobjs.record(kept));
        acd_agent_final_response(view, leg, 486, str(), str());
        EXPECT_NE(view.call, 0);
    }
    EXPECT_TRUE(calls_fixture::hangups().empty());
    EXPECT_EQ(cell(kept, "rejected"), id_text(a201));

    // The default policy counts a missed call for a leg that rang long enough.
    queue_set("reject", "");
    int missed = add_queued_call("ringing", 9);
    // 3 seconds are over the default of about 2, so 202 is noted both as having missed and as
    // having rejected the call.
    leg = ringing_leg(missed, 32, a202, 3000);
    {
        acd_call view(*cobjs.record(missed));
        acd_agent_final_response(view, leg, 603, str(), str());
    }
    EXPECT_EQ(cell(missed, "missed"), id_text(a202));
    EXPECT_EQ(cell(missed, "rejected"), id_text(a202));

    queue_set("allow_redirect", "true");
    int moved = add_queued_call("ringing", 10);
    leg = ringing_leg(moved, 33, a202, 500);
    {
        acd_call view(*cobjs.record(moved));
        // The fourth argument is the contact the agent's device asks for. Once it is accepted the
        // call leaves the queue and the view holds no call.
        acd_agent_final_response(view, leg, 302, str("<sip:0301234@192.0.2.1>"), str());
        EXPECT_EQ(view.call, 0);
    }
    EXPECT_TRUE(logged("[ACD 300] Accept redirect to <sip:0301234@192.0.2.1>"));
}

// The first answer fills in the agent, ends the other legs and settles the missed calls. An answer
// that arrives later must change none of this.
TEST_F(queue_distribution_test, the_first_answer_connects_and_the_second_is_released) {
    queue_set("all_agents", "201 202");
    int call = add_queued_call("ringing");
    cobjs.set_named(call, str("i7"), call_time_text(queue_fixture::wall()));
    // Both legs have rung long enough to count as missed, so the cell below shows that the winner
    // is left out because of the answer and not because of the time.
    int first = ringing_leg(call, 30, a201, 3000);
    int second = ringing_leg(call, 31, a202, 3000);
    leg_response answer;
    answer.code = 200;
    {
        acd_call view(*cobjs.record(call));
        EXPECT_TRUE(acd_agent_answered(view, first, answer));
    }
    EXPECT_EQ(cell(call, "is"), "connected");
    EXPECT_EQ(cell(call, "ia"), id_text(a201));
    EXPECT_EQ(cell(call, "i3"), id_text(a201));
    EXPECT_EQ(cell(call, "sc"), "200");
    EXPECT_EQ(cell(call, "abandoned"), "false");
    // 202 rang for 3 s and lost: missed; the agent who took it never is.
    EXPECT_EQ(cell(call, "missed"), id_text(a202));
    EXPECT_TRUE(logged("[ACD 300] Connected agent 201"));
    // The queue itself remembers who took the call, apart from the cells of the call.
    EXPECT_EQ(test_log::text(acd_setting(queue, acds::usage)), id_text(a201));
    EXPECT_EQ(legs.get(second, leg_col::state), "terminated");
    // Sets the leg back to connected, as if 202 had answered in the same moment. The second answer
    // is refused, the leg is ended again and 201 keeps the call.
    legs.set(second, leg_col::state, str("connected"));
    {
        acd_call view(*cobjs.record(call));
        EXPECT_FALSE(acd_agent_answered(view, second, answer));
    }
    EXPECT_TRUE(logged("[ACD 300] Call already connected"));
    EXPECT_EQ(legs.get(second, leg_col::state), "terminated");
    EXPECT_EQ(cell(call, "ia"), id_text(a201));
}

// An answer does not connect at once if the agent must confirm on a cell phone or first hears an
// announcement. In both cases acd_agent_answered returns false and a later event has to finish the
// connection.
TEST_F(queue_distribution_test, confirmations_and_announcements_before_connecting) {
    int call = add_queued_call("ringing");
    int cell_leg = ringing_leg(call, 30, a201, 500);
    legs.set(cell_leg, leg_col::cell_phone_state, str("alerting"));
    type_set(a201, "cell_conn", "true");
    leg_response answer;
    answer.code = 200;
    {
        acd_call view(*cobjs.record(call));
        EXPECT_FALSE(acd_agent_answered(view, cell_leg, answer));
    }
    EXPECT_EQ(cell(call, "is"), "ringing");
    ASSERT_FALSE(queue_fixture::answers().empty());
    // The question is played on the agent's port 30, while the call itself remains in "ringing"
    // until a key is pressed.
    EXPECT_EQ(queue_fixture::answers().back().port, "30");
    EXPECT_EQ(queue_fixture::answers().back().files, "audio_en/aa_connect_call.wav space50");

    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::wav, str("recordings/line.wav"), false, false);
    int announced = add_queued_call("ringing", 8);
    // The announcement belongs to the alias the caller dialled, so the call has to refer to that
    // row.
    cobjs.set(announced, cobj_col::dialled_alias, alias);
    int agent_leg = ringing_leg(announced, 31, a202, 500);
    int other_leg = ringing_leg(announced, 32, a201, 500);
    {
        acd_call view(*cobjs.record(announced));
        EXPECT_FALSE(acd_agent_answered(view, agent_leg, answer));
    }
    EXPECT_EQ(cell(announced, "i6"), "true");
    // The other agent is released as soon as the announcement starts, not when it ends, since the
    // agent who answered is already settled.
    EXPECT_EQ(legs.get(other_leg, leg_col::state), "terminated");
    EXPECT_EQ(queue_fixture::answers().back().files, "recordings/line.wav");
    // The end of the announcement connects the agent.
    {
        acd_call view(*cobjs.record(announced));
        acd_agent_playback_ended(view, agent_leg);
    }
    EXPECT_EQ(cell(announced, "is"), "connected");
    EXPECT_EQ(cell(announced, "i6"), "false");
}

// Without a policy the code depends on how many agents still ring: with two the others are told
// the call was completed elsewhere, with one it is 486. "always" gives 486 and "never" gives 1487,
// whatever the number.
TEST_F(queue_distribution_test, hang_up_code_by_the_agents_still_ringing) {
    struct {
        const char* policy;
        bool two_agents;
        const char* hangup;
    } cases[] = {
        {"", true, "1487 Call Completed Elsewhere"}, {"", false, "486 Busy Here"},
        {"always", true, "486 Busy Here"},         {"never", false, "1487 Call Completed Elsewhere"},
    };
    for (const auto& c : cases) {
        calls_fixture::hangups().clear();
        queue_set("hangup_policy", c.policy);
        int call = add_queued_call("ringing");
        ringing_leg(call, 30, a201, 100);
        // In the cases with one agent the second leg belongs to 201 as well, which shows that
        // agents are counted and not devices.
        ringing_leg(call, 31, c.two_agents ? a202 : a201, 100);
        {
            acd_call view(*cobjs.record(call));
            // Passing the caller's own leg as the one that ended makes this a hang-up by the
            // caller.
            acd_leg_ended(view, view.leg, view.leg);
        }
        EXPECT_TRUE(hung_up(call, c.hangup)) << c.policy << c.two_agents;
        EXPECT_EQ(cell(call, "tr"), "hr");
    }
}

// Covers the reason stored for each phase, the number patterns that exempt a caller from the
// abandoned mark, and the least waiting time for that mark.
TEST_F(queue_distribution_test, termination_reasons_and_abandoned_calls) {
    struct {
        const char* state;
        const char* tr;
        const char* posted;
    } reasons[] = {{"init", "hw", "hw"},      {"waiting", "hw", "hw"}, {"next", "hw", "hw"},
                   {"ringing", "hr", "hr"},   {"rejecting", "hb", "hb"}, {"cbreq", "cb", "cb"},
                   {"cbent", "cb", "cb"},     {"connected", "hc", "normal"}, {"suv1", "hc", "normal"}};
    for (const auto& r : reasons) {
        // Filled by the call as a second result. It differs from the stored reason only for a call
        // that had reached an agent: "hc" is posted as "normal".
        str posted;
        EXPECT_EQ(test_log::text(acd_termination_reason(acd_phase_of(str(r.state)), posted)), r.tr) << r.state;
        EXPECT_EQ(test_log::text(posted), r.posted) << r.state;
    }
    struct {
        const char* pattern;
        const char* number;
        bool matches;
    } patterns[] = {{"*", "+4930", true},          {"+49*", "+4930123", true}, {"+49*", "+4130", false},
                    {"+49xx", "+4930", true},      {"+49xx", "+49301", false}, {"+4930", "+4930", true}};
    // "*" takes the rest of the number and x takes one digit, so "+49xx" fits +4930 but not the
    // longer +49301.
    for (const auto& p : patterns)
        EXPECT_EQ(acd_pattern_matches(str(p.pattern), str(p.number)), p.matches) << p.pattern << " " << p.number;
    // A capital X works like a small one: it takes the 3 of +4930, and the caller is exempt.
    queue_set("abandoned_exception", "+49X0");
    EXPECT_FALSE(acd_counts_as_abandoned(queue, str("+4930")));
    queue_set("abandoned_exception", "");

    struct {
        const char* t0;
        const char* duration;
        const char* abandoned;
        const char* line;
    } cases[] = {
        {"1709639994.000000", "5", "true", "Caller abandoned call in state waiting and duration of 6 seconds"},
        {"1709639995.000000", "", "true", "Caller abandoned call in state waiting and duration of 5 seconds"},
        {"1709639995.500000", "", "",
         "Call in state waiting not considered abandoned because of duration of 4.5 seconds"},
        {"1709639995.5", "4.5", "true", "Caller abandoned call in state waiting and duration of 4.5 seconds"},
        // A start that does not parse gives no mark and no elapsed time.
        {"yesterday", "", "", ""},
    };
    for (const auto& c : cases) {
        log_clear();
        queue_set("abandoned_duration", c.duration);
        int call = add_queued_call("waiting");
        // Writes the text as it is, which is the way to get a start like "yesterday" into the
        // cell.
        set_cell_text(cobjs, call, cobj_col::start_time, str(c.t0));
        {
            acd_call view(*cobjs.record(call));
            acd_leg_ended(view, view.leg, view.leg);
        }
        EXPECT_EQ(cell(call, "abandoned"), c.abandoned) << c.t0;
        // The reason is stored in each case, also when the call is not marked or its start cannot
        // be read.
        EXPECT_EQ(cell(call, "tr"), "hw");
        if (*c.line) {
            EXPECT_TRUE(logged(std::string("[ACD 300] ") + c.line)) << c.t0;
        } else {
            EXPECT_EQ(lines_with("abandoned"), 0) << c.t0;
        }
    }
}

// When the agent's leg ends first and rate_method is set, the caller stays for the survey. The
// first valid answer moves the call from suv1 to suv2.
TEST_F(queue_distribution_test, survey_after_the_agent_hangs_up) {
    queue_set("rate_method", "#");
    int call = add_queued_call("connected");
    int agent_leg = add_leg(call, 30, a201);
    {
        acd_call view(*cobjs.record(call));
        acd_leg_ended(view, agent_leg, view.leg);
    }
    EXPECT_EQ(cell(call, "is"), "suv1");
    EXPECT_TRUE(queue_fixture::answers().back().loop);
    EXPECT_EQ(queue_fixture::answers().back().files, "audio_en/pb_survey.wav space50");
    {
        acd_call view(*cobjs.record(call));
        // 7 is not accepted as a rating and leaves the call in suv1, so the caller can answer
        // again with 3.
        acd_survey_answer(view, str("7"));
        EXPECT_EQ(test_log::text(view.state_text()), "suv1");
        acd_survey_answer(view, str("3"));
    }
    EXPECT_EQ(cell(call, "rating"), "3");
    EXPECT_EQ(cell(call, "is"), "suv2");
    EXPECT_TRUE(logged("[ACD 300] Call was rated 3 stars"));
    EXPECT_EQ(queue_fixture::answers().back().files, "audio_en/bi_thank_you.wav");
    // 20 seconds after the survey began the call ends.
    run_after_ms(20100);
    EXPECT_TRUE(hung_up(call, "486 Busy Here"));
}

// When the caller hangs up first and a code is required, the agent's leg is kept and the call
// waits in ewuc for keys.
TEST_F(queue_distribution_test, wrap_up_codes_after_the_caller_hangs_up) {
    queue_set("require_wuc", "true");
    tenant_set("wuc", "{\"11\":\"Sales\",\"12\":\"Support\"}");
    struct {
        std::vector<const char*> keys;
        const char* category;
        const char* state;
    } cases[] = {
        {{"1", "1"}, "11", "cwuc"},
        {{"9", "#"}, "9", "cwuc"},
        {{"1", "*", "1", "2"}, "12", "cwuc"},
        {{"#"}, "", "ewuc"},
    };
    for (const auto& c : cases) {
        int call = add_queued_call("connected");
        int agent_leg = add_leg(call, 30, a201);
        {
            acd_call view(*cobjs.record(call));
            acd_leg_ended(view, view.leg, view.leg);
        }
        ASSERT_EQ(cell(call, "is"), "ewuc");
        for (const char* key : c.keys) {
            // Each key gets a new view and therefore finds the digits that the earlier keys stored
            // with the call.
            acd_call view(*cobjs.record(call));
            acd_agent_dtmf(view, agent_leg, str(key));
        }
        EXPECT_EQ(cell(call, "category"), c.category) << c.keys.size();
        EXPECT_EQ(cell(call, "is"), c.state) << c.keys.size();
    }
    // Only the hang-ups by the timer shall count. All four calls end after 20 seconds, including
    // the one for which no code was entered.
    calls_fixture::hangups().clear();
    run_after_ms(20100);
    EXPECT_EQ(calls_fixture::hangups().size(), 4u);
}

// gap_time gives the seconds between prompts and, after a space, those before the first one. A
// single value is halved for the first: 20 gives 10. Empty or "0" falls back to 30 and 15.
TEST_F(queue_distribution_test, gaps_and_position_announcements) {
    struct {
        const char* gap_time;
        int first;
        int gap;
    } gaps[] = {{"20", 10, 20}, {"20 5", 5, 20}, {"", 15, 30}, {"0", 15, 30}};
    for (const auto& g : gaps) {
        EXPECT_EQ(acd_first_gap_seconds(str(g.gap_time)), g.first) << g.gap_time;
        EXPECT_EQ(acd_gap_seconds(str(g.gap_time)), g.gap) << g.gap_time;
    }
    queue_set("gap_time", "20");
    int ahead1 = add_queued_call("waiting", 10);
    int ahead2 = add_queued_call("waiting", 11);
    cobjs.set_named(ahead1, str("i7"), str("1709639990.000000"));
    cobjs.set_named(ahead2, str("i7"), str("1709639991.000000"));
    int call = add_queued_call("init");
    cobjs.set_named(call, str("i7"), str("1709639999.000000"));
    {
        acd_call view(*cobjs.record(call));
        acd_start_waiting(view);
    }
    EXPECT_EQ(cell(call, "is"), "waiting");
    log_clear();
    // The first gap is 10 seconds here, so after 9.9 no prompt may have been chosen.
    run_after_ms(9900);
    EXPECT_TRUE(cell(call, "i2").empty());
    struct {
        const char* readpos;
        const char* posthres;
        const char* memory;
        const char* prompt;
    } cases[] = {
        {"true", "", "0 1", "$a/pb_there_are.wav $a/bi_2.wav $a/pb_callers_ahead.wav"},
        {"true", "", "0 2", "$a/pb_hold_wait.wav"},
        {"always", "", "0 2", "$a/pb_there_are.wav $a/bi_2.wav $a/pb_callers_ahead.wav"},
        {"always", "3", "0 0", "$a/pb_hold_wait.wav"},
        {"", "", "0 0", ""},
    };
    for (const auto& c : cases) {
        queue_set("readpos", c.readpos);
        queue_set("posthres", c.posthres);
        {
            acd_call view(*cobjs.record(call));
            view.progress = str(c.memory);
            // Fires the timer by hand, which gives each case the same starting point without
            // running the clock.
            acd_timer(view, str("mute"), str());
        }
        EXPECT_EQ(cell(call, "i2"), c.prompt) << c.readpos << " " << c.memory;
        // The timer that goes with playing is set exactly when a prompt was chosen. It is cleared
        // afterwards so that the next case cannot find an old one.
        EXPECT_EQ(cobj_has_callback(call, str("prompt")), *c.prompt != 0) << c.readpos;
        cobj_clear_callback(call, "prompt");
    }
    // A waiting prompt of the queue takes the next slot.
    queue_set("readpos", "");
    queue_set("wavfile2", "recordings/hold.wav");
    {
        acd_call view(*cobjs.record(call));
        view.progress = str("0 0");
        acd_timer(view, str("mute"), str());
    }
    EXPECT_EQ(cell(call, "i2"), "recordings/hold.wav");
    // No first file is set, so the search goes on to wavfile2. The first number of the memory
    // becomes 2, from where the next turn continues.
    EXPECT_EQ(cell(call, "i1"), "2 0");
}

// A caller who waited too long leaves for wait_dest, and a call that rang too long leaves for the
// redirect setting. The stored reasons differ: "rw" for waiting and "rr" for ringing.
TEST_F(queue_distribution_test, timeouts_of_waiting_and_ringing) {
    queue_set("wait_dest", "199");
    int call = add_queued_call("waiting");
    {
        acd_call view(*cobjs.record(call));
        acd_timer(view, str("wait"), str());
        EXPECT_EQ(view.call, 0);
    }
    EXPECT_EQ(cell(call, "tr"), "rw");
    EXPECT_TRUE(logged("[ACD 300] Caller waited too long, redirecting to 199"));

    // "redirect" naming the queue itself sends the call back to the queue.
    queue_set("redirect", "300");
    int ringing = add_queued_call("ringing", 8);
    int leg = ringing_leg(ringing, 30, a201, 500);
    {
        acd_call view(*cobjs.record(ringing));
        acd_timer(view, str("redirect"), str());
        EXPECT_NE(view.call, 0);
    }
    EXPECT_TRUE(logged("[ACD 300] Send call back to the ACD"));
    // The leg rang for only half a second, below the usual 2 seconds, but the timeout counts it as
    // missed all the same.
    EXPECT_EQ(cell(ringing, "missed"), id_text(a201));
    EXPECT_EQ(legs.get(leg, leg_col::state), "terminated");
    // The agent's leg is ended, but the call keeps its phase and stays in the queue for another
    // attempt.
    EXPECT_EQ(cell(ringing, "is"), "ringing");

    // With a destination other than the queue itself, the same timer lets the call go, and the
    // view no longer holds it.
    queue_set("redirect", "198");
    int timed_out = add_queued_call("ringing", 9);
    {
        acd_call view(*cobjs.record(timed_out));
        acd_timer(view, str("redirect"), str());
        EXPECT_EQ(view.call, 0);
    }
    EXPECT_EQ(cell(timed_out, "tr"), "rr");
}

}  // namespace

}  // namespace queue_distribution_test
