// The call events by call type with their defaults, the leg of a port index
// across reuse of the index, hold and resume, the hang-up and end-of-playback
// events, and the media direction entry.
#include "calls/call_control.h"
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_originator.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/leg_events.h"
#include "calls/media_direction.h"
#include "config/columns/trunks.h"
#include "media/call_port_media.h"
#include "sip/call_ports.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_dispatch_test {

namespace {

// The tests feed port events (a closed port, the end of a playback, a hold) and SIP responses
// straight into the call control and check who reacts. The call's type selects the registered
// handlers; the app_ recorders write each event they get into events(), what the ports are told
// lands in answers(), and default hang-ups are read from calls_fixture. Handlers registered for a
// type outlast a test's local variables, so they are taken out by name in the test or in TearDown.
// Hold times come from pinned_us, which a test moves by hand.
std::vector<std::string>& answers() {
    static std::vector<std::string> v;
    return v;
}
// Writes "port code reason", with the files appended only when there are some, so a plain response
// ends without a trailing space.
void record_answer(const call_port_answer& a) {
    answers().push_back(test_log::text(a.port_key) + " " + std::to_string(a.code) + " " + test_log::text(a.reason) +
                        (a.files.empty() ? "" : " " + test_log::text(a.files)));
}
std::vector<std::string>& events() {
    static std::vector<std::string> v;
    return v;
}
// Records both the leg that went and the call's primary leg, so a test can tell the end of the
// call's own leg from that of another one.
void app_hangup(call_object& call, int leg, int primary) {
    events().push_back("hangup " + std::to_string(call.row) + " " + std::to_string(leg) + " " + std::to_string(primary));
}
void app_playback_end(call_object& call) { events().push_back("eof " + std::to_string(call.row)); }
void app_leg_playback_end(call_object& call, int leg, const str& port) {
    events().push_back("legeof " + std::to_string(call.row) + " " + std::to_string(leg) + " " + test_log::text(port));
}
void app_ringing(call_object& call, int leg, const leg_response& r) {
    events().push_back("ringing " + std::to_string(call.row) + " " + std::to_string(leg) + " " + std::to_string(r.code));
}
void app_dtmf(call_object& call, int leg, const str& digit) {
    events().push_back("dtmf " + std::to_string(call.row) + " " + std::to_string(leg) + " " + test_log::text(digit));
}
// The prefix differs from that of app_dtmf, so the expected lines show which of the two handlers
// took the digit.
void app_leg_dtmf(call_object& call, int leg, const str& digit) {
    events().push_back("legdtmf " + std::to_string(call.row) + " " + std::to_string(leg) + " " + test_log::text(digit));
}
// The return value decides about the call's other leg: after 1 it is put on hold as well, after 0
// it stays as it was.
int app_hold_follow(call_object&, int, bool, bool) { return 1; }
int app_hold_stay(call_object&, int, bool, bool) { return 0; }

uint64_t pinned_us = 0;
usec_time pinned_clock() { return usec_time(pinned_us); }

class call_dispatch_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        answers().clear();
        events().clear();
        call_port_respond.provide(record_answer);
        // The real functions are provided for ending a port's call and for logging, so the tests
        // that erase a port run through the actual path; only the answers to ports are recorded
        // instead of sent.
        terminate_port_call.provide(port_call_terminate);
        cobj_log.provide(call_object_log);
        pinned_us = 1700000000ull * 1000000ull;
        call_phases_set_clock(pinned_clock);
    }
    void TearDown() override {
        // Runs after each test, whichever types it registered; a handler left behind would answer
        // the events of later tests that count on the defaults.
        for (const char* t : {"attendant", "acd", "hunt", "caller", "conference", "starcode", "hoot"})
            call_app_unregister(str(t));
        // Ports and calls are taken down while the clock and the hooks are still provided; these
        // are withdrawn afterwards.
        call_ports_shutdown();
        // Pending deletion timers must not outlive the stores' contents.
        for (int c : cobjs.all_ids()) cobj_delete(c);
        call_phases_set_clock(nullptr);
        call_port_respond.provide(nullptr);
        terminate_port_call.provide(nullptr);
        cobj_log.provide(nullptr);
        calls_test::TearDown();
    }
    // A call with a primary leg on port p and a second leg on port q.
    int two_party(const char* type, int p, int q, int& primary, int& other) {
        int c = add_call(type);
        primary = add_leg(c, p, 0, true);
        other = add_leg(c, q);
        // The events tell the call's own leg from the others by this cell, so it must name the leg
        // on port p: a prompt's end on p goes to on_playback_end, one on q to on_leg_playback_end.
        cobjs.set(c, cobj_col::primary_leg, primary);
        return c;
    }
    static leg_response response(int code, const char* reason) {
        leg_response r;
        r.code = code;
        r.reason = str(reason);
        return r;
    }
};

