// Digits of a call on a pinned clock: sequences within two seconds, the
// bounded history and sequence, "##" parking, the record codes, the
// music-on-hold keys and the script that takes every digit.
#include "calls/call_dtmf.h"
#include "calls/blind_transfer.h"
#include "calls/leg_events.h"
#include "calls/call_recording.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/mohs.h"
#include "sip/call_port_interface.h"
#include "config/groups.h"
#include "core/clock.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_dtmf_test {

namespace {

using test_log::text;

std::vector<std::string> events;
void to_app(int, int leg, const str& digit, bool primary) {
    events.push_back("app " + std::to_string(leg) + " " + text(digit) + (primary ? " primary" : " secondary"));
}
void csta(int call) { events.push_back("csta " + std::to_string(call)); }
void script(int, int, const str& digit) { events.push_back("script " + text(digit)); }
int park(int, int, int, int other, int leg, int, int) {
    events.push_back("park " + std::to_string(other) + " by " + std::to_string(leg));
    return true;
}
void pound(int leg, int) { events.push_back("code_cm " + std::to_string(leg)); }
void chat(int, int account, const str& name, const str&, const str& type, const str& body) {
    events.push_back("chat " + std::to_string(account) + " " + text(name) + " " + text(type) + " " + text(body));
}
void dial(int, int, int call, const str& number) { events.push_back("dial " + std::to_string(call) + " " + text(number)); }
bool record_start(const str& key, const recording_request& r) {
    events.push_back("record " + text(key) + " " + text(r.stream));
    return true;
}

// 2024-03-05 07:04:09.250 UTC.
const usec_time t0(1709622249250000ull);
usec_time at_ms(int ms) { return usec_time(t0.value() + uint64_t(ms) * 1000u); }

class call_dtmf_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int ext = 0, call = 0, leg = 0, partner = 0;
    void SetUp() override {
        calls_test::SetUp();
        events.clear();
        cobj_dtmf_to_application.provide(to_app);
        csta_report_stop.provide(csta);
        script_call_ondtmf.provide(script);
        orbit_park_call.provide(park);
        process_pound_pound.provide(pound);
        chat_message_to_account.provide(chat);
        dtmf_dial_number.provide(dial);
        call_port_record_start.provide(record_start);
        ext = add_extension({"201"});
        call = add_call();
        cobjs.set(call, cobj_col::app_account, ext);
        cobjs.set(call, cobj_col::from, str("\"Ann\" <sip:0301234@example.com>"));
        leg = add_leg(call, 5, ext);
        partner = add_leg(call, 6);
        cobjs.set(call, cobj_col::primary_leg, leg);
    }
    void TearDown() override {
        cobj_dtmf_to_application.provide(nullptr);
        csta_report_stop.provide(nullptr);
        script_call_ondtmf.provide(nullptr);
        orbit_park_call.provide(nullptr);
        process_pound_pound.provide(nullptr);
        chat_message_to_account.provide(nullptr);
        dtmf_dial_number.provide(nullptr);
        call_port_record_start.provide(nullptr);
        calls_test::TearDown();
    }
    void press(const char* digits, int first_ms, int step_ms, const char* port = "5") {
        int ms = first_ms;
        for (const char* d = digits; *d; d++, ms += step_ms) port_dtmf_received_at(str(port), str(*d), at_ms(ms));
    }
};

TEST_F(call_dtmf_test, sequences_grow_within_two_seconds) {
    const struct {
        const char* digits;
        int step_ms;
        const char* last;
    } rows[] = {{"123", 1999, "123"}, {"12", 2000, "2"}, {"1234", 500, "1234"}, {"#", 0, "#"}};
    int base = 0;
    for (const auto& r : rows) {
        base += 100000;   // a long pause before each row
        press(r.digits, base, r.step_ms);
        EXPECT_EQ(text(legs.get(leg, leg_col::dtmf_digits)), r.last) << r.digits;
    }
    EXPECT_TRUE(leg_dtmf_pause_elapsed(leg, 2000, at_ms(base + 2000)));
    EXPECT_FALSE(leg_dtmf_pause_elapsed(leg, 2000, at_ms(base + 1999)));
    EXPECT_TRUE(leg_dtmf_pause_elapsed(partner, 2000, at_ms(0)));
}

bool taking_pin = false;
bool pin_now(int) { return taking_pin; }

// The digits of a mailbox PIN stay out of the leg's cells and out of the
// lines, at every level, also of a sequence that goes on after the PIN.
TEST_F(call_dtmf_test, a_pin_in_a_sequence_is_masked) {
    mailbox_pin_entry.provide(pin_now);
    log_set_level(log_app, str("9"));
    taking_pin = true;
    press("1234", 0, 100);
    taking_pin = false;
    press("5", 400, 0);
    mailbox_pin_entry.provide(nullptr);
    EXPECT_EQ(text(legs.get(leg, leg_col::dtmf_digits)), "xxxx5");
    EXPECT_EQ(text(legs.get(leg, leg_col::dtmf_history)).find("1:"), std::string::npos);
    EXPECT_TRUE(call_log_lines::logged("DTMF sequence ****"));
    EXPECT_TRUE(call_log_lines::logged("DTMF sequence ****5"));
    for (const std::string& t : test_log::texts()) {
        for (const char* pin : {"1234", "12", "234"}) EXPECT_EQ(t.find(pin), std::string::npos) << t;
        EXPECT_EQ(t.find("DTMF 1"), std::string::npos) << t;
    }
}

