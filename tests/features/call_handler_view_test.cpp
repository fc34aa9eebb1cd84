// The call handler's view of a call record: its working values in place and
// their cells by name, the phases with their stored texts, the states with
// their phase, prompt and response code, the early-media code of a leg, and
// the log prefix.
#include "calls/call_callbacks.h"
#include "calls/call_joins.h"
#include "calls/call_prompts.h"
#include "calls/call_recording.h"
#include "config/columns/attendants.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/call_handler.h"
#include "sip/call_port_interface.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_handler_view_test {

namespace {

// One answer as the call port was given it, its files turned into a std::string. The field order
// matters: the provider in SetUp fills the struct by position.
struct answered {
    int code;
    std::string files;
    bool loop, notify_end, caching;
};
// A static list, so the provider can reach it without capturing the fixture. It outlives a single
// test, which is why SetUp empties it.
std::vector<answered>& answers() {
    static std::vector<answered> v;
    return v;
}
// One line per recording request: port key, stream and target, with single spaces between. An
// empty target leaves the line ending in a space.
std::vector<std::string>& recordings() {
    static std::vector<std::string> v;
    return v;
}

// Sets up one call whose primary leg belongs to extension 100, and replaces the call port with
// providers that write down what the handler asks for. The tests then compare those lists and the
// call's named cells.
class call_handler_view_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int call = 0, caller = 0, ext = 0, caller_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        answers().clear();
        recordings().clear();
        call_port_respond.provide([](const call_port_answer& a) {
            answers().push_back({a.code, test_log::text(a.files), a.loop, a.notify_end, a.caching});
        });
        call_port_record_start.provide([](const str& key, const recording_request& r) {
            recordings().push_back(test_log::text(key) + " " + test_log::text(r.stream) + " " +
                                   test_log::text(r.target));
            return true;
        });
        call_handler_clear_progress.provide(call_handler_clear_progress_run);
        caller = add_extension({"100"});
        ext = add_extension({"101"});
        call = add_call();
        // The key 7 comes back in the tests as the view's port and as the first word of each
        // recording line.
        caller_leg = add_leg(call, 7, caller, true);
        legs.set(caller_leg, leg_col::state, str("ringback"));
        cobjs.set(call, cobj_col::primary_leg, caller_leg);
    }
    // The providers and the setting are process-wide, so they are put back here, before the base
    // fixture goes. Otherwise the next test would inherit them, such as a ring180 left at true.
    void TearDown() override {
        call_port_respond.provide(nullptr);
        call_port_record_start.provide(nullptr);
        call_handler_clear_progress.provide(nullptr);
        cobj_clear_callbacks(call, true);
        settings_store_value(setting_ring180, str());
        calls_test::TearDown();
    }
    // Reads a cell by its name rather than through a view, so it shows what code outside the
    // handler gets. An unset cell gives an empty text.
    std::string cell(const char* name) { return test_log::text(cobjs.get_named(call, str(name))); }
};