TEST_F(call_dispatch_test, only_the_thirteen_types_register) {
    call_app_handlers h;
    EXPECT_TRUE(call_app_register(str("door"), h));
    // A name outside the fixed set is refused with false and nothing is stored, so a mistyped type
    // shows at registration.
    EXPECT_FALSE(call_app_register(str("voicemail"), h));
    EXPECT_FALSE(call_type_known(str("")));
    // "door" is not among the types TearDown unregisters, so it has to go here.
    call_app_unregister(str("door"));
}

// Ringing: the primary leg gets ringback unless the type rings itself, and a
// placed call ("caller") gets nothing at all.
TEST_F(call_dispatch_test, ringing_default_and_handler) {
    struct row {
        const char* type;
        bool handler;
        const char* answer;   // what the primary's port was told
        const char* event;
    } rows[] = {
        {"mailbox", false, "10 180 Ringing audio_", ""},
        {"", false, "10 180 Ringing audio_", ""},
        {"hunt", true, "", "ringing"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        answers().clear();
        events().clear();
        // Each row builds its call on ports 10 and 11 again; legs kept from the row before would
        // hold the same port keys.
        legs.clear();
        cobjs.clear();
        call_app_handlers h;
        h.on_ringing = app_ringing;
        if (r.handler) call_app_register(str(r.type), h);
        int primary = 0, other = 0;
        int c = two_party(r.type, 10, 11, primary, other);
        // The 180 arrives on the second leg, on port 11, but the expected answer starts with 10:
        // ringback goes to the primary's port.
        call_dispatch_ringing(c, other, response(180, "Ringing"));
        std::string told = answers().empty() ? "" : answers().front();
        EXPECT_EQ(told.substr(0, std::string(r.answer).size()), r.answer);
        // The start of the file list and the ringback name are checked apart, so the part between
        // them may vary.
        if (*r.answer) {
            EXPECT_NE(told.find("ringback.wav"), std::string::npos);
        }
        EXPECT_EQ(!events().empty(), *r.event != 0);
        if (r.handler) call_app_unregister(str(r.type));
    }
    answers().clear();
    // Registers the real handlers of "caller" in place of a recorder, so the silence checked below
    // is that of the actual application.
    call_originator_register();
    int primary = 0, other = 0;
    int placed = two_party("caller", 12, 13, primary, other);
    call_dispatch_ringing(placed, other, response(180, "Ringing"));
    EXPECT_TRUE(answers().empty());
    call_app_unregister(str("caller"));
}

TEST_F(call_dispatch_test, failure_default_hangs_up_only_small_calls) {
    int primary = 0, other = 0;
    int c = two_party("mailbox", 10, 11, primary, other);
    // With two legs, the failure of the second leaves nobody for the primary to talk to, and the
    // call ends with the code and reason of the response.
    call_dispatch_failure(c, other, response(486, "Busy Here"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(c) + " 486 Busy Here");
    // A third leg changes the outcome: the same 486 no longer hangs up the call.
    add_leg(c, 12);
    calls_fixture::hangups().clear();
    call_dispatch_failure(c, other, response(486, "Busy Here"));
    EXPECT_TRUE(calls_fixture::hangups().empty());
}

TEST_F(call_dispatch_test, hangup_event_goes_to_the_application_or_hangs_up_486) {
    call_app_handlers h;
    h.on_hangup = app_hangup;
    call_app_register(str("conference"), h);
    int primary = 0, other = 0, ivr_primary = 0, ivr_other = 0;
    int c = two_party("conference", 10, 11, primary, other);
    // No handler is registered for "ivrnode", so the end of its second leg takes the default and
    // hangs up the call with 486.
    int d = two_party("ivrnode", 20, 21, ivr_primary, ivr_other);
    leg_port_closed(str("11"), str(), str("report"));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], "hangup " + std::to_string(c) + " " + std::to_string(other) + " " + std::to_string(primary));
    // The leg is removed after the handler has been told; the same holds below for the call
    // without a handler.
    EXPECT_FALSE(legs.exists(other));
    leg_port_closed(str("21"), str(), str());
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(d) + " 486 Busy Here");
    EXPECT_FALSE(legs.exists(ivr_other));
    // A port that no leg belongs to is logged and otherwise ignored.
    leg_port_closed(str("99"), str(), str());
    EXPECT_TRUE(test_log::logged("Hangup: Call 99 not found"));
}

