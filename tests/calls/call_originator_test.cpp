// Calls the system places by itself: the view on the record and its state in
// place, the phases' stored texts, the new call object, the fields each
// kind's start stores, the failed start, the prompt of each kind, the answer
// that ends the other forks, the keys (only a key that acts clears the answer
// limit), the wake-up snooze and failures.
#include "calls/call_callbacks.h"
#include "calls/call_originator.h"
#include "calls/call_prompts.h"
#include "calls/fax_sending.h"
#include "fax/t4_encoder.h"
#include "media/media_event_handlers.h"
#include "calls/ring_devices.h"
#include "calls_fixture.h"
#include "config/account_hooks.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "sip/call_ports.h"
#include "tests/calls/call_log_lines.h"
#include "calls/call_records.h"
#include <climits>
#include <set>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_originator_test {

namespace {

// Runs the call_originator with stubs in place of the dial plan, the call ports and the web
// clients, and checks the records, legs, log lines and hangups it leaves. A call's data outlives
// the view: new_call makes the record and returns its id, and the tests open short-lived views on
// it and read the cells by name in between. place_stub notes the number in the shared placed()
// list and adds an alerting leg, which answers and failures then name by its port key. SetUp
// resets the list and the stub's result and installs the stubs; TearDown cancels pending callbacks
// before it withdraws them. The fax tests at the end drive the job functions directly.
std::vector<std::string>& placed() {
    static std::vector<std::string> v;
    return v;
}
// Any value but 0 makes the stub refuse the number without creating a leg. It is shared by the
// tests, so SetUp puts it back to 0.
int place_result = 0;
// Notes the number before it looks at place_result, so refused numbers are in the list too. A
// plain call reads "0301", one to a cell phone with priority 2 reads "0301 cell from 2"; INT_MIN
// stands for no priority.
int place_stub(int call, int, int account, const str& number, int priority, bool cell, int& new_leg) {
    placed().push_back(test_log::text(number) + (cell ? " cell" : "") +
                       (priority == INT_MIN ? "" : " from " + std::to_string(priority)));
    if (place_result != 0) return place_result;
    new_leg = legs.new_row();
    legs.set(new_leg, leg_col::call, call);
    // The key differs from the leg's id, 503 for leg 3, so code that mixes up the two finds no
    // leg.
    legs.set(new_leg, leg_col::port_key, str(500 + new_leg));
    legs.set(new_leg, leg_col::state, str("alerting"));
    legs.set(new_leg, leg_col::dialled_number, number);
    (void)account;
    return 0;
}
// Drops what would go out on a port; the tests judge by the records, the log and the hangups.
void respond_stub(const call_port_answer&) {}

class call_originator_test : public calls_test {
protected:
    // Being a member, it is set before SetUp runs and released after TearDown, so the log lines of
    // both are caught too.
    call_log_lines::scope log_scope;
    int user = 0, room = 0;
    void SetUp() override {
        calls_test::SetUp();
        user = add_extension({"100"});
        room = add_extension({"301"});
        // The list is a function's static and would otherwise carry numbers over from the test
        // before.
        placed().clear();
        place_result = 0;
        place_outbound_call.provide(place_stub);
        call_port_respond.provide(respond_stub);
    }
    void TearDown() override {
        // An answered call may still have its limit armed. It is cancelled while the stubs and the
        // call tables are in place, so that it cannot fire into a later test.
        for (int c : cobjs.all_ids()) cobj_clear_callbacks(c, true);
        place_outbound_call.provide(nullptr);
        call_port_respond.provide(nullptr);
        calls_test::TearDown();
    }
    // Reads by the stored name, such as "i2", which also finds values held in the originator's
    // state and not in the record.
    std::string cell(int call, const char* name) { return test_log::text(cobjs.get_named(call, str(name))); }
    // The view ends with this function; the record stays, and the id is enough to open another
    // view.
    int new_call(int account) {
        call_originator v = call_originator::create(account, str("<sip:100@example.com>"),
                                                    str("<sip:0301234@example.com>"), str("c2d-1"));
        return v.call;
    }
};

TEST_F(call_originator_test, create_and_work_on_the_record_in_place) {
    int call = new_call(user);
    EXPECT_EQ(cell(call, "type"), "caller");
    EXPECT_EQ(cell(call, "state"), "idle");
    EXPECT_EQ(cell(call, "id"), "c2d-1");
    EXPECT_EQ(cell(call, "i1"), std::to_string(user));
    EXPECT_EQ(cell(call, "domain"), std::to_string(tenant));
    EXPECT_EQ(cell(call, "ofrom"), "<sip:100@example.com>");
    EXPECT_EQ(cell(call, "oto"), "<sip:0301234@example.com>");
    {
        // Opened from the record alone, the view finds the account again from what create stored.
        call_originator v(*cobjs.record(call));
        EXPECT_EQ(v.account, user);
        v.set_state(originator_phase::message_waiting);
        v.answer_limit = 45;
        v.reference = 7;
        v.first_party = str("0301234");
        // By name the cells say so at once, while the view lasts.
        EXPECT_EQ(cell(call, "is"), "mwi");
        EXPECT_EQ(cell(call, "i2"), "45");
        EXPECT_EQ(cell(call, "i5"), "7");
    }
    EXPECT_EQ(cell(call, "is"), "mwi");
    EXPECT_EQ(cell(call, "i2"), "45");
    EXPECT_EQ(cell(call, "i5"), "7");
    EXPECT_EQ(cell(call, "i4"), "0301234");
    // second_party was not set, so its cell reads empty and not as some default.
    EXPECT_EQ(cell(call, "i3"), "");
    {
        call_originator v(*cobjs.record(call));
        EXPECT_EQ(v.state(), originator_phase::message_waiting);
        EXPECT_EQ(v.answer_limit, 45);
        EXPECT_EQ(v.reference, 7);
        // A number of 0 reads as no digits at all.
        v.reference = 0;
        EXPECT_EQ(cell(call, "i5"), "");
        // Handed over, the view no longer writes the phase.
        v.call = 0;
        v.set_state(originator_phase::wakeup);
    }
    EXPECT_EQ(cell(call, "is"), "mwi");
    // A write by name goes into the state; a number's text is its value.
    cobjs.set_named(call, str("i2"), str("90"));
    cobjs.set_named(call, str("i6"), str("555"));
    {
        call_originator v(*cobjs.record(call));
        // The text "90" written by name comes back as the number 90: name and member are two ways
        // to one value.
        EXPECT_EQ(v.answer_limit, 90);
        EXPECT_EQ(test_log::text(v.presented_number), "555");
    }
}

TEST_F(call_originator_test, phases_keep_their_stored_texts) {
    struct row {
        const char* text;
        originator_phase phase;
        const char* written;  // the text the phase stores
    } rows[] = {{"camp", originator_phase::camp_on, "camp"},
                {"mwi", originator_phase::message_waiting, "mwi"},
                {"c2d", originator_phase::click_to_dial, "c2d"},
                {"c2d2", originator_phase::click_to_dial_direct, "c2d2"},
                {"jc", originator_phase::conference_join, "jc"},
                {"wakeup", originator_phase::wakeup, "wakeup"},
                {"acd", originator_phase::queue_callback, "acd"},
                {"cb", originator_phase::callback, "cb"},
                {"ccb", originator_phase::cell_callback, "ccb"},
                {"fax", originator_phase::fax, "fax"},
                {"", originator_phase::other, ""},
                {"C2D", originator_phase::other, ""},
                {"connected", originator_phase::other, ""}};
    // Checks both directions. "C2D" shows that case matters, and a text that names no phase
    // becomes other, which is stored as an empty text.
    for (const row& r : rows) {
        EXPECT_EQ(originator_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(test_log::text(originator_phase_text(r.phase)), r.written) << r.text;
    }
    // The view reads and writes the record itself; an unknown text stays.
    int call = new_call(user);
    cobjs.set(call, cobj_col::app_phase, str("ringing"));
    call_originator v(*cobjs.record(call));
    EXPECT_EQ(v.state(), originator_phase::other);
    // Storing other over an unknown text must not blank it: "ringing" belongs to someone else and
    // stays until a real phase is set.
    v.set_state(originator_phase::other);
    EXPECT_EQ(cell(call, "is"), "ringing");
    v.set_state(originator_phase::click_to_dial_direct);
    EXPECT_EQ(cell(call, "is"), "c2d2");
    EXPECT_EQ(v.state(), originator_phase::click_to_dial_direct);
}

TEST_F(call_originator_test, cells_stay_in_the_originator_state_and_a_view_made_during_an_event_shares_them) {
    int call = new_call(user);
    {
        call_originator outer(*cobjs.record(call));
        outer.first_party = str("101");
        {
            // A second view on the same call while the first is open, as happens when an event
            // arrives during a start. It must see "101" at once, without waiting for the outer
            // view to end.
            call_originator inner(*cobjs.record(call));
            EXPECT_EQ(inner.first_party, "101");
            inner.first_party = str("102");
            inner.second_party = str("0301234");
        }
        // The inner view's change shows in the outer one. Had each view its own copy, the outer
        // would still say "101" and would write that back at its end.
        EXPECT_EQ(outer.first_party, "102");
        EXPECT_EQ(cell(call, "i4"), "102");
        outer.first_party = str("101");
    }
    EXPECT_EQ(cell(call, "i4"), "101");
    EXPECT_EQ(cell(call, "i3"), "0301234");
    // The account stays in the record; the rest goes there when the call
    // leaves the placed calls' application.
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_cell1)), std::to_string(user));
    // Empty in the record although "i4" reads "101": the value lives in the state until the call
    // changes its application.
    EXPECT_TRUE(cobjs.get(call, cobj_col::app_cell4).empty());
    // Setting the application name is what moves the values: first party to app_cell4, second
    // party to app_cell3. Without it the next application would find the cells empty.
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_cell4)), "101");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_cell3)), "0301234");
}