// Follows one call through nested views, a hand-off, a take-over and a change of application. The
// nesting of the blocks is part of the test, because a view publishes its values when it is
// destroyed.
TEST_F(call_handler_view_test, cells_stay_in_the_handler_state_and_a_hand_off_drops_the_events_changes) {
    {
        call_handler outer(*cobjs.record(call));
        outer.keys = str("12");
        {
            // A view made during the event works on the same values in place.
            call_handler inner(*cobjs.record(call));
            // The outer view is still open and has published nothing yet, so this 12 can come only
            // from values both views share.
            EXPECT_EQ(test_log::text(inner.keys), "12");
            inner.redirect_to = str("0301234");
        }
        // Its end shows them by name; the record's own cells stay as they were.
        EXPECT_EQ(cell("i4"), "12");
        // The cell i3 answers by name while the column behind it, app_cell3, is still empty: the
        // named read takes the value from the handler's state.
        EXPECT_EQ(cell("i3"), "0301234");
        EXPECT_TRUE(cobjs.get(call, cobj_col::app_cell3).empty());
        // The last view to end was the inner one, with keys 12. This 13 comes after it, so the
        // hand-off takes the keys back to 12.
        outer.keys = str("13");
        outer.store_phase(call_handler_phase::ringing);
        // Handed to another application: what changed since the last view's
        // end is dropped, and the next view starts from it.
        EXPECT_EQ(outer.hand_off(), call);
        // A call of 0 marks the view as detached. From here on its stores and its end leave the
        // record alone.
        EXPECT_EQ(outer.call, 0);
        EXPECT_EQ(test_log::text(outer.keys), "12");
        outer.store_phase(call_handler_phase::connected);
        {
            call_handler next(*cobjs.record(call));
            EXPECT_EQ(test_log::text(next.keys), "12");
            next.keys = str("9");
        }
    }
    // The phase ringing was stored before the hand-off and outlasts it, unlike the keys 13. The
    // phase connected came when call was already 0, so it was not stored.
    EXPECT_EQ(cell("is"), "ringing");
    // The outer view ends after the next one and still has call 0, so it does not write over the
    // 9.
    EXPECT_EQ(cell("i4"), "9");
    EXPECT_EQ(cell("i3"), "0301234");
    // A take-over by the call handler empties the cells the state kept too.
    cobj_take_over_for_call_handler(call, caller_leg);
    EXPECT_EQ(cell("i3"), "");
    EXPECT_EQ(cell("i4"), "");
    {
        // A fresh view after the take-over starts with an empty redirect_to, then leaves a new
        // value for the change of application below.
        call_handler v(*cobjs.record(call));
        EXPECT_EQ(test_log::text(v.redirect_to), "");
        v.redirect_to = str("0309999");
    }
    // The call leaves the call handler: its record's cells say what the state kept.
    cobjs.set(call, cobj_col::app_name, str("orbit"));
    // The same column read was empty at the start of this test. Changing the application name is
    // what moved the kept value into it.
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_cell3)), "0309999");
}

// Cells written by column are parsed when a view is made and put together again when it ends.
// Three views in a row cover no change, some changes, and changes made after the call was given
// away.
TEST_F(call_handler_view_test, reads_the_working_cells_and_publishes_only_changes) {
    cobjs.set(call, cobj_col::app_phase, str("ringing"));
    cobjs.set(call, cobj_col::app_cell5, str("transferor 7"));
    // The cell i1 packs three values with a space between them: 12 is the target, 345 the entered
    // text and 3 the alias.
    cobjs.set(call, cobj_col::app_cell1, str("12 345 3"));
    cobjs.set(call, cobj_col::app_cell7, str("2"));
    {
        call_handler v(*cobjs.record(call));
        EXPECT_EQ(v.leg, caller_leg);
        EXPECT_EQ(test_log::text(v.port), "7");
        // No account was set on the call, so both the account and the attendant are 0.
        EXPECT_EQ(v.account, 0);
        EXPECT_EQ(v.attendant, 0);
        EXPECT_EQ(v.domain, tenant);
        EXPECT_EQ(test_log::text(v.state_text()), "ringing");
        EXPECT_EQ(v.target, 12);
        EXPECT_EQ(test_log::text(v.entered), "345");
        EXPECT_EQ(v.alias, 3);
        EXPECT_EQ(v.loops, 2);
    }
    // Nothing changed: the cells stay byte for byte.
    EXPECT_EQ(cell("is"), "ringing");
    // The view leaves the second word of i5 in place, so an unchanged cell must not be rebuilt
    // from parsed parts.
    EXPECT_EQ(cell("i5"), "transferor 7");
    EXPECT_EQ(cell("i2"), "");
    {
        call_handler v(*cobjs.record(call));
        v.entered = str();
        v.redirect_to = str("200");
        v.loops = 3;
    }
    // Two spaces stand between 12 and 3: the empty entered text keeps its place. With one space
    // the 3 would be read back as the entered text.
    EXPECT_EQ(cell("i1"), "12  3");
    EXPECT_EQ(cell("i3"), "200");
    EXPECT_EQ(cell("i7"), "3");
    {
        // An empty entered text survives the round trip instead of taking the alias's place.
        call_handler again(*cobjs.record(call));
        EXPECT_EQ(again.target, 12);
        EXPECT_EQ(test_log::text(again.entered), "");
        EXPECT_EQ(again.alias, 3);
        again.call = 0;   // handed away: nothing written
        again.store_phase(call_handler_phase::noise);
        again.redirect_to = str("300");
    }
    // Neither noise nor 300 got through: both cells still hold what was there before the last
    // view.
    EXPECT_EQ(cell("is"), "ringing");
    EXPECT_EQ(cell("i3"), "200");
}

