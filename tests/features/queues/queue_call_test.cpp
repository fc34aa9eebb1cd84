// The queued call's view of its call object (what it loads and writes back),
// the state changes with their effects, the colour and the queue's log line,
// and the events the call dispatch hands to the queue.
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_joins.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_events.h"
#include "util/timezone.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_call_test {

namespace {

// Checks the view that a queue event opens on a call: it loads the call's cells, changes them in
// memory and publishes them when it ends. Views open at the same time share one state, so an inner
// one sees the outer one's unpublished changes. Later tests follow what a change of state sets
// off, such as timers, the status cell, music and the recorded wait, and how the call dispatch and
// a caller's entry use the view. Many tests put a view in a block of its own, because cells read
// by name show its changes only after its end.
class queue_call_test : public queue_test {};

// One row gives the stored texts of i6 and i7, the values the view must read from them, and the
// text of i7 after the view has ended.
struct view_case {
    const char* i6;
    const char* i7;
    bool i6_read;
    uint64_t i7_read;
    const char* i7_written;
};

TEST_F(queue_call_test, view_reads_the_cells_and_publishes_them_at_its_end) {
    // Only the exact text "true" reads as true; "True" and "1" do not. A time needs exactly one
    // point: "1709640000.5" becomes 1709640000500000 microseconds, while the forms without a point
    // or with two read as 0. The view writes back what it understood, always with six decimals, so
    // an unreadable time comes out as "0.000000".
    const view_case cases[] = {
        {"true", "1709640000.250000", true, 1709640000250000u, "1709640000.250000"},
        {"True", "1709640000.5", false, 1709640000500000u, "1709640000.500000"},
        {"1", "1709640000", false, 0, "0.000000"},
        {"", "1.2.3", false, 0, "0.000000"},
    };
    for (const view_case& c : cases) {
        int call = add_queued_call("waiting");
        cobjs.set_named(call, str("i6"), str(c.i6));
        cobjs.set_named(call, str("i7"), str(c.i7));
        // The prompts, the entry number and the colours are set and then not touched through the
        // view, to show that its end writes them back unharmed.
        cobjs.set(call, cobj_col::app_prompts, str("kept"));
        cobjs.set_named(call, str("i4"), str("12"));
        cobjs.set_named(call, str("i8"), str("red green"));
        {
            acd_call view(*cobjs.record(call));
            EXPECT_EQ(view.leg, cobjs.get(call, cobj_col::primary_leg));
            EXPECT_EQ(test_log::text(view.call_id), "7");
            EXPECT_EQ(view.queue, queue);
            EXPECT_EQ(view.tenant, tenant);
            EXPECT_EQ(test_log::text(view.state_text()), "waiting");
            EXPECT_EQ(view.book_entry, 12);
            EXPECT_EQ(view.agent_announcement, c.i6_read) << c.i6;
            EXPECT_EQ(view.entered.v, c.i7_read) << c.i7;
            view.progress = str("3 2");
            // By name the cells answer as the last event left them.
            EXPECT_EQ(cell(call, "i1"), "");
        }
        // The cell is rewritten even though the event never changed it: "True", "1" and an empty
        // text all come back as "false".
        EXPECT_EQ(cell(call, "i6"), c.i6_read ? "true" : "false");
        EXPECT_EQ(cell(call, "i7"), c.i7_written);
        EXPECT_EQ(cell(call, "i1"), "3 2");
        EXPECT_EQ(cell(call, "if"), "kept");
        EXPECT_EQ(cell(call, "i4"), "12");
        EXPECT_EQ(cell(call, "i8"), "red green");
    }
}

TEST_F(queue_call_test, view_without_leg_or_row_is_empty_and_a_handed_on_view_writes_nothing) {
    // add_call makes the call object without a leg, so the view has neither a leg nor a call id to
    // load.
    int call = add_call("acd");
    cobjs.set(call, cobj_col::app_account, queue);
    {
        acd_call view(*cobjs.record(call));
        EXPECT_EQ(view.leg, 0);
        EXPECT_TRUE(view.call_id.empty());
    }
    EXPECT_FALSE(cobjs.exists(999));
    EXPECT_TRUE(acd_call_entered(999).empty());
    cobjs.set_named(call, str("i1"), str("before"));
    {
        acd_call view(*cobjs.record(call));
        view.progress = str("after");
        // Setting call to 0 gives the call up, and the view's end then publishes nothing. Without
        // this, "after" would reach a call that something else may already be handling.
        view.call = 0;
    }
    EXPECT_EQ(cell(call, "i1"), "before");
    // The next event starts from the cells as they were.
    acd_call next(*cobjs.record(call));
    EXPECT_EQ(test_log::text(next.progress), "before");
}

TEST_F(queue_call_test, cells_stay_in_the_queue_state_and_a_view_made_during_an_event_shares_them) {
    int call = add_queued_call("waiting");
    cobjs.set_named(call, str("i3"), str("41"));
    {
        acd_call view(*cobjs.record(call));
        view.entered = usec_time::from_seconds(1709640000);
        view.color = str("red");
        EXPECT_EQ(cell(call, "i8"), "");
        {
            // The outer view has published nothing yet, as the empty i8 shows. The inner view
            // still sees the time and the colour because both work on one state; loading from the
            // cells would miss them.
            acd_call inner(*cobjs.record(call));
            EXPECT_EQ(inner.entered.v, 1709640000000000u);
            EXPECT_EQ(test_log::text(inner.color), "red");
            inner.gap_prompt = str("inner");
        }
        // The inner view's end publishes what the event changed so far.
        EXPECT_EQ(cell(call, "i2"), "inner");
        EXPECT_EQ(cell(call, "i8"), "red");
        // The outer view empties what the inner one set. The empty i2 after the block shows that
        // the last change wins and that no older copy brings "inner" back.
        view.gap_prompt = str();
    }
    EXPECT_EQ(cell(call, "i2"), "");
    EXPECT_EQ(cell(call, "i7"), "1709640000.000000");
    // These functions answer for a call without opening a view, and give the stored values as
    // text; an entry that was never set reads as "0".
    EXPECT_EQ(test_log::text(acd_call_entered(call)), "1709640000.000000");
    EXPECT_EQ(test_log::text(acd_call_color(call)), "red");
    EXPECT_EQ(test_log::text(acd_call_agent(call)), "41");
    EXPECT_EQ(test_log::text(acd_call_entry(call)), "0");
    // The record's own cells are left alone until the call leaves the queue.
    EXPECT_TRUE(cobjs.get(call, cobj_col::app_cell7).empty());
    // A new application name takes the call out of the queue, and that is the moment when the
    // queue's state moves into the record's own cells. The entry time can still be asked for
    // afterwards.
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_cell7)), "1709640000.000000");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_cell8)), "red");
    EXPECT_EQ(test_log::text(acd_call_entered(call)), "1709640000.000000");
}

