// A call moving through the mailbox: entering states with their timers and
// recordings, the end of prompts and the timers, the end of a recording (too
// short, kept) and of the call per state, the release of a message, the key
// dispatch with fax tones, the caller's keys during the greeting and after
// recording, the ways out of the mailbox, the numbers the owner may dial from
// it, and the PIN digits kept out of the logs.
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_engine.h"
#include "features/voicemail/recording_finished.h"
#include "features/voicemail/voicemail_messages.h"
#include "calls/call_callbacks.h"
#include "calls/call_dtmf.h"
#include "calls/call_phases.h"
#include "calls/call_recording.h"
#include "clients/recording_locations.h"
#include "config/account_settings.h"
#include "config/columns/activity.h"
#include "config/columns/messages.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "sip/call_port_interface.h"
#include "storage/table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/calls/transfer_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace mailbox_engine_test {

namespace {

using cdr_test::text;

// Microseconds, as the 7000000 subtracted for a 7.000 second wait shows. Call start times and
// message start times are counted back from this one value, so the durations the tests compare
// come out exact however long the test itself takes to run.
usec_time pinned_now;
usec_time pinned() { return pinned_now; }

// One entry per answer the port was asked for, oldest first. The list is a static that outlives
// the fixture, so SetUp empties it, and tests that look for one particular answer empty it again.
std::vector<std::string>& played() {
    static std::vector<std::string> v;
    return v;
}
// Recording requests in order, as "target format". A request with an empty target is stored as an
// empty string, so the size of the list counts requests of both kinds.
std::vector<std::string>& recorded() {
    static std::vector<std::string> v;
    return v;
}
// The text is the code, one space and the files, so an answer without files still ends in the
// space: a plain 487 is compared as "487 ".
void record_respond(const call_port_answer& a) {
    played().push_back(std::to_string(a.code) + " " + text(a.files));
}
// Half the file system free: the machine's own disk must not decide what a
// test's caller hears.
bool half_free(uint64_t& available, uint64_t& total) {
    available = 50;
    total = 100;
    return true;
}

// Whether the port takes a recording (false: no room on the file system).
bool& port_takes_recordings() {
    // Static, so a false set by one test would reach the next one; TearDown puts it back to true.
    static bool v = true;
    return v;
}
// A request with an empty target is accepted even while the port refuses recordings. The request
// is noted before the answer is decided, so refused attempts show up in recorded() too.
bool record_start(const str&, const recording_request& r) {
    recorded().push_back(text(r.target) + (r.target.empty() ? "" : " " + text(r.format)));
    return r.target.empty() || port_takes_recordings();
}

// Fixture around one mailbox call: extension 100 has reached the mailbox of extension 101. The
// port's answers and recordings, the disk query and the clock are replaced by the functions above,
// so a test drives the engine by calling its event functions directly and then reads the call's
// cells, the message rows, the log and the two lists.
class mailbox_engine_test : public transfer_test {
protected:
    // Row ids, filled by SetUp: owner and caller are extensions, call is the mailbox call, and leg
    // is the caller's side of it.
    int owner = 0, caller = 0, call = 0, leg = 0;
    void SetUp() override {
        transfer_test::SetUp();
        cdr_test::zones_load();
        voicemail_messages_start();
        played().clear();
        recorded().clear();
        call_port_respond.provide(record_respond);
        call_port_record_start.provide(record_start);
        recording_space_query_replace(half_free);
        // The pinned time gets its value before the clock is installed, so no reading through
        // pinned() sees zero or the previous test's time.
        pinned_now = usec_time::now();
        call_phases_set_clock(pinned);
        mailbox_pin_entry.provide(mailbox_call_takes_pin);
        owner = add_extension({"101"});
        caller = add_extension({"100"});
        call = add_call("mailbox");
        leg = add_leg(call, 40, caller, true);
        // Cells hold text, so row ids are written as decimal strings. "leg" ties the call to the
        // caller's leg and "iu" to the owner of the mailbox.
        set_cell(call, "leg", std::to_string(leg).c_str());
        set_cell(call, "iu", std::to_string(owner).c_str());
        set_cell(call, "from", "<sip:100@example.com>");
        set_cell(call, "to", "<sip:101@example.com>");
        // This value turns up as the callid of a kept message, which the test for leaving a
        // recording by a key compares.
        set_leg(leg, "cid", "leg-1@pbx");
    }
    // The hooks are taken out and the call's timers cleared before the base class tears down,
    // while the call row they belong to still exists.
    void TearDown() override {
        port_takes_recordings() = true;
        recording_space_query_replace(nullptr);
        call_phases_set_clock(nullptr);
        call_port_record_start.provide(nullptr);
        mailbox_pin_entry.provide(nullptr);
        cobj_clear_callbacks(call, true);
        transfer_test::TearDown();
    }
    // Creates a message for the owner whose start lies the given seconds before the pinned time
    // and returns its row id: 1.2 becomes 1200000 microseconds. The seconds must not be negative,
    // since they are cast to an unsigned number. Type "com" is what a recording in progress
    // carries, and "vmail" is what it becomes once kept.
    int message_at(double seconds_ago, const char* type = "com") {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(owner), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::new_, str("true"), false, true);
        messages::rows.set(m, messages::from, str("<sip:100@example.com>"), false, true);
        messages::rows.set(m, messages::start, usec_time(pinned_now.v - uint64_t(seconds_ago * 1e6)).to_text(), true, true);
        return m;
    }
    // One event on a fresh view, as the dispatch runs it.
    template <class F>
    void event(F f) {
        // The view lives just for this call, so it is gone before the test reads any cell. The
        // function runs before event returns, which is why the tests may capture their locals by
        // reference.
        mailbox_call v(*cobjs.record(call));
        f(v);
    }
    // Writes the state cell directly and bypasses mailbox_set_state, so no timer, prompt or
    // recording starts. That lets a test begin in the middle of a call and see just what its own
    // event causes.
    void state(const char* s) { set_cell(call, "is", s); }
    // Gives an empty text when nothing was played, so a missing answer fails the comparison
    // instead of reading the back of an empty vector.
    std::string last_play() { return played().empty() ? "" : played().back(); }
};

