// The call handler ringing an extension and what follows: redirects (to
// itself, outside while ringing, inside), forwarding as the forwarding
// extension, forward loops, busy handling in its order, the final decision
// on a failed destination, answers racing with timers and hang-ups, and the
// call limits, the anonymous and SPAM policy and the parallel extensions
// before the devices ring.
#include "calls/blind_transfer.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/extension_calls.h"
#include "calls/leg_responses.h"
#include "config/columns/dial_plan.h"
#include "config/columns/hunts.h"
#include "config/columns/mohs.h"
#include "config/columns/orbits.h"
#include "config/columns/registrations.h"
#include "config/groups.h"
#include "features/call_handler.h"
#include "sip/call_ports.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace call_handler_ringing_test {

namespace {

std::vector<std::string>& parked() {
    static std::vector<std::string> v;
    return v;
}
int record_park(int, int account, int call, int leg, int, int orbit, int) {
    parked().push_back(std::to_string(call) + " " + std::to_string(leg) + " " + std::to_string(account) + " " +
                       std::to_string(orbit));
    return 0;
}
// A prompt file of the test's root directory, with some content.
void put_prompt(const char* name) {
    ::mkdir("audio_en", 0755);
    std::ofstream(std::string("audio_en/") + name) << "RIFF....WAVE";
}

// What the legs' ports were told: "<port> <code> <first prompt>".
std::vector<std::string>& port_answers() {
    static std::vector<std::string> v;
    return v;
}
void record_port_answer(const call_port_answer& a) {
    std::string files = test_log::text(a.files);
    port_answers().push_back(test_log::text(a.port_key) + " " + std::to_string(a.code) +
                             (files.empty() ? "" : " " + files.substr(0, files.find(' '))));
}

class call_handler_ringing_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int caller = 0, callee = 0, other = 0, call = 0, caller_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        // Permissions cached by earlier tests (the same tenant id) would let
        // callers through do-not-disturb.
        group_cache_rebuild(tenant);
        caller = add_extension({"100"});
        callee = add_extension({"101"});
        other = add_extension({"102"});
        call_handler_call_extension.provide(call_handler_call_extension_run);
        orbit_park_call.provide(record_park);
        parked().clear();
        port_answers().clear();
        call_port_respond.provide(record_port_answer);
        call = new_call(caller);
    }
    void TearDown() override {
        call_handler_call_extension.provide(nullptr);
        orbit_park_call.provide(nullptr);
        call_port_respond.provide(nullptr);
        call_ports_shutdown();
        calls_test::TearDown();
    }
    // A call from the extension (0: from outside) to 101.
    int new_call(int from_extension) {
        int c = add_call("attendant");
        caller_leg = add_leg(c, 1, from_extension, true);
        cobjs.set(c, cobj_col::primary_leg, caller_leg);
        cobjs.set(c, cobj_col::from, str(from_extension ? "<sip:100@example.com>" : "<sip:+15550009@example.com>"));
        cobjs.set(c, cobj_col::to, str("<sip:101@example.com>"));
        return c;
    }
    // A ringing fork of the call to the account.
    int fork(int port, int account) {
        int l = add_leg(call, port, account);
        legs.set(l, leg_col::state, str("alerting"));
        return l;
    }
    std::string cell(const char* column) { return test_log::text(cobjs.get_named(call, str(column))); }
    std::string state() { return test_log::text(cobjs.get(call, cobj_col::app_phase)).substr(0, cell("is").find(' ')); }
    std::string last_hangup() { return hangups().empty() ? std::string() : hangups().back(); }
    std::string hangup(const char* code) { return std::to_string(call) + " " + code; }
    int plan(const char* name) {
        int p = dial_plan::rows.new_row(false);
        dial_plan::rows.set(p, dial_plan::name, str(name), false, false);
        dial_plan::rows.set(p, dial_plan::domain, str(tenant), false, false);
        return p;
    }
    static std::vector<std::string>& hangups() { return calls_fixture::hangups(); }
    static bool said(const std::string& line) { return call_log_lines::logged(line); }
    // A live registration of the account's desk phone, named by its call-ID.
    void register_device(int account, const char* call_id) {
        int r = registrations::rows.new_row(false);
        registrations::rows.set(r, registrations::tuser, str(account), false, false);
        registrations::rows.set(r, registrations::fuser, str(account), false, false);
        registrations::rows.set(r, registrations::contact, str("<sip:dev@127.0.0.9:5090>"), false, false);
        registrations::rows.set(r, registrations::callid, str(call_id), false, false);
    }
    // The registrations the call rings, by call-ID.
    std::string rung() {
        std::vector<std::string> out;
        for (int l : legs.find_all(leg_col::call, call))
            if (!legs.get(l, leg_col::registration).empty()) out.push_back(test_log::text(legs.get(l, leg_col::registration)));
        std::sort(out.begin(), out.end());
        std::string joined;
        for (const std::string& r : out) joined += (joined.empty() ? "" : " ") + r;
        return joined;
    }
    // What the caller got: the call's final answer when it ended, else the
    // last answer of its own leg.
    std::string caller_got() {
        if (!hangups().empty()) return last_hangup().substr(last_hangup().find(' ') + 1);
        std::string own = test_log::text(legs.get(caller_leg, leg_col::port_key)) + " ";
        for (auto it = port_answers().rbegin(); it != port_answers().rend(); ++it)
            if (it->compare(0, own.size(), own) == 0) return it->substr(own.size());
        return std::string();
    }
    leg_response failure(int leg, int code, const char* contact = "") {
        leg_response r;
        r.code = code;
        r.id = legs.get(leg, leg_col::port_key);
        r.contact = str(contact);
        return r;
    }
};