TEST_F(queue_call_test, phases_keep_their_stored_texts) {
    // The stored texts are also read by name, so each must convert to its phase and back
    // unchanged. Three phases wait for an agent: init, waiting and next.
    struct row {
        const char* text;
        acd_phase phase;
        bool waits;  // for an agent
    } rows[] = {{"init", acd_phase::init, true},          {"waiting", acd_phase::waiting, true},
                {"next", acd_phase::next, true},          {"ringing", acd_phase::ringing, false},
                {"connected", acd_phase::connected, false}, {"rejecting", acd_phase::rejecting, false},
                {"cbreq", acd_phase::cbreq, false},       {"cbent", acd_phase::cbent, false},
                {"cbcon", acd_phase::cbcon, false},       {"obs", acd_phase::obs, false},
                {"obp", acd_phase::obp, false},           {"obc", acd_phase::obc, false},
                {"suv1", acd_phase::suv1, false},         {"suv2", acd_phase::suv2, false},
                {"wua", acd_phase::wua, false},           {"ewuc", acd_phase::ewuc, false},
                {"cwuc", acd_phase::cwuc, false},         {"wc", acd_phase::wc, false}};
    int port = 100;
    for (const row& r : rows) {
        EXPECT_EQ(acd_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(test_log::text(acd_phase_text(r.phase)), r.text) << r.text;
        // The view reads the record's text in place and writes the same text.
        int call = add_queued_call(r.phase == acd_phase::init ? "waiting" : "init", port++);
        acd_call view(*cobjs.record(call));
        view.set_state(r.phase);
        EXPECT_EQ(view.state(), r.phase) << r.text;
        EXPECT_EQ(cell(call, "is"), r.text);
        EXPECT_EQ(acd_call_phase(call), r.phase) << r.text;
        EXPECT_EQ(acd_phase_waits(r.phase), r.waits) << r.text;
    }
    // A phase that is not the queue's never waits for an agent, and a call without a row is
    // reported as such a phase instead of failing.
    EXPECT_FALSE(acd_phase_waits(acd_phase::other));
    EXPECT_EQ(acd_call_phase(999), acd_phase::other);
    // The comparison is exact: an empty text or a capital letter is enough to make a text foreign
    // to the queue.
    for (const char* other : {"", "Waiting", "stage1", "hold"}) EXPECT_EQ(acd_phase_of(str(other)), acd_phase::other) << other;
    // A text of another application is read as it is, and logged so.
    int call = add_queued_call("stage1", port);
    acd_call view(*cobjs.record(call));
    EXPECT_EQ(view.state(), acd_phase::other);
    log_clear();
    // The phase is just "other" here, yet the log line names "stage1", so the old state's text
    // must come from the record and not from the phase.
    view.set_state(acd_phase::waiting);
    EXPECT_TRUE(logged("[ACD 300] Go from state stage1 to state waiting"));
}

TEST_F(queue_call_test, a_write_by_name_between_events_reaches_the_next_view) {
    int call = add_queued_call("waiting");
    {
        acd_call view(*cobjs.record(call));
        view.book_entry = 5;
    }
    EXPECT_EQ(cell(call, "i4"), "5");
    // No view is open at this point. The next one must take these texts over and not the 5 that
    // the previous view left behind.
    cobjs.set_named(call, str("i4"), str("17"));
    cobjs.set_named(call, str("i6"), str("true"));
    cobjs.set_named(call, str("i2"), str("$a/pb_hold_wait.wav"));
    acd_call view(*cobjs.record(call));
    EXPECT_EQ(view.book_entry, 17);
    EXPECT_TRUE(view.agent_announcement);
    EXPECT_EQ(test_log::text(view.gap_prompt), "$a/pb_hold_wait.wav");
    EXPECT_EQ(cell(call, "i4"), "17");
}

TEST_F(queue_call_test, same_state_changes_nothing) {
    int call = add_queued_call("waiting");
    acd_call view(*cobjs.record(call));
    log_clear();
    // Setting the present state has to return before any effect: no log line, no music, and the
    // status cell st stays empty because nothing has ever set it.
    view.set_state(acd_phase::waiting);
    EXPECT_TRUE(test_log::texts().empty());
    EXPECT_TRUE(queue_fixture::musics().empty());
    EXPECT_TRUE(cell(call, "st").empty());
}

TEST_F(queue_call_test, waiting_arms_the_wait_colours_unless_the_wait_timer_is_armed) {
    // Condition, parameter and colour belong together by their number. The wait of 30 becomes part
    // of the callback's name, "wait 30", which is how the test recognises it.
    queue_set("cond2", "wait");
    queue_set("parm2", "30");
    queue_set("color2", "red");
    int call = add_queued_call("init");
    {
        acd_call view(*cobjs.record(call));
        view.set_state(acd_phase::waiting);
        EXPECT_TRUE(cobj_has_callback(call, str("wait 30")));
        EXPECT_EQ(cell(call, "is"), "waiting");
        EXPECT_EQ(cell(call, "st"), "dw");
        EXPECT_TRUE(logged("[ACD 300] Go from state init to state waiting"));
    }
    int timed = add_queued_call("init", 8);
    // A callback named plain "wait" is already armed for 60,000 ms, and with it in place the
    // change to waiting must not add "wait 30".
    cobj_set_callback(timed, 60000, str("wait"), str(), false);
    {
        acd_call view(*cobjs.record(timed));
        view.set_state(acd_phase::waiting);
        EXPECT_FALSE(cobj_has_callback(timed, str("wait 30")));
        // The status cell follows the state even without the colour timers: dw while waiting, dr
        // while ringing, and dt once connected.
        view.set_state(acd_phase::ringing);
        EXPECT_EQ(cell(timed, "st"), "dr");
    }
}

TEST_F(queue_call_test, connected_stops_the_music_starts_talking_and_records_the_wait) {
    int call = add_queued_call("waiting");
    // The caller's entry time is the fixture's starting wall time, so the wait below is exactly
    // the time by which the clock is moved on.
    cobjs.set_named(call, str("i7"), usec_time::from_seconds(queue_fixture::wall0).to_text());
    advance_ms(41600);
    {
        acd_call view(*cobjs.record(call));
        view.set_state(acd_phase::connected);
    }
    EXPECT_EQ(cell(call, "is"), "connected");
    EXPECT_EQ(cell(call, "st"), "dt");
    EXPECT_EQ(cell(call, "sc"), "200");
    EXPECT_EQ(cell(call, "abandoned"), "false");
    // Connecting makes a single music request, and its source is empty.
    ASSERT_EQ(queue_fixture::musics().size(), 1u);
    EXPECT_EQ(queue_fixture::musics()[0].source, "");
    EXPECT_EQ(queue_fixture::musics()[0].target, 0);
    EXPECT_EQ(queue_fixture::musics()[0].step, -512);
    // The settings row of the queue is reached through its user row. The value joins the wait and
    // the moment of connecting: 41.6 s rounds to 42, and 1709640000 plus 41.6 gives 1709640041.6.
    EXPECT_EQ(test_log::text(acds::rows.get(users::rows.get(queue, users::id).to_int(), acds::lastwait)),
              "42:1709640041.600000");
}

TEST_F(queue_call_test, an_equal_colour_does_nothing) {
    int call = add_queued_call("waiting");
    acd_call view(*cobjs.record(call));
    view.set_color(str("blue"));
    EXPECT_TRUE(logged("Setting color blue"));
    // The first setting logged a line, so the log is emptied to show that the repeated colour adds
    // none.
    log_clear();
    view.set_color(str("blue"));
    EXPECT_TRUE(test_log::texts().empty());
}

TEST_F(queue_call_test, next_only_from_a_state_that_is_not_distributed) {
    int call = add_queued_call("ringing");
    acd_call view(*cobjs.record(call));
    view.mark_next();
    EXPECT_EQ(test_log::text(view.state_text()), "ringing");
    // The phase is written to the record while the view is open. The view reads its state from
    // there each time, so the same view now accepts mark_next, which it ignored while the call was
    // ringing.
    cobjs.set(call, cobj_col::app_phase, str("waiting"));
    view.mark_next();
    EXPECT_EQ(cell(call, "is"), "next");
}

TEST_F(queue_call_test, the_dispatch_hands_the_queue_its_call) {
    int call = add_queued_call("waiting");
    // Hanging up a waiting caller must pass through the queue to one hangup of that call, answered
    // with 486 and not with a normal end.
    call_dispatch_hangup(call, 0, 0);
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy Here");
    // The empty phase marks a call that the queue has not taken in yet, and port 8 keeps it apart
    // from the caller already waiting.
    int entering = add_queued_call("", 8);
    EXPECT_TRUE(call_dispatch_enter(entering));
    // Without any prompt the caller waits at once, behind the earlier caller.
    EXPECT_EQ(cell(entering, "is"), "waiting");
    EXPECT_FALSE(cell(entering, "i7").empty());
}

TEST_F(queue_call_test, an_agent_named_in_the_queue_may_connect_to_its_calls) {
    int agent = add_extension({"201"});
    int other = add_extension({"202"});
    queue_set("all_agents", "201");
    int queued = add_queued_call("waiting");
    // The target is the leg of the waiting caller, while both asking legs belong to a separate
    // call outside the queue.
    int target = cobjs.get(queued, cobj_col::primary_leg);
    int own = add_call("attendant");
    int agent_leg = add_leg(own, 30, agent);
    int other_leg = add_leg(own, 31, other);
    // The list names accounts by their names, not by their ids.
    EXPECT_TRUE(connect_code_allowed(agent_leg, target));
    EXPECT_FALSE(connect_code_allowed(other_leg, target));
    // The list now holds the account id of 202 as a number. An id must not match as if it were a
    // name, so the leg is still refused.
    queue_set("all_agents", std::to_string(other).c_str());
    EXPECT_FALSE(connect_code_allowed(other_leg, target));
}

// Dates of the address book are the system zone's (the start-up's table).
std::string queue_date_in_days(int days) {
    // Adds whole days of 86,400 seconds to the present time and then takes the date in the
    // configured zone. The result has eight digits, for example 20240305 for 5 March 2024.
    int64_t at = int64_t(usec_time::now().seconds()) + int64_t(days) * 86400;
    local_time_fields t = time_to_local_fields(at, setting_value(setting_timezone));
    return test_log::text(
        format_text("%04d%02d%02d", {format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day)}));
}