// The members are named after the cells they are expected in, and also supply the arguments of the
// start. The limit is text because the cell is compared as text.
struct start_case {
    const char* kind;
    const char* i3;
    const char* i4;
    const char* i5;
    const char* i6;
    const char* limit;
};

TEST_F(call_originator_test, each_start_stores_its_fields_and_rings_the_first_party) {
    const start_case cases[] = {
        {"camp", "", "0301", "", "", "30"},
        {"mwi", "", "0302", "", "", "15"},
        {"c2d", "0401", "0303", "", "555", "20"},
        {"c2d2", "0402", "0304", "", "556", "60"},
        {"jc", "100", "0305", "9", "", "30"},
        {"wakeup", "0306", "0306", "", "", "60"},
        {"acd", "Sales", "0307", "12", "", "40"},
        {"cb", "request", "0308", "", "", "20"},
        {"ccb", "request", "0309", "", "", "20"},
    };
    for (const start_case& c : cases) {
        int call = new_call(user);
        bool ok = false;
        {
            call_originator v(*cobjs.record(call));
            std::string k = c.kind;
            // The same text serves as the argument, turned into a number here, and as the expected
            // content of "i2".
            int limit = std::stoi(c.limit);
            if (k == "camp") ok = v.start_camp_on(str(c.i4), limit);
            if (k == "mwi") ok = v.start_mwi(str(c.i4), limit);
            if (k == "c2d") ok = v.start_click_to_dial(str(c.i3), str(c.i4), str(c.i6), limit);
            if (k == "c2d2") ok = v.start_click_to_dial_direct(str(c.i3), str(c.i4), str(c.i6), limit);
            // The 9 here and the 12 for "acd" are the references the table expects in "i5". The
            // callbacks pass 0, which must read as empty.
            if (k == "jc") ok = v.start_conference_join(str(c.i4), str(c.i3), 9, limit);
            if (k == "wakeup") ok = v.start_wakeup(str(c.i4), str(c.i3), limit);
            if (k == "acd") ok = v.start_queue_callback(str(c.i4), str(c.i3), 12, limit, 0);
            if (k == "cb") ok = v.start_callback(str(c.i4), str(c.i3), 0, limit);
            if (k == "ccb") ok = v.start_cell_callback(str(c.i4), str(c.i3), 0, limit);
        }
        EXPECT_TRUE(ok) << c.kind;
        EXPECT_EQ(cell(call, "is"), c.kind);
        EXPECT_EQ(cell(call, "i2"), c.limit) << c.kind;
        EXPECT_EQ(cell(call, "i3"), c.i3) << c.kind;
        EXPECT_EQ(cell(call, "i4"), c.i4) << c.kind;
        EXPECT_EQ(cell(call, "i5"), c.i5) << c.kind;
        EXPECT_EQ(cell(call, "i6"), c.i6) << c.kind;
        // back() on an empty vector is undefined, so the test stops here if nothing was placed.
        ASSERT_FALSE(placed().empty());
        // An exact match also says that the number was placed without priority and not as a cell
        // phone call, since the stub would have added words for either.
        EXPECT_EQ(placed().back(), c.i4) << c.kind;
        EXPECT_TRUE(calls_fixture::hangups().empty()) << c.kind;
    }
}