TEST_F(call_dtmf_test, history_and_sequence_are_bounded) {
    press("1", 0, 0);
    EXPECT_EQ(text(legs.get(leg, leg_col::dtmf_history)), "1:1709622249.250");
    std::string many(300, '7');
    press(many.c_str(), 1000, 10);
    str history = legs.get(leg, leg_col::dtmf_history);
    int entries = 1;
    for (int i = 0; i < history.length(); i++) entries += history.at(i) == ' ';
    EXPECT_EQ(entries, dtmf_history_entries);
    EXPECT_TRUE(history.starts_with("7:"));   // the oldest entries went first
    EXPECT_EQ(legs.get(leg, leg_col::dtmf_digits).length(), dtmf_sequence_chars);
}

TEST_F(call_dtmf_test, pound_pound_parks_the_partner) {
    type_set(ext, "pound2", "true");
    press("##", 0, 1500);
    EXPECT_EQ(events, (std::vector<std::string>{"app " + std::to_string(leg) + " # primary", "csta " + std::to_string(call),
                                                "park " + std::to_string(partner) + " by " + std::to_string(leg),
                                                "code_cm " + std::to_string(leg)}));
    events.clear();
    press("##", 10000, 2500);   // too slow: two single digits
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(text(legs.get(leg, leg_col::dtmf_digits)), "#");
    // Without pound2 "##" is ordinary digits.
    type_set(ext, "pound2", "");
    events.clear();
    press("##", 20000, 100);
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "app " + std::to_string(leg) + " # primary");
}

TEST_F(call_dtmf_test, record_codes_need_two_digits) {
    tenant_set("rec_enabled", "true");
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(tenant), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), false, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("ahrec"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    group_cache_rebuild(tenant);
    tenant_set("record_start", "*1");
    press("*1", 0, 1000);
    EXPECT_TRUE(call_log_lines::logged("DTMF call record start"));
    EXPECT_EQ(events[2], "record 5 tape");
    EXPECT_EQ(events[3], "app " + std::to_string(leg) + " 1 primary");   // the digit still reaches the application
    tenant_set("record_end", "9");
    events.clear();
    press("9", 100000, 0);
    EXPECT_FALSE(call_log_lines::logged("DTMF call record stop"));
}

TEST_F(call_dtmf_test, music_on_hold_keys) {
    int moh = mohs::rows.new_row(false);
    mohs::rows.set(moh, mohs::act3, str("text"), false, false);
    mohs::rows.set(moh, mohs::key3, str("call me \"back\""), false, false);
    mohs::rows.set(moh, mohs::acts, str("dial"), false, false);
    mohs::rows.set(moh, mohs::keys, str("0301234"), false, false);
    legs.set(leg, leg_col::music_on_hold, moh);
    legs.set(partner, leg_col::music_on_hold, moh);
    press("3", 0, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "chat " + std::to_string(ext) +
                             " Ann application/json {\"type\":\"text\",\"text\":\"call me \\\"back\\\"\",\"date\":1709622249000}");
    events.clear();
    press("*", 10000, 0, "6");   // dial on a secondary leg: nothing, no application
    EXPECT_EQ(events, (std::vector<std::string>{"csta " + std::to_string(call)}));
    events.clear();
    press("*", 20000, 0);
    EXPECT_EQ(events[0], "dial " + std::to_string(call) + " 0301234");
    EXPECT_EQ(text(cobjs.get(call, cobj_col::end_reason)), "user");
}

TEST_F(call_dtmf_test, script_takes_digits_and_unknown_ports_are_dropped) {
    cobjs.set(call, cobj_col::script_dtmf, str("true"));
    press("5", 0, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"script 5"}));
    EXPECT_TRUE(legs.get(leg, leg_col::dtmf_history).empty());
    port_dtmf_received_at(str("77"), str("1"), at_ms(0));
    EXPECT_TRUE(call_log_lines::logged("DTMF: Call 77 not found"));
}

TEST_F(call_dtmf_test, one_shot_prompt_end_flag) {
    cobjs.set(call, cobj_col::dtmf_handling, str("true"));
    press("4", 0, 0, "6");
    EXPECT_EQ(text(cobjs.get(call, cobj_col::dtmf_handling)), "true");  // a secondary leg leaves it
    EXPECT_EQ(events[0], "app " + std::to_string(partner) + " 4 secondary");
    press("4", 10000, 0);
    EXPECT_EQ(text(cobjs.get(call, cobj_col::dtmf_handling)), "");
}

}  // namespace

}  // namespace call_dtmf_test
