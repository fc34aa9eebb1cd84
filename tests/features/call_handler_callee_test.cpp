// The called party's menu of a call-handler call: the keys of a cell phone or
// of the answering person of a screened call, the number typed for a
// redirect, callbacks noted, the split of a leg into a call of its own, the
// menu's prompt list and the hang-up that keeps a confirmed cell leg.
#include "calls/blind_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_dtmf.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "config/account_settings.h"
#include "core/format.h"
#include "features/call_handler.h"
#include "sip/call_port_interface.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_handler_callee_test {

namespace {

std::vector<std::string>& played() {
    static std::vector<std::string> v;
    return v;
}

class call_handler_callee_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int call = 0, caller = 0, ext = 0, caller_leg = 0, cell = 0;
    void SetUp() override {
        calls_test::SetUp();
        played().clear();
        call_port_respond.provide([](const call_port_answer& a) { played().push_back(test_log::text(a.files)); });
        caller = add_extension({"100"});
        ext = add_extension({"101"});
        call = add_call();
        caller_leg = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, caller_leg);
        cobjs.set(call, cobj_col::from, str("<sip:100@example.com>"));
        cobjs.set(call, cobj_col::handling_account, ext);
        cell = add_leg(call, 8, ext);
        legs.set(cell, leg_col::state, str("connected"));
        cobjs.set_named(call, str("i1"), format_text("%d  0", {format_arg_int(ext)}));
    }
    void TearDown() override {
        call_port_respond.provide(nullptr);
        cobj_clear_callbacks(call, true);
        calls_test::TearDown();
    }
    void key(const char* state, const char* k) {
        if (state) cobjs.set(call, cobj_col::app_phase, str(state));
        call_handler v(*cobjs.record(call));
        v.on_callee_dtmf(str("8"), str(k));
    }
    std::string cell_of(const char* name) { return test_log::text(cobjs.get_named(call, str(name))); }
};

TEST_F(call_handler_callee_test, two_characters_are_an_unknown_key) {
    key("ask4", "10");
    EXPECT_TRUE(call_log_lines::logged("[Call Handler] Received unknown DTMF 10"));
    EXPECT_EQ(cell_of("is"), "ask4");
}

TEST_F(call_handler_callee_test, keys_of_a_leg_not_in_the_call_do_nothing) {
    cobjs.set(call, cobj_col::app_phase, str("ask4"));
    call_handler v(*cobjs.record(call));
    v.on_callee_dtmf(str("99"), str("4"));
    EXPECT_EQ(test_log::text(v.state_text()), "ask4");
}

TEST_F(call_handler_callee_test, redirect_number_star_first_and_star_after_digits) {
    struct row { const char* keys; const char* state; const char* redirect_to; const char* line; } rows[] = {
        {"4*5#", "redirecting", "*5", "Redirecting to external number *5 (reason=deflection)"},
        {"45*", "ask4", "5", nullptr},
        {"4123", "ring_redirect", "123", nullptr},
    };
    for (const row& r : rows) {
        cobjs.set_named(call, str("i3"), str());
        legs.set(cell, leg_col::call, call);
        cobjs.set(call, cobj_col::app_phase, str("ask4"));
        for (const char* k = r.keys; *k; k++) {
            char one[2] = {*k, 0};
            key(nullptr, one);
        }
        EXPECT_EQ(cell_of("is"), r.state) << r.keys;
        EXPECT_EQ(cell_of("i3"), r.redirect_to) << r.keys;
        if (r.line) { EXPECT_TRUE(call_log_lines::logged(std::string("[Call Handler] ") + r.line)) << r.keys; }
    }
}

TEST_F(call_handler_callee_test, redirect_number_stops_at_the_key_cap) {
    key("ask4", "4");
    for (int i = 0; i < call_handler_max_keys + 5; i++) key(nullptr, "7");
    EXPECT_EQ(cobjs.get_named(call, str("i3")).length(), call_handler_max_keys);
    EXPECT_TRUE(call_log_lines::logged("[Call Handler] Ignoring the DTMF 7 in the state ring_redirect"));
}

TEST_F(call_handler_callee_test, voicemail_key_needs_a_voice_mailbox) {
    type_set(ext, "mb_enable", "fax");
    key("ask4", "3");
    EXPECT_EQ(cell_of("is"), "ask4");
    EXPECT_EQ(legs.get(cell, leg_col::call), call);
}