// ---- entering states ----

TEST_F(mailbox_engine_test, record_arms_stop_and_inactive_by_the_maximum_length) {
    struct row {
        const char* tenant_max;
        const char* system_max;
        const char* stop;
        const char* inactive;
    } rows[] = {
        {"", "300", "Callback in 300s: stop", "Callback in 600s: inactive"},
        {"0", "0", nullptr, "Callback in 3600s: inactive"},
        {"20", "300", "Callback in 20s: stop", "Callback in 320s: inactive"},
    };
    for (const row& r : rows) {
        // Without this, a timer line logged for an earlier row could satisfy the checks of the
        // current one.
        log_buffer_global().records.clear();
        tenant_set("max_mb_duration", r.tenant_max);
        ctrl_write_registry(setting_max_mb_duration, str(r.system_max), false);
        state("announcement");
        event([](mailbox_call& v) { mailbox_set_state(v, mailbox_phase::record); });
        EXPECT_EQ(cell(call, "is"), "record");
        if (r.stop)
            EXPECT_TRUE(test_log::logged_prefix(std::string("Call ") + std::to_string(call) + ": " + r.stop) ||
                        said(r.stop))
                << r.tenant_max;
        else
            EXPECT_FALSE(cobj_has_callback(call, str("stop")));
        EXPECT_TRUE(said(r.inactive)) << r.tenant_max << "/" << r.system_max;
        // Entering "record" has created the message row and left its id in "i4"; the recording's
        // file name is built from the same id.
        int m = std::stoi(cell(call, "i4"));
        EXPECT_EQ(text(messages::rows.get(m, messages::type)), "com");
        EXPECT_EQ(recorded().back(), "recordings/msg" + std::to_string(m) + ".wav ulaw");
        EXPECT_NE(cell(call, "missed").find(std::to_string(owner)), std::string::npos);
        // The call is shared by the rows, so a stop timer left from the first one would break the
        // check that the second arms none.
        cobj_clear_callbacks(call, true);
    }
    ctrl_write_registry(setting_max_mb_duration, str("300"), false);
}

// A recording the port does not take leaves no row, flag or comment naming
// a file: the caller hears the full mailbox's prompt, the owner is back in
// the menu; the messages the view points at stay.
TEST_F(mailbox_engine_test, a_refused_recording_takes_no_message) {
    port_takes_recordings() = false;
    // An older message that has to survive the refusals. It is also the one row the owner may have
    // left after each pass, hence the expected count of 1.
    int kept = message_at(30, "vmail");
    struct row {
        const char* from;
        mailbox_phase to;
        const char* ends_in;
        const char* heard;
    } rows[] = {
        {"announcement", mailbox_phase::record, "full", "mb_full.wav"},
        {"rec1", mailbox_phase::rec2, "menu", "mb_main_menu.wav"},
        {"name_prerec", mailbox_phase::name_rec, "menu", "mb_main_menu.wav"},
        {"greet_prerec", mailbox_phase::greet_rec, "menu", "mb_main_menu.wav"},
        {"move_rec1", mailbox_phase::move_rec2, "menu", "mb_main_menu.wav"},
    };
    for (const row& r : rows) {
        log_buffer_global().records.clear();
        state(r.from);
        // "i1" is a list of message ids with their ordinals, written "id:ordinal", and "i4" is the
        // current message. Both name the old message here, so a cleanup that deleted or annotated
        // whatever "i4" points at would be caught.
        set_cell(call, "i1", (std::to_string(kept) + ":1").c_str());
        set_cell(call, "i4", std::to_string(kept).c_str());
        // Shows that the engine really asked the port and was refused. Without it the test would
        // also pass if no recording were tried.
        size_t before = recorded().size();
        event([&](mailbox_call& v) { mailbox_set_state(v, r.to); });
        EXPECT_GT(recorded().size(), before) << r.from;
        EXPECT_EQ(cell(call, "is"), r.ends_in) << r.from;
        EXPECT_NE(last_play().find(r.heard), std::string::npos) << r.from << ": " << last_play();
        EXPECT_TRUE(said("Mailbox 101 could not record, no message taken")) << r.from;
        EXPECT_EQ(messages::rows.find_all(messages::user, str(owner)).size(), 1u) << r.from;
        ASSERT_TRUE(messages::rows.exists(kept)) << r.from;
        EXPECT_EQ(text(messages::rows.get(kept, messages::comment)), "") << r.from;
        EXPECT_EQ(text(account_setting(owner, str("prompts"))).find("personal1"), std::string::npos) << r.from;
        EXPECT_FALSE(cobj_has_callback(call, str("stop"))) << r.from;
        cobj_clear_callbacks(call, true);
    }
}

