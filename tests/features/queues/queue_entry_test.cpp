// A caller entering a queue: the black list and SPAM test, the queue's call
// limit with each of its actions, the priority, the redirect rules of the
// flag and night lists, and the maximum wait.
#include "calls/call_callbacks.h"
#include "config/account_hooks.h"
#include "config/columns/adrbook.h"
#include "config/columns/srvflags.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_entry.h"
#include "sip/call_ports.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_entry_test {

namespace {

// Shared by every service flag in these tests: the provider below ignores the account it is asked
// about and answers with this text. A test changes the state by assigning here, and SetUp puts it
// back to "false" so that a "true" left by one test can't reach the next.
std::string flag_state;
str flag_state_of(int) { return str(flag_state.c_str()); }

class queue_entry_test : public queue_test {
protected:
    void SetUp() override {
        queue_test::SetUp();
        flag_state = "false";
        service_flag_state_text.provide(flag_state_of);
    }
    // Undone in reverse: this class's provider and the call ports go first, then the base fixture
    // removes the rest.
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        call_ports_shutdown();
        queue_test::TearDown();
    }
    // A caller from outside (no extension on its leg) with the From number.
    int outside_call(const char* score = "", int port = 7) {
        // The empty phase leaves the call as one that has not entered the queue yet. The number in
        // the From header is the one that the log lines and the address book row of the rule test
        // expect.
        int call = add_queued_call("", port);
        cobjs.set(call, cobj_col::from, str("\"Carol\" <sip:+4930123@example.com>"));
        cobjs.set(call, cobj_col::to, str("<sip:300@example.com>"));
        cobjs.set(call, cobj_col::spam_score, str(score));
        return call;
    }
    // Each recorded hangup is one text of call id, code and reason, and the whole line must match.
    // A hangup of another call, or of this call with another reason, therefore doesn't count.
    bool hung_up(int call, const char* code_reason) {
        std::string line = std::to_string(call) + " " + code_reason;
        for (const std::string& h : calls_fixture::hangups())
            if (h == line) return true;
        return false;
    }
    // Either phase counts as being in the queue, so the tests don't depend on which of the two the
    // call has reached.
    bool waits(int call) { return cell(call, "is") == "waiting" || cell(call, "is") == "next"; }
    // Yields 1 when the primary leg is terminated and 0 otherwise; it is not a response code, and
    // callers only compare it with zero.
    int leg_code(int call) { return legs.get(cobjs.get(call, cobj_col::primary_leg), leg_col::state) == "terminated"; }
};

TEST_F(queue_entry_test, black_list_and_spam) {
    struct spam_case {
        const char* score;
        int caller_extension;   // 1: the caller is an extension
        const char* anonymous_dest;
        const char* outcome;    // "dropped", "redirected", "entered"
    } cases[] = {
        {"black", 0, "", "dropped"},
        {"90", 0, "", "dropped"},
        {"black", 0, "199", "redirected"},
        {"black", 1, "", "entered"},
        {"white", 0, "", "entered"},
    };
    int extension = add_extension({"100"});
    for (const spam_case& c : cases) {
        calls_fixture::hangups().clear();
        log_clear();
        // Written for every row, empty ones included, because the setting stays on the queue: the
        // "199" of the third row would otherwise still apply to the fourth.
        queue_set("acd_anonymous_dest", c.anonymous_dest);
        int call = outside_call(c.score);
        // An account on the leg is what makes the caller an extension. With it the same "black"
        // score that drops an outside caller lets this one enter.
        if (c.caller_extension) legs.set(cobjs.get(call, cobj_col::primary_leg), leg_col::account, extension);
        {
            acd_call view(*cobjs.record(call));
            acd_incoming_call(view);
            // A zero call in the view means that the entry has let go of the call, which holds for
            // dropped and redirected callers alike. The checks below tell these two apart.
            EXPECT_EQ(view.call == 0, std::string(c.outcome) != "entered") << c.score;
        }
        std::string outcome = c.outcome;
        // Compared in both directions, so a redirected or entered call that is hung up with this
        // reason fails as well.
        EXPECT_EQ(hung_up(call, "486 Number Blacklisted"), outcome == "dropped") << c.score;
        if (outcome == "dropped") {
            EXPECT_TRUE(logged("[ACD 300] Caller +4930123 is on black list, dropping the call"));
        }
        if (outcome == "redirected") {
            EXPECT_EQ(cell(call, "tr"), "ra");
            EXPECT_TRUE(logged("[ACD 300] Call being redirected to 199 because of SPAM detection"));
        }
        if (outcome == "entered") {
            // Without prompts the caller waits at once.
            EXPECT_TRUE(waits(call)) << c.score;
        }
    }
}