TEST_F(call_handler_ringing_test, redirect_to_itself_outside_while_ringing_and_inside) {
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.redirect(str("101"), str("user-busy"));
    }
    EXPECT_TRUE(said("[Call Handler] Cannot redirect to myself (reason=user-busy)"));
    EXPECT_EQ(cell("loop"), "1");
    EXPECT_EQ(cell("type"), "mailbox");   // the unavailable outcome: 101's mailbox

    call = new_call(caller);
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.store_phase(call_handler_phase::ringing);
        v.redirect(str("0123456"), str("no-answer"));
        EXPECT_EQ(test_log::text(v.redirect_to), "0123456");
        EXPECT_EQ(test_log::text(v.state_text()), "redirecting");
        EXPECT_EQ(v.call, call);
    }
    EXPECT_TRUE(said("[Call Handler] Redirecting to external number 0123456 (reason=no-answer)"));

    call = new_call(caller);
    hangups().clear();
    type_set(other, "mb_enable", "false");   // 102 keeps the diversion: no mailbox of its own
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.store_phase(call_handler_phase::noise);
        v.redirect(str("102"), str("user-busy"));
        EXPECT_EQ(v.call, 0);
    }
    EXPECT_TRUE(said("[Call Handler] Redirect to 102 (reason=user-busy)"));
    EXPECT_NE(cell("diversion").find("<sip:101@example.com>;reason=\"user-busy\""), std::string::npos) << cell("diversion");
    EXPECT_TRUE(said("Dial number 102 from user 101 and dial plan "));
}

TEST_F(call_handler_ringing_test, forwarding_dials_as_the_forwarding_extension) {
    int open = plan("open"), local = plan("local");
    user_set(caller, "dial_plan", std::to_string(open).c_str());
    user_set(callee, "dial_plan", std::to_string(local).c_str());
    type_set(callee, "cfa", "0044201234567");
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.ring(0);
    }
    EXPECT_TRUE(said("[Call Handler] Redirect to 0044201234567 (reason=unconditional)"));
    EXPECT_TRUE(said("Dial number 0044201234567 from user 101 and dial plan local"));
    EXPECT_EQ(cell("dialplan"), std::to_string(local));
    EXPECT_EQ(cell("iu"), std::to_string(callee));   // the outside call is the forwarding extension's
}

TEST_F(call_handler_ringing_test, forward_loop_ends_with_loop_detected) {
    type_set(callee, "cfa", "102");
    type_set(other, "cfa", "101");
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.ring(0);
    }
    EXPECT_EQ(last_hangup(), hangup("482 Loop Detected"));
    EXPECT_GT(std::stoi(cell("loop")), 10);
}

