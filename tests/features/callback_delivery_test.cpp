// Calls about new messages: the cell phones at once or after a delay with
// their pause and attempts, a busy owner tried again a minute later, and the
// supervisor levels escalating until the last one gives up.
#include "features/voicemail/callback_delivery.h"
#include "config/account_change.h"
#include "calls/call_objects.h"
#include "config/columns/cells.h"
#include "config/columns/messages.h"
#include "core/clock.h"
#include "core/timer.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace callback_delivery_test {

namespace {

// Runs the message call-backs for extension 201 without waiting for real timers.
// callback_delivery_start reads the settings and puts an entry for the owner into the cell or
// supervisor map; the tests then call the check functions by hand, as the timer would. Results are
// read from two places: the call objects in phase "mwi" count the calls placed, and the entry's
// timer tells when the next check is due. The two maps are shared between tests, so they are
// emptied before and after each one.
class callback_delivery_test : public calls_test {
protected:
    int owner = 0;
    void SetUp() override {
        calls_test::SetUp();
        owner = add_extension({"201"});
        cell_callbacks().clear();
        supervisor_callbacks().clear();
    }
    void TearDown() override {
        // An entry left in a shared map would keep its timer and look like a running delivery to
        // the next test.
        cell_callbacks().clear();
        supervisor_callbacks().clear();
        calls_test::TearDown();
    }
    void set(const char* name, const char* value) { account_set_setting(owner, str(name), str(value)); }
    // Adds a cell phone row for the owner. The text "false" in out keeps the number from being
    // called; the empty default lets it be called.
    void add_cell(const char* number, const char* out = "") {
        int row = cells::rows.new_row(false);
        cells::rows.set(row, cells::user, str(long(owner)), false, true);
        cells::rows.set(row, cells::number, str(number), false, true);
        cells::rows.set(row, cells::out, str(out), true, true);
    }
    // Stores an unheard message and returns its row, so that a test can mark it heard later.
    int new_message() {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(long(owner)), false, true);
        messages::rows.set(m, messages::new_, str("true"), true, true);
        return m;
    }
    // The calls the delivery placed: the originator's call objects of kind "mwi".
    static size_t calls() { return placed().size(); }
    // Returns a list of its own, which lets forget_calls delete rows without disturbing the walk
    // over the table.
    static std::vector<int> placed() {
        std::vector<int> out;
        for (int c : cobjs.all_ids())
            if (cobjs.get(c, cobj_col::app_phase) == "mwi") out.push_back(c);
        return out;
    }
    static void forget_calls() {
        for (int c : placed()) cobjs.delete_row(c);
    }
    // Seconds until the entry's next check, or -1 without an entry, so that "no delivery" differs
    // from "due now".
    static int due(std::map<int, callback_entry>& m, int account) {
        auto it = m.find(account);
        return it == m.end() ? -1 : it->second.timer_of->seconds_until_due(scheduler_now());
    }
};

TEST_F(callback_delivery_test, cell_phone_start_and_pause) {
    struct row {
        const char* cell_mwi;
        const char* pause;
        size_t calls_now;
        int first_due;  // -1: no delivery
        int repeat;
    } rows[] = {
        {"true", "", 1, 600, 600},
        {"true", "90", 1, 90, 90},
        {"30", "", 0, 30, 3600},
        {"false", "", 0, -1, -1},
        {"soon", "", 0, -1, -1},
    };
    // One cell phone makes one attempt equal one call.
    add_cell("5550100");
    new_message();
    for (const row& r : rows) {
        SCOPED_TRACE(r.cell_mwi);
        // A delivery still running would block the start of the next row, and old calls would be
        // counted again.
        cell_callbacks().clear();
        forget_calls();
        set("cell_mwi", r.cell_mwi);
        set("cell_pause", r.pause);
        set("cell_retries", "5");
        callback_delivery_start(owner);
        EXPECT_EQ(calls(), r.calls_now);
        EXPECT_EQ(due(cell_callbacks(), owner), r.first_due);
        if (r.repeat < 0) continue;
        // Stands in for the timer. With "30" nothing is called at the start and the check is due
        // in 30 seconds; the check then places the first call and sets the next one 3600 seconds
        // ahead. Five retries keep the entry alive through it.
        cell_callback_check(owner);
        EXPECT_EQ(calls(), r.calls_now + 1);
        EXPECT_EQ(due(cell_callbacks(), owner), r.repeat);
    }
}

TEST_F(callback_delivery_test, attempts_then_the_entry_goes) {
    struct row {
        const char* retries;
        size_t calls;
    } rows[] = {{"3", 3}, {"", 1}, {"0", 1}};
    add_cell("5550100");
    new_message();
    set("cell_mwi", "true");
    for (const row& r : rows) {
        SCOPED_TRACE(r.retries);
        cell_callbacks().clear();
        forget_calls();
        set("cell_retries", r.retries);
        callback_delivery_start(owner);
        // The limit of 6 ends the loop if the entry should stay. The call placed at the start
        // counts as an attempt: "3" gives that call and two more from the checks, while an empty
        // value and "0" leave just the first.
        for (int i = 0; i < 6 && cell_callbacks().count(owner); ++i) cell_callback_check(owner);
        EXPECT_EQ(calls(), r.calls);
        EXPECT_FALSE(cell_callbacks().count(owner));
    }
}

