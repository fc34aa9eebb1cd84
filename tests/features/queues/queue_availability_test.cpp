// Whether an agent can take a queued call now, each refusal with its line; the
// walk over the pools; the primary agents alone; and the logout that a
// queue's reglogout attaches to do-not-disturb and missing registrations.
#include "calls/call_legs.h"
#include "config/columns/acds.h"
#include "config/columns/fcmregs.h"
#include "config/columns/login.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "features/call_forwarding.h"
#include "features/queues/queue_availability.h"
#include "features/queues/queue_login.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <functional>
#include <gtest/gtest.h>

namespace queue_availability_test {

namespace {

// Asks which agents may take a waiting call, one agent at a time through acd_agent_available and
// for whole pools through acd_available_agents, and checks both the answer and the log line that
// gives the reason. The fixture builds three registered extensions and one queued call; a test
// then changes one condition after another on the same tables, clock and do-not-disturb set. Steps
// inside a test therefore build on each other, and moving one changes what the later ones prove.
// The long event test also compares answers given from kept state with answers worked out after
// that state is cleared.
class queue_availability_test : public queue_test {
protected:
    int a201 = 0, a202 = 0, a203 = 0, call = 0;
    void SetUp() override {
        queue_test::SetUp();
        a201 = add_extension({"201"});
        a202 = add_extension({"202"});
        a203 = add_extension({"203"});
        add_registration(a201);
        add_registration(a202);
        add_registration(a203);
        // 203 is registered but stands in no list, so it turns up in an answer only after a test
        // names it in a pool or an alias leads to it.
        queue_set("all_agents", "201 202");
        call = add_queued_call("waiting");
        cobjs.set(call, cobj_col::from, str("\"Caller\" <sip:+4930111@example.com>"));
    }
    // An on_call below zero stands for the fixture's queued call. Passing 0 asks about the agent
    // with no call at all, so nothing stored on the call's row can refuse it.
    bool available(int agent, int wrapup = 0, bool single = false, bool logout = false, int on_call = -1) {
        return acd_agent_available(tenant, on_call < 0 ? call : on_call, queue, account_name(agent), agent, wrapup,
                                   single, logout);
    }
    std::string names(const int_set& agents) { return test_log::text(acd_agent_name_list(agents)); }
    // A call of the agent in progress (another call object).
    int busy(int agent, int port) {
        // The leg sits in a call object of its own, so it counts as another call of the agent and
        // not as a leg of the queued call, which has its own refusal.
        int other = add_call("attendant");
        add_leg(other, port, agent);
        return other;
    }
};

TEST_F(queue_availability_test, rejected_dnd_and_wrapup) {
    EXPECT_TRUE(available(a201));
    // The cell lists account ids separated by blanks, not extension names. Two ids are stored so
    // that the agent has to be found inside a list.
    cobjs.set(call, cobj_col::rejected_by, id_set::from_text(str(a201) + " " + str(a203)));
    EXPECT_FALSE(available(a201));
    EXPECT_TRUE(logged("Extension 201 rejected the call"));
    // The rejection belongs to the call and not to the agent: asked without the call, the same
    // agent is free.
    EXPECT_TRUE(available(a201, 0, false, false, 0));
    // The rejection has to go before the next step, or the refusal could still come from it and
    // not from do-not-disturb.
    cobjs.set_empty(call, cobj_col::rejected_by);
    queue_fixture::dnd().insert(a201);
    EXPECT_FALSE(available(a201));
    EXPECT_TRUE(logged("Extension 201 is on DND"));
    queue_fixture::dnd().clear();
    // The last call ended 29.4 s ago counts as 29, 29.6 s as 30.
    usec_time ended = queue_fixture::sched();
    // The agent's avail setting holds the end of its last call as the hexadecimal text of a
    // microsecond time, here the fixture's present scheduler time.
    type_set(a201, "avail", test_log::text(ended.to_hex()).c_str());
    queue_fixture::sched().v += 29400000;
    EXPECT_FALSE(available(a201, 30));
    EXPECT_TRUE(logged("Extension 201 is in wrap-up time"));
    // 29,400,000 plus 200,000 microseconds make 29.6 s, which rounds to 30 and is no longer below
    // the wrap-up time of 30. Cutting off the fraction would give 29 and still refuse the agent.
    queue_fixture::sched().v += 200000;
    EXPECT_TRUE(available(a201, 30));
}

// Walks through the refusals for an agent who is already talking. The queue's multicall and the
// agent's cw must both allow a second call, and a leg in the queued call itself refuses the agent
// even then.
TEST_F(queue_availability_test, calls_in_progress) {
    int other = busy(a201, 20);
    EXPECT_FALSE(available(a201));
    EXPECT_TRUE(logged("Extension 201 has 1 more call (Call " + std::to_string(other) + ")"));
    queue_set("multicall", "true");
    type_set(a201, "cw", "true");
    EXPECT_TRUE(available(a201));
    // With single set, one call in progress is enough to refuse, although multicall and cw would
    // both permit another.
    EXPECT_FALSE(available(a201, 0, true));
    type_set(a201, "cw", "false");
    EXPECT_FALSE(available(a201));
    EXPECT_TRUE(logged("Extension 201 has call waiting disabled"));
    type_set(a201, "cw", "true");
    // This leg is in the queued call itself, so the agent now has two legs: one in the other call
    // and one here.
    add_leg(call, 21, a201);
    EXPECT_FALSE(available(a201));
    EXPECT_TRUE(logged("Extension 201 is already in the call"));
    // Without multicall the count of calls decides first. Both legs are counted, giving "2 more
    // calls", and the line about already being in the call is not the one expected any more.
    queue_set("multicall", "");
    EXPECT_FALSE(available(a201));
    EXPECT_TRUE(logged("Extension 201 has 2 more calls"));
}

TEST_F(queue_availability_test, without_registrations) {
    // 204 gets no registration, so the cell phone is the one way left to reach it.
    int a204 = add_extension({"204"});
    // ncf is set on the queue and cell_acd on the agent. With ncf empty, "true" and "unreg" both
    // let the cell phone stand in for the missing registration; with ncf "true" the queue refuses
    // even an agent whose cell_acd is "true".
    struct {
        const char* ncf;
        const char* cell_acd;
        bool result;
        const char* line;
    } cases[] = {
        {"", "", false, "Extension 204 has no registrations and does not include the cell phone"},
        {"", "true", true, nullptr},
        {"", "unreg", true, nullptr},
        {"true", "true", false, "Extension 204 has no registrations and will not get calls on cell phone in this ACD"},
    };
    for (const auto& c : cases) {
        queue_set("ncf", c.ncf);
        type_set(a204, "cell_acd", c.cell_acd);
        // Cleared for each row, so that an expected line must come from this row's question and
        // not from an earlier one.
        log_clear();
        EXPECT_EQ(available(a204), c.result) << c.ncf << " " << c.cell_acd;
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    }
}

TEST_F(queue_availability_test, reglogout_logs_out_of_every_queue) {
    // A second queue with 201 as its member but no reglogout of its own, to show how far a logout
    // set off by the first queue reaches.
    int second = add_account(acds::rows, "acds", {"301"});
    type_set(second, "all_agents", "201");
    queue_fixture::dnd().insert(a201);
    // The blanks around the names and the semicolon are deliberate: the conditions must still be
    // recognised as dnd and reg.
    queue_set("reglogout", " dnd ; reg ");
    EXPECT_FALSE(available(a201, 0, false, true));
    EXPECT_TRUE(logged("Logging user 201 out from all queues because of condition dnd"));
    EXPECT_FALSE(acd_agent_logged_in(a201, queue));
    // The second queue loses the agent too, although the question was about the first queue and
    // the condition is set there.
    EXPECT_FALSE(acd_agent_logged_in(a201, second));
    EXPECT_EQ(test_log::text(login::rows.get(login::rows.find_all(login::e, str(a201)).back(), login::i)), "auto");
    // With ignore_login "all" nobody is logged out.
    queue_fixture::dnd().insert(a202);
    queue_set("ignore_login", "all");
    // 201 is still on do-not-disturb from above, so both members of pool 0 are refused and the
    // answer is empty. 202 stays logged in although reglogout still names dnd.
    int_set found = acd_available_agents(tenant, call, queue);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(acd_agent_logged_in(a202, queue));
    EXPECT_TRUE(logged("[ACD 300] No agents available"));
}

// A smaller prio number means a higher priority, but only between queues that both have one.
TEST_F(queue_availability_test, a_higher_priority_queue_with_waiting_calls_keeps_the_agent) {
    int first = add_account(acds::rows, "acds", {"299"});
    type_set(first, "all_agents", "201");
    int waiting = add_call("acd");
    // The call counts as waiting in queue 299 through these two cells together: the account ties
    // it to the queue and the phase says that it waits.
    cobjs.set(waiting, cobj_col::app_account, first);
    cobjs.set(waiting, cobj_col::app_phase, str("waiting"));
    // Own 2 against 1 keeps the agent for the other queue. Against 3 the other queue ranks lower,
    // and 0 counts as no priority although it is the smaller number. With an empty own prio, even
    // the other queue's 1 holds nothing back.
    struct {
        const char* own, *other;
        bool result;
    } cases[] = {{"2", "1", false}, {"2", "0", true}, {"2", "3", true}, {"", "1", true}};
    for (const auto& c : cases) {
        queue_set("prio", c.own);
        type_set(first, "prio", c.other);
        EXPECT_EQ(available(a201), c.result) << c.own << " " << c.other;
    }
    // The log is not cleared in the loop, so the line left by the first row is still there to be
    // found.
    EXPECT_TRUE(logged("Free agent 201 is not selected because a higher priority ACD has calls waiting for it"));
}

TEST_F(queue_availability_test, pools_join_by_their_conditions) {
    // The list mixes a new agent, one already in pool 0, a name without an account, and the
    // queue's own name, which is an account but not an extension. The last two must be logged and
    // skipped without ending the walk.
    queue_set("pool1", "203 201 nobody 300");
    // With the condition "pool", pool 1 joins when the pools before it offer nobody. While 201 and
    // 202 are free, 203 stays out although it is free too.
    queue_set("cond1", "pool");
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "201 202");
    EXPECT_TRUE(logged("[ACD 300] Available agents: 201 202"));
    busy(a201, 30);
    busy(a202, 31);
    // Both agents of pool 0 are now busy, so pool 1 opens. 201 is listed there as well but is just
    // as busy, which leaves 203.
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "203");
    EXPECT_TRUE(logged("[ACD 300] Agent 201 from pool 0 is not available"));
    EXPECT_TRUE(logged("[ACD 300] Agent 203 from pool 1 is available"));
    EXPECT_TRUE(logged("[ACD 300] Account nobody in pool 1 is not an valid account"));
    EXPECT_TRUE(logged("[ACD 300] Account 300 in pool 1 is not an extension"));
    // A logged-out agent of pool 1 counts with ignore_login "add", one of pool 0 not.
    acd_agent_logout(a203, queue, str("admin"));
    acd_agent_logout(a202, queue, str("admin"));
    queue_set("ignore_login", "add");
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "203");
    queue_set("ignore_login", "");
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "");
    EXPECT_TRUE(logged("[ACD 300] Agent 203 from pool 1 is not logged in"));
    // ignore_login "add" waives the login of 203 but not its rejection of this call, so nobody is
    // left.
    cobjs.set(call, cobj_col::rejected_by, id_set::from_text(str(a203)));
    queue_set("ignore_login", "add");
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "");
}