TEST_F(call_handler_ringing_test, redirect_ping_pong_ends_with_loop_detected) {
    // 101's device redirects to 102, 102's back to 101, and so on.
    for (int round = 0; round < 20 && last_hangup() != hangup("482 Loop Detected"); round++) {
        int account = round % 2 ? other : callee;
        int f = fork(10 + round, account);
        add_leg(call, 40 + round, account);   // another fork still rings
        call_handler v(*cobjs.record(call));
        v.target = account;
        v.store_phase(call_handler_phase::noise);
        const char* contact = round % 2 ? "<sip:101@example.com>" : "<sip:102@example.com>";
        tenant_set("urc", "302");
        v.on_failure(302, failure(f, 302, contact));
    }
    EXPECT_EQ(last_hangup(), hangup("482 Loop Detected"));
}

TEST_F(call_handler_ringing_test, ringing_paths_before_the_devices) {
    int group = add_account(hunts::rows, "hunts", {"300"});
    (void)group;
    struct row {
        const char* column;
        const char* value;
        int from;          // the caller extension (0: outside)
        const char* line;  // a line of the call's log
        const char* type;  // the call's context afterwards
    } rows[] = {
        {"cfg", "300", 100, "[Call Handler] Redirecting call to 101 to group 300", "hunt"},
        {"euse", "mailbox", 100, nullptr, "mailbox"},
        {"mb_enable", "fax", 100, nullptr, "mailbox"},
        {"dnd", "true", 100, nullptr, "mailbox"},   // busy: no camp-on when only in DND
        {"dnd_forward", "102", 100, "[Call Handler] Redirect to 102 (reason=unconditional)", nullptr},
        {"cfa", "102", 100, "[Call Handler] Redirect to 102 (reason=unconditional)", nullptr},
        {"cfa", "100", 100, "[Call Handler] Found no registrations for 101", "mailbox"},   // cfa to the caller
        {"cfd", "102", 100, "[Call Handler] Redirect to 102 (reason=out-of-service)", nullptr},
        {"blank", "", 100, "[Call Handler] Found no registrations for 101", "mailbox"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.column) + "=" + r.value);
        for (const char* c : {"cfg", "euse", "mb_enable", "dnd", "dnd_forward", "cfa", "cfd"}) type_set(callee, c, "");
        if (std::string(r.column) == "dnd_forward") type_set(callee, "dnd", "true");
        type_set(callee, r.column, r.value);
        type_set(other, "mb_enable", "false");
        call = new_call(r.from ? caller : 0);
        log_message(log_general, 1, 0, str(r.column));
        {
            call_handler v(*cobjs.record(call));
            v.target = callee;
            v.ring(0);
        }
        if (r.line) { EXPECT_TRUE(said(r.line)) << [] { std::string all; for (auto& t : test_log::texts()) all += t + "\n"; return all; }(); }
        if (r.type) { EXPECT_EQ(cell("type"), r.type); }
    }
    // A call that passes do-not-disturb rings as usual.
    type_set(callee, "dnd", "true");
    type_set(callee, "dnd_forward", "102");
    call = new_call(caller);
    cobjs.set(call, cobj_col::override_dnd, str("true"));
    log_clear();
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.ring(0);
    }
    EXPECT_TRUE(said("[Call Handler] Found no registrations for 101"));
    EXPECT_FALSE(said("[Call Handler] Redirect to 102 (reason=unconditional)"));
    // An extension calling itself reaches its own mailbox, unless the tenant says no.
    call = new_call(caller);
    {
        call_handler v(*cobjs.record(call));
        v.target = caller;
        v.ring(0);
    }
    EXPECT_EQ(cell("type"), "mailbox");
    EXPECT_EQ(cell("iu"), std::to_string(caller));
}