TEST_F(queue_call_test, callers_enter_the_queue_book_with_their_client_code) {
    // The zone table is shared by the whole process. It has to be loaded before the first date is
    // computed, and it is emptied again at the end of the test so that later tests do not inherit
    // it.
    timezones_reset();
    timezones_read(load_file(str((std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/timezones.xml").c_str())));
    queue_set("add_adr", "30");
    // The tenant keeps the last code given out. From 41 the next one is 42, written with four
    // digits as 0042.
    queue_set("add_cmc", "A4");
    tenant_set("last_cmc", "41");
    // An entry of the queue that ran out yesterday goes as the next caller enters.
    int old = adrbook::rows.new_row(false);
    // The entry belongs to the queue's own account as its user, and the clearing of old entries is
    // expected to find it there.
    adrbook::rows.set(old, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(old, adrbook::user, str(queue), false, false);
    adrbook::rows.set(old, adrbook::number, str("4912345"), false, false);
    adrbook::rows.set(old, adrbook::expires, str(queue_date_in_days(-1).c_str()), true, false);

    // The view ends when the lambda returns, so the cells are published before the caller of enter
    // reads them. All three calls come from the same number, which the later steps rely on.
    auto enter = [&](int port) {
        int call = add_queued_call("", port);
        cobjs.set(call, cobj_col::from, str("\"Ann Lee\" <sip:2125550100@example.com>"));
        acd_call view(*cobjs.record(call));
        acd_incoming_call(view);
        return call;
    };
    int first = enter(7);
    EXPECT_FALSE(adrbook::rows.exists(old));
    // The queue notes today's date beside the clearing of old entries.
    EXPECT_EQ(test_log::text(acd_setting(queue, acds::last_adr)), queue_date_in_days(0));
    // An empty cell would make the conversion to a number throw, so it is turned into 0 first and
    // fails at the next line with a clear message.
    int row = cell(first, "i4").empty() ? 0 : std::stoi(cell(first, "i4"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(test_log::text(adrbook::rows.get(row, adrbook::user)), std::to_string(queue));
    EXPECT_EQ(test_log::text(adrbook::rows.get(row, adrbook::number)), "2125550100");
    // From the display name "Ann Lee" the last word alone is stored in the name column.
    EXPECT_EQ(test_log::text(adrbook::rows.get(row, adrbook::name)), "Lee");
    EXPECT_EQ(test_log::text(adrbook::rows.get(row, adrbook::expires)), queue_date_in_days(30));
    EXPECT_EQ(test_log::text(adrbook::rows.get(row, adrbook::cmc)), "0042");
    EXPECT_EQ(cell(first, "cmc"), "0042");
    EXPECT_EQ(test_log::text(domains::rows.get(tenant, domains::last_cmc)), "0042");

    // The caller comes back: its entry and its code, no new count.
    int again = enter(8);
    // The number is found in the book, so the call gets the same row and the code stored there. A
    // second new code would have moved last_cmc on to 0043.
    EXPECT_EQ(cell(again, "i4"), std::to_string(row));
    EXPECT_EQ(cell(again, "cmc"), "0042");
    EXPECT_EQ(test_log::text(domains::rows.get(tenant, domains::last_cmc)), "0042");

    // Without add_adr no entry is made; the rule alone gives the code.
    queue_set("add_adr", "");
    int unbooked = enter(9);
    // Both an empty cell and "0" mean that the call has no entry in the book.
    EXPECT_TRUE(cell(unbooked, "i4").empty() || cell(unbooked, "i4") == "0");
    // The number still has its entry with 0042, but without add_adr the book is not used. The call
    // gets the next code in the count, 43, written as 0043.
    EXPECT_EQ(cell(unbooked, "cmc"), "0043");
    timezones_reset();
}

}  // namespace

}  // namespace queue_call_test
