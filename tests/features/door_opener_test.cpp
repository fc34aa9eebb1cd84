// The door control (open, close, open for a time, the service flag before any
// recorded state) and the door call of a permitted or refused caller.
#include "config/account_hooks.h"
#include "config/columns/doors.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/registrations.h"
#include "config/columns/srvflags.h"
#include "config/groups.h"
#include "core/clock.h"
#include "core/timer.h"
#include "features/door_opener.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <algorithm>

namespace door_opener_test {

namespace {

// Answers "true" for whatever account is asked about, so a door that stays closed with this hook
// in place shows that the flag was not consulted.
str flag_on(int) { return str("true"); }

class door_opener_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int door = 0, station = 0;
    void SetUp() override {
        calls_test::SetUp();
        // Recorded door states and timers are kept outside the fixture; a state left by an earlier
        // test would be taken before the flag or the closed default.
        door_control_reset();
        door = add_account(doors::rows, "doors", {"900"});
        // One registration whose tuser is the door account, which gives the signals a receiver and
        // makes the log lines say "to 1 registrations".
        station = registrations::rows.new_row(false);
        registrations::rows.set(station, registrations::tuser, str(door), false, false);
        registrations::rows.set(station, registrations::callid, str("station-1"), false, false);
    }
    void TearDown() override {
        door_control_reset();
        service_flag_state_text.provide(nullptr);
        calls_test::TearDown();
    }
    // The signals sent to the station's one registration, "SOS" and "CLR" in order.
    std::string sent() {
        // Signals are read back from the log, and the whole line has to match, including the
        // number of registrations. A line for no registrations would not be counted.
        std::string out;
        for (const std::string& t : test_log::texts()) {
            if (t == "Door 900: ALERT=OUT1_SOS to 1 registrations") out += "SOS ";
            if (t == "Door 900: ALERT=OUT1_CLR to 1 registrations") out += "CLR ";
        }
        return out;
    }
    // Each signal in sent() ends in one space, so the number of spaces is the number of signals:
    // "SOS CLR " gives 2.
    int signals() {
        std::string s = sent();
        return int(std::count(s.begin(), s.end(), ' '));
    }
    // Runs the timers due up to s seconds past the scheduler's present time without waiting:
    // after_seconds(4) adds 4000000 microseconds.
    static void after_seconds(int s) { control_timer_queue.run_due(usec_time(scheduler_now().v + uint64_t(s) * 1000000)); }
    // Gives extension 100 the "door" permission for door 900: a group with 100 as its member, then
    // a permission row that refers to the group and has 900 as its scope. The cache is rebuilt
    // last, when both rows are in place.
    void grant_door() {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), false, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("door"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("{\"specific\":[\"900\"]}"), true, false);
        group_cache_rebuild(tenant);
    }
    // A call from the caller extension (0: from outside) to the door account.
    int door_call(int caller) {
        // The door session finds its door through app_account and its caller through the primary
        // leg, so both cells must be set before a door_session works on the call.
        int call = add_call("door");
        cobjs.set(call, cobj_col::app_account, door);
        int leg = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        return call;
    }
};

TEST_F(door_opener_test, open_for_a_time_then_closed_by_the_timer) {
    EXPECT_FALSE(door_is_open(door));
    // The result says whether the door could be served: true here and again for a door already
    // open, false when no registration is there to receive the signal.
    EXPECT_TRUE(door_open_for(door, 5));
    EXPECT_EQ(signals(), 1);
    EXPECT_TRUE(door_is_open(door));
    // Open already: nothing is sent and no second timer armed.
    EXPECT_TRUE(door_open_for(door, 60));
    EXPECT_EQ(signals(), 1);
    after_seconds(4);
    EXPECT_TRUE(door_is_open(door));
    after_seconds(6);
    EXPECT_FALSE(door_is_open(door));
    EXPECT_EQ(signals(), 2);
    // Had the second request for 60 seconds armed a timer of its own, another signal would show up
    // by now.
    after_seconds(120);
    EXPECT_EQ(sent(), "SOS CLR ");
}

TEST_F(door_opener_test, closing_cancels_the_timer_and_zero_keeps_it_open) {
    door_open_for(door, 10);
    // Closing sends its own CLR, the second signal. The 10 second timer must then be gone, or the
    // count would rise to 3 after 20 seconds.
    EXPECT_TRUE(door_close(door));
    EXPECT_EQ(signals(), 2);
    after_seconds(20);
    EXPECT_EQ(signals(), 2);
    EXPECT_FALSE(door_is_open(door));
    // A time of 0 arms no timer: the door is still open an hour later, and the third signal is the
    // SOS of this opening.
    door_open_for(door, 0);
    after_seconds(3600);
    EXPECT_TRUE(door_is_open(door));
    EXPECT_EQ(signals(), 3);
}