// Checks each phase against its text in both directions, then through a view and the record. The
// texts are what the record stores, so renaming one changes how stored calls are read.
TEST_F(call_handler_view_test, phases_keep_their_stored_texts) {
    struct row {
        const char* text;
        call_handler_phase phase;
        bool rings;  // the caller waits while the target rings
    } rows[] = {
        {"wait", call_handler_phase::wait, false},
        {"welcome", call_handler_phase::welcome, false},
        {"ask_extension", call_handler_phase::ask_extension, false},
        {"wait_digits", call_handler_phase::wait_digits, false},
        {"special", call_handler_phase::special, false},
        {"action_pin", call_handler_phase::action_pin, false},
        {"action_wrong_pin", call_handler_phase::action_wrong_pin, false},
        {"action_thanks", call_handler_phase::action_thanks, false},
        {"action_failed", call_handler_phase::action_failed, false},
        {"pdenied", call_handler_phase::pdenied, false},
        {"say_name", call_handler_phase::say_name, false},
        {"select_name", call_handler_phase::select_name, false},
        {"search_name", call_handler_phase::search_name, false},
        {"name_not_existing", call_handler_phase::name_not_existing, false},
        {"not_existing", call_handler_phase::not_existing, false},
        {"say_ip", call_handler_phase::say_ip, false},
        {"say_ver", call_handler_phase::say_ver, false},
        {"noise", call_handler_phase::noise, true},
        {"findapp", call_handler_phase::findapp, true},
        {"ringing", call_handler_phase::ringing, true},
        {"redirecting", call_handler_phase::redirecting, true},
        {"ring_redirect", call_handler_phase::ring_redirect, false},
        {"connected", call_handler_phase::connected, false},
        {"busy", call_handler_phase::busy, false},
        {"blocked", call_handler_phase::blocked, false},
        {"no_answer", call_handler_phase::no_answer, false},
        {"ask_cb", call_handler_phase::ask_cb, false},
        {"ask_cb2", call_handler_phase::ask_cb2, false},
        {"callback_active", call_handler_phase::callback_active, false},
        {"callback_added", call_handler_phase::callback_added, false},
        {"ask1", call_handler_phase::ask1, false},
        {"ask2", call_handler_phase::ask2, false},
        {"ask3", call_handler_phase::ask3, false},
        {"ask4", call_handler_phase::ask4, false},
    };
    // The table has 34 rows, and ask4 must have the number 34. With running numbers, a phase put
    // in before ask4 but without a row here breaks the equality.
    EXPECT_EQ(sizeof rows / sizeof rows[0], size_t(call_handler_phase::ask4));
    for (const row& r : rows) {
        EXPECT_EQ(call_handler_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(test_log::text(call_handler_phase_text(r.phase)), r.text) << r.text;
        EXPECT_EQ(call_handler_phase_rings(r.phase), r.rings) << r.text;
        // The view reads the record's first word of "is" and stores the same text.
        cobjs.set(call, cobj_col::app_phase, str(r.phase == call_handler_phase::wait ? "welcome" : "wait"));
        {
            // The record starts from a phase other than the row's, welcome for wait and wait for
            // the rest, so the text found afterwards must come from store_phase.
            call_handler v(*cobjs.record(call));
            v.store_phase(r.phase);
            EXPECT_EQ(v.state(), r.phase) << r.text;
        }
        EXPECT_EQ(cell("is"), r.text);
    }
    EXPECT_FALSE(call_handler_phase_rings(call_handler_phase::other));
    EXPECT_TRUE(call_handler_phase_text(call_handler_phase::other).empty());
    // The match is exact: a capital letter as in Ringing or an extra character as in ringing2 is
    // enough to give the phase other.
    for (const char* other : {"", "Ringing", "stage1", "ringing2", "hold"})
        EXPECT_EQ(call_handler_phase_of(str(other)), call_handler_phase::other) << other;
    // Only the first word of the text is the phase; the other phase is never stored.
    cobjs.set(call, cobj_col::app_phase, str("ringing  later"));
    {
        call_handler v(*cobjs.record(call));
        EXPECT_EQ(v.state(), call_handler_phase::ringing);
        EXPECT_EQ(test_log::text(v.state_text()), "ringing");
    }
    // The view's end leaves only the word, as the handler always stored it.
    EXPECT_EQ(cell("is"), "ringing");
    cobjs.set(call, cobj_col::app_phase, str("stage1"));
    {
        call_handler v(*cobjs.record(call));
        EXPECT_EQ(v.state(), call_handler_phase::other);
        // The phase other has no text of its own. Storing it leaves the word that was there, so
        // stage1 is not wiped.
        v.store_phase(call_handler_phase::other);
        EXPECT_EQ(test_log::text(v.state_text()), "stage1");
    }
    EXPECT_EQ(cell("is"), "stage1");
}

// The record is deleted while a view with unpublished keys is open. The view still answers with
// the phase it knew, refuses a new one, and its end must not bring the row back.
TEST_F(call_handler_view_test, a_call_gone_during_the_event_is_read_but_not_written) {
    cobjs.set(call, cobj_col::app_phase, str("ringing"));
    int gone = call;
    {
        call_handler v(*cobjs.record(gone));
        v.keys = str("55");
        cobjs.delete_row(gone);
        EXPECT_EQ(v.state(), call_handler_phase::ringing);
        v.store_phase(call_handler_phase::connected);
        EXPECT_EQ(v.state(), call_handler_phase::ringing);
    }
    EXPECT_FALSE(cobjs.exists(gone));
}

TEST_F(call_handler_view_test, log_prefix_names_the_attendant) {
    {
        // Without an account on the call the log lines carry the general prefix.
        call_handler v(*cobjs.record(call));
        v.log(5, str("plain"));
    }
    EXPECT_TRUE(call_log_lines::logged("[Call Handler] plain"));
    int aa = add_account(attendants::rows, "attendants", {"500"});
    // The account has to be on the record before the next view is made, since that view is the one
    // expected to know the attendant.
    cobjs.set(call, cobj_col::app_account, aa);
    call_handler v(*cobjs.record(call));
    // The attendant is the account's id from the users table, not the row number aa.
    EXPECT_EQ(v.attendant, users::rows.get(aa, users::id).to_int());
    v.log(5, str("menu"));
    EXPECT_TRUE(call_log_lines::logged("[Attendant 500] menu"));
}

// Ringing is signalled with 180 or 183. A trunk leg goes by the trunk's own flag, an extension's
// leg by the system setting.
TEST_F(call_handler_view_test, early_media_code_by_trunk_extension_and_system_setting) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::ring180, str("TRUE"), false, false);
    int other = trunks::rows.new_row(false);
    int plain = add_leg(call, 8);
    int trunk_leg = add_leg(call, 9);
    legs.set(trunk_leg, leg_col::trunk, str(trunk));
    int other_trunk_leg = add_leg(call, 10);
    legs.set(other_trunk_leg, leg_col::trunk, str(other));
    // The first row gives 180 with the system setting empty, because its trunk says TRUE. The
    // second gives 183 although the setting is true, because its trunk does not. The plain leg has
    // no extension and stays at 183. For the caller's leg the setting decides, and True with a
    // capital counts.
    struct row { int leg; const char* ring180; int code; } rows[] = {
        {trunk_leg, "", 180},    {other_trunk_leg, "true", 183}, {plain, "true", 183},
        {caller_leg, "True", 180}, {caller_leg, "false", 183},   {caller_leg, "", 183},
    };
    for (const row& r : rows) {
        settings_store_value(setting_ring180, str(r.ring180));
        EXPECT_EQ(leg_early_media_code(r.leg), r.code) << r.leg << " " << r.ring180;
    }
}