TEST_F(call_handler_ringing_test, busy_handling_order) {
    put_prompt("aa_busy_callback.wav");
    int busy_leg_call = add_call("attendant");
    struct row {
        const char* bob;
        const char* cfb;
        bool in_call;
        bool from_extension;
        const char* mb_enable;
        const char* outcome;   // "486", "redirect", "ask_cb", "mailbox"
    } rows[] = {
        {"true", "102", true, true, "", "486"},           // busy on busy before any forwarding
        {"", "102", true, true, "", "redirect"},
        {"", "100", true, true, "", "ask_cb"},            // cfb to the caller is not used
        {"", "", true, false, "", "mailbox"},             // an unknown outside caller may not camp on
        {"", "", false, true, "", "mailbox"},             // not in a call (only DND): no camp-on
        {"", "", false, true, "false", "486"},            // no mailbox
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.bob) + "/" + r.cfb + "/" + r.outcome);
        type_set(callee, "bob", r.bob);
        type_set(callee, "cfb", r.cfb);
        type_set(callee, "mb_enable", r.mb_enable);
        legs.clear();
        int in_call_leg = r.in_call ? add_leg(busy_leg_call, 9, callee) : 0;
        (void)in_call_leg;
        call = new_call(r.from_extension ? caller : 0);
        hangups().clear();
        log_clear();
        {
            call_handler v(*cobjs.record(call));
            v.target = callee;
            v.destination_busy();
        }
        std::string outcome = r.outcome;
        if (outcome == "486") { EXPECT_EQ(last_hangup(), hangup("486 Busy Here")); }
        if (outcome == "redirect") { EXPECT_TRUE(said("[Call Handler] Redirect to 102 (reason=user-busy)")); }
        if (outcome == "ask_cb") {
            EXPECT_EQ(state(), "ask_cb");
            EXPECT_EQ(cell("state"), "connected");
        }
        if (outcome == "mailbox") { EXPECT_EQ(cell("type"), "mailbox"); }
        if (std::string(r.bob) == "true") { EXPECT_TRUE(said("[Call Handler] Busy on busy")); }
        if (std::string(r.mb_enable) == "false") { EXPECT_TRUE(said("[Call Handler] No mailbox on busy, disconnecting")); }
    }
}

// The callback offer answers the caller only to play its prompt: without the
// prompt's file the outcome gives its final status instead (busy 486, no
// answer 408, unavailable 480, or the mailbox where the target has one).
TEST_F(call_handler_ringing_test, a_callback_offer_needs_its_prompt) {
    struct row {
        const char* outcome;   // "busy", "noanswer", "unavailable"
        bool prompt;
        const char* mb_enable;
        const char* got;       // the state entered, or the final status
    } rows[] = {
        {"busy", true, "false", "ask_cb"},
        {"busy", false, "false", "486 Busy Here"},
        {"busy", false, "", "mailbox"},
        {"noanswer", true, "false", "ask_cb2"},
        {"noanswer", false, "false", "408 Request Timeout"},
        {"unavailable", true, "false", "ask_cb2"},
        {"unavailable", false, "false", "480 Temporarily Unavailable"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.outcome) + (r.prompt ? " with" : " without") + " the prompt");
        std::remove("audio_en/aa_busy_callback.wav");
        std::remove("audio_en/aa_no_answer.wav");
        if (r.prompt) put_prompt(std::string(r.outcome) == "busy" ? "aa_busy_callback.wav" : "aa_no_answer.wav");
        type_set(callee, "mb_enable", r.mb_enable);
        legs.clear();
        call = new_call(caller);   // an extension calls: it may camp on
        fork(5, callee);            // the leg that rang the target
        hangups().clear();
        log_clear();
        {
            call_handler v(*cobjs.record(call));
            v.target = callee;
            v.store_phase(call_handler_phase::ringing);
            std::string outcome = r.outcome;
            if (outcome == "busy") v.destination_busy();
            else if (outcome == "noanswer") v.on_timeout(str("noanswer"), str());
            else v.unavailable();
        }
        std::string got = r.got;
        if (got.rfind("ask_cb", 0) == 0) {
            EXPECT_EQ(state(), got);
            EXPECT_EQ(cell("state"), "connected");
            EXPECT_TRUE(hangups().empty());
        } else if (got == "mailbox") {
            EXPECT_EQ(cell("type"), "mailbox");
        } else {
            EXPECT_EQ(last_hangup(), hangup(r.got));
            EXPECT_NE(cell("state"), "connected");
        }
        if (!r.prompt) {
            EXPECT_TRUE(said(std::string("[Call Handler] No callback offer: the prompt audio_en/") +
                             (std::string(r.outcome) == "busy" ? "aa_busy_callback.wav" : "aa_no_answer.wav") +
                             " is missing"));
        }
        cobjs.clear();
    }
}