TEST_F(door_opener_test, the_flag_decides_before_any_recorded_state) {
    add_account(srvflags::rows, "srvflags", {"800"});
    type_set(door, "flag", "800");
    EXPECT_FALSE(door_is_open(door));   // the flag's state is "false" without the service flags
    service_flag_state_text.provide(flag_on);
    EXPECT_TRUE(door_is_open(door));
    // The flag already makes the door count as open, so the request succeeds without a signal.
    EXPECT_TRUE(door_open_for(door, 5));
    EXPECT_EQ(signals(), 0);
    door_close(door);
    EXPECT_FALSE(door_is_open(door));   // recorded now: the flag no longer counts
    type_set(door, "flag", "100");      // an extension is no flag
    // Forgets the state recorded by door_close(), so that the flag setting would be asked again.
    // The hook still answers "true", so a closed door shows that account 100 was not accepted as a
    // flag.
    door_control_reset();
    EXPECT_FALSE(door_is_open(door));
}

TEST_F(door_opener_test, no_registration_sends_nothing_but_records_the_state) {
    registrations::rows.delete_row(station);
    // False because nobody received the signal. The state is recorded and the timer armed all the
    // same, so the door counts as open for 5 seconds and closed after that.
    EXPECT_FALSE(door_open_for(door, 5));
    EXPECT_TRUE(door_is_open(door));
    after_seconds(6);
    EXPECT_FALSE(door_is_open(door));
}

TEST_F(door_opener_test, phases_keep_their_stored_texts) {
    // Each text is checked in both directions, since the phase is stored in the call as text and
    // read back from there.
    struct row {
        const char* text;
        door_phase phase;
    } rows[] = {{"calling", door_phase::calling},
                {"no_device", door_phase::no_device},
                {"permission_denied", door_phase::permission_denied},
                {"opened", door_phase::opened},
                {"closed", door_phase::closed}};
    for (const row& r : rows) {
        EXPECT_EQ(door_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(test_log::text(door_phase_text(r.phase)), r.text) << r.text;
    }
    // The comparison is exact, so "Opened" with a capital letter is as unknown as an empty text,
    // and both give the phase other.
    for (const char* other : {"", "Opened", "connected"}) EXPECT_EQ(door_phase_of(str(other)), door_phase::other) << other;
}

TEST_F(door_opener_test, door_call_by_open_setting_and_permission) {
    struct row {
        const char* open;
        const char* state;
        int closes_after;   // seconds
    };
    // An empty or unreadable setting opens the door for 5 seconds and gives the phase "opened". A
    // number sets the time and gives "closed", and blanks around it are ignored, so " 7 " closes
    // after 7 seconds.
    const row rows[] = {{"", "opened", 5}, {"10", "closed", 10}, {"abc", "opened", 5}, {" 7 ", "closed", 7}};
    int caller = add_extension({"100"});
    grant_door();
    for (const row& r : rows) {
        // Without the reset the door's state from the previous row would still be recorded when
        // the next call opens it.
        door_control_reset();
        type_set(door, "open", r.open);
        int call = door_call(caller);
        { door_session view(*cobjs.record(call)); view.open_by_call(); }
        EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_phase)), r.state) << r.open;
        // The phase belongs to the call and not to the door: with "10" it already reads "closed"
        // while the door stays open for its 10 seconds.
        EXPECT_TRUE(door_is_open(door));
        after_seconds(r.closes_after - 1);
        EXPECT_TRUE(door_is_open(door)) << r.open;
        after_seconds(r.closes_after);
        EXPECT_FALSE(door_is_open(door)) << r.open;
        { door_session view(*cobjs.record(call)); view.on_playback_end(); }
        // When the announcement has ended the call is released with 486, after a successful
        // opening too.
        EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 486 Busy Here");
    }
    EXPECT_TRUE(test_log::logged("Manually opening door 900 from extension 100"));

    // Caller 0 has no extension that could hold the permission, so the door call is refused even
    // though the group still grants it to 100.
    int outside = door_call(0);
    { door_session view(*cobjs.record(outside)); view.open_by_call(); }
    EXPECT_EQ(test_log::text(cobjs.get(outside, cobj_col::app_phase)), "permission_denied");
    EXPECT_TRUE(call_log_lines::logged("Extension must have permission \"door\""));
    // The number of hangups so far. A refused call must not add to it, whichever of the later
    // events reaches the session.
    size_t hangups = calls_fixture::hangups().size();
    { door_session view(*cobjs.record(outside)); view.on_playback_end(); view.on_dtmf(str("1")); view.on_timeout(); }
    EXPECT_EQ(calls_fixture::hangups().size(), hangups);
}

}  // namespace

}  // namespace door_opener_test