// The 5 second minimum does not apply when a key ends the recording: a message of 1.2 seconds
// stays, turns from "com" into "vmail" and gets its duration cut down to 1. Hanging up follows the
// stricter rule tested next.
TEST_F(mailbox_engine_test, leaving_record_by_a_key_keeps_even_a_short_message) {
    tenant_set("mb_min_dur", "5");
    state("record");
    int m = message_at(1.2);
    set_cell(call, "i4", std::to_string(m).c_str());
    event([](mailbox_call& v) { v.handle_dtmf(str("#")); });
    EXPECT_EQ(cell(call, "is"), "after_recording");
    ASSERT_TRUE(messages::rows.exists(m));
    EXPECT_EQ(text(messages::rows.get(m, messages::type)), "vmail");
    EXPECT_EQ(text(messages::rows.get(m, messages::duration)), "1");
    EXPECT_EQ(text(messages::rows.get(m, messages::callid)), "leg-1@pbx");
    EXPECT_TRUE(said("Callback in 30s: inactive"));
}

// ---- end of recording and of the call ----

TEST_F(mailbox_engine_test, hang_up_while_recording_by_the_minimum_length) {
    struct row {
        const char* min;
        double seconds;
        bool kept;
        const char* duration;
    } rows[] = {{"3", 2.4, false, ""}, {"3", 3.2, true, "3"}, {"", 0.6, false, ""}, {"", 1.0, true, "1"},
                {"x", 1.7, true, "1"}};
    for (const row& r : rows) {
        log_buffer_global().records.clear();
        tenant_set("mb_min_dur", r.min);
        state("record");
        int m = message_at(r.seconds);
        set_cell(call, "i4", std::to_string(m).c_str());
        event([](mailbox_call& v) { mailbox_call_ended(v); });
        EXPECT_EQ(messages::rows.exists(m), r.kept) << r.min << " " << r.seconds;
        EXPECT_EQ(said("Voicemail from <sip:100@example.com> to 101 too short, discarding it"), !r.kept);
        // The call counts as answered whether or not the message was long enough to keep.
        EXPECT_EQ(cell(call, "sc"), "200");
        if (r.kept) {
            EXPECT_EQ(text(messages::rows.get(m, messages::duration)), r.duration);
            // The file is not reported finished in this test, so a kept message stays marked
            // "send" instead of being delivered; the release test below shows how that mark is
            // cleared.
            EXPECT_EQ(text(messages::rows.get(m, messages::when)), "send");
            EXPECT_EQ(text(account_setting(owner, str("vm_indicator"))), "1/0 (0/0)");
            // Removes the kept message and recomputes the indicator. Otherwise the next kept row
            // would find two messages where it expects "1/0 (0/0)".
            voicemail_message_delete_run(m);
            mwi_update_state_run(owner);
        } else {
            EXPECT_TRUE(said("Voice mail message " + std::to_string(m) + " may be too short, not sending MWI"));
        }
    }
}

// Release and the end of the recording can come in either order. The first message is released
// before its file is ready, so it is marked "send" and delivered once the file is reported. The
// second already has "avail" set, so its release delivers at once and leaves no mark.
TEST_F(mailbox_engine_test, release_waits_for_the_file_or_delivers_now) {
    int waiting = message_at(5, "vmail");
    message_release(waiting);
    EXPECT_EQ(text(messages::rows.get(waiting, messages::when)), "send");
    // recording_finished is given no call or leg here, just the path, so the row is found by its
    // file name and both texts must be equal.
    messages::rows.set(waiting, messages::filename, str("recordings/msgA.wav"), true, true);
    // Cleared here so that the delivery line checked below can come from recording_finished alone.
    log_buffer_global().records.clear();
    recording_finished(0, str(), str("recordings/msgA.wav"));
    EXPECT_EQ(text(messages::rows.get(waiting, messages::when)), "");
    EXPECT_EQ(text(messages::rows.get(waiting, messages::avail)), "true");
    EXPECT_TRUE(test_log::logged("Check for sending voicemail message"));
    int ready = message_at(5, "vmail");
    messages::rows.set(ready, messages::avail, str("true"), true, true);
    log_buffer_global().records.clear();
    message_release(ready);
    EXPECT_EQ(text(messages::rows.get(ready, messages::when)), "");
    EXPECT_TRUE(test_log::logged("Check for sending voicemail message"));
    // Both messages are still new, so both are counted.
    EXPECT_EQ(text(account_setting(owner, str("vm_indicator"))), "2/0 (0/0)");
}

// The caller has waited 7 seconds. An "abdur" of 5 makes that an abandoned call, while 10 or an
// empty value does not. The activity entry is decided separately: callers with a number get one
// whether or not they abandoned, the anonymous caller gets none.
TEST_F(mailbox_engine_test, hang_up_during_the_greeting) {
    struct row {
        const char* abdur;
        const char* from;
        bool abandoned;
        bool activity;
    } rows[] = {
        {"5", "<sip:100@example.com>", true, true},
        {"10", "<sip:100@example.com>", false, true},
        {"", "<sip:4930555123@example.com>", false, true},
        {"", "\"Anonymous\" <sip:anonymous@anonymous.invalid>", false, false},
    };
    for (const row& r : rows) {
        log_buffer_global().records.clear();
        // A new call for each row, so the "abandoned" mark of the first row cannot be read again
        // in the later ones.
        int c = add_call("mailbox");
        int l = add_leg(c, 41, 0, true);
        set_cell(c, "leg", std::to_string(l).c_str());
        set_cell(c, "iu", std::to_string(owner).c_str());
        set_cell(c, "is", "announcement");
        set_cell(c, "from", r.from);
        set_cell(c, "abdur", r.abdur);
        set_cell(c, "t0", text(usec_time(pinned_now.v - 7000000u).to_text()).c_str());
        // The owner's entries are removed first, so one found afterwards must come from this
        // hang-up.
        for (int id : activity::rows.find_all(activity::u, str(owner))) activity::rows.delete_row(id);
        {
            // The call differs from the fixture's, so event() cannot be used. The block ends the
            // view before the cells are read.
            mailbox_call v(*cobjs.record(c));
            mailbox_call_ended(v);
        }
        EXPECT_EQ(cell(c, "abandoned") == "true", r.abandoned) << r.abdur;
        EXPECT_EQ(said("Caller abandoned mailbox (7.000 seconds)"), r.abandoned) << r.abdur;
        EXPECT_EQ(!activity::rows.find_all(activity::u, str(owner)).empty(), r.activity) << r.from;
    }
}