// Enters the states one after another on the same call. Neighbouring rows differ, so each is a
// real change of state. ring180 is true, which is why ringing answers with 180 on the caller's
// leg.
TEST_F(call_handler_view_test, states_set_phase_code_and_play_mode) {
    settings_store_value(setting_ring180, str("true"));
    struct row { const char* state; const char* phase; int code; bool loop; bool caching; const char* files; } rows[] = {
        {"noise", "dr", 100, true, true, "noise.wav"},
        {"ringing", "dr", 180, true, true, ""},
        {"busy", "dw", 180, true, false, "aa_busy_callback.wav"},
        {"no_answer", "dw", 200, false, false, "aa_no_answer.wav"},
        {"pdenied", "dw", 200, false, false, "code_unavailable.wav"},
        {"redirecting", "dr", 200, false, false, "pb_hold_redirect.wav"},
    };
    for (const row& r : rows) {
        // Emptied for each row, so that the last answer cannot be one left by the row before.
        answers().clear();
        {
            call_handler v(*cobjs.record(call));
            v.set_state(call_handler_phase_of(str(r.state)));
        }
        EXPECT_EQ(cell("is"), r.state);
        EXPECT_EQ(cell("st"), r.phase) << r.state;
        ASSERT_FALSE(answers().empty()) << r.state;
        const answered& a = answers().back();
        EXPECT_EQ(a.code, r.code) << r.state;
        EXPECT_EQ(a.loop, r.loop) << r.state;
        // A looping prompt has no end to report, so notify_end is expected to be the opposite of
        // loop.
        EXPECT_EQ(a.notify_end, !r.loop) << r.state;
        EXPECT_EQ(a.caching, r.caching) << r.state;
        // The name is looked for inside the text, so a path before it or further files beside it
        // do not matter.
        EXPECT_NE(a.files.find(r.files), std::string::npos) << r.state << ": " << a.files;
    }
}

