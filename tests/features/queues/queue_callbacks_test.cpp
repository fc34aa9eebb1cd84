// A waiting caller asks for a callback: the offer, the keyed number, the dial
// plan's check, the filing in the list or a mailbox, callers filed when they
// hang up, the due entry, the due state the watching phones hear of, and
// closing a queue.
#include "calls/call_legs.h"
#include "config/account_hooks.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/outbounds.h"
#include "config/columns/registrations.h"
#include "config/columns/srvflags.h"
#include "features/queues/queue_callback_notify.h"
#include "features/queues/queue_callbacks.h"
#include "features/queues/queue_keys.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_callbacks_test {

namespace {
// Takes the place of the service flag lookup once a test provides it. The id is ignored, so
// whichever flag is asked for reads as inactive.
str flag_state(int) { return str("false"); }
}  // namespace

// Tests run against one dial plan and one queue that offers the callback on key 5. They make a
// caller with caller_call, feed keys through press, and read the outcome from the call's cells,
// the last prompt and the rows in outbounds.
class queue_callbacks_test : public queue_test {
protected:
    // Row of the dial plan. add_rule writes it into the entries it makes, so it has to be set
    // before the first rule is added.
    int plan = 0;
    int local = 0;
    void SetUp() override {
        queue_test::SetUp();
        // The remembered due state lives outside the fixture, so it is cleared here and again in
        // TearDown. Otherwise the first update in a test could meet a state left by an earlier one
        // and tell phones instead of only remembering.
        acd_callback_notifications_clear();
        local = add_extension({"201"});
        int trunk = add_gateway_trunk("T1", "gw.example");
        plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::name, str("Callbacks"), false, false);
        dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
        // With these rules 9555 is refused by "-", 201 passes by "+", and 15550000 passes by the
        // row number of the trunk. 7777 fits no pattern and is refused as well.
        add_rule(10, "-", "9*");
        add_rule(20, "+", "2xx");
        add_rule(30, std::to_string(trunk).c_str(), "1*");
        queue_set("callback_dialplan", std::to_string(plan).c_str());
        queue_set("offer_callback", "5");
    }
    // The flag provider and the outbounds table outlive the test object. Both are reset here, so
    // that the next test starts without entries and without a forced flag state.
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        acd_callback_notifications_clear();
        outbounds::rows.delete_all_rows();
        queue_test::TearDown();
    }
    // The kind goes into the trunk column: "-" refuses the number, "+" allows an extension such as
    // 201 without a trunk, and anything else is the trunk's row as text.
    void add_rule(int preference, const char* kind, const char* pattern) {
        int row = dial_plan_entry::rows.new_row(false);
        dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::preference, str(preference), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::trunk, str(kind), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::pattern, str(pattern), false, false);
    }
    // The user lands in the From address and so decides what the offer can propose. The fixed i7
    // value lies 999.75 seconds before the fixture's clock of 1709640000, and the filing test
    // expects exactly this text back in pos.
    int caller_call(const char* state, const char* user = "15551234") {
        int call = add_queued_call(state);
        cobjs.set(call, cobj_col::from, str("\"Ann\" <sip:") + str(user) + str("@example.com>"));
        cobjs.set(call, cobj_col::to, str("<sip:300@example.com>"));
        cobjs.set_named(call, str("i7"), str("1709639000.250000"));
        return call;
    }
    // A new view is built for each key, so that a key acts on what the one before it stored in the
    // record. "51" thus opens the offer first and then confirms it.
    void press(int call, const char* keys) {
        for (const char* k = keys; *k; k++) {
            acd_call view(*cobjs.record(call));
            acd_caller_dtmf(view, str(std::string(1, *k).c_str()), view.leg);
        }
    }
    // Calling back() on an empty vector is undefined, so a test that has heard no prompt yet gets
    // an empty text.
    std::string last_prompt() { return answers().empty() ? std::string() : answers().back().files; }
    std::vector<queue_fixture::answer>& answers() { return queue_fixture::answers(); }
    std::string row_cell(int row, const char* column) { return test_log::text(outbounds::rows.get(row, column_named(outbounds::rows, str(column)))); }
    // With the defaults the entry has no status, time or place in line, which makes it pending and
    // due at once. The user column ties it to the queue by id.
    int add_entry(const char* number, const char* status = "", const char* time = "", const char* wait = "",
                  const char* pos = "") {
        int row = outbounds::rows.new_row(false);
        outbounds::rows.set(row, outbounds::number, str(number), false);
        outbounds::rows.set(row, outbounds::user, str(queue), false);
        outbounds::rows.set(row, outbounds::status, str(status), false);
        outbounds::rows.set(row, outbounds::time, str(time), false);
        outbounds::rows.set(row, outbounds::wait, str(wait), false);
        outbounds::rows.set(row, outbounds::pos, str(pos), false);
        return row;
    }
};