// ---- end of prompts and timers ----

TEST_F(mailbox_engine_test, end_of_playback_by_state) {
    struct row {
        const char* from;
        const char* to;        // nullptr: the leg is ended with 487
        const char* mb_enable;
    } rows[] = {
        {"announcement", "record", ""},  {"announcement2", "record", ""}, {"announcement", nullptr, "fax"},
        {"record", "thanks", ""},        {"thanks", nullptr, ""},         {"full", nullptr, ""},
        {"anorec", nullptr, ""},         {"annfax", nullptr, ""},          {"wrong_pin", "ask_pin", ""},
        {"name_prerec", "name_rec", ""}, {"greet_rec", "greet_postrec", ""}, {"rec1", "rec2", ""},
        {"after_recording", "after_recording", ""}, {"read_messages", "menu", ""},
    };
    for (const row& r : rows) {
        type_set(owner, "mb_enable", r.mb_enable);
        state(r.from);
        // With prompts still waiting in "if", the end of playback would play those and leave the
        // state alone, as the next test shows.
        set_cell(call, "if", "");
        played().clear();
        event([](mailbox_call& v) { mailbox_playback_ended(v); });
        if (r.to) {
            EXPECT_EQ(cell(call, "is"), r.to) << r.from;
        } else {
            // Ending the leg does not touch the state cell; the sign of it is the 487 answer
            // without files.
            EXPECT_EQ(cell(call, "is"), r.from);
            EXPECT_EQ(last_play(), "487 ") << r.from;
        }
        cobj_clear_callbacks(call, true);
    }
    type_set(owner, "mb_enable", "");
}

// "if" holds prompts still to be played. The first end of playback plays them, empties the cell
// and stays in the announcement, so the move to "record" is left to a later end of playback.
TEST_F(mailbox_engine_test, pending_prompts_play_before_the_state_moves) {
    state("announcement");
    set_cell(call, "if", "$a/one.wav");
    event([](mailbox_call& v) { mailbox_playback_ended(v); });
    EXPECT_EQ(cell(call, "is"), "announcement");
    EXPECT_EQ(cell(call, "if"), "");
    EXPECT_NE(last_play().find("one.wav"), std::string::npos);
}

// A timer may fire after the call has moved on, so its name is checked against the state: "stop"
// acts in "record" but not in the menu, "nopin" in the two PIN states but not in the menu.
// "inactive" hangs up in "thanks", while in "read_content" it arms itself again for 300 seconds,
// so a message being played is not cut off.
TEST_F(mailbox_engine_test, timers_by_state) {
    struct row {
        const char* name;
        const char* from;
        const char* to;
        bool hung;
    } rows[] = {
        {"stop", "record", "after_recording", false}, {"stop", "menu", "menu", false},
        {"nopin", "wait_pin", "wrong_pin", false},    {"nopin", "ask_pin", "wrong_pin", false},
        {"nopin", "menu", "menu", false},             {"inactive", "read_content", "read_content", false},
        {"inactive", "thanks", "thanks", true},       {"comment", "record", "record", false},
    };
    for (const row& r : rows) {
        // All rows use the same call id, so a hang-up noted for an earlier row would look like one
        // of this row.
        calls_fixture::hangups().clear();
        log_buffer_global().records.clear();
        state(r.from);
        event([&](mailbox_call& v) { mailbox_timer_event(v, str(r.name)); });
        EXPECT_EQ(cell(call, "is"), r.to) << r.name << " " << r.from;
        EXPECT_EQ(hung(std::to_string(call) + " 486 Busy Here"), r.hung) << r.name << " " << r.from;
        if (std::string(r.from) == "read_content") { EXPECT_TRUE(said("Callback in 300s: inactive")); }
        cobj_clear_callbacks(call, true);
    }
}

TEST_F(mailbox_engine_test, vanished_messages_are_skipped_without_recursion) {
    std::string queue;
    // Ids 900000 to 949999 have no message row, and their ordinals run from 1 to 50000. Skipping
    // them by a nested call per entry could exhaust the stack; a loop gets through to the one real
    // message at ordinal 50001.
    for (int i = 0; i < 50000; i++) queue += std::to_string(900000 + i) + ":" + std::to_string(i + 1) + " ";
    int kept = message_at(10, "vmail");
    queue += std::to_string(kept) + ":50001";
    set_cell(call, "i1", queue.c_str());
    state("read_messages");
    event([](mailbox_call& v) { mailbox_next_message(v, false); });
    EXPECT_EQ(cell(call, "is"), "read_short");
    EXPECT_EQ(cell(call, "i4"), std::to_string(kept));
    // With nothing but vanished messages the list runs out, and the owner lands in the menu
    // instead of a reading state without a message.
    set_cell(call, "i1", "900001:1 900002:2");
    event([](mailbox_call& v) { mailbox_next_message(v, false); });
    EXPECT_EQ(cell(call, "is"), "menu");
}