TEST_F(call_dispatch_test, terminated_leg_skips_the_application_but_goes) {
    call_app_handlers h;
    h.on_hangup = app_hangup;
    call_app_register(str("conference"), h);
    int primary = 0, other = 0;
    two_party("conference", 10, 11, primary, other);
    // A leg already marked as terminated has had its end dealt with, so the application hears
    // nothing, yet the row must still be removed.
    legs.set(other, leg_col::state, str("terminated"));
    leg_port_closed(str("11"), str(), str());
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(legs.exists(other));
}

TEST_F(call_dispatch_test, listeners_of_a_hung_up_leg_are_dropped) {
    int primary = 0, other = 0;
    two_party("attendant", 10, 11, primary, other);
    int spy1 = add_call("attendant"), spy2 = add_call("attendant");
    int l1 = add_leg(spy1, 30), l2 = add_leg(spy2, 31);
    // Both spy legs point at the leg on port 11 through listened_leg. When that leg goes they have
    // nothing left to hear, and each of their calls is hung up.
    legs.set(l1, leg_col::listened_leg, other);
    legs.set(l2, leg_col::listened_leg, other);
    // With a handler in place the watched call takes no default hang-up, so the list below holds
    // the two spy calls alone.
    call_app_handlers h;
    h.on_hangup = app_hangup;
    call_app_register(str("attendant"), h);
    leg_port_closed(str("11"), str(), str());
    std::vector<std::string> expected = {std::to_string(spy1) + " 486 Busy Here", std::to_string(spy2) + " 486 Busy Here"};
    EXPECT_EQ(calls_fixture::hangups(), expected);
}

TEST_F(call_dispatch_test, playback_end_by_leg_and_type) {
    call_app_handlers h;
    h.on_playback_end = app_playback_end;
    h.on_leg_playback_end = app_leg_playback_end;
    call_app_register(str("attendant"), h);
    // A conference takes only its own prompt's end: it registers no handler
    // for another leg's.
    call_app_handlers own_only;
    own_only.on_playback_end = app_playback_end;
    call_app_register(str("conference"), own_only);
    int primary = 0, other = 0;
    int c = two_party("attendant", 10, 11, primary, other);
    // The same report is handled in two ways: port 10 is the primary's and gives "eof", port 11
    // gives "legeof" with the leg and its port.
    leg_playback_ended(10, str("x.wav"));
    leg_playback_ended(11, str("x.wav"));
    // This overwrites primary and other, which is why the expected line for port 11 looks up its
    // leg by port key.
    int d = two_party("conference", 20, 21, primary, other);
    leg_playback_ended(21, str("x.wav"));
    std::vector<std::string> expected = {"eof " + std::to_string(c),
                                         "legeof " + std::to_string(c) + " " + std::to_string(legs.find(leg_col::port_key, str("11"))) + " 11"};
    EXPECT_EQ(events(), expected);
    // With this flag set on the call, even the end of the primary's prompt no longer reaches the
    // application, and the count stays at two.
    cobjs.set(d, cobj_col::script_playback_end, str("true"));
    leg_playback_ended(20, str("x.wav"));
    EXPECT_EQ(events().size(), 2u);
    leg_playback_ended(77, str("x.wav"));
    EXPECT_TRUE(test_log::logged("EOF: Call 77 not found"));
}