TEST_F(call_handler_ringing_test, final_decision_of_a_failed_destination) {
    int orbit = add_account(orbits::rows, "orbits", {"700"});
    int occupied = add_account(orbits::rows, "orbits", {"701"});
    tenant_set("code_govm", "*97");
    struct row {
        int code;
        const char* contact;
        const char* mb_enable;
        const char* outcome;   // "mailbox", "park", "unavailable", "redirect", "busy"
    } rows[] = {
        {302, "<sip:101@example.com>", "", "mailbox"},       // a 3xx to itself
        {302, "<sip:*97@example.com>", "", "mailbox"},       // the mailbox code
        {302, "<sip:*97@example.com>", "false", "redirect"}, // ... without a mailbox it is dialled
        {302, "<sip:700@example.com>", "", "park"},
        {302, "<sip:701@example.com>", "false", "unavailable"},
        {302, "<sip:102@example.com>", "", "redirect"},
        {302, "", "false", "unavailable"},                   // a 3xx without contact
        {486, "", "false", "busy"},
        {480, "", "false", "unavailable"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.contact + " " + r.mb_enable);
        type_set(callee, "mb_enable", r.mb_enable);
        call = new_call(0);   // an outside caller: no camp-on offer
        int holder = add_call("orbit");
        cobjs.set(holder, cobj_col::app_account, occupied);
        int failed = fork(5, callee);
        hangups().clear();
        parked().clear();
        log_clear();
        {
            call_handler v(*cobjs.record(call));
            v.target = callee;
            v.store_phase(call_handler_phase::noise);
            v.on_failure(r.code, failure(failed, r.code, r.contact));
        }
        EXPECT_EQ(cell("sc"), std::to_string(r.code));
        std::string outcome = r.outcome;
        if (outcome == "mailbox") { EXPECT_EQ(cell("type"), "mailbox"); }
        if (outcome == "park") {
            EXPECT_EQ(parked(), std::vector<std::string>{std::to_string(call) + " " + std::to_string(caller_leg) + " " +
                                                          "0 " + std::to_string(orbit)});
        }
        if (outcome == "redirect") { EXPECT_TRUE(said("[Call Handler] Redirect to " +
                                                    std::string(r.contact).substr(5, 3) + " (reason=user-busy)"));
        }
        if (outcome == "unavailable" || outcome == "busy") {
            EXPECT_TRUE(parked().empty());
            if (outcome == "unavailable") { EXPECT_TRUE(said("[Call Handler] Busy: Not accepting this call")); }
            EXPECT_EQ(last_hangup(), hangup(outcome == "busy" ? "486 Busy Here" : "480 Temporarily Unavailable"));
        }
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(call_handler_ringing_test, a_failure_ends_the_attempt_only_by_urc_or_a_global_failure) {
    struct row {
        const char* urc;
        int code;
        bool ends;
    } rows[] = {{"", 480, false}, {"", 486, false}, {"", 603, true}, {"486 404", 486, true}, {"486", 603, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.urc) + " " + std::to_string(r.code));
        tenant_set("urc", r.urc);
        type_set(callee, "mb_enable", "false");
        call = new_call(0);
        int failed = fork(5, callee), ringing = fork(6, callee);
        hangups().clear();
        {
            call_handler v(*cobjs.record(call));
            v.target = callee;
            v.store_phase(call_handler_phase::ringing);
            v.on_failure(r.code, failure(failed, r.code));
        }
        // The fork that lost is cancelled as completed elsewhere (1487).
        EXPECT_EQ(test_log::text(legs.get(ringing, leg_col::state)), r.ends ? "terminated" : "alerting");
        EXPECT_EQ(hangups().empty(), !r.ends);
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(call_handler_ringing_test, an_answer_wins_over_timers_of_the_same_pass) {
    int first = fork(5, callee);
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.store_phase(call_handler_phase::ringing);
        v.arm_timer(30, str("noanswer"));
        v.arm_timer(20, str("mailbox"));
        EXPECT_TRUE(v.on_answer(legs.get(first, leg_col::port_key), false));
        EXPECT_EQ(test_log::text(v.state_text()), "connected");
    }
    EXPECT_EQ(cell("sc"), "200");
    hangups().clear();
    for (const char* name : {"noanswer", "mailbox", "extension", "cell"}) {
        call_handler v(*cobjs.record(call));
        v.on_timeout(str(name), str());
    }
    EXPECT_TRUE(hangups().empty());
    EXPECT_EQ(state(), "connected");
    EXPECT_NE(cell("type"), "mailbox");
}

// A device's 200 that comes after a ringing timer moved the call on finds its
// leg ended: the device's dialog is ended (the port acknowledged the 200
// already), and the call stays where the timer sent it, never joined to the
// late device.
TEST_F(call_handler_ringing_test, an_answer_after_a_timer_moved_the_call_on_is_released) {
    struct row {
        const char* timer;
        const char* cfn;
        const char* mb_enable;
        const char* outcome;   // "mailbox", a final answer, or the redirect's line
    } rows[] = {
        {"mailbox", "", "", "mailbox"},
        {"noanswer", "", "false", "408 Request Timeout"},
        {"noanswer", "102", "false", "[Call Handler] Redirect to 102 (reason=no-answer)"},
        {"extension", "102", "false", "[Call Handler] Redirect to 102 (reason=no-answer)"},
    };
    type_set(other, "mb_enable", "false");
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.timer) + " cfn=" + r.cfn);
        type_set(callee, "cfn", r.cfn);
        type_set(callee, "mb_enable", r.mb_enable);
        call = new_call(0);   // an outside caller: no callback offer
        int index = allocate_call_port(str(("late" + std::to_string(n++) + "@pbx").c_str()));
        int late = fork(index, callee);
        hangups().clear();
        log_clear();
        {
            call_handler v(*cobjs.record(call));
            v.target = callee;
            v.store_phase(call_handler_phase::ringing);
            v.on_timeout(str(r.timer), str());
        }
        std::string outcome = r.outcome;
        if (outcome == "mailbox") {
            EXPECT_EQ(cell("type"), "mailbox");
        } else if (outcome[0] == '[') {
            EXPECT_TRUE(said(outcome));
        } else {
            EXPECT_EQ(last_hangup(), hangup(r.outcome));
        }
        std::vector<std::string> ended = hangups();
        std::string type = cell("type");
        call_port_find(index)->connect_time = usec_time::now();   // the port took the 200 and sent its ACK
        leg_response ok;
        ok.code = 200;
        ok.reason = str("OK");
        port_leg_response(index, ok);
        ASSERT_NE(call_port_find(index), nullptr);
        EXPECT_TRUE(call_port_find(index)->hangup_pending);
        EXPECT_EQ(test_log::text(call_port_find(index)->ending.get().end_reason), "bye");
        EXPECT_NE(test_log::text(legs.get(late, leg_col::state)), "connected");
        EXPECT_NE(cell("sc"), "200");
        EXPECT_EQ(hangups(), ended);
        EXPECT_EQ(cell("type"), type);
        cobjs.clear();
        legs.clear();
    }
}