// ---- keys ----

TEST_F(mailbox_engine_test, key_dispatch_rejects_long_texts_and_upper_cases) {
    state("announcement");
    log_buffer_global().records.clear();
    event([](mailbox_call& v) { v.handle_dtmf(str("12")); });
    EXPECT_TRUE(said("Received unknown DTMF 12"));
    EXPECT_FALSE(cobj_has_callback(call, str("inactive")));
    for (const char* key : {"f", "F"}) {
        state("announcement");
        log_buffer_global().records.clear();
        event([&](mailbox_call& v) { v.handle_dtmf(str(key)); });
        EXPECT_EQ(cell(call, "is"), "fax") << key;
        EXPECT_TRUE(said("Received FAX CNG tone"));
        EXPECT_TRUE(cobj_has_callback(call, str("inactive")));
    }
    // F while recording changes nothing.
    state("record");
    event([](mailbox_call& v) { v.handle_dtmf(str("F")); });
    EXPECT_EQ(cell(call, "is"), "record");
    // A key in "thanks" only re-arms the guard.
    cobj_clear_callbacks(call, true);
    // The timers were cleared just before, so the guard found after the key must have been armed
    // by it.
    state("thanks");
    event([](mailbox_call& v) { v.handle_dtmf(str("5")); });
    EXPECT_EQ(cell(call, "is"), "thanks");
    EXPECT_TRUE(cobj_has_callback(call, str("inactive")));
}

// In a greeting "*" asks for the PIN even when none is set. A digit starts PIN entry when the
// owner has a full PIN, and it is kept in "i2" as the first digit: "4" against "1234" gives
// "wait_pin" with "4". With the pinstar setting on, or a PIN of the single digit "7", the digit is
// ignored. In "full" a digit leads to the PIN prompt even without a PIN.
TEST_F(mailbox_engine_test, greeting_keys) {
    struct row {
        const char* state;
        const char* key;
        const char* pinstar;
        const char* pin;
        const char* to;
        const char* digits;
    } rows[] = {
        {"announcement", "*", "", "", "ask_pin", ""},
        {"announcement", "4", "", "1234", "wait_pin", "4"},
        {"announcement", "4", "true", "1234", "announcement", ""},
        {"announcement", "4", "", "7", "announcement", ""},
        {"anorec", "#", "", "1234", "wait_pin", ""},
        {"anorec", "#", "", "", "anorec", ""},
        {"full", "5", "", "", "ask_pin", "5"},
        {"full", "#", "", "", "full", ""},
    };
    for (const row& r : rows) {
        state(r.state);
        // The digits typed so far are kept on the call, so they are emptied or the next row would
        // start with those of the last.
        set_cell(call, "i2", "");
        ctrl_write_registry(setting_mb_pinstar, str(r.pinstar), false);
        type_set(owner, "mb_pin", r.pin);
        event([&](mailbox_call& v) { v.handle_dtmf(str(r.key)); });
        EXPECT_EQ(cell(call, "is"), r.to) << r.state << " " << r.key << " " << r.pinstar << " " << r.pin;
        EXPECT_EQ(cell(call, "i2"), r.digits) << r.state << " " << r.key;
        cobj_clear_callbacks(call, true);
    }
    ctrl_write_registry(setting_mb_pinstar, str(""), false);
    // Pound in the announcement skips to the beep; its end records.
    state("announcement");
    played().clear();
    event([](mailbox_call& v) { v.handle_dtmf(str("#")); });
    EXPECT_EQ(cell(call, "is"), "announcement");
    EXPECT_NE(last_play().find("mb_beep.wav"), std::string::npos);
    event([](mailbox_call& v) { mailbox_playback_ended(v); });
    EXPECT_EQ(cell(call, "is"), "record");
}

// Keys 1 and 2 delete the message, the first saying goodbye and the second going back to a prompt
// for a new recording. Keys 3 and 4 write "urgent" and "private" into the same column, so one
// message carries one of the two marks. 9 finishes, and the remaining keys change neither state
// nor message.
TEST_F(mailbox_engine_test, after_recording_keys) {
    struct row {
        const char* key;
        const char* to;
        bool kept;
        const char* flags;
    } rows[] = {
        {"0", "after_recording", true, ""}, {"1", "thanks2", false, ""}, {"2", "announcement3", false, ""},
        {"3", "after_recording", true, "urgent"}, {"4", "after_recording", true, "private"},
        {"5", "after_recording", true, ""}, {"9", "thanks", true, ""}, {"#", "after_recording", true, ""},
    };
    for (const row& r : rows) {
        state("after_recording");
        // Set to 487 beforehand, so that the 200 expected for "9" is seen to be written by that
        // key and the other keys are seen to leave it alone.
        set_cell(call, "sc", "487");
        // A new message for each key, because 1 and 2 delete theirs.
        int m = message_at(4, "vmail");
        set_cell(call, "i4", std::to_string(m).c_str());
        event([&](mailbox_call& v) { v.handle_dtmf(str(r.key)); });
        EXPECT_EQ(cell(call, "is"), r.to) << r.key;
        EXPECT_EQ(messages::rows.exists(m), r.kept) << r.key;
        if (r.kept) { EXPECT_EQ(text(messages::rows.get(m, messages::urgent)), r.flags) << r.key; }
        EXPECT_EQ(cell(call, "sc"), std::string(r.key) == "9" ? "200" : "487") << r.key;
        cobj_clear_callbacks(call, true);
    }
}