TEST_F(call_originator_test, a_start_that_rings_nothing_ends_with_busy) {
    // An extension without a device to ring.
    int call = new_call(user);
    {
        // 301 is the room set up by the fixture, so the number is known and the start fails for
        // lack of a device.
        call_originator v(*cobjs.record(call));
        EXPECT_FALSE(v.start_click_to_dial(str("0401"), str("301"), str(), 20));
    }
    // A failed start hangs up the call itself; the caller gets false and has nothing left to end.
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 486 Busy Here");
    EXPECT_TRUE(test_log::logged("Click to dial: Initiate new call from 0401 to 301 failed"));
    // A number the dial plan does not place.
    place_result = 1;
    call = new_call(user);
    {
        call_originator v(*cobjs.record(call));
        EXPECT_FALSE(v.start_click_to_dial_direct(str("0401"), str("0555"), str(), 20));
    }
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 486 Busy Here");
    EXPECT_TRUE(test_log::logged("Click to dial: Creating new call for user 100 from 0401 to 0555 failed"));
    // A fax to a number the dial plan does not place makes no job.
    calls_fixture::hangups().clear();
    // place_result is still 1 from the case before, so the fax number is refused as well.
    call = new_call(user);
    {
        call_originator v(*cobjs.record(call));
        EXPECT_FALSE(v.start_fax(str("0666"), {str("page")}, 60));
    }
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 486 Busy Here");
    // The flag is set even though the start failed, so it tells the kind of call and not that a
    // fax is under way.
    EXPECT_EQ(cell(call, "flag"), "fax");
    EXPECT_EQ(fax_job_of(call), nullptr);
}