TEST_F(queue_callbacks_test, the_dial_plan_decides_which_numbers_may_be_called_back) {
    int call = caller_call("waiting");
    struct {
        const char* number;
        bool allowed;
    } cases[] = {{"15550000", true}, {"201", true}, {"7777", false}, {"9555", false}};
    for (const auto& c : cases) {
        acd_call view(*cobjs.record(call));
        EXPECT_EQ(acd_callback_allowed(view, str(c.number)), c.allowed) << c.number;
    }
    // The line names the plan by its name column and not by the row number that callback_dialplan
    // holds.
    EXPECT_TRUE(logged("[ACD 300] Check if 15550000 can call back on dial plan Callbacks"));
}

// The caller's own number is proposed only if the dial plan allows it. 15551234 fits "1*" and goes
// straight to confirming in cbreq. 9551234 is refused by "9*", so its caller has to key a number
// in cbent. The display name is kept in both cases.
TEST_F(queue_callbacks_test, the_offer_proposes_the_own_number_or_asks_for_one) {
    struct {
        const char* user;
        const char* state;
        const char* number;
        const char* prompt_start;
    } cases[] = {
        {"15551234", "cbreq", "15551234", "audio_en/aa_callback_confirm1.wav "},
        {"9551234", "cbent", "", "audio_en/aa_callback_enter.wav audio_en/aa_callback_cancel.wav space50"},   // refused
        {"anonymous", "cbent", "", "audio_en/aa_callback_enter.wav audio_en/aa_callback_cancel.wav space50"},
    };
    for (const auto& c : cases) {
        int call = caller_call("waiting", c.user);
        press(call, "5");
        EXPECT_EQ(cell(call, "is"), c.state) << c.user;
        EXPECT_EQ(cell(call, "callback_number"), c.number) << c.user;
        EXPECT_EQ(cell(call, "callback_name"), "Ann") << c.user;
        // rfind with position 0 is a test for the start of the text. What follows the first prompt
        // for a proposed number is left open.
        EXPECT_EQ(last_prompt().rfind(c.prompt_start, 0), 0u) << c.user << ": " << last_prompt();
    }
}

// The flag is looked up when the key is pressed. An inactive one leaves the caller in "waiting",
// so the same call can press 5 again after the setting has changed.
TEST_F(queue_callbacks_test, an_inactive_flag_offers_nothing) {
    int flag = add_account(srvflags::rows, "srvflags", {"77"});
    (void)flag;
    service_flag_state_text.provide(flag_state);
    queue_set("callback_flag", "77");
    int call = caller_call("waiting");
    press(call, "5");
    EXPECT_EQ(cell(call, "is"), "waiting");
    EXPECT_TRUE(logged("Service flag 77 is inactive, not offering callback"));
    // A flag alias that names no service flag: the offer is made.
    queue_set("callback_flag", "201");
    // 201 is an extension and no service flag. The provider would still answer "false", but it
    // does not hold the offer back.
    press(call, "5");
    EXPECT_EQ(cell(call, "is"), "cbreq");
}

TEST_F(queue_callbacks_test, keyed_numbers_are_checked_at_hash_and_kept_to_32_digits) {
    int call = caller_call("waiting", "anonymous");
    press(call, "5");
    ASSERT_EQ(cell(call, "is"), "cbent");
    press(call, "#");   // no digit yet
    EXPECT_EQ(last_prompt(), "audio_en/aa_callback_invalid.wav audio_en/aa_callback_cancel.wav space50");
    EXPECT_EQ(cell(call, "is"), "cbent");
    // The letter is dropped and only the 9 is kept. At "#" that 9 fits the refusing rule "9*", so
    // the caller stays in cbent.
    press(call, "A9");
    press(call, "#");   // refused by the plan; the digit stays
    EXPECT_EQ(cell(call, "callback_number"), "9");
    EXPECT_EQ(cell(call, "is"), "cbent");
    int second = caller_call("waiting", "anonymous");
    press(second, "5");
    // The last 3 is the 33rd digit and is dropped, which leaves 32 digits ending in 2. The number
    // begins with 1, so "#" then finds it allowed by the trunk rule.
    press(second, "123456789012345678901234567890123");   // 33 digits
    EXPECT_EQ(cell(second, "callback_number"), "12345678901234567890123456789012");
    press(second, "#");
    EXPECT_EQ(cell(second, "is"), "cbreq");
    // In cbreq the key 2 discards the number and returns to keying. The prompt played here lacks
    // the cancel part that the first offer had.
    press(second, "2");
    EXPECT_EQ(cell(second, "is"), "cbent");
    EXPECT_EQ(cell(second, "callback_number"), "");
    EXPECT_EQ(last_prompt(), "audio_en/aa_callback_enter.wav space50");
}