// A stored word that is no known phase is kept on the record and named in the log. An answer still
// goes out, with code 200 and no files.
TEST_F(call_handler_view_test, unknown_state_plays_nothing_and_is_logged) {
    cobjs.set(call, cobj_col::app_phase, str("nonsense"));
    call_handler v(*cobjs.record(call));
    EXPECT_EQ(v.state(), call_handler_phase::other);
    v.set_state(v.state());
    EXPECT_EQ(cell("is"), "nonsense");
    EXPECT_TRUE(call_log_lines::logged("[Call Handler] Unhandled state nonsense"));
    ASSERT_FALSE(answers().empty());
    EXPECT_EQ(answers().back().code, 200);
    EXPECT_EQ(answers().back().files, "");
}

// One view spans the whole test, so each set_state is compared with the phase the call before it
// left.
TEST_F(call_handler_view_test, reentering_a_state_keeps_timers_and_recording) {
    call_handler v(*cobjs.record(call));
    v.set_state(call_handler_phase::ask1);
    v.arm_press_timer(5, str("x"));
    v.set_state(call_handler_phase::ask1);   // the same state: the prompt again, the timer stays
    EXPECT_TRUE(cobj_has_callback(call, str("press")));
    v.set_state(call_handler_phase::ask2);   // a new state: the timer goes, the name recording starts
    EXPECT_FALSE(cobj_has_callback(call, str("press")));
    ASSERT_EQ(recordings().size(), 1u);
    std::string first = test_log::text(v.recorded_name);
    // rfind with position 0 looks at the start of the text only, so this tests for a prefix.
    EXPECT_EQ(first.rfind("recordings/anonymous", 0), 0u);
    EXPECT_EQ(recordings()[0], "7 recname " + first);
    v.set_state(call_handler_phase::ask2);   // again: only the phase
    EXPECT_EQ(recordings().size(), 1u);
    v.set_state(call_handler_phase::ask3);   // leaving ask2 ends the recording
    ASSERT_EQ(recordings().size(), 2u);
    // The stop is a request for the same port and stream with an empty target, hence the space at
    // the end.
    EXPECT_EQ(recordings()[1], "7 recname ");
    // The next caller's name goes into the next file.
    v.recorded_name = str();
    // The view comes from ask3, so this is a new entry into ask2 and starts a recording again.
    // With recorded_name empty, a new file name is made.
    v.set_state(call_handler_phase::ask2);
    // The prefix recordings/anonymous is 20 characters long, so substr(20) starts at the number.
    // stoi stops at the first character that is not a digit, so the rest of the name is ignored.
    int n1 = std::stoi(first.substr(20)), n2 = std::stoi(test_log::text(v.recorded_name).substr(20));
    EXPECT_EQ(n2, n1 + 1);
}

