// Recording control of an account's connected call from the web: on and off
// go to the leg's record command, abort restarts the recording once per leg
// that has recordings and forgets them, mute and unmute reach every active
// leg's port and keep one "mute" word.
#include "calls/call_recording.h"
#include "calls/recording_control.h"
#include "calls/call_records.h"
#include "sip/call_port_interface.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace recording_control_test {

namespace {

using test_log::text;

std::vector<std::string> events;
bool record_start(const str& key, const recording_request&) {
    events.push_back("start " + text(key));
    return true;
}
void record_mute(const str& key, bool mute) { events.push_back(text(key) + (mute ? " mute" : " unmute")); }

class recording_control_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int ext = 0, call = 0, mine = 0, theirs = 0;
    void SetUp() override {
        calls_test::SetUp();
        events.clear();
        call_port_record_start.provide(record_start);
        call_port_recording_mute.provide(record_mute);
        ext = add_extension({"201"});
        call = add_call();
        mine = add_leg(call, 5, ext);
        theirs = add_leg(call, 6);
        log_clear();
    }
    void TearDown() override {
        call_port_record_start.provide(nullptr);
        call_port_recording_mute.provide(nullptr);
        calls_test::TearDown();
    }
    // n recordings of the leg, their files named after it.
    static str recordings(int n, const std::string& leg) {
        std::string out;
        for (int i = 0; i < n; i++)
            out += std::string(out.empty() ? "" : ",") + "{\"id\":\"r" + std::to_string(i) + "\",\"filename\":\"" + leg +
                   std::to_string(i) + ".wav\"}";
        return n ? str(("[" + out + "]").c_str()) : str();
    }
};

TEST_F(recording_control_test, no_connected_leg_and_unknown_actions_change_nothing) {
    struct row {
        const char* state;
        const char* action;
    } rows[] = {{"alerting", "mute"}, {"terminated", "on"}, {"connected", "ON"}, {"connected", "stop"}};
    for (const row& r : rows) {
        legs.set(mine, leg_col::state, str(r.state));
        account_recording_control(ext, str(r.action));
        EXPECT_TRUE(events.empty()) << r.state << " " << r.action;
        EXPECT_EQ(text(legs.get(mine, leg_col::recording_modes)), "") << r.action;
    }
    EXPECT_FALSE(test_log::logged_prefix("User "));
    EXPECT_FALSE(test_log::logged_prefix("Turn recording"));
}

TEST_F(recording_control_test, on_turns_the_legs_recording_on) {
    account_recording_control(ext, str("on"));
    EXPECT_TRUE(test_log::logged("Turn recording on, user 201"));
}

TEST_F(recording_control_test, abort_restarts_once_per_leg_with_recordings) {
    struct row {
        int mine, theirs;
        int restarts, lines;
    } rows[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {2, 1, 2, 3}};
    int round = 0;
    for (const row& r : rows) {
        events.clear();
        log_clear();
        // Names of their own each round: a line equal to the one before is
        // logged as a repetition.
        std::string tag = std::to_string(round++);
        legs.set(mine, leg_col::recordings, recordings(r.mine, "mine" + tag + "-"));
        legs.set(theirs, leg_col::recordings, recordings(r.theirs, "theirs" + tag + "-"));
        account_recording_control(ext, str("abort"));
        int restarts = 0;
        for (const std::string& e : events) restarts += e == "start 5";
        EXPECT_EQ(restarts, r.restarts) << r.mine << " " << r.theirs;
        int lines = 0;
        for (const std::string& l : test_log::texts()) lines += l.find("aborted recording of") != std::string::npos;
        EXPECT_EQ(lines, r.lines);
        EXPECT_EQ(text(legs.get(mine, leg_col::recordings)), "");
        EXPECT_EQ(text(legs.get(theirs, leg_col::recordings)), "");
    }
}

TEST_F(recording_control_test, mute_twice_keeps_one_word) {
    legs.set(theirs, leg_col::recording_modes, str("other"));
    account_recording_control(ext, str("mute"));
    account_recording_control(ext, str("mute"));
    EXPECT_EQ(text(legs.get(mine, leg_col::recording_modes)), "mute");
    EXPECT_EQ(text(legs.get(theirs, leg_col::recording_modes)), "mute other");
    EXPECT_EQ(events, (std::vector<std::string>{"5 mute", "6 mute", "5 mute", "6 mute"}));
    EXPECT_TRUE(test_log::logged("User 201 muted recording"));
    account_recording_control(ext, str("unmute"));
    EXPECT_EQ(text(legs.get(theirs, leg_col::recording_modes)), "other");
    EXPECT_TRUE(test_log::logged("User 201 unmuted recording"));
}

}  // namespace

}  // namespace recording_control_test