struct before_devices_case {
    const char* what;
    const char* settings;   // "column=value ..." of 101
    char from;              // 'o' outside, 't' outside on a trunk, 'e' extension 100, 'p' extension 102
    const char* score;      // the caller's SPAM score
    bool in_call;           // 101 talks in another call
    bool devices;           // 101 has a registered phone (102 always has one)
    const char* caller_got; // the final answer, or what the caller's own leg was told
    const char* goes;       // "mailbox", else the handler's state
    const char* rung;       // the registrations rung
    const char* line = "";  // a line of the call's log
};

// The call limit, the anonymous and SPAM policy and the parallel extensions
// decide, after the forwarding, whether and what rings: each case by what
// the caller gets and where the call goes. "100" with the noise is the ringback of a
// ringing call; a blocked caller is answered for the announcement.
TEST_F(call_handler_ringing_test, call_limit_spam_policy_and_parallel_extensions_before_the_devices) {
    const before_devices_case cases[] = {
        {"under the call limit", "lines=2", 'o', "", true, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"at the call limit", "lines=1 mb_enable=false", 'o', "", true, true, "486 Busy Here", "", ""},
        // The mailbox takes the call (its answer is the mailbox's own, not set up here).
        {"at the call limit with a mailbox", "lines=1", 'o', "", true, true, "", "mailbox", ""},
        {"no line at all", "lines=0 mb_enable=false", 'o', "", false, true, "486 Busy Here", "", ""},
        {"SPAM blocked", "anonymous=true", 'o', "black", false, true, "200 audio_en/aa_no_anonymous.wav", "blocked", ""},
        // 102 refuses the SPAM caller in its turn.
        {"SPAM blocked to busy forwarding", "anonymous=true cfb=102", 'o', "90", false, true, "486 Number Blacklisted",
         "", "", "[Call Handler] Redirect to 102 (reason=user-busy)"},
        {"SPAM asked for a name", "anonymous=ask", 'o', "90", false, true, "200 audio_en/aa_say_name.wav", "ask1", ""},
        {"SPAM to the mailbox", "anonymous=mailbox", 'o', "90", false, true, "", "mailbox", ""},
        {"SPAM without a mailbox", "anonymous=mailbox mb_enable=false", 'o', "90", false, true, "486 Busy Here", "", ""},
        {"SPAM rejected", "anonymous=reject", 'o', "90", false, true, "200 audio_en/aa_no_anonymous.wav", "blocked", ""},
        {"black list without a policy", "", 'o', "black", false, true, "200 audio_en/aa_no_anonymous.wav", "blocked", "",
         "[Call Handler] Caller +15550009 is on black list"},
        {"a high score without a policy rings", "", 'o', "90", false, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"a score under the threshold rings", "anonymous=true", 'o', "60", false, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"anonymous under the default score rings", "anonymous=true", 'o', "anonymous", false, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"an extension is never SPAM", "anonymous=true", 'e', "black", false, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"all: a trunk caller says a name", "anonymous=all", 't', "", false, true, "200 audio_en/aa_say_name.wav", "ask1", ""},
        {"all: others ring", "anonymous=all", 'o', "", false, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"a parallel extension rings too", "hunt=102", 'e', "", false, true, "100 audio_moh/noise.wav", "noise", "reg-101 reg-102"},
        {"the caller is on the parallel list", "hunt=102", 'p', "", false, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"busy condition, 101 free", "hunt=102 hunt_condition=busy", 'e', "", false, true, "100 audio_moh/noise.wav", "noise", "reg-101 reg-102"},
        {"busy condition, 101 in a call", "hunt=102 hunt_condition=busy", 'e', "", true, true, "100 audio_moh/noise.wav", "noise", "reg-101"},
        {"the parallel extension alone", "hunt=102", 'e', "", false, false, "100 audio_moh/noise.wav", "noise", "reg-102"},
    };
    const char* columns[] = {"lines", "mb_enable", "anonymous", "cfb", "hunt", "hunt_condition"};
    type_set(other, "mb_enable", "false");
    for (const before_devices_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* column : columns) type_set(callee, column, "");
        std::istringstream settings(c.settings);
        for (std::string pair; settings >> pair;) {
            size_t eq = pair.find('=');
            type_set(callee, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
        }
        cobjs.clear();
        legs.clear();
        registrations::rows.delete_rows(registrations::event, str());
        if (c.devices) register_device(callee, "reg-101");
        register_device(other, "reg-102");
        if (c.in_call) add_leg(add_call("attendant"), 9, callee);
        call = new_call(c.from == 'e' ? caller : c.from == 'p' ? other : 0);
        if (c.from == 'p') cobjs.set(call, cobj_col::from, str("<sip:102@example.com>"));
        if (c.from == 't') legs.set(caller_leg, leg_col::trunk, str("1"));
        cobjs.set(call, cobj_col::spam_score, str(c.score));
        hangups().clear();
        port_answers().clear();
        log_clear();
        {
            call_handler v(*cobjs.record(call));
            v.target = callee;
            v.ring(0);
        }
        EXPECT_EQ(caller_got(), c.caller_got);
        EXPECT_EQ(cell("type") == "mailbox" ? std::string("mailbox") : state(), c.goes);
        EXPECT_EQ(rung(), c.rung);
        if (*c.line) { EXPECT_TRUE(said(c.line)); }
        // The parallel extensions' Diversion is theirs alone.
        if (std::string(c.rung).find("reg-102") != std::string::npos) { EXPECT_EQ(cell("diversion"), ""); }
        call_ports_shutdown();
    }
}