// The accounts a pool's names find are kept between questions: a name that
// finds another account, an account disabled or enabled, an alias added or
// removed between two questions answer as if found anew.
TEST_F(queue_availability_test, pools_follow_changed_names_and_accounts) {
    // No account has the name 204 yet. It must be looked up again later, so a failed search may
    // not be remembered for good.
    queue_set("all_agents", "201 202 204");
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "201 202");
    EXPECT_TRUE(logged("[ACD 300] Account 204 in pool 0 is not an valid account"));
    // The cell is written straight into the users table with no call into the queue's code, so the
    // kept accounts have to notice the change by themselves.
    users::rows.set(a202, users::disabled, str("true"), false, false);
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "201");
    users::rows.set(a202, users::disabled, str(), false, false);
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "201 202");
    // "204" names 203 from now on.
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, str("204"), false, false);
    user_alias::rows.set(alias, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(a203), false, false);
    // The answer shows the account's own name, 203, while the log line repeats the name as it is
    // written in the list, 204.
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "201 202 203");
    EXPECT_TRUE(logged("[ACD 300] Agent 204 from pool 0 is available"));
    user_alias::rows.delete_row(alias);
    // The same refusal was logged at the start of the test, so without clearing the log the check
    // below would pass on the old line.
    log_clear();
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "201 202");
    EXPECT_TRUE(logged("[ACD 300] Account 204 in pool 0 is not an valid account"));
    // The registered agents count as they are at each question.
    registrations::rows.delete_all_rows();
    EXPECT_EQ(names(acd_available_agents(tenant, call, queue)), "");
}

