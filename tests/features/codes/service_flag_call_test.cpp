// Calling a service flag: toggling with the right, the PIN and its limit,
// the clock flag's menu and the day-mark edits of today's schedule.
#include "calls/call_callbacks.h"
#include "calls/call_prompts.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "features/codes/service_flag_call.h"
#include "features/service_flags.h"
#include "sip/call_port_interface.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace service_flag_call_test {

namespace {

// Turns a str into std::string, so gtest can compare it and print it when a check fails.
std::string T(const str& s) { return test_log::text(s); }

// Every test starts with a flag account named night, extension 100 and a srvflag call whose
// primary leg belongs to that extension. No right and no PIN are given here, so a test must add
// one of them before the flag can be changed. The helpers below read the member call, so a test
// that works on a second call has to store its id there first.
class service_flag_call_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int flag = 0, caller = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        flag = add_account(srvflags::rows, "srvflags", {"night"});
        caller = add_extension({"100"});
        call = add_call("srvflag");
        leg = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::app_account, flag);
        group_cache_rebuild(tenant);  // no groups left from another test
    }
    void TearDown() override {
        // A started flag call can leave a callback behind, as the toggle test shows with its
        // "true" callback. They are dropped while the call still exists, before the base fixture
        // is torn down.
        cobj_callbacks_reset();
        calls_test::TearDown();
    }
    // Gives extension 100 the right to change flags through a group: one row makes it a member,
    // the other ties the permission "flag" to that group by the row number g. The cache is rebuilt
    // last so that it takes in both rows; a rebuild between them would leave the permission out.
    void allow_flag() {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), false, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("flag"), false, false);
        // The value is a JSON string, so its quotation marks belong to the stored text.
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        group_cache_rebuild(tenant);
    }
    std::string state() { return T(cobjs.get(call, cobj_col::app_phase)); }
    std::string prompts() { return T(cobjs.get(call, cobj_col::app_prompts)); }
    // The variable flag holds an account number, not a row of srvflags. The account's id column
    // leads to that row, so the state takes two lookups.
    std::string flag_state() { return T(srvflags::rows.get(users::rows.get(flag, users::id).to_int(), srvflags::state)); }
    // Each key gets a view of its own, which ends before the next key. Digits entered so far must
    // therefore outlast the view, or a PIN of two digits could never be completed.
    void key(const char* k) {
        service_flag_call v(*cobjs.record(call));
        v.dtmf(str(k));
    }
};

}  // namespace

TEST_F(service_flag_call_test, phases_keep_their_stored_texts) {
    // Both directions are checked, since the stored text is what a later view of the same call
    // reads its phase from. The texts of the time entry differ from the enumerator names:
    // end_of_day_entry is kept as eod1 and start_of_day_set as sod2.
    struct row {
        const char* text;
        srvflag_phase phase;
    } rows[] = {{"pin", srvflag_phase::pin},
                {"wrong", srvflag_phase::wrong},
                {"invalid", srvflag_phase::invalid},
                {"menu", srvflag_phase::menu},
                {"eod1", srvflag_phase::end_of_day_entry},
                {"sod1", srvflag_phase::start_of_day_entry},
                {"eod2", srvflag_phase::end_of_day_set},
                {"sod2", srvflag_phase::start_of_day_set},
                {"holiday_on", srvflag_phase::holiday_on},
                {"holiday_off", srvflag_phase::holiday_off},
                {"on", srvflag_phase::on},
                {"off", srvflag_phase::off}};
    for (const row& r : rows) {
        EXPECT_EQ(srvflag_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(T(srvflag_phase_text(r.phase)), r.text) << r.text;
    }
    // Matching is exact: upper case, an empty text and a number outside the known ones all give
    // other.
    for (const char* other : {"", "PIN", "eod3", "connected"})
        EXPECT_EQ(srvflag_phase_of(str(other)), srvflag_phase::other) << other;
    // The view writes the record itself while it lasts; an unknown text stays.
    cobjs.set(call, cobj_col::app_phase, str("connected"));
    service_flag_call v(*cobjs.record(call));
    v.set_state(srvflag_phase::other);
    EXPECT_EQ(state(), "connected");
    v.set_state(srvflag_phase::menu);
    EXPECT_EQ(state(), "menu");
    v.set_prompts(str("a.wav"));
    EXPECT_EQ(prompts(), "a.wav");
}

TEST_F(service_flag_call_test, the_right_toggles_a_manual_flag) {
    allow_flag();
    // The sound name and the new state make up the announcement: night and on give
    // $a/bi_night_on.wav.
    type_set(flag, "sound", "night");
    {
        service_flag_call v(*cobjs.record(call));
        EXPECT_TRUE(v.start());
    }
    EXPECT_EQ(state(), "on");
    EXPECT_EQ(prompts(), "$a/bi_night_on.wav");
    EXPECT_EQ(flag_state(), "true");
    EXPECT_TRUE(cobj_has_callback(call, str("true")));
    // A hot-desking phone has no right, whatever its groups give it.
    type_set(caller, "euse", "hotdesk");
    // The group and its permission are still in place here, so the type of the extension alone
    // turns the answer to false.
    EXPECT_FALSE(service_flag_caller_may_change(flag, caller));
}

// With neither a group right nor a PIN, start refuses at once and plays a prompt. The call has to
// live until that prompt has been heard, so the hangup is looked for after playback_ended.
TEST_F(service_flag_call_test, no_right_and_no_pin) {
    {
        service_flag_call v(*cobjs.record(call));
        v.start();
    }
    EXPECT_EQ(state(), "invalid");
    EXPECT_EQ(prompts(), "$a/ex_permission.wav");
    EXPECT_TRUE(call_log_lines::logged("No permission to change service flag and no PIN"));
    {
        service_flag_call v(*cobjs.record(call));
        v.playback_ended();
    }
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
}

TEST_F(service_flag_call_test, pin_wrong_then_right_then_the_limit) {
    // A PIN is judged as soon as enough digits are in, without a closing key: with 42 set, the
    // second 1 already gives wrong.
    type_set(flag, "pin", "42");
    {
        service_flag_call v(*cobjs.record(call));
        v.start();
    }
    EXPECT_EQ(state(), "pin");
    key("1");
    key("1");
    EXPECT_EQ(state(), "wrong");
    EXPECT_EQ(prompts(), "$a/ex_wrong_pin_try_again.wav space20");
    // A key during the prompt starts the new PIN.
    key("4");
    EXPECT_EQ(state(), "pin");
    // The 4 that interrupted the prompt counts as the first digit, so this 2 completes 42 and the
    // flag toggles as it would with the right.
    key("2");
    EXPECT_EQ(state(), "on");
    EXPECT_EQ(flag_state(), "true");
    EXPECT_TRUE(calls_fixture::hangups().empty());
    // Another call: three wrong PINs end it.
    int second = add_call("srvflag");
    int second_leg = add_leg(second, 8, caller, true);
    cobjs.set(second, cobj_col::primary_leg, second_leg);
    cobjs.set(second, cobj_col::app_account, flag);
    // From here on key() works on the second call.
    call = second;
    {
        service_flag_call v(*cobjs.record(call));
        v.start();
    }
    // Four keys make two wrong PINs, 00 and 00. The wrong PIN of the first call does not count
    // towards this call's limit, otherwise the hangup would already be there.
    for (const char* k : {"0", "0", "0", "0"}) key(k);
    EXPECT_TRUE(calls_fixture::hangups().empty());
    key("0");
    // This sixth key completes the third wrong PIN, and the call ends.
    key("0");
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(second) + " 486 Busy Here");
    EXPECT_TRUE(test_log::logged("Service flag night: Too many wrong PINs"));
}