// The call belongs to another application, with its cells filled, when the handler takes it over.
// The cells the handler uses must come back empty, or it would read the other application's values
// as its own.
TEST_F(call_handler_view_test, take_over_hands_the_call_back_empty) {
    cobjs.set(call, cobj_col::app_phase, str("connected"));
    cobjs.set(call, cobj_col::app_prompts, str("prompt"));
    for (const char* name : {"i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8"}) cobjs.set_named(call, str(name), str("300"));
    cobjs.set(call, cobj_col::app_name, str("hunt"));
    // A second leg, different from the primary one set in SetUp, so the change of leg can be seen
    // at the end.
    int other = add_leg(call, 11);
    cobj_take_over_for_call_handler(call, other);
    EXPECT_EQ(cell("type"), "attendant");
    EXPECT_EQ(cell("is"), "");
    EXPECT_EQ(cell("if"), "");
    for (const char* name : {"i1", "i2", "i3", "i4", "i5", "i6", "i7"}) EXPECT_EQ(cell(name), "") << name;
    // The handler keeps nothing in i8: what the former application left stays.
    EXPECT_EQ(cell("i8"), "300");
    EXPECT_EQ(cell("leg"), std::to_string(other));
}

// An extension has a voice mailbox unless a field speaks against it: hotdesk in euse, or false or
// fax in mb_enable. Empty fields count as yes.
TEST_F(call_handler_view_test, state_tests_and_voice_mailbox) {
    struct row { const char* euse; const char* mb; bool has; } rows[] = {
        {"", "", true}, {"hotdesk", "", false}, {"", "false", false}, {"", "fax", false}, {"", "true", true}};
    for (const row& r : rows) {
        // Both fields are written for each row, so nothing carries over from the row before.
        type_set(ext, "euse", r.euse);
        type_set(ext, "mb_enable", r.mb);
        EXPECT_EQ(account_has_voice_mailbox(ext), r.has) << r.euse << " " << r.mb;
    }
    int aa = add_account(attendants::rows, "attendants", {"500"});
    // An attendant has no voice mailbox, even with neither field set on it here.
    EXPECT_FALSE(account_has_voice_mailbox(aa));
}

}  // namespace

}  // namespace call_handler_view_test