// What is kept of each agent between questions answers, after every event
// that changes what an agent can take, what a fresh start answers: the
// agents, their order and every line of the call's log; and the kept devices
// of each agent are those a fresh look-up finds.
TEST_F(queue_availability_test, kept_agents_answer_as_a_fresh_start) {
    queue_set("all_agents", "201 202");
    queue_set("pool1", "203");
    queue_set("cond1", "calls");
    queue_set("parm1", "-1");
    // The events capture these row ids by reference. When one event deletes a registration and
    // another adds it again, the variable is updated and later events work on the new row.
    int reg202 = registrations::rows.find(registrations::tuser, str(a202));
    int reg201 = registrations::rows.find(registrations::tuser, str(a201));
    // Shared between events too: one event stores the leg or token it makes, and a later one ends
    // or deletes it.
    int leg = 0, token = 0;
    // Sets an expiry relative to the fixture's scheduler clock, as hexadecimal text. An expiry 5 s
    // ahead has passed once a later event moves that clock on by 7 s.
    auto dated = [&](int row, int64_t seconds) {
        usec_time at = queue_fixture::sched();
        at.v += uint64_t(seconds * 1000000);
        registrations::rows.set(row, registrations::date, at.to_hex(), false, false);
    };
    int reg203 = registrations::rows.find(registrations::tuser, str(a203));
    struct agent_event {
        const char* what;
        std::function<void()> apply;
        // A registration the question after the event drops as expired.
        const int* expired = nullptr;
        // The question after the event acts on it (a logout): the questions
        // after that one are compared.
        bool acts = false;
    };
    // The events run in this order on one growing state, and many undo or depend on an earlier
    // one. A new event belongs where the state it needs holds, and should leave behind what the
    // following events expect.
    const agent_event events[] = {
        {"a registration goes", [&] { registrations::rows.delete_row(reg202); }},
        {"a registration comes", [&] { reg202 = add_registration(a202); }},
        {"a registration gets an expiry", [&] { dated(reg201, 5); }},
        {"the registration expires", [&] { queue_fixture::sched().v += 7000000; }, &reg201},
        {"the agent registers again", [&] { reg201 = add_registration(a201); }},
        {"another agent's desk takes the devices", [&] { type_set(a203, "cfr", "202"); }},
        {"the agent's own phone gets an expiry", [&] { dated(reg203, 5); }},
        {"the agent's own phone expires", [&] { queue_fixture::sched().v += 7000000; }, &reg203},
        {"the desk is left", [&] { type_set(a203, "cfr", ""); }},
        {"an app token without its app", [&] {
             // The token row is made before the registration is deleted, so that 202 ends up with
             // a token as its way to be reached and no registered phone.
             token = fcmregs::rows.new_row(false);
             fcmregs::rows.set(token, fcmregs::user, str(a202), false, false);
             fcmregs::rows.set(token, fcmregs::token, str("token-202"), false, false);
             registrations::rows.delete_row(reg202);
         }},
        {"the app connects, its token not woken", [&] {
             // The new registration carries the token's text as its callid, which is what it has
             // in common with the token row besides the account.
             int app = add_registration(a202);
             registrations::rows.set(app, registrations::contact, str("<sip:app@127.0.0.1:5070;wrtc=true>"), false,
                                     false);
             registrations::rows.set(app, registrations::callid, str("token-202"), false, false);
         }},
        {"the token goes", [&] { fcmregs::rows.delete_row(token); }},
        {"Teams calling", [&] { type_set(a202, "teams_calling", "true"); }},
        {"no Teams calling", [&] { type_set(a202, "teams_calling", ""); }},
        {"a call to the agent starts", [&] { leg = add_leg(add_call("attendant"), 20, a201); }},
        {"the call ends", [&] { legs.set(leg, leg_col::state, str("terminated")); }},
        {"a call rings the agent", [&] {
             // The state is written after the leg is made, because a leg straight from add_leg
             // stands for a call in progress, as in the event before.
             leg = add_leg(add_call("attendant"), 23, a203);
             legs.set(leg, leg_col::state, str("ringing"));
         }},
        {"the ringing ends", [&] { legs.set(leg, leg_col::state, str("terminated")); }},
        {"the agent logs out", [&] { acd_agent_logout(a203, queue, str("admin")); }},
        {"the agent logs in", [&] { acd_agent_login(a203, queue, str("admin")); }},
        {"do-not-disturb", [&] { queue_fixture::dnd().insert(a201); }},
        {"do-not-disturb ends", [&] { queue_fixture::dnd().clear(); }},
        {"wrap-up starts", [&] {
             // The wrap-up counts from the present clock and lasts 30 s; the next event moves the
             // clock by 31 s, just past its end.
             queue_set("recover_time", "30");
             type_set(a201, "avail", test_log::text(queue_fixture::sched().to_hex()).c_str());
         }},
        {"wrap-up ends", [&] { queue_fixture::sched().v += 31000000; }},
        {"a line limit", [&] { type_set(a203, "lines", "0"); }},
        {"the limit is lifted", [&] { type_set(a203, "lines", ""); }},
        {"working hours of its own", [&] { type_set(a203, "cell_night", "specify"); }},
        {"always on the cell phone", [&] { type_set(a203, "cell_night", ""); }},
        {"the queue takes several calls", [&] {
             // This leg of 202 stays up until the last event, so the changes of cw that follow
             // meet an agent who really is in a call.
             queue_set("multicall", "true");
             leg = add_leg(add_call("attendant"), 22, a202);
         }},
        {"call waiting off", [&] { type_set(a202, "cw", "false"); }},
        {"call waiting on", [&] { type_set(a202, "cw", "true"); }},
        {"the member list changes", [&] { queue_set("all_agents", "201 203"); }},
        {"no cell phone without registrations", [&] {
             // The two settings that follow lift this in turn: first the agent includes the cell
             // phone, then the queue allows it.
             queue_set("ncf", "true");
             registrations::rows.delete_row(reg201);
         }},
        {"the cell phone included", [&] { type_set(a201, "cell_acd", "true"); }},
        {"cell phones allowed", [&] { queue_set("ncf", ""); }},
        {"the agent registers with an expiry", [&] { dated(reg201 = add_registration(a201), 60); }},
        {"a pool's condition is dropped", [&] { queue_set("cond1", ""); }},
        {"the pool's condition is back", [&] { queue_set("cond1", "calls"); }},
        {"the pool's list changes", [&] { queue_set("pool1", "203 202 nobody 300"); }},
        {"an agent is renamed", [&] {
             // The name lives in the alias row that the user row points to. all_agents still says
             // 203, which leads nowhere now, so the agent can come in only by its new name in
             // pool1.
             user_alias::rows.set(users::rows.get(a203, users::alias).to_int(), user_alias::name, str("213"), false,
                                  false);
             queue_set("pool1", "213 202");
         }},
        {"the queue is renamed", [&] {
             // Each line of the queue starts with its name in brackets, so a kept old name would
             // show up when the lines are compared.
             user_alias::rows.set(users::rows.get(queue, users::alias).to_int(), user_alias::name, str("310"), false,
                                  false);
         }},
        {"logins are ignored in the pools", [&] { queue_set("ignore_login", "add"); }},
        {"logins count again", [&] { queue_set("ignore_login", ""); }},
        {"the login map is emptied", [&] { acd_login_map_clear(); }},
        {"the queue follows forwards", [&] { queue_set("fra", "true"); }},
        {"it does not", [&] { queue_set("fra", ""); }},
        {"do-not-disturb logs the agent out of every queue", [&] {
             // The first question after this logs 201 out and writes a line about it, which the
             // later questions cannot repeat. That is why the event is marked as acting.
             queue_set("reglogout", "dnd");
             queue_fixture::dnd().insert(a201);
         }, nullptr, true},
        {"do-not-disturb ends, the agent logs in again", [&] {
             // The end of do-not-disturb does not undo the logout, so the agent has to be logged
             // in again.
             queue_fixture::dnd().clear();
             acd_agent_login(a201, queue, str("admin"));
         }},
        {"the wrap-up time grows", [&] {
             type_set(a202, "avail", test_log::text(queue_fixture::sched().to_hex()).c_str());
             queue_set("recover_time", "60");
         }},
        {"the agent's call ends", [&] { legs.set(leg, leg_col::state, str("terminated")); }},
    };
    // The system log's own note of what an event logged twice is no line of
    // the question.
    // Each question asks for the call's agents, then for the primary agents
    // as the head of the line asks for them, with the call and without.
    auto ask = [&](std::vector<std::string>& lines) {
        log_clear();
        std::string answer = names(acd_available_agents(tenant, call, queue));
        acd_call view(*cobjs.record(call));
        // The bars keep the three answers apart, so an agent who moves from one answer to another
        // changes the text.
        answer += " | " + names(view.available_primary_agents(false));
        answer += " | " + names(acd_available_primary_agents(tenant, queue, true));
        lines.clear();
        for (const std::string& line : test_log::texts())
            if (line.rfind("Last message repeated", 0) != 0) lines.push_back(line);
        return answer;
    };
    // Devices are compared without regard to their order, whereas the order of the agents counts,
    // since their names are compared as one text.
    auto same_sets = [](const int_set& a, const int_set& b) { return a.to_ordered_set() == b.to_ordered_set(); };
    std::vector<std::string> kept_lines, fresh_lines;
    // Fills the kept state before the first event, so that even this event has something outdated
    // to replace.
    ask(kept_lines);
    for (const agent_event& e : events) {
        SCOPED_TRACE(e.what);
        e.apply();
        // The question right after the event, then one from what it kept.
        std::vector<std::string> next_lines;
        // Answered from what was kept before the event; a change that goes unnoticed shows here as
        // a difference from the fresh answer.
        std::string next = ask(next_lines);
        if (e.expired) {
            // The question itself has to remove the expired row, so this is checked before another
            // question is asked.
            EXPECT_FALSE(registrations::rows.exists(*e.expired));
        }
        std::string kept = ask(kept_lines);
        // Drops what is kept of the agents, so that the next question has to work everything out
        // again and can serve as the measure for the other two.
        acd_agent_registrations_clear();
        std::string fresh = ask(fresh_lines);
        // After an acting event the first question met a different state from the later ones, so
        // just the second and the fresh one can be expected to agree.
        if (!e.acts) {
            EXPECT_EQ(next, fresh);
            EXPECT_EQ(next_lines, fresh_lines);
        }
        EXPECT_EQ(kept, fresh);
        EXPECT_EQ(kept_lines, fresh_lines);
        for (int agent : {a201, a202, a203}) {
            registration_sets found = account_call_registrations(agent);
            const registration_sets& held = acd_agent_registrations(agent);
            EXPECT_TRUE(same_sets(held.contacts, found.contacts) && same_sets(held.teams, found.teams) &&
                        same_sets(held.push, found.push) && same_sets(held.webrtc_push, found.webrtc_push))
                << "agent " << agent;
        }
    }
}

// The question about primary agents names no pool in its lines about single agents, unlike the
// walk over the pools, and it can be asked for the queue alone or through the view of a call.
TEST_F(queue_availability_test, primary_agents_alone) {
    acd_agent_logout(a202, queue, str("admin"));
    EXPECT_EQ(names(acd_available_primary_agents(tenant, queue, false)), "201");
    EXPECT_TRUE(logged("[ACD 300] Agent 202 is not logged in"));
    EXPECT_TRUE(logged("[ACD 300] Available agents in pool 0: 201"));
    busy(a201, 40);
    acd_call view(*cobjs.record(call));
    EXPECT_EQ(names(view.available_primary_agents(true)), "");
    EXPECT_TRUE(logged("[ACD 300] Agent 201 is not available"));
}

}  // namespace

}  // namespace queue_availability_test