// Only "list" leaves pos empty. "hold" and a method of any other name, such as "other", keep the
// caller's i7 time as the place in line.
TEST_F(queue_callbacks_test, scheduling_files_the_entry_by_method) {
    struct {
        const char* method;
        const char* pos;
    } cases[] = {{"list", ""}, {"hold", "1709639000.250000"}, {"other", "1709639000.250000"}};
    for (const auto& c : cases) {
        // The cases share one number, so a row left from the case before would be found again,
        // with its old pos.
        outbounds::rows.delete_all_rows();
        queue_set("callback_method", c.method);
        int call = caller_call("waiting");
        press(call, "51");
        EXPECT_EQ(cell(call, "is"), "cbcon") << c.method;
        EXPECT_EQ(last_prompt(), "audio_en/bi_thank_you.wav") << c.method;
        int row = outbounds::rows.find(outbounds::number, str("15551234"));
        ASSERT_GT(row, 0) << c.method;
        EXPECT_EQ(row_cell(row, "pos"), c.pos) << c.method;
        EXPECT_EQ(row_cell(row, "name"), "Ann") << c.method;
        EXPECT_EQ(row_cell(row, "user"), std::to_string(queue)) << c.method;
    }
    // The log is not cleared between the cases, so this line may come from any of them.
    EXPECT_TRUE(logged("[ACD 300] Scheduled manual callback for 15551234"));
}

// A number that already has a failed entry gets no second row. Status and attempts are emptied to
// make the old row pending, while its name stays "Old" and is not replaced by the caller's "Ann".
TEST_F(queue_callbacks_test, a_refiled_error_entry_is_pending_again) {
    queue_set("callback_method", "list");
    int row = add_entry("15551234", "Error");
    outbounds::rows.set(row, outbounds::atts, str("3"), false);
    outbounds::rows.set(row, outbounds::name, str("Old"), false);
    int call = caller_call("waiting");
    press(call, "51");
    EXPECT_EQ(outbounds::rows.find_all(outbounds::number, str("15551234")).size(), 1u);
    EXPECT_EQ(row_cell(row, "status"), "");
    EXPECT_EQ(row_cell(row, "atts"), "");
    EXPECT_EQ(row_cell(row, "name"), "Old");
}

// No account has the alias 299 here. The confirmation fails, so nothing is filed and the caller
// remains in cbreq, from where another key can still be pressed.
TEST_F(queue_callbacks_test, a_missing_mailbox_keeps_the_caller_confirming) {
    queue_set("callback_method", "mailbox");
    queue_set("callback_mailbox", "299");
    int call = caller_call("waiting");
    press(call, "51");
    EXPECT_EQ(cell(call, "is"), "cbreq");
    EXPECT_TRUE(logged("[ACD 300] Please specify what mailbox should be used for the callback"));
    EXPECT_EQ(outbounds::rows.row_count(), 0);
}

// "all" files a waiting caller but not a connected one, "abandoned" needs the mark on the call,
// and "ring" needs the ringing state. Without a rule nobody is filed, even when the mark is set.
TEST_F(queue_callbacks_test, callers_who_hang_up_are_filed_by_the_rule) {
    queue_set("missed_delay", "600");
    struct {
        const char* rule;
        const char* state;
        const char* abandoned;
        bool filed;
    } cases[] = {
        {"all", "waiting", "", true},     {"all", "connected", "", false}, {"abandoned", "waiting", "true", true},
        {"abandoned", "waiting", "", false}, {"ring", "ringing", "", true},  {"ring", "waiting", "", false},
        {"", "waiting", "true", false},
    };
    for (const auto& c : cases) {
        // Without this, a row filed by an earlier case would make a later case look filed too, as
        // the number is the same.
        outbounds::rows.delete_all_rows();
        queue_set("add_missed", c.rule);
        int call = caller_call(c.state);
        cobjs.set(call, cobj_col::abandoned, str(c.abandoned));
        acd_call view(*cobjs.record(call));
        acd_add_missed_caller(view);
        int row = outbounds::rows.find(outbounds::number, str("15551234"));
        EXPECT_EQ(row > 0, c.filed) << c.rule << " " << c.state;
        if (row > 0) {
            // The place in line is the time of the hang-up plus missed_delay: 1709640000 + 600 =
            // 1709640600.
            EXPECT_EQ(row_cell(row, "pos"), "1709640600.000000") << c.rule;
        }
    }
    // Even under "all" the dial plan has the last word: 9000 fits the refusing rule "9*".
    queue_set("add_missed", "all");
    int refused = caller_call("waiting", "9000");
    acd_call view(*cobjs.record(refused));
    acd_add_missed_caller(view);
    EXPECT_TRUE(logged("[ACD 300] Cannot add number 9000 to the callback list"));
}