TEST_F(call_originator_test, a_started_fax_keeps_its_sender_and_progress_in_the_fax_state) {
    int call = new_call(user);
    {
        call_originator v(*cobjs.record(call));
        EXPECT_TRUE(v.start_fax(str("0301234"), {str("page")}, 60));
    }
    ASSERT_NE(fax_sending_of(call), nullptr);
    EXPECT_EQ(fax_sending_of(call)->account, user);
    EXPECT_NE(fax_job_of(call), nullptr);
    // The progress answers by name; a write by name goes into the state.
    fax_sending_of(call)->progress = str("{\"state\":\"send_page\"}");
    EXPECT_EQ(cell(call, "i8"), "{\"state\":\"send_page\"}");
    // The other direction: a write by name must reach the state, or the next report would show the
    // old progress.
    cobjs.set_named(call, str("i8"), str("{}"));
    EXPECT_EQ(test_log::text(fax_sending_of(call)->progress), "{}");
    // Another placed call of the same account sends no fax.
    int other = new_call(user);
    {
        call_originator v(*cobjs.record(other));
        EXPECT_TRUE(v.start_click_to_dial(str("0401"), str("0303"), str(), 20));
    }
    EXPECT_EQ(fax_sending_of(other), nullptr);
    // An id without a call gives null like a call that sends no fax, so callers need one check for
    // both.
    EXPECT_EQ(fax_sending_of(call + 100), nullptr);
    // Handed to another application, the call sends no fax any more; its
    // progress stays in the record.
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    EXPECT_EQ(fax_sending_of(call), nullptr);
    // Read by the same name as before, though the value now comes from the record and no longer
    // from the fax state.
    EXPECT_EQ(cell(call, "i8"), "{}");
    // Ends the job, so that it does not stay behind for the tests that follow.
    fax_job_state(call, str("finished"), str(), str(), str());
}