// Another leg's digit goes to the application that registered for such
// digits, whatever its type; one without on_leg_dtmf takes none of them.
TEST_F(call_dispatch_test, other_legs_digits_by_registration) {
    struct c { const char* type; bool takes_leg_digits; } cases[] = {
        {"attendant", true}, {"hunt", true}, {"acd", true}, {"conference", true}, {"starcode", false}, {"hoot", false},
    };
    int port = 40;
    for (const c& x : cases) {
        events().clear();
        call_app_handlers h;
        h.on_dtmf = app_dtmf;
        if (x.takes_leg_digits) h.on_leg_dtmf = app_leg_dtmf;
        call_app_register(str(x.type), h);
        int primary = 0, other = 0;
        int call = two_party(x.type, port, port + 1, primary, other);
        // Calls of earlier cases stay stored, so each case takes its own pair of ports: 40 and 41
        // first, 50 and 51 for the sixth.
        port += 2;
        call_dispatch_dtmf(call, primary, str("5"));
        call_dispatch_dtmf(call, other, str("#"));
        std::vector<std::string> expected = {"dtmf " + std::to_string(call) + " " + std::to_string(primary) + " 5"};
        // Without on_leg_dtmf the "#" of the second leg is dropped; it does not fall back to
        // on_dtmf.
        if (x.takes_leg_digits) expected.push_back("legdtmf " + std::to_string(call) + " " + std::to_string(other) + " #");
        EXPECT_EQ(events(), expected) << x.type;
        call_app_unregister(str(x.type));
    }
}

// A prompt's end that is not the port's last play list is a late report of
// an earlier playback.
TEST_F(call_dispatch_test, stale_end_of_playback_is_dropped) {
    call_app_handlers h;
    h.on_playback_end = app_playback_end;
    call_app_register(str("attendant"), h);
    // A real port is needed here, because the report is compared with the play list the port was
    // given last.
    int index = allocate_call_port(str("a@pbx"));
    int c = add_call("attendant");
    int primary = add_leg(c, index);
    // The leg must carry the port's Call-ID, otherwise it would not be taken for the leg of this
    // port.
    legs.set(primary, leg_col::sip_call_id, str("a@pbx"));
    cobjs.set(c, cobj_col::primary_leg, primary);
    port_play_files(str(index), str("first.wav"), false, false, str());
    port_play_files(str(index), str("second.wav"), false, false, str());
    // second.wav has replaced first.wav on the port, so the end of the first must not pass for the
    // end of the prompt now playing.
    leg_playback_ended(index, str("first.wav"));
    EXPECT_TRUE(events().empty());
    leg_playback_ended(index, str("second.wav"));
    EXPECT_EQ(events().size(), 1u);
}

// Reuse of a port index: the leg of the erased port stays stored (its call
// ends 10 s later), and the new port's events reach only the new port's leg.
TEST_F(call_dispatch_test, erased_port_leg_never_gets_a_later_ports_events) {
    call_app_handlers h;
    h.on_playback_end = app_playback_end;
    h.on_hangup = app_hangup;
    call_app_register(str("attendant"), h);
    int first = allocate_call_port(str("old@pbx"));
    int old_call = add_call("attendant");
    int old_leg = add_leg(old_call, first);
    legs.set(old_leg, leg_col::sip_call_id, str("old@pbx"));
    cobjs.set(old_call, cobj_col::primary_leg, old_leg);
    call_port::erase_call_port(first);
    erase_pending_call_ports();
    ASSERT_EQ(call_port_find(first), nullptr);
    EXPECT_TRUE(legs.exists(old_leg));
    // The leg row still exists, but the index no longer leads to it, so an event for the index
    // can't reach the old call.
    EXPECT_EQ(leg_of_port(first), 0);

    int again = allocate_call_port(str("new@pbx"));
    // The rest of the test depends on the allocator handing out the same index again, so it stops
    // here if it does not.
    ASSERT_EQ(again, first);
    // Before the new port has a leg nothing reaches the old one.
    leg_playback_ended(again, str("x.wav"));
    EXPECT_TRUE(events().empty());
    int new_call = add_call("attendant");
    int new_leg = add_leg(new_call, again);
    legs.set(new_leg, leg_col::sip_call_id, str("new@pbx"));
    cobjs.set(new_call, cobj_col::primary_leg, new_leg);
    EXPECT_EQ(leg_of_port(again), new_leg);
    leg_playback_ended(again, str("x.wav"));
    handle_leg_hold({str(again), str("sendonly")});
    // The hold is stamped on the new call with the pinned time; the old call's hold_start is
    // checked to be empty at the end.
    EXPECT_EQ(cobjs.text(new_call, cobj_col::hold_start), call_time_text(pinned_clock()));
    leg_port_closed(str(again), str(), str());
    // The new leg's id appears twice in the hang-up line because the leg that closed is also the
    // call's primary.
    std::vector<std::string> expected = {"eof " + std::to_string(new_call),
                                         "hangup " + std::to_string(new_call) + " " + std::to_string(new_leg) + " " +
                                             std::to_string(new_leg)};
    EXPECT_EQ(events(), expected);
    EXPECT_TRUE(legs.exists(old_leg));
    // Erasing the old port has marked its leg as terminated while leaving the row in place.
    EXPECT_EQ(legs.get(old_leg, leg_col::state), "terminated");
    EXPECT_EQ(cobjs.text(old_call, cobj_col::hold_start), "");
}