TEST_F(queue_entry_test, full_queue_by_action) {
    // With the limit of 2, "others" is the number of calls waiting before the new one arrives: one
    // lets it in as the second, two are already too many. An empty action switches the limit off,
    // so even five others don't stop the call. An empty state means that the phase isn't checked
    // for that row.
    struct limit_case {
        const char* action;
        const char* dest;
        int others;
        const char* tr;
        bool leg_dropped;
        const char* state;
    } cases[] = {
        {"reject", "", 2, "max", true, ""},
        {"reject", "", 1, "", false, "waiting"},
        {"play_audio", "", 2, "max", false, "rejecting"},
        {"redirect", "199", 2, "", false, ""},
        // No usable action: refused like "reject" rather than left in silence.
        {"redirect", "", 2, "max", true, ""},
        {"queue", "", 2, "max", true, ""},
        {"", "", 5, "", false, "waiting"},
    };
    queue_set("maxcall", "2");
    for (const limit_case& c : cases) {
        // Calls of earlier rows would count against the limit. The two waiting calls of the first
        // row plus the one of the second would make three, and the second row would be refused
        // instead of waiting.
        cobjs.clear();
        legs.clear();
        log_clear();
        queue_fixture::answers().clear();
        queue_set("max_call_action", c.action);
        queue_set("max_call_dest", c.dest);
        // Ports from 20 up keep the legs of the other calls apart from the tested caller on port
        // 7.
        for (int i = 0; i < c.others; i++) add_queued_call("waiting", 20 + i);
        int call = outside_call();
        {
            acd_call view(*cobjs.record(call));
            acd_incoming_call(view);
        }
        SCOPED_TRACE(std::string(c.action) + " " + c.dest + " " + std::to_string(c.others));
        EXPECT_EQ(cell(call, "tr"), c.tr);
        EXPECT_EQ(leg_code(call) != 0, c.leg_dropped);
        if (std::string(c.state) == "waiting") {
            EXPECT_TRUE(waits(call));
        } else if (*c.state) {
            EXPECT_EQ(cell(call, "is"), c.state);
        }
        // The log line depends only on the limit being reached with some action set, so it is
        // expected for the redirect to 199 too, although that call isn't refused.
        bool full = c.others >= 2 && *c.action;
        EXPECT_EQ(logged("[ACD 300] Maximum calls 2 reached, rejecting call"), full);
        if (std::string(c.action) == "play_audio") {
            // An assertion that ends the test, because back() on an empty vector is undefined.
            ASSERT_FALSE(queue_fixture::answers().empty());
            EXPECT_EQ(queue_fixture::answers().back().files, "audio_en/pb_busy_callback.wav");
        }
        if (std::string(c.action) == "redirect" && *c.dest) {
            EXPECT_TRUE(logged("[ACD 300] Queue overflow redirect"));
        }
    }
}

TEST_F(queue_entry_test, priority_at_least_one) {
    struct {
        const char* prio;
        const char* priority;
    } cases[] = {{"0", "1"}, {"-5", "1"}, {"", "1"}, {"3", "3"}};
    for (const auto& c : cases) {
        // Three rows expect the same line, "Set priority to 1". Without clearing, the line of the
        // first row would satisfy the later ones.
        log_clear();
        queue_set("prio", c.prio);
        int call = outside_call();
        {
            acd_call view(*cobjs.record(call));
            acd_incoming_call(view);
        }
        EXPECT_EQ(cell(call, "priority"), c.priority) << c.prio;
        EXPECT_TRUE(logged(std::string("[ACD 300] Set priority to ") + c.priority)) << c.prio;
    }
}

TEST_F(queue_entry_test, entry_resets_and_stamps_the_call) {
    queue_set("wait_time", "0");
    queue_set("wait_dest", "199");
    queue_set("default_wuc", "77");
    int call = outside_call();
    // Leftovers as from an earlier pass through a queue. They are set before the entry so that the
    // empty cells below prove a reset and not just values that were never written.
    cobjs.set(call, cobj_col::handling_account, 5);
    cobjs.set(call, cobj_col::rejected_by, id_set::from_text(str("5 6")));
    cobjs.set(call, cobj_col::wakeup_room, str("123"));
    cobjs.set_named(call, str("i8"), str("red"));
    {
        acd_call view(*cobjs.record(call));
        acd_incoming_call(view);
    }
    EXPECT_EQ(cell(call, "ia"), "");
    EXPECT_EQ(cell(call, "rejected"), "");
    EXPECT_EQ(cell(call, "wakeup"), "");
    EXPECT_EQ(cell(call, "i8"), "");
    EXPECT_EQ(cell(call, "sc"), "487");
    EXPECT_EQ(cell(call, "available"), "0");
    EXPECT_EQ(cell(call, "category"), "77");
    EXPECT_EQ(cell(call, "state"), "connected");
    // The pinned wall clock, wall0, written with six decimals; the exact comparison works only
    // because the clock stands still.
    EXPECT_EQ(cell(call, "i7"), "1709640000.000000");
    // wait_time 0 still waits one second.
    EXPECT_TRUE(cobj_has_callback(call, str("wait")));
    usec_time now;
    // The scheduler's clock isn't moved in this test either, so the full second is still left.
    EXPECT_EQ(control_timer_queue.next_due_ms(now), 1000);
}