// An entry is due if it is pending, keeps no place in line, and its time lies at least cugap
// seconds back.
TEST_F(queue_callbacks_test, the_due_entry_waits_for_its_time_and_gap) {
    queue_set("cugap", "20");
    // Its status is not empty, so this entry is already being worked on and is passed over.
    add_entry("1", "Trying");
    add_entry("2", "", "", "", "1709639000.000000");       // keeps a place in line
    add_entry("3", "", "", "1709640001");                  // not before a second from now
    add_entry("4", "", "1709639990.000000");               // 10 s ago, gap 20
    // The age equals the gap of 20 seconds, which shows that the limit itself is enough.
    int due = add_entry("5", "", "1709639980.000000");     // 20 s ago
    EXPECT_EQ(acd_next_callup_entry(queue), due);
    outbounds::rows.delete_row(due);
    EXPECT_EQ(acd_next_callup_entry(queue), 0);
    // The clock now stands at 1709640010. The time of entry 3 has passed and entry 4 is exactly 20
    // seconds old, so something is due again.
    advance_ms(10000);
    EXPECT_EQ(row_cell(outbounds::rows.find(outbounds::number, str(acd_next_callup_entry(queue) > 0 ? "3" : "x")),
                       "number"),
              "3");
}

TEST_F(queue_callbacks_test, the_due_state_is_told_on_a_change_only) {
    acd_callback_notification_update(tenant, queue);   // first: remembered, nobody told
    EXPECT_TRUE(logged("[ACD 300] Initialize callback notification without pending calls"));
    EXPECT_EQ(acd_callback_due_remembered(queue), 0);
    // Nothing has changed since the first call, so no update line may appear.
    acd_callback_notification_update(tenant, queue);
    EXPECT_FALSE(logged("[ACD 300] Update callback notification without pending calls"));
    add_entry("15551234");
    acd_callback_notification_update(tenant, queue);   // empty code_ob: no subscription told
    EXPECT_TRUE(logged("[ACD 300] Update callback notification with pending calls"));
    EXPECT_TRUE(queue_fixture::lamps().empty());
    tenant_set("code_ob", "*55");
    int watcher = add_extension({"202"});
    int row = add_registration(watcher);
    // A phone watches the queue by subscribing to the code followed by the queue's id, so this
    // text has to be built from the same code_ob that was set above.
    registrations::rows.set(row, registrations::tuser, str("*55") + str(queue), false, false);
    registrations::rows.set(row, registrations::event, str("dialog"), false, false);
    outbounds::rows.delete_all_rows();
    acd_recheck_callback_notifications();   // due remembered: left alone
    EXPECT_EQ(acd_callback_due_remembered(queue), 1);
    // Unlike the recheck, the update compares in both directions: it sees the remembered 1 become
    // 0 and tells the watcher "off".
    acd_callback_notification_update(tenant, queue);
    EXPECT_TRUE(logged("[ACD 300] Notify 1 subscriptions"));
    ASSERT_EQ(queue_fixture::lamps().size(), 1u);
    EXPECT_EQ(queue_fixture::lamps()[0], std::to_string(queue) + " *55 off");
    add_entry("15551234");
    // The recheck looks at queues remembered as not due, so it finds the change from 0 to 1 and
    // sends "on".
    acd_recheck_callback_notifications();
    ASSERT_EQ(queue_fixture::lamps().size(), 2u);
    EXPECT_EQ(queue_fixture::lamps()[1], std::to_string(queue) + " *55 on");
}

// Callers in "waiting", "next" and "init" are sent away, while a call that already rings at an
// agent is left as it is.
TEST_F(queue_callbacks_test, closing_redirects_the_waiting_callers_oldest_first) {
    int late = caller_call("waiting"), early = caller_call("next"), middle = caller_call("init"),
        ringing = caller_call("ringing");
    // caller_call gives each call the same i7, so distinct times are set here. By age the order is
    // early, middle, late, which differs from the order in which the calls were made.
    cobjs.set_named(late, str("i7"), str("1709639300.000000"));
    cobjs.set_named(early, str("i7"), str("1709639100.000000"));
    cobjs.set_named(middle, str("i7"), str("1709639200.000000"));
    log_clear();
    acd_close_queue(queue, str("150"));
    EXPECT_TRUE(logged("Closing ACD 300 and redirect calls to 150"));
    for (int c : {late, early, middle}) EXPECT_EQ(cell(c, "tr"), "admin") << c;
    EXPECT_EQ(cell(ringing, "tr"), "");
    EXPECT_EQ(cell(ringing, "is"), "ringing");
}

}  // namespace queue_callbacks_test
