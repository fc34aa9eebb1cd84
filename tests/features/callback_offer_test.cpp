// The busy and no-answer offer: key 1 asks for an automatic callback (one
// request per caller and extension, an outside caller only by a phone
// number), key 2 leaves a message, key 3 (no answer only) calls the cell phone.
#include "calls/call_callbacks.h"
#include "calls/call_prompts.h"
#include "config/columns/autocallback.h"
#include "features/call_handler.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>

namespace callback_offer_test {

namespace {

class callback_offer_test : public calls_test {
protected:
    call_log_lines::scope log_scope;
    int call = 0, caller = 0, ext = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        call_port_respond.provide([](const call_port_answer&) {});
        caller = add_extension({"100"});
        ext = add_extension({"101"});
        call = add_call();
        leg = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::from, str("<sip:100@example.com>"));
        autocallback::rows.delete_all_rows();
    }
    void TearDown() override {
        call_port_respond.provide(nullptr);
        cobj_clear_callbacks(call, true);
        autocallback::rows.delete_all_rows();
        calls_test::TearDown();
    }
    bool press(const char* state, const char* key) {
        call_handler v(*cobjs.record(call));
        v.store_phase(call_handler_phase_of(str(state)));
        v.target = ext;
        bool handed = v.callback_offer_key(str(key));
        last_state = test_log::text(v.state_text());
        if (handed) v.call = 0;
        return handed;
    }
    std::string last_state;
    std::string cell(int row, const char* column) { return test_log::text(autocallback::rows.get(row, column_named(autocallback::rows, str(column)))); }
};

TEST_F(callback_offer_test, key_one_keeps_one_request_per_caller) {
    EXPECT_FALSE(press("ask_cb", "1"));
    EXPECT_EQ(last_state, "callback_active");
    ASSERT_EQ(autocallback::rows.row_count(), 1);
    int row = autocallback::rows.all_ids().front();
    EXPECT_EQ(cell(row, "fuser"), std::to_string(caller));
    EXPECT_EQ(cell(row, "tuser"), std::to_string(ext));
    EXPECT_EQ(cell(row, "number"), "100");
    EXPECT_EQ(cell(row, "active"), "true");
    std::string first_ts = cell(row, "ts");
    // The extension is busy now; asked again, the same request is renewed.
    int other = add_call();
    add_leg(other, 8, ext);
    autocallback::rows.set(row, autocallback::ts, str("1000.000000"), false, false);
    EXPECT_FALSE(press("ask_cb2", "1"));
    EXPECT_EQ(autocallback::rows.row_count(), 1);
    EXPECT_EQ(cell(row, "active"), "false");
    EXPECT_NE(cell(row, "ts"), "1000.000000");
}

TEST_F(callback_offer_test, outside_callers_are_called_back_only_by_number) {
    legs.set_empty(leg, leg_col::account);
    cobjs.set(call, cobj_col::from, str("<sip:evil@attacker.example>"));
    EXPECT_FALSE(press("ask_cb", "1"));
    EXPECT_EQ(autocallback::rows.row_count(), 0);
    EXPECT_NE(last_state, "callback_active");
    EXPECT_TRUE(call_log_lines::logged("[Call Handler] Caller evil can not be called back"));
    cobjs.set(call, cobj_col::from, str("<sip:+4930123@example.com>"));
    EXPECT_FALSE(press("ask_cb", "1"));
    ASSERT_EQ(autocallback::rows.row_count(), 1);
    int row = autocallback::rows.all_ids().front();
    EXPECT_EQ(cell(row, "fuser"), "");
    EXPECT_EQ(cell(row, "number"), "+4930123");
}