TEST_F(call_handler_ringing_test, caller_hang_up_while_ringing_notes_a_missed_call) {
    fork(5, callee);
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.store_phase(call_handler_phase::ringing);
    }
    {
        call_handler v(*cobjs.record(call), caller_leg);
        v.on_hangup(caller_leg, caller_leg);
    }
    EXPECT_EQ(cell("sc"), "487");
    EXPECT_EQ(cell("missed"), std::to_string(callee));
    EXPECT_EQ(cell("tr"), "missed");
    // A plain hang-up code: the forks are not told the call was completed elsewhere.
    EXPECT_EQ(last_hangup(), hangup("486 Busy Here"));
}

TEST_F(call_handler_ringing_test, no_answer_timers) {
    type_set(callee, "mb_enable", "false");
    // "extension": to cfn when its condition holds.
    type_set(callee, "cfn", "102");
    int f = fork(5, callee);
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.store_phase(call_handler_phase::ringing);
        v.on_timeout(str("extension"), str());
    }
    EXPECT_EQ(test_log::text(legs.get(f, leg_col::state)), "terminated");
    EXPECT_TRUE(said("[Call Handler] Redirect to 102 (reason=no-answer)"));
    // "noanswer" without cfn: 408.
    type_set(callee, "cfn", "");
    call = new_call(0);   // an outside caller: no callback offer
    hangups().clear();
    {
        call_handler v(*cobjs.record(call));
        v.target = callee;
        v.store_phase(call_handler_phase::ringing);
        v.on_timeout(str("noanswer"), str());
    }
    EXPECT_EQ(last_hangup(), hangup("408 Request Timeout"));
}

}  // namespace