TEST_F(service_flag_call_test, clock_flag_menu_and_time_entry) {
    allow_flag();
    // In clock mode start does not toggle, even with the right; it opens a menu for editing
    // today's hours.
    type_set(flag, "mode", "clock");
    {
        service_flag_call v(*cobjs.record(call));
        v.start();
    }
    EXPECT_EQ(state(), "menu");
    key("2");
    EXPECT_EQ(state(), "sod1");
    // The digits 1, 3, 0 can be read as 1:30 or as the beginning of 13:0x, so the entry stays open
    // after the third one. The # closes it and settles on 1:30.
    key("1");
    key("3");
    key("0");
    EXPECT_EQ(state(), "sod1");  // may still become 13:0x
    key("#");
    EXPECT_EQ(state(), "sod2");
    EXPECT_TRUE(test_log::logged("Start of day has been set to 1:30"));
    std::string today = T(srvflags::rows.get(users::rows.get(flag, users::id).to_int(), srvflags::today));
    // The flag had no hours for today, so the new start gets 24:00 as its end. The blank in front
    // of 1:30 keeps a time such as 11:30 from passing.
    EXPECT_NE(today.find(" 1:30-24:00"), std::string::npos) << today;
    // The phase is put back by hand, so that the 4 is taken as a menu choice and not as a key in
    // sod2.
    cobjs.set(call, cobj_col::app_phase, str("menu"));
    key("4");
    EXPECT_EQ(state(), "holiday_on");
    today = T(srvflags::rows.get(users::rows.get(flag, users::id).to_int(), srvflags::today));
    // The mark for the whole day ends the text in place of the hours entered above. A text shorter
    // than five characters would make substr throw, because the unsigned difference wraps round.
    EXPECT_EQ(today.substr(today.size() - 5), " true");
    key("9");
    EXPECT_EQ(state(), "menu");
}

TEST(service_flag_schedule_edits, start_and_end_of_day) {
    // Only the outer edges of the day move: the start replaces the first time and the end the last
    // one, while breaks in between stay. With 18:30 on 08:00-12:00 13:00-17:00 the start gives
    // 18:30-12:00 13:00-17:00, so the order of the times is not checked. An entry without a dash
    // takes a new start but is left as it is by a new end.
    struct row {
        const char* schedule;
        const char* time;
        const char* start;
        const char* end;
    } rows[] = {
        {"", "7:30", "7:30-24:00", "00:00-7:30"},
        {"08:00-12:00 13:00-17:00", "18:30", "18:30-12:00 13:00-17:00", "08:00-12:00 13:00-18:30"},
        {"08:00", "9:00", "9:00- ", "08:00"},
    };
    for (const row& r : rows) {
        std::string start = test_log::text(schedule_set_start_of_day(str(r.schedule), str(r.time)));
        std::string expected_start = r.start;
        // One blank at the end of the expected text is dropped, so "9:00- " in the table stands
        // for "9:00-".
        if (!expected_start.empty() && expected_start.back() == ' ') expected_start.pop_back();
        EXPECT_EQ(start, expected_start) << r.schedule;
        EXPECT_EQ(test_log::text(schedule_set_end_of_day(str(r.schedule), str(r.time))), r.end) << r.schedule;
    }
}

}  // namespace service_flag_call_test