TEST_F(call_originator_test, prompt_of_each_kind) {
    int call = new_call(user);
    call_originator v(*cobjs.record(call));
    // The camp-on prompt reads out the account's own number digit by digit: 100 becomes bi_1,
    // bi_0, bi_0. The two kinds with an empty prompt play nothing.
    struct p { const char* kind; std::string prompt; } cases[] = {
        {"camp", "$a/aa_extension.wav $a/bi_1.wav $a/bi_0.wav $a/bi_0.wav $a/aa_now_available.wav space50"},
        {"mwi", "$a/mb_your_mailbox.wav space50"},
        {"jc", "$a/co_welcome_conference.wav $a/co_join.wav space50"},
        {"cb", "space20"},
        {"fax", "$m/bi_cng.wav space35"},
        {"acd", ""},
        {"ccb", ""},
    };
    for (const p& c : cases) {
        v.set_state(originator_phase_of(str(c.kind)));
        EXPECT_EQ(test_log::text(v.prompt()), c.prompt) << c.kind;
    }
    v.set_state(originator_phase::click_to_dial);
    v.second_party = str("0401");
    std::string c2d = test_log::text(v.prompt());
    // Start and end are compared, not the middle, where the second party's number is read out.
    EXPECT_EQ(c2d.rfind("$a/aa_clickdial.wav ", 0), 0u) << c2d;
    EXPECT_NE(c2d.find(" $a/bi_press_1.wav space50"), std::string::npos) << c2d;
    v.set_state(originator_phase::wakeup);
    std::string wakeup = test_log::text(v.prompt());
    // The current time is spoken between these two parts, so a whole comparison would depend on
    // the clock.
    EXPECT_EQ(wakeup.rfind("$a/wk_call.wav space10 $a/wk_curr_time.wav ", 0), 0u) << wakeup;
    EXPECT_NE(wakeup.find(" space10 $a/wk_snooze.wav $a/bi_press_1.wav space50"), std::string::npos) << wakeup;
    // Detaches the view, so that its end leaves the record alone.
    v.call = 0;
}

TEST_F(call_originator_test, snooze_five_minutes_later) {
    struct s { int hour, minute; const char* text; } cases[] = {
        {7, 58, "8:3"}, {23, 57, "0:2"}, {6, 0, "6:5"}, {12, 54, "12:59"}, {12, 55, "13:0"}};
    // Hour and minute are written without leading zeros: 7:58 plus five gives "8:3". 12:54 stays
    // within the hour, 12:55 reaches 60 and becomes "13:0", and 23:57 passes midnight to "0:2".
    for (const s& c : cases) EXPECT_EQ(test_log::text(wakeup_snooze_time(c.hour, c.minute)), c.text) << c.text;
}

TEST_F(call_originator_test, answer_ends_the_other_forks_and_arms_the_limit) {
    int call = new_call(user);
    {
        call_originator v(*cobjs.record(call));
        v.set_state(originator_phase::camp_on);
        v.answer_limit = 30;
    }
    int first = 0, second = 0;
    // Calls the stub directly to give the call two alerting legs, as a start that rings two
    // devices would.
    place_stub(call, 0, user, str("1"), INT_MIN, false, first);
    place_stub(call, 0, user, str("2"), INT_MIN, false, second);
    {
        call_originator v(*cobjs.record(call));
        // The answer comes with the port's key; the originator has to find the leg by it. The
        // second leg is taken, so simply choosing the first would be noticed.
        v.on_answer(legs.get(second, leg_col::port_key));
    }
    EXPECT_EQ(cell(call, "leg"), std::to_string(second));
    // The fork that lost is ended with 1487, while the one that answered is kept in the call's
    // "leg" cell.
    EXPECT_EQ(test_log::text(legs.text(first, leg_col::status_code)), "1487");
    EXPECT_EQ(cell(call, "state"), "connected");
    // The limit is a callback under the phase's stored text, so a renamed phase would no longer
    // match its timeout.
    EXPECT_TRUE(cobj_has_callback(call, str("camp")));
    // Only a key that acts clears the limit.
    {
        call_originator v(*cobjs.record(call));
        v.on_dtmf(str("3"));
        // More than one digit at a time is no key: it is logged as unknown, and the limit keeps
        // running as it does after the unused 3.
        v.on_dtmf(str("12"));
    }
    EXPECT_TRUE(cobj_has_callback(call, str("camp")));
    EXPECT_TRUE(test_log::logged("Caller: Received unknown DTMF 12"));
    EXPECT_TRUE(calls_fixture::hangups().empty());
    {
        call_originator v(*cobjs.record(call));
        // In a camp-on call 2 declines: the limit is cleared first and the call then ends with
        // busy.
        v.on_dtmf(str("2"));
    }
    EXPECT_FALSE(cobj_has_callback(call, str("camp")));
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 486 Busy Here");
}