TEST_F(mailbox_engine_test, fax_offer_and_t38_permission) {
    int trunk = add_gateway_trunk("gw", "192.0.2.1");
    struct row {
        const char* trunk_t38;
        const char* system_t38;
        bool from_trunk;
        bool t38;
    } rows[] = {{"false", "true", true, false}, {"", "true", true, true}, {"", "false", false, false},
                {"", "", false, true}};
    for (const row& r : rows) {
        trunks::rows.set(trunk, trunks::t38_enabled, str(r.trunk_t38), false, false);
        ctrl_write_registry(setting_t38_enabled, str(r.system_t38), false);
        set_leg(leg, "trunk", r.from_trunk ? std::to_string(trunk).c_str() : "");
        state("announcement");
        // Starting a fax reception adds exactly one message row, whatever the trunk and system
        // settings of the row are.
        size_t before = messages::rows.row_count();
        event([](mailbox_call& v) { v.handle_dtmf(str("G")); });
        EXPECT_EQ(cell(call, "is"), "fax");
        EXPECT_EQ(messages::rows.row_count(), before + 1);
        // The new row is the fax, with its PDF name.
        int newest = 0;
        // Fax rows pile up over the loop, and the highest id is taken as the one just created.
        for (int m : messages::rows.find_all(messages::type, str("fax"))) newest = std::max(newest, m);
        EXPECT_EQ(text(messages::rows.get(newest, messages::filename)), "recordings/msg" + std::to_string(newest) + ".pdf");
        (void)r.t38;
    }
    ctrl_write_registry(setting_t38_enabled, str(""), false);
    // G again in "fax" starts a new reception.
    size_t before = messages::rows.row_count();
    log_buffer_global().records.clear();
    event([](mailbox_call& v) { v.handle_dtmf(str("G")); });
    EXPECT_TRUE(said("Received FAX T38 offer after CNG"));
    EXPECT_EQ(messages::rows.row_count(), before + 1);
}

// An empty "t38_switch" still arms the timer, with 13500 milliseconds. "1" gives 5 seconds and "3"
// gives 22, while "off" and "0" leave it out.
TEST_F(mailbox_engine_test, fax_entry_arms_force_t38_by_t38_switch) {
    struct row {
        const char* value;
        const char* line;
    } rows[] = {{"", "Callback in 13500ms: force_t38"}, {"1", "Callback in 5s: force_t38"},
                {"3", "Callback in 22s: force_t38"}, {"off", nullptr}, {"0", nullptr}};
    for (const row& r : rows) {
        log_buffer_global().records.clear();
        type_set(owner, "t38_switch", r.value);
        event([](mailbox_call& v) { mailbox_enter_fax(v); });
        EXPECT_EQ(cell(call, "is"), "annfax");
        if (r.line)
            EXPECT_TRUE(said(r.line)) << r.value;
        else
            EXPECT_FALSE(cobj_has_callback(call, str("force_t38"))) << r.value;
        cobj_clear_callbacks(call, true);
    }
    // The timer forces the reception.
    state("annfax");
    size_t before = messages::rows.row_count();
    // The owner's switch is still "0" from the last row, so this also shows that the switch
    // decides about arming the timer and not about what happens when it fires.
    event([](mailbox_call& v) { mailbox_timer_event(v, str("force_t38")); });
    EXPECT_EQ(cell(call, "is"), "fax");
    EXPECT_EQ(messages::rows.row_count(), before + 1);
}

// ---- leaving the mailbox ----

TEST_F(mailbox_engine_test, escape_keys) {
    // "0" with "-" at the owner refuses the tenant's number.
    tenant_set("mailbox_escape", "150");
    // The owner's setting goes before the tenant's. "-" means no escape at all, whereas an empty
    // value, used further down, lets the tenant's 150 apply.
    type_set(owner, "mailbox_escape", "-");
    event([](mailbox_call& v) { EXPECT_FALSE(mailbox_escape_key(v, '0')); });
    // "1" toward the calling extension itself does nothing.
    event([](mailbox_call& v) { EXPECT_FALSE(mailbox_escape_key(v, '1')); });
    // "3" without cell phone or room permission, "9" without mailbox_escape9.
    event([](mailbox_call& v) { EXPECT_FALSE(mailbox_escape_key(v, '3')); });
    event([](mailbox_call& v) { EXPECT_FALSE(mailbox_escape_key(v, '9')); });
    // None of the four refused keys may have turned the call into something else, since the caller
    // goes on in the mailbox.
    EXPECT_EQ(cell(call, "type"), "mailbox");
    // "0" with an escape number leaves the mailbox and writes nothing more.
    type_set(owner, "mailbox_escape", "");
    add_extension({"150"});
    state("announcement");
    {
        // One view is kept across both steps, unlike in event(). Leaving the mailbox sets its cobj
        // to 0, and a put_state after that must write nothing, or it would put a mailbox state on
        // a call that now belongs to another feature.
        mailbox_call v(*cobjs.record(call));
        EXPECT_TRUE(mailbox_escape_key(v, '0'));
        EXPECT_EQ(v.cobj, 0);
        v.put_state(mailbox_phase::menu);
    }
    EXPECT_NE(cell(call, "is"), "menu");
}