// A port erased under a live leg ends its call, logged with the port's index;
// a leg that ended already is only noted, by its own id.
TEST_F(call_dispatch_test, erased_port_ends_the_call_of_its_leg) {
    struct {
        const char* state;
        bool ends_call;
    } cases[] = {{"alerting", true}, {"connected", true}, {"terminated", false}};
    int n = 0;
    for (auto& k : cases) {
        // Spare rows, so that port index, call id and leg id all differ.
        add_call("attendant");
        add_leg(add_call("attendant"), 90 + n);
        // The counter gives every round its own Call-ID, "erased-1@pbx" for the first, so no round
        // can pick up the port or leg of another.
        std::string call_id = "erased-" + std::to_string(++n) + "@pbx";
        int index = allocate_call_port(str(call_id.c_str()));
        int c = add_call("attendant");
        int leg = add_leg(c, index);
        legs.set(leg, leg_col::sip_call_id, str(call_id.c_str()));
        legs.set(leg, leg_col::state, str(k.state));
        // The checks below search the log by number. If the index equalled the call id,
        // "Terminating call" with either of them would be the same line and could not show which
        // was logged.
        ASSERT_NE(index, c);
        ASSERT_NE(index, leg);
        // Drops the lines of earlier rounds and of the set-up, so what is found below comes from
        // this erase.
        log_clear();
        call_port::erase_call_port(index);
        erase_pending_call_ports();
        std::string terminating = "Terminating call " + std::to_string(index);
        EXPECT_EQ(test_log::logged(terminating.c_str()), k.ends_call) << k.state;
        EXPECT_FALSE(test_log::logged(("Terminating call " + std::to_string(c)).c_str())) << k.state;
        std::string noted = "Leg " + std::to_string(leg) + " already terminated";
        EXPECT_EQ(test_log::logged(noted.c_str()), !k.ends_call) << k.state;
    }
}

// A leg row whose Call-ID is not the live port's belongs to another use of
// the index, even when nothing detached it.
TEST_F(call_dispatch_test, leg_of_port_checks_the_live_ports_call_id) {
    int index = allocate_call_port(str("live@pbx"));
    int c = add_call("attendant");
    int stale = add_leg(c, index);
    legs.set(stale, leg_col::sip_call_id, str("gone@pbx"));
    // The port index matches but the Call-ID does not, so the result is 0 rather than the only leg
    // stored under this index.
    EXPECT_EQ(leg_of_port(index), 0);
    int live = add_leg(c, index);
    legs.set(live, leg_col::sip_call_id, str("live@pbx"));
    EXPECT_EQ(leg_of_port(index), live);
    // The text form of the lookup also accepts the Call-ID in place of an index.
    EXPECT_EQ(leg_of_port(str("live@pbx")), live);
    // A newer leg of another Call-ID does not hide the live port's older one.
    int newer = add_leg(c, index);
    legs.set(newer, leg_col::sip_call_id, str("other@pbx"));
    // Confirms that the foreign leg has the higher id, so a lookup that simply took the latest leg
    // of the index would return it and fail the next check.
    EXPECT_GT(newer, live);
    EXPECT_EQ(leg_of_port(index), live);
}

std::string ignored(int call) {
    return "Call " + std::to_string(call) + ": Ignore call hold from trunk (set \"accept redirect\" to enable it)";
}