TEST_F(callback_delivery_test, what_is_called_and_when_it_stops) {
    set("cell_mwi", "true");
    set("cell_retries", "2");
    // No unheard message: nothing runs.
    add_cell("5550100", "false");
    callback_delivery_start(owner);
    EXPECT_FALSE(cell_callbacks().count(owner));
    // A cell phone left out is never called, though the attempts run.
    int m = new_message();
    // The entry depends on the unheard message, not on whether a number may be called.
    callback_delivery_start(owner);
    EXPECT_EQ(calls(), 0u);
    EXPECT_TRUE(cell_callbacks().count(owner));
    // Heard in the meantime: the next check ends the delivery.
    messages::rows.set(m, messages::new_, str("false"), true, true);
    // The check looks at the messages again, so hearing the message needs no separate cancelling.
    cell_callback_check(owner);
    EXPECT_FALSE(cell_callbacks().count(owner));
}

TEST_F(callback_delivery_test, a_busy_owner_is_tried_again_after_a_minute) {
    add_cell("5550100");
    new_message();
    set("cell_mwi", "true");
    set("cell_retries", "2");
    int call = add_call("extension");
    // A leg of the owner in another call is what makes the owner busy.
    add_leg(call, 7001, owner);
    callback_delivery_start(owner);
    EXPECT_EQ(calls(), 0u);
    // The busy wait replaces the usual pause of 600 seconds.
    EXPECT_EQ(due(cell_callbacks(), owner), cell_busy_retry_seconds);
    EXPECT_TRUE(test_log::logged(
        "User 201 is busy at the moment, re-try delivering message to cell phone after 60 seconds"));
    // The attempts are not used up while the owner is busy.
    for (int i = 0; i < 4; ++i) cell_callback_check(owner);
    // Four checks are twice the two attempts allowed, yet the entry is still there.
    EXPECT_TRUE(cell_callbacks().count(owner));
}

TEST_F(callback_delivery_test, a_second_message_does_not_start_a_second_delivery) {
    add_cell("5550100");
    new_message();
    set("cell_mwi", "30");
    set("super_mwi", "45");
    set("super_number", "5550200");
    callback_delivery_start(owner);
    callback_delivery_start(owner);
    EXPECT_EQ(cell_callbacks().size(), 1u);
    EXPECT_EQ(supervisor_callbacks().size(), 1u);
    EXPECT_EQ(due(cell_callbacks(), owner), 30);
    EXPECT_EQ(due(supervisor_callbacks(), owner), 45);
    // Both deliveries start with a delay, so neither start may place a call at once.
    EXPECT_EQ(calls(), 0u);
}

TEST_F(callback_delivery_test, supervisors_escalate_to_the_next_level_with_numbers) {
    new_message();
    set("super_mwi", "10");
    set("super_number2", "5550201 5550202 5550201");
    set("super_retries2", "2");
    set("super_pause2", "120");
    set("super_number4", "5550401");
    callback_delivery_start(owner);
    // The first wait comes from super_mwi, whichever level has numbers.
    EXPECT_EQ(due(supervisor_callbacks(), owner), 10);
    // Level 0 is empty: the first check calls level 1, both numbers at once.
    supervisor_callback_check(owner);
    // Three numbers are listed but 5550201 stands there twice, so two calls go out.
    EXPECT_EQ(calls(), 2u);
    // Levels count from 0 while the settings count from 1: super_number2 is level 1.
    EXPECT_EQ(supervisor_callbacks()[owner].level, 1);
    EXPECT_EQ(due(supervisor_callbacks(), owner), 120);
    supervisor_callback_check(owner);
    // The second of two retries calls both numbers again, 2 + 2 = 4.
    EXPECT_EQ(calls(), 4u);
    // Level 2 is empty too: level 3 with its default retries and pause.
    supervisor_callback_check(owner);
    // One number at level 3 brings the total to 5.
    EXPECT_EQ(calls(), 5u);
    EXPECT_EQ(supervisor_callbacks()[owner].level, 3);
    EXPECT_EQ(due(supervisor_callbacks(), owner), 600);
    supervisor_callback_check(owner);
    // Level 3 had one attempt and no level follows, so the entry goes and the failure is logged.
    EXPECT_FALSE(supervisor_callbacks().count(owner));
    EXPECT_TRUE(test_log::logged("Message for 201 could not be delivered to any of the supervisors"));
    EXPECT_EQ(calls(), 5u);
}

TEST_F(callback_delivery_test, cell_number_uri_forms) {
    // A bare number gets the scheme and the tenant's domain, while a complete address is taken as
    // it stands.
    EXPECT_EQ(cell_number_uri(tenant, str("5550100")), str("sip:5550100@example.com"));
    EXPECT_EQ(cell_number_uri(tenant, str("sip:bob@other.test")), str("sip:bob@other.test"));
}

}  // namespace

}  // namespace callback_delivery_test