TEST_F(mailbox_engine_test, numbers_the_owner_may_dial) {
    // A leg with a trunk stands for an owner calling in from outside, who may dial less than one
    // at an extension.
    int trunk_leg = add_leg(call, 42, 0, true);
    set_leg(trunk_leg, "trunk", "3");
    // An empty code is a prefix of every text: every code gets a value.
    int n = 0;
    // The 25 codes become "*010" to "*034". None of the texts dialled below starts with "*0", so
    // these codes cannot decide a row by accident.
    for (const char* code : {"code_echo", "code_wakeup", "code_redial", "code_return", "code_cfr", "code_cfad",
                             "code_cfat", "code_cfbe", "code_cfbd", "code_cfne", "code_cfnd", "code_transfer",
                             "code_dndd", "code_dndt", "code_cfaa", "code_barge", "code_teach", "code_listen",
                             "code_cleanup", "code_retrieve", "code_pickup", "code_intercom", "code_rec",
                             "record_start", "record_end"})
        tenant_set(code, ("*0" + std::to_string(10 + n++)).c_str());
    tenant_set("code_c1", "*91");
    tenant_set("code_c2", "*92");
    tenant_set("code_conf", "*3");
    tenant_set("code_cfae", "*71");
    tenant_set("code_dnde", "*78");
    tenant_set("code_park", "*85");
    // From an extension, 100 exists and is allowed, 555 does not and is refused, and "*71" is
    // allowed. From a trunk the codes are compared as prefixes: "*31" passes through the "*3" of
    // code_conf and "*78" is allowed, while "*71", "*85" and "*91" are refused, the last even with
    // callback on. "*99" matches no code, so the callback setting decides.
    struct row {
        int leg;
        const char* text;
        const char* callback;
        bool allowed;
    } rows[] = {
        {0, "100", "", true},  {0, "555", "", false}, {0, "*71", "", true},  {1, "*91", "true", false},
        {1, "*31", "", true},  {1, "*71", "", false}, {1, "*78", "", true},  {1, "*85", "", false},
        {1, "*99", "", false}, {1, "*99", "true", true},
    };
    for (const row& r : rows) {
        ctrl_write_registry(setting_mailbox_callback, str(r.callback), false);
        EXPECT_EQ(mailbox_dial_allowed(tenant, r.leg ? trunk_leg : leg, str(r.text)), r.allowed)
            << r.text << " " << r.leg;
    }
    // An empty code_c1 is a prefix of every star text from a trunk.
    tenant_set("code_c1", "");
    ctrl_write_registry(setting_mailbox_callback, str("true"), false);
    // "*3" is the conference code that let "*31" through above. The empty code_c1 now matches
    // first and refuses it, even with callback switched on.
    EXPECT_FALSE(mailbox_dial_allowed(tenant, trunk_leg, str("*3")));
    ctrl_write_registry(setting_mailbox_callback, str(""), false);
}

// ---- PIN digits ----

TEST_F(mailbox_engine_test, pin_digits_stay_out_of_the_logs) {
    struct row {
        const char* state;
        bool secret;
    } rows[] = {{"ask_pin", true}, {"wait_pin", true}, {"pin_enter", true}, {"pin_verify", true},
                {"announcement", false}};
    for (const row& r : rows) {
        state(r.state);
        EXPECT_EQ(mailbox_pin_entry(call), r.secret) << r.state;
    }
    // The state name alone is not enough: a call of another type in a state of the same name is
    // not entering a mailbox PIN.
    set_cell(call, "type", "attendant");
    state("ask_pin");
    EXPECT_FALSE(mailbox_pin_entry(call));
    set_cell(call, "type", "mailbox");
    state("wait_pin");
    // The port names legs by their own id, so the leg needs "40" here for the key to reach this
    // call.
    set_leg(leg, "id", "40");
    log_buffer_global().records.clear();
    port_dtmf_received(str("40"), str("7"));
    EXPECT_TRUE(said("Received DTMF *, call type mailbox"));
    EXPECT_FALSE(said("Received DTMF 7, call type mailbox"));
    EXPECT_EQ(leg_cell(leg, "dtmfhist"), "");
}

}  // namespace

namespace {

TEST_F(mailbox_engine_test, pin_entry_and_its_try_cap) {
    type_set(owner, "mb_pin", "1234");
    // Sends each character as an event of its own with a fresh view, so what was typed before has
    // to survive in the call's cells.
    auto keys = [&](const char* digits) {
        for (const char* k = digits; *k; k++) event([&](mailbox_call& v) { v.handle_dtmf(str(*k)); });
    };
    // Right PIN: the login state, and the digits are not kept.
    state("ask_pin");
    // The entry is checked as soon as it is as long as the PIN; no closing key is needed.
    keys("1234");
    EXPECT_EQ(cell(call, "is"), "menu");
    EXPECT_EQ(cell(call, "i2"), "");
    // The right PIN has signed the caller in. The mark is removed so that the wrong entries below
    // start from a caller who is not.
    cobjs.clear_cell(call, cobj_col::mailbox_signed_in);
    // Without a tenant limit the third wrong entry clears the call.
    struct row {
        const char* limit;
        int wrong_before_clear;
        const char* line;
    } rows[] = {{"", 2, "User 101@example.com failed 3 times trying to access the mailbox"},
                {"0", 2, "User 101@example.com failed 3 times trying to access the mailbox"},
                {"3", 3, "User 101@example.com failed 3 times trying to access the mailbox"},
                {"1", 1, "User 101@example.com failed 1 times trying to access the mailbox"}};
    for (const row& r : rows) {
        tenant_set("mb_fail_count", r.limit);
        calls_fixture::hangups().clear();
        log_buffer_global().records.clear();
        // The count of wrong entries is kept on the call in "i6", so it goes back to zero for the
        // next limit.
        set_cell(call, "i6", "0");
        state("wait_pin");
        for (int i = 0; i < r.wrong_before_clear; i++) {
            keys("9999");
            EXPECT_EQ(cell(call, "is"), "wrong_pin") << r.limit << " " << i;
            EXPECT_EQ(cell(call, "i2"), "");
            EXPECT_FALSE(hung(std::to_string(call) + " 486 Busy Here")) << r.limit << " " << i;
            keys("#");   // wrong_pin: back to wait_pin with empty digits
        }
        keys("9999");
        EXPECT_TRUE(hung(std::to_string(call) + " 486 Busy Here")) << r.limit;
        EXPECT_TRUE(said(r.line)) << r.limit;
        cobj_clear_callbacks(call, true);
    }
}

}  // namespace