TEST_F(call_originator_test, limit_and_last_failure_end_the_call) {
    int call = new_call(user);
    int a = 0, b = 0;
    place_stub(call, 0, user, str("1"), INT_MIN, false, a);
    place_stub(call, 0, user, str("2"), INT_MIN, false, b);
    {
        call_originator v(*cobjs.record(call));
        v.set_state(originator_phase::message_waiting);
        // The second leg is still alerting, so this failure must not end the call.
        v.on_failure(486, legs.get(a, leg_col::port_key), str("Busy Here"));
    }
    // Another fork still rings.
    EXPECT_TRUE(calls_fixture::hangups().empty());
    // No port is there to end the leg, so the test does it by hand; otherwise it would still count
    // as ringing.
    legs.set(a, leg_col::state, str("terminated"));
    {
        call_originator v(*cobjs.record(call));
        // The failing leg's own row still says alerting. It must not count as another fork, or the
        // last failure would never end the call.
        v.on_failure(480, legs.get(b, leg_col::port_key), str("Temporarily Unavailable"));
    }
    EXPECT_EQ(cell(call, "leg"), std::to_string(b));
    EXPECT_TRUE(test_log::logged("Caller: Called party rejected or did not press any DTMF after connecting"));
    // The call ends with 486 although the leg failed with 480: the leg's code is not passed on.
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 486 Busy Here");
    // Cleared, so that the next check sees the hangup of the timeout and not this one.
    calls_fixture::hangups().clear();
    {
        call_originator v(*cobjs.record(call));
        // The timeout is recognised by its name, the stored text of the phase set above.
        v.on_timeout(str("mwi"), str(), 0);
    }
    EXPECT_TRUE(test_log::logged("Caller: No answer from called party, hanging up"));
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 486 Busy Here");
}

TEST_F(call_originator_test, wakeup_failure_notice_reaches_the_action_urls) {
    // The placeholders are filled in when the notice goes out: {extension} with the extension's
    // number and {domain} with the tenant's name.
    users::rows.set(room, users::acturl_missedwakeup, str("{\"url\":\"/missed?ext={extension}&d={domain}\"}"), false, false);
    int call = new_call(user);
    int leg = 0;
    place_stub(call, 0, user, str("301"), INT_MIN, false, leg);
    // The call belongs to 100 but the leg rang 301. The notice must name 301, so it has to come
    // from the leg's account.
    legs.set(leg, leg_col::account, room);
    cobjs.set(call, cobj_col::app_phase, str("wakeup"));
    {
        call_originator v(*cobjs.record(call));
        // Unlike the limit after an answer, this is the ring timeout, and it names the leg that
        // was not picked up.
        v.on_timeout(str("ring"), str(), leg);
    }
    EXPECT_TRUE(test_log::logged("Action URL request /missed?ext=301&d=example.com"));
    // A leg that rang no extension gets no notice.
    log_buffer_global().records.clear();
    wakeup_failure_notice(call, 0, str("error"));
    // Holds just because the log was emptied before: the request of the first part would match
    // otherwise.
    EXPECT_FALSE(test_log::logged("Action URL request /missed?ext=301&d=example.com"));
}

}  // namespace