TEST_F(callback_offer_test, other_keys) {
    // Key 3 while busy, or without a cell phone, does nothing.
    EXPECT_FALSE(press("ask_cb", "3"));
    EXPECT_EQ(last_state, "ask_cb");
    EXPECT_FALSE(press("ask_cb2", "3"));
    EXPECT_EQ(last_state, "ask_cb2");
    // "*" without attendant and unknown keys leave the state.
    EXPECT_FALSE(press("ask_cb2", "*"));
    EXPECT_EQ(last_state, "ask_cb2");
    EXPECT_FALSE(press("ask_cb2", "7"));
    EXPECT_EQ(last_state, "ask_cb2");
    EXPECT_EQ(autocallback::rows.row_count(), 0);
    // Key 2 leaves a message in the extension's mailbox.
    press("ask_cb", "2");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_name)), "mailbox");
}

}  // namespace

namespace {

using screening_test = callback_offer_test;

TEST_F(screening_test, hash_after_the_name_rings_or_ends_unavailable) {
    // Nothing to ring, cell phones off: the unavailable outcome (the mailbox).
    type_set(ext, "disable_cell", "true");
    {
        call_handler v(*cobjs.record(call));
        v.store_phase(call_handler_phase::ask2);
        v.target = ext;
        EXPECT_FALSE(v.ring_screened_caller());
    }
    EXPECT_TRUE(call_log_lines::logged("[Call Handler] Registration lost while anonymous call intercept"));
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_name)), "mailbox");
    // With cell phones allowed the ringing goes on (their timer or the
    // mailbox's decides later) and the caller waits in ask3.
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    type_set(ext, "disable_cell", "");
    {
        call_handler v(*cobjs.record(call));
        v.store_phase(call_handler_phase::ask2);
        v.target = ext;
        EXPECT_TRUE(v.ring_screened_caller());
        EXPECT_EQ(test_log::text(v.state_text()), "ask3");
    }
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::state)), "alerting");
    EXPECT_TRUE(cobj_has_callback(call, str("mailbox")));
}

}  // namespace

// A caller who presses nothing hears the offer three times; then the call
// goes to the extension's mailbox, or without one ends with the refusal's
// status (busy 486, no answer 408).
TEST_F(callback_offer_test, an_unanswered_offer_ends_after_three_rounds) {
    struct rounds_case {
        const char* state;
        bool mailbox;
        int code;  // the caller's leg ends with it; 0: the mailbox takes the call
    };
    const rounds_case cases[] = {
        {"ask_cb", true, 0},
        {"ask_cb2", true, 0},
        {"ask_cb", false, 486},
        {"ask_cb2", false, 408},
    };
    for (const rounds_case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.mailbox ? " with mailbox" : " without mailbox"));
        type_set(ext, "mb_enable", c.mailbox ? "" : "false");
        int offered = add_call();
        int caller_leg = add_leg(offered, 20, caller, true);
        cobjs.set(offered, cobj_col::primary_leg, caller_leg);
        cobjs.set(offered, cobj_col::app_name, str("attendant"));
        cobjs.set(offered, cobj_col::state, str("connected"));
        {
            call_handler v(*cobjs.record(offered));
            v.target = ext;
            v.set_state(call_handler_phase_of(str(c.state)));
        }
        log_clear();
        calls_fixture::hangups().clear();
        for (int round = 1; round <= 3; round++) {
            ASSERT_TRUE(cobjs.exists(offered));
            call_handler v(*cobjs.record(offered));
            EXPECT_EQ(test_log::text(v.state_text()), c.state) << "round " << round;
            v.on_playback_end();
            bool ended = call_log_lines::logged("[Call Handler] No key after 3 rounds of the callback offer");
            EXPECT_EQ(ended, round == 3) << "round " << round;
        }
        std::string hangup = std::to_string(offered) + " " + std::to_string(c.code);
        if (c.code)
            EXPECT_TRUE(!calls_fixture::hangups().empty() && calls_fixture::hangups().back().rfind(hangup, 0) == 0);
        else
            EXPECT_TRUE(call_log_lines::logged("Set call context to 101 (mailbox)"));
        cobj_clear_callbacks(offered, true);
    }
}

}  // namespace callback_offer_test