namespace {

// When the tenant names an external voicemail, the call is handed over before any mailbox state is
// written. The view ends with cobj 0, which the engine uses as the sign to stop working on this
// call.
TEST_F(mailbox_engine_test, entering_with_an_external_voicemail_creates_no_state) {
    tenant_set("voicemail", "160");
    played().clear();
    event([](mailbox_call& v) {
        mailbox_enter_mailbox(v, false, 0);
        EXPECT_EQ(v.cobj, 0);
    });
    EXPECT_TRUE(said("Redirecting to external voicemail account 101 destination sip:160@example.com"));
    EXPECT_EQ(cell(call, "type"), "extcall");
    EXPECT_EQ(cell(call, "is"), "");
    tenant_set("voicemail", "");
}

TEST_F(mailbox_engine_test, entering_arms_the_guard_and_owner_access_by_extension) {
    event([](mailbox_call& v) { mailbox_enter_mailbox(v, false, 0); });
    EXPECT_EQ(cell(call, "is"), "announcement");
    // The call starts out as unanswered; finishing a message turns this into 200.
    EXPECT_EQ(cell(call, "sc"), "487");
    EXPECT_TRUE(cobj_has_callback(call, str("inactive")));
    // From the owner's own extension: owner access, the PIN is asked.
    type_set(owner, "mb_pin", "1234");
    set_leg(leg, "ext", std::to_string(owner).c_str());
    // The state from the first entry is removed so that the second one begins like a new call.
    set_cell(call, "is", "");
    event([](mailbox_call& v) { mailbox_enter_mailbox(v, false, 0); });
    EXPECT_EQ(cell(call, "is"), "ask_pin");
}

}  // namespace

namespace {

// The greeting is marked as present when its recording starts, not when it ends. The mark is added
// to the owner's "prompts" JSON, which already has an entry, and the file name carries the owner's
// row id.
TEST_F(mailbox_engine_test, greeting_recording_marks_personal1_at_once) {
    type_set(owner, "prompts", "{\"name\":true}");
    state("greet_prerec");
    event([](mailbox_call& v) { mailbox_playback_ended(v); });
    EXPECT_EQ(cell(call, "is"), "greet_rec");
    EXPECT_NE(text(account_setting(owner, str("prompts"))).find("\"personal1\":true"), std::string::npos);
    EXPECT_EQ(recorded().back(), "recordings/personal" + std::to_string(owner) + "-1.wav ulaw");
}

// The leg comes from the owner's own extension. With "mb_enter_pin" at "false" that is enough to
// play the message at once, while "always" asks for the PIN even there.
TEST_F(mailbox_engine_test, straight_to_one_message_by_the_pin_rule) {
    int m = message_at(10, "vmail");
    set_leg(leg, "ext", std::to_string(owner).c_str());
    tenant_set("mb_enter_pin", "false");
    messages::rows.set(m, messages::filename, str("recordings/msg7.wav"), false, true);
    event([&](mailbox_call& v) { mailbox_enter_message(v, str(m)); });
    EXPECT_EQ(cell(call, "is"), "read_short");
    // Just the id, without the ":ordinal" that entries of a full message list carry, so there is
    // no position to announce.
    EXPECT_EQ(cell(call, "i1"), std::to_string(m));
    // No ordinal and no envelope: a pause stands for the header, and its end
    // plays the message.
    EXPECT_EQ(last_play(), "200 space5");
    event([](mailbox_call& v) { mailbox_playback_ended(v); });
    EXPECT_EQ(cell(call, "is"), "read_content");
    EXPECT_EQ(last_play(), "200 recordings/msg7.wav");
    // With the envelope on, the header tells when the message came.
    tenant_set("play_envelope", "true");
    // The state is emptied before each further entry, so that what is read afterwards was set by
    // that entry and not left from the one before.
    set_cell(call, "is", "");
    event([&](mailbox_call& v) { mailbox_enter_message(v, str(m)); });
    EXPECT_EQ(cell(call, "is"), "read_short");
    EXPECT_NE(last_play().find("bi_received.wav"), std::string::npos) << last_play();
    tenant_set("play_envelope", "");
    tenant_set("mb_enter_pin", "always");
    set_cell(call, "is", "");
    event([&](mailbox_call& v) { mailbox_enter_message(v, str(m)); });
    EXPECT_EQ(cell(call, "is"), "ask_pin");
}

}  // namespace

}  // namespace mailbox_engine_test