namespace {

class extension_hold_music_test : public calls_test {};

TEST_F(extension_hold_music_test, the_extension_music_of_its_tenant_else_the_tenant_music) {
    int holder = add_extension({"101"});
    auto moh = [&](int domain, const char* file, const char* volume) {
        int row = mohs::rows.new_row(false);
        mohs::rows.set(row, mohs::domain, domain ? str(domain) : str(), false, false);
        mohs::rows.set(row, mohs::type, str("file"), false, false);
        mohs::rows.set(row, mohs::file, str(file), false, false);
        mohs::rows.set(row, mohs::seek, str("5"), false, false);
        mohs::rows.set(row, mohs::volume, str(volume), false, false);
        return row;
    };
    int own = moh(tenant, "jazz.wav", "80"), foreign = moh(tenant + 100, "rock.wav", "90"), shared = moh(0, "all.wav", "");
    int call = add_call();
    int leg = add_leg(call, 1, holder);
    struct row {
        int chosen;
        const char* source;
        int volume;
        bool own_row;   // the music id is the chosen row
    } rows[] = {{own, "file:jazz.wav", 80, true}, {shared, "file:all.wav", 100, true}, {foreign, nullptr, 0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.chosen);
        type_set(holder, "moh", std::to_string(r.chosen).c_str());
        str source, seek;
        int volume = 100, music = 0;
        extension_music_on_hold(leg, tenant, source, seek, volume, music);
        if (r.own_row) {
            EXPECT_EQ(test_log::text(source), r.source);
            EXPECT_EQ(test_log::text(seek), "5");
            EXPECT_EQ(volume, r.volume);
            EXPECT_EQ(music, r.chosen);
        } else {
            // Another tenant's row: the tenant's own music instead.
            EXPECT_NE(music, foreign);
            EXPECT_NE(test_log::text(source), "file:rock.wav");
        }
    }
}

}  // namespace

}  // namespace call_handler_ringing_test