TEST_F(call_handler_callee_test, callback_number_stands_once) {
    for (int i = 0; i < 2; i++) {
        legs.set(cell, leg_col::call, call);
        key("ask4", "6");
        EXPECT_EQ(cell_of("is"), "callback_added");
    }
    EXPECT_EQ(test_log::text(account_setting(ext, str("callback"))), "100");
    type_set(ext, "callback", "555 100");
    legs.set(cell, leg_col::call, call);
    key("ask4", "6");
    EXPECT_EQ(test_log::text(account_setting(ext, str("callback"))), "555 100");
}

TEST_F(call_handler_callee_test, split_without_code_keeps_the_leg_in_a_copy) {
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    {
        call_handler v(*cobjs.record(call));
        v.split_cell_leg(cell);
    }
    int copy = legs.get(cell, leg_col::call);
    ASSERT_NE(copy, call);
    ASSERT_TRUE(cobjs.exists(copy));
    EXPECT_EQ(test_log::text(cobjs.get(copy, cobj_col::app_name)), "attendant");
    EXPECT_EQ(test_log::text(cobjs.get(copy, cobj_col::from)), "<sip:100@example.com>");
    EXPECT_EQ(cobjs.get(copy, cobj_col::primary_leg), cell);
    EXPECT_FALSE(call_log_lines::logged("[Call Handler] Split cell phone off"));
}

TEST_F(call_handler_callee_test, park_key_parks_the_caller_on_the_answering_extension) {
    static std::vector<int> parked;
    parked.clear();
    orbit_park_call.provide([](int, int account, int call_object, int leg, int parker_leg, int orbit, int flags) {
        parked = {account, call_object, leg, parker_leg, orbit, flags};
        return 1;
    });
    key("ask4", "5");
    orbit_park_call.provide(nullptr);
    EXPECT_EQ(parked, (std::vector<int>{ext, call, caller_leg, cell, ext, 1}));
    // The answering leg leaves the parked caller's call.
    EXPECT_NE(legs.get(cell, leg_col::call), call);
}

TEST_F(call_handler_callee_test, unconfirmed_trunk_leg_is_ignored) {
    legs.set(cell, leg_col::trunk, str("3"));
    legs.set(cell, leg_col::cell_phone_state, str("confirmed"));
    key("ringing", "4");
    EXPECT_EQ(cell_of("is"), "ringing");
    legs.set(cell, leg_col::cell_phone_state, str("alerting"));
    key("ringing", "4");
    EXPECT_EQ(cell_of("is"), "ring_redirect");
}

TEST_F(call_handler_callee_test, leg_without_trunk_is_confirmed) {
    key("ask4", "4");
    EXPECT_EQ(test_log::text(legs.get(cell, leg_col::cell_phone_state)), "confirmed");
}

TEST_F(call_handler_callee_test, connected_keys_arm_the_clearing_timer) {
    key("connected", "5");
    EXPECT_TRUE(cobj_has_callback(call, str("on_dtmf_timeout")));
}

TEST_F(call_handler_callee_test, menu_prompt_by_state) {
    user_set(ext, "mb_enable", "");
    struct row { const char* state; const char* first; bool voicemail; } rows[] = {
        {"ask4", "$a/aa_incoming_anonymous.wav", true},
        {"ringing", "", true},
        {"ring_redirect", "$a/aa_redirect_dest.wav", false},
        {"callback_added", "$a/aa_callback_added.wav", false},
    };
    for (const row& r : rows) {
        cobjs.set(call, cobj_col::app_phase, str(r.state));
        call_handler v(*cobjs.record(call));
        std::string menu = test_log::text(v.callee_menu_prompt());
        EXPECT_EQ(menu.rfind(r.first, 0), 0u) << r.state << ": " << menu;
        EXPECT_EQ(menu.find("aa_voicemail_call.wav") != std::string::npos, r.voicemail) << r.state;
        if (std::string(r.state) == "ringing") {
            EXPECT_NE(menu.find("aa_trying_to_reach.wav"), std::string::npos);
            EXPECT_NE(menu.find("aa_add_callback.wav"), std::string::npos);
            EXPECT_EQ(menu.substr(menu.size() - 7), "space50");
        }
    }
}

TEST_F(call_handler_callee_test, pound_pound_provider_is_registered_by_the_features) {
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    process_pound_pound_run(cell, ext);
    EXPECT_NE(legs.get(cell, leg_col::call), call);
    EXPECT_TRUE(call_log_lines::logged("Process ##"));
}

}  // namespace

}  // namespace call_handler_callee_test