TEST_F(call_dispatch_test, hold_from_a_trunk_that_takes_no_redirects) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    int primary = 0, other = 0;
    int c = two_party("attendant", 10, 11, primary, other);
    legs.set(primary, leg_col::trunk, str(trunk));
    // The leg belongs to a trunk without a redirect setting, so its hold is logged and dropped:
    // the state stays connected and no hold time starts.
    handle_leg_hold({str("10"), str("sendonly")});
    EXPECT_EQ(legs.get(primary, leg_col::state), "connected");
    EXPECT_EQ(cobjs.text(c, cobj_col::hold_start), "");
    EXPECT_TRUE(test_log::logged(ignored(c)));
    log_clear();
    // A resume from the same trunk is not a hold, so the notice about ignored holds must not
    // appear for it.
    handle_leg_hold({str("10"), str("sendrecv")});
    EXPECT_FALSE(test_log::logged(ignored(c)));
    trunks::rows.set(trunk, trunks::teams, str("true"), false, false);
    trunks::rows.set(trunk, trunks::redirect, str("refer"), false, false);
    // With teams set and redirect at "refer" the notice is no longer logged, but the leg still
    // stays connected.
    handle_leg_hold({str("10"), str("inactive")});
    EXPECT_FALSE(test_log::logged(ignored(c)));
    EXPECT_EQ(legs.get(primary, leg_col::state), "connected");
}

TEST_F(call_dispatch_test, hold_and_resume_add_the_hold_time) {
    call_app_handlers h;
    h.on_hold = app_hold_follow;
    call_app_register(str("starcode"), h);
    int primary = 0, other = 0;
    int c = two_party("starcode", 10, 11, primary, other);
    // No hold has started, so there is no start time to count from and hold_ms stays empty instead
    // of becoming zero.
    handle_leg_hold({str("10"), str("sendrecv")});   // a resume without a hold
    EXPECT_EQ(cobjs.text(c, cobj_col::hold_ms), "");
    handle_leg_hold({str("10"), str("sendonly")});
    // The leg that asked becomes "holding" and the other one "onhold", because the handler
    // returned 1.
    EXPECT_EQ(legs.get(primary, leg_col::state), "holding");
    EXPECT_EQ(legs.get(other, leg_col::state), "onhold");
    // 2500000 us on the pinned clock make the 2500 ms added at the resume, which also empties
    // hold_start so that the next hold counts afresh.
    pinned_us += 2500000;
    handle_leg_hold({str("10"), str("sendrecv")});
    EXPECT_EQ(cobjs.text(c, cobj_col::hold_ms), "2500");
    EXPECT_EQ(cobjs.text(c, cobj_col::hold_start), "");
    EXPECT_EQ(legs.get(other, leg_col::state), "connected");
    EXPECT_EQ(legs.text(other, leg_col::music_on_hold), "");
}

TEST_F(call_dispatch_test, declined_hold_leaves_the_other_leg) {
    call_app_handlers h;
    h.on_hold = app_hold_stay;
    call_app_register(str("acd"), h);
    int primary = 0, other = 0;
    int c = two_party("acd", 10, 11, primary, other);
    // The second leg holds this time, through the entry that takes the port as a number. The
    // handler returns 0, so the primary stays connected although the call's hold time has started.
    leg_media_direction_event(11, str("recvonly"));
    EXPECT_EQ(legs.get(other, leg_col::state), "holding");
    // The double negation asserts that hold_start has a value.
    EXPECT_FALSE(!cobjs.has_value(c, cobj_col::hold_start));
    EXPECT_EQ(legs.get(primary, leg_col::state), "connected");
    handle_leg_hold({str("55"), str("sendonly")});
    EXPECT_TRUE(test_log::logged("Hold: Call 55 not found"));
}

TEST_F(call_dispatch_test, emergency_only_for_exactly_911) {
    int c = add_call("extcall");
    struct row {
        const char* priority;
        // The priority must match in full: a trailing space is enough to make "911 " an ordinary
        // call.
        bool emergency;
    } rows[] = {{"911", true}, {"911 ", false}, {"112", false}, {"", false}};
    for (const row& r : rows) {
        cobjs.set(c, cobj_col::priority, str(r.priority));
        EXPECT_EQ(cobj_is_emergency(c), r.emergency) << r.priority;
    }
    // An id without a call row is answered with false.
    EXPECT_FALSE(cobj_is_emergency(c + 100));
}

TEST_F(call_dispatch_test, connected_states) {
    // A leg in either hold state still counts as connected, since it was answered before it was
    // held; an empty state does not.
    for (const char* s : {"connected", "holding", "onhold"}) EXPECT_TRUE(state_is_connected(str(s)));
    for (const char* s : {"ringing", "alerting", ""}) EXPECT_FALSE(state_is_connected(str(s)));
}

}  // namespace

}  // namespace call_dispatch_test