// The flag and night lists are matched by position: the third flag uses the third destination. An
// empty destination means that no rule applies, and an empty line means that the log isn't
// checked.
struct rule_case {
    const char* flag;
    const char* night;
    const char* destination;
    const char* line;
};

TEST_F(queue_entry_test, redirect_rules_in_order) {
    // The two extensions differ only in the forwarding: "#e" with 205 follows it to 150, while
    // with 206 it doesn't match and the search goes on to the next flag.
    int forwarding = add_extension({"205"});
    int plain = add_extension({"206"});
    type_set(forwarding, "cfa", "150");
    (void)plain;
    add_account(srvflags::rows, "srvflags", {"night"});
    // The category is stored as "VIP" while the rule says "#avip", so the row also shows that case
    // doesn't matter.
    int book = adrbook::rows.new_row(false);
    adrbook::rows.set(book, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(book, adrbook::number, str("+4930123"), false, false);
    adrbook::rows.set(book, adrbook::category, str("VIP"), false, false);
    // Positions count even where a flag yields nothing. In "#x  #t" the double space makes an
    // empty second entry, so "#t" is third and gets 103; in "bogus #t" the unknown name uses up
    // 111 and "#t" gets 112.
    const rule_case cases[] = {
        {"#t #b", "100", "100", "Night service always is set. Send calls to 100"},
        {"#T", "100", "100", "Night service always is set. Send calls to 100"},
        {"#x  #t", "101 102 103", "103", "Night service always is set. Send calls to 103"},
        {"#e #t", "206 104", "104", "Night service always is set. Send calls to 104"},
        {"#e", "205", "150", "Follow night service from extension 205 to 150"},
        {"#a", "107", "107", "Caller in domain address book. Send calls to 107"},
        {"#avip", "108", "108", "Caller in domain address book. Send calls to 108"},
        {"#aother", "108", "", ""},
        {"#oanything", "108", "", ""},
        {"#nnight", "109", "109", "Night service is active. Send calls to 109"},
        {"night", "109", "", ""},
        {"#i", "110", "110", "Internal call. Send calls to 110"},
        {"#x", "110", "", ""},
        {"bogus #t", "111 112", "112", "Night service always is set. Send calls to 112"},
        {"#t", "", "", ""},
    };
    for (const rule_case& c : cases) {
        log_clear();
        queue_set("flag", c.flag);
        queue_set("night", c.night);
        int call = outside_call();
        acd_call view(*cobjs.record(call));
        EXPECT_EQ(test_log::text(acd_rule_destination(view, false)), c.destination) << c.flag;
        if (*c.line) {
            EXPECT_TRUE(logged(std::string("[ACD 300] ") + c.line)) << c.flag;
        }
    }
    // The unknown flag once more, alone, to check its own log line. The last row of the loop
    // cleared the log and had no such flag, so the line can only come from here.
    queue_set("flag", "bogus");
    queue_set("night", "111");
    {
        acd_call view(*cobjs.record(outside_call()));
        EXPECT_TRUE(acd_rule_destination(view, false).empty());
    }
    EXPECT_TRUE(logged("[ACD 300] Account bogus is not a Service Flag"));
    // The same "night" and 109 pair found nothing in the loop, where the state was "false"; there
    // only "#nnight" matched.
    flag_state = "true";
    queue_set("flag", "night");
    queue_set("night", "109");
    int call = outside_call();
    acd_call view(*cobjs.record(call));
    EXPECT_EQ(test_log::text(acd_rule_destination(view, false)), "109");
}

// Goes through the whole entry, where the test above asks only for the destination. The zero call
// shows that the entry stops handling the caller once a rule has matched.
TEST_F(queue_entry_test, a_matching_rule_sends_the_call_on) {
    queue_set("flag", "#t");
    queue_set("night", "100");
    int call = outside_call();
    {
        acd_call view(*cobjs.record(call));
        acd_incoming_call(view);
        EXPECT_EQ(view.call, 0);
    }
    EXPECT_TRUE(logged("[ACD 300] Night service"));
    EXPECT_NE(cell(call, "is"), "init");
}

}  // namespace

}  // namespace queue_entry_test