namespace {

std::vector<std::string>& web_sent() {
    static std::vector<std::string> v;
    return v;
}
// Stands in for the web clients' connection and keeps account and text in one line, so a message
// to the wrong account shows.
void record_web(int account, const str& text) { web_sent().push_back(std::to_string(account) + " " + test_log::text(text)); }

TEST_F(call_originator_test, fax_job_progress_lines_and_failure) {
    int call = new_call(user);
    // The web message further down names the fax by this id and not by the row's number.
    cobjs.set(call, cobj_col::call_id, str("fax-1"));
    fax_job_create(call, user, str("0301234"));
    for (const char* page : {"page one", "page two", "page three"}) fax_job_add_page(call, str(page));
    // Without a page the line has the total alone, "send_dcs: 3". The last argument is kept as the
    // job's dcs.
    fax_job_state(call, str("send_dcs"), str(), str("3"), str("dcs-bits"));
    // The number is the page just confirmed. It puts index 0 into confirmed, and the line shows
    // the page that follows: "page: 2/3".
    fax_job_state(call, str("page"), str("1"), str("3"), str());
    fax_job_state(call, str("page"), str("2"), str("3"), str());   // same state: no line
    // After the last page there is none to follow, so the line stays at 3/3 instead of 4/3.
    fax_job_state(call, str("sent"), str("3"), str("3"), str());
    fax_job_state(call, str("extra"), str("7"), str("3"), str());  // outside the pages
    const fax_job* job = fax_job_of(call);
    ASSERT_NE(job, nullptr);
    std::vector<std::string> lines;
    for (const str& l : job->lines) lines.push_back(test_log::text(l));
    EXPECT_EQ(lines, (std::vector<std::string>{"send_dcs: 3", "page: 2/3", "sent: 3/3", "extra: 3/3"}));
    EXPECT_EQ(test_log::text(job->dcs), "dcs-bits");
    // Index 1 comes from the call that wrote no line: a repeated state still confirms its page.
    // The 7 adds nothing, as the job has three pages.
    EXPECT_EQ(job->confirmed, (std::set<int>{0, 1, 2}));
    // Confirmed pages end in the receipt, not in a failure.
    account_websocket_send.provide(record_web);
    web_sent().clear();
    // The end of a job removes it, whatever its result, so fax_job_of gives null from here on.
    fax_job_state(call, str("finished"), str(), str(), str());
    EXPECT_EQ(fax_job_of(call), nullptr);
    EXPECT_TRUE(web_sent().empty());
    // Without a confirmed page no report goes out: the web clients hear of
    // the failure, and a second end does nothing.
    fax_job_create(call, user, str("0301234"));
    fax_job_add_page(call, str("page one"));
    fax_job_state(call, str("finished"), str(), str(), str());
    // The job is already gone, and the single message below shows that the failure is not reported
    // twice.
    fax_job_state(call, str("finished"), str(), str(), str());
    account_websocket_send.provide(nullptr);
    EXPECT_EQ(fax_job_of(call), nullptr);
    ASSERT_EQ(web_sent().size(), 1u);
    EXPECT_EQ(web_sent()[0], std::to_string(user) + " {\"action\":\"fax-update\",\"id\":\"fax-1\",\"state\":\"failed\"}");
    EXPECT_TRUE(test_log::logged("FAX to 0301234 failed, no email will be sent"));
    // Progress for a call without a job is ignored.
    fax_job_state(call + 100, str("page"), str("1"), str("1"), str());
    // Progress alone must not create a job.
    EXPECT_EQ(fax_job_of(call + 100), nullptr);
}

}  // namespace

namespace {

// The receipt's PDF: the confirmed pages only, in the format of the DCS sent
// (fine resolution here), or 100 x 100 and 1728 wide without one.
TEST_F(call_originator_test, the_pdf_of_a_sent_fax_holds_the_confirmed_pages) {
    int call = new_call(user);
    fax_job_create(call, user, str("0301234"));
    // Each page gets its own number of rows, so that its /Height tells in the PDF which page it
    // is.
    for (int rows : {3, 5, 7}) fax_job_add_page(call, t4_encoder(str(), 1728, rows).encode());
    // The length is given because the text begins with a zero byte and would otherwise be empty.
    fax_job_state(call, str("send_dcs"), str(), str("3"), str("\x00\x62\x1F", 3));
    fax_job_state(call, str("send_page"), str("1"), str("3"), str());
    // Confirms page 3 after page 1 and leaves out page 2, so the pages are picked by their index
    // and not just counted.
    fax_job_state(call, str("send_page"), str("3"), str("3"), str());
    const fax_job* job = fax_job_of(call);
    ASSERT_NE(job, nullptr);
    std::string pdf = test_log::text(fax_job_pdf(call, *job));
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.3\n");
    EXPECT_NE(pdf.find("/Count 2\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Height 3\n"), std::string::npos);
    // The page of five rows is the unconfirmed one; it must be missing, not merely left out of
    // /Count.
    EXPECT_EQ(pdf.find("/Height 5\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Height 7\n"), std::string::npos);
    // Two dots make a point in both directions: 1728 gives 864, and the 1.5 of three rows is
    // written as 1, with the fraction dropped.
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 864 1 ]"), std::string::npos);   // fine: 3 rows make 1.5 points
    // Removes the job, which would otherwise outlive the test.
    fax_job_state(call, str("finished"), str(), str(), str());
}

}  // namespace

}  // namespace call_originator_test
