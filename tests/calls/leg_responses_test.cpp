// Responses of called legs: the leg's code and stamps, the join of the answer
// with the cancelling of the forks that lost, failures, answers nobody wants
// any more; then the call phases on a pinned clock, the expired-leg sweep and
// the hang-up of other legs.
#include "calls/call_callbacks.h"
#include "tests/common/call_cells.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/leg_events.h"
#include "calls/leg_responses.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "config/settings.h"
#include "core/file.h"
#include "sip/call_ports.h"
#include "storage/disk_table.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace leg_responses_test {

namespace {

// Sends responses to called legs and checks what reaches the ports, the applications and the
// tables. Responses enter by handle_leg_response, which finds the leg by the port text in the id,
// or by port_leg_response, which is given an allocated port's index. SetUp routes what the code
// answers into answers() through record_answer, while hunt_failure fills events(); the tests read
// both lists afterwards. The phase and expiry tests also share pinned_us, which stands still until
// a test adds to it, so durations come out exact.
std::vector<std::string>& answers() {
    static std::vector<std::string> v;
    return v;
}
// Joins port, code and reason with single spaces, as in "11 1487 Request Terminated". The tests
// compare this whole line, so a change of the format breaks each answered() check.
void record_answer(const call_port_answer& a) {
    answers().push_back(test_log::text(a.port_key) + " " + std::to_string(a.code) + " " + test_log::text(a.reason));
}
bool answered(const std::string& line) {
    return std::find(answers().begin(), answers().end(), line) != answers().end();
}
std::vector<std::string>& events() {
    static std::vector<std::string> v;
    return v;
}
// Notes the row number of the leg, not its port, so expectations are built from forks[i] and not
// from the 11 or 12 used in the response.
void hunt_failure(call_object&, int leg, int code, const leg_response&) {
    events().push_back("failure " + std::to_string(leg) + " " + std::to_string(code));
}

// Read anew at each call of pinned_clock, so adding to it moves the time for the code under test
// at once. It counts microseconds; the factor second turns seconds into them.
uint64_t pinned_us = 0;
usec_time pinned_clock() { return usec_time(pinned_us); }
constexpr uint64_t second = 1000000ull;
// Name of the file that the sweep leaves for a removed leg. The number is the leg's row, so it can
// still be built once the row is gone.
str format_expired(int leg) { return format_text("expired-%d.txt", {format_arg_int(leg)}); }

class leg_responses_test : public calls_test {
protected:
    // The recorder lists are function statics and outlive a test, so they are emptied here. The
    // rearm matters for the same reason: a sweep made by an earlier test would otherwise use up
    // the minute, and with the clock pinned to the same start the next sweep would be refused.
    void SetUp() override {
        calls_test::SetUp();
        answers().clear();
        events().clear();
        call_port_respond.provide(record_answer);
        cobj_log.provide(call_object_log);
        pinned_us = 1700000000ull * second;
        call_phases_set_clock(pinned_clock);
        legs_remove_expired_rearm();
    }
    // Undoes what SetUp and the tests installed outside the fixture object: the "hunt" handlers,
    // the providers and the clock. The calls are deleted while these are still in place, and the
    // base class comes last.
    void TearDown() override {
        call_app_unregister(str("hunt"));
        // Pending deletion timers must not outlive the stores' contents.
        cobj_hangup.provide(call_object_hangup);
        for (int c : cobjs.all_ids()) cobj_delete(c);
        call_ports_shutdown();
        call_phases_set_clock(nullptr);
        call_port_respond.provide(nullptr);
        cobj_log.provide(nullptr);
        calls_test::TearDown();
    }
    // The port number doubles as the response id: a leg made with port 11 is the one that
    // str("11") addresses.
    int ringing_leg(int call, int port) {
        int l = add_leg(call, port);
        legs.set(l, leg_col::state, str("alerting"));
        return l;
    }
    // Builds a caller on port 10 in "ringback", marked as the call's primary leg, and one ringing
    // leg for each port given. The legs are appended to forks in the order of fork_ports, so with
    // {11, 12, 13} forks[1] is the leg on port 12. The vector is not emptied first; pass a fresh
    // one.
    int call_with_forks(const char* type, std::vector<int> fork_ports, std::vector<int>& forks) {
        int c = add_call(type);
        int primary = add_leg(c, 10, 0, true);
        legs.set(primary, leg_col::state, str("ringback"));
        cobjs.set(c, cobj_col::primary_leg, primary);
        for (int p : fork_ports) forks.push_back(ringing_leg(c, p));
        return c;
    }
    // Fields not set here, such as contact and internal, keep their defaults. The id may be empty
    // when the response goes through port_leg_response, since the index names the port there.
    static leg_response response(const str& id, int code, const char* reason) {
        leg_response r;
        r.id = id;
        r.code = code;
        r.reason = str(reason);
        return r;
    }
};

TEST_F(leg_responses_test, final_code_is_never_overwritten) {
    std::vector<int> forks;
    call_with_forks("mailbox", {11}, forks);
    handle_leg_response(response(str("11"), 180, "Ringing"));
    EXPECT_EQ(legs.text(forks[0], leg_col::status_code), "180");
    EXPECT_EQ(legs.text(forks[0], leg_col::ring_time), call_time_text(pinned_clock()));
    // Provisional codes do replace each other, 180 by 183, until a final one arrives.
    handle_leg_response(response(str("11"), 183, "Session Progress"));
    EXPECT_EQ(legs.text(forks[0], leg_col::status_code), "183");
    handle_leg_response(response(str("11"), 200, "OK"));
    EXPECT_EQ(legs.text(forks[0], leg_col::status_code), "200");
    // A late 180 marked internal is tried too: the 200 has to stay whichever side the response
    // comes from.
    leg_response late = response(str("11"), 180, "Ringing");
    late.internal = true;
    handle_leg_response(late);
    EXPECT_EQ(legs.text(forks[0], leg_col::status_code), "200");
}

// The source is built from the contact's host and port with the transport in front. Without a
// transport parameter it is udp, and an empty contact leaves the address empty.
TEST_F(leg_responses_test, answer_contact_gives_the_source) {
    struct row {
        const char* contact;
        const char* source;
    } rows[] = {
        {"<sip:101@10.0.0.5:5070;transport=TCP>", "tcp:10.0.0.5:5070"},
        {"<sip:101@10.0.0.5:5070>", "udp:10.0.0.5:5070"},
        {"", ""},
    };
    for (const row& r : rows) {
        // Each row builds its legs on ports 10 and 11 again, so the legs of the row before must
        // go, or the id "11" would match more than one.
        legs.clear();
        cobjs.clear();
        std::vector<int> forks;
        call_with_forks("mailbox", {11}, forks);
        leg_response ok = response(str("11"), 200, "OK");
        ok.contact = str(r.contact);
        handle_leg_response(ok);
        EXPECT_EQ(test_log::text(legs.get(forks[0], leg_col::remote_address)), r.source) << r.contact;
    }
}

// The first answer joins; only the forks that lost to it are cancelled with a
// code above 1000 (the call port's "Call completed elsewhere").
TEST_F(leg_responses_test, answer_joins_and_cancels_the_other_forks_as_completed_elsewhere) {
    std::vector<int> forks;
    int c = call_with_forks("attendant", {11, 12, 13}, forks);
    handle_leg_response(response(str("12"), 200, "OK"));
    EXPECT_TRUE(answered("11 1487 Request Terminated"));
    EXPECT_TRUE(answered("13 1487 Request Terminated"));
    // Both ends of the join are answered: port 10 is the caller that waited in ringback, port 12
    // the fork that won.
    EXPECT_TRUE(answered("10 200 Ok"));
    EXPECT_TRUE(answered("12 200 Ok"));
    EXPECT_EQ(cobjs.text(c, cobj_col::status_code), "200");
    EXPECT_EQ(legs.get(forks[0], leg_col::state), "terminated");
    EXPECT_EQ(legs.get(forks[1], leg_col::state), "connected");
    EXPECT_EQ(legs.get(forks[2], leg_col::state), "terminated");
}

// A caller that gives up before the answer: the forks are cancelled without
// the "completed elsewhere" code.
TEST_F(leg_responses_test, caller_hang_up_cancels_forks_plainly) {
    // The real hang-up is installed here because the cancelling of the forks, which this test
    // looks at, is its work.
    cobj_hangup.provide(call_object_hangup);
    std::vector<int> forks;
    call_with_forks("", {11, 12}, forks);
    port_hung_up(str("10"), str(), str());
    EXPECT_TRUE(answered("11 486 Busy Here"));
    EXPECT_TRUE(answered("12 486 Busy Here"));
    // The spaces around 1487 tie the search to the code field, so digits within a port or a reason
    // can't match.
    for (const std::string& a : answers()) EXPECT_EQ(a.find(" 1487 "), std::string::npos) << a;
}

// Two devices answer at once: the first is connected; the second's answer
// (acknowledged by its port) finds its leg ended and its dialog is ended too.
TEST_F(leg_responses_test, second_simultaneous_answer_is_ended) {
    // These ports are really allocated, unlike the bare numbers 11 and 12 elsewhere, because the
    // test reads their dialog state through call_port_find.
    int a = allocate_call_port(str("a@pbx"));
    int b = allocate_call_port(str("b@pbx"));
    std::vector<int> forks;
    call_with_forks("attendant", {a, b}, forks);
    legs.set(forks[0], leg_col::sip_call_id, str("a@pbx"));
    legs.set(forks[1], leg_col::sip_call_id, str("b@pbx"));
    // Both dialogs count as connected before either response is handled, which is what makes the
    // answers simultaneous.
    for (int index : {a, b}) call_port_find(index)->connect_time = usec_time::now();
    port_leg_response(a, response(str(), 200, "OK"));
    EXPECT_EQ(legs.get(forks[0], leg_col::state), "connected");
    EXPECT_EQ(legs.get(forks[1], leg_col::state), "terminated");
    EXPECT_TRUE(answered(std::to_string(b) + " 1487 Request Terminated"));
    // By now the first answer has terminated this leg with 1487. The port has a dialog that was
    // already accepted, so refusing the response is not enough: it must be ended with a bye.
    port_leg_response(b, response(str(), 200, "OK"));
    ASSERT_NE(call_port_find(b), nullptr);
    EXPECT_TRUE(call_port_find(b)->hangup_pending);
    EXPECT_EQ(test_log::text(call_port_find(b)->ending.get().end_reason), "bye");
    // Ending the loser must not touch the dialog of the winner.
    EXPECT_FALSE(call_port_find(a)->hangup_pending);
}

// An answer that arrives after its call moved on: no leg, or a call that is
// gone. The port acknowledged it; here its dialog ends.
TEST_F(leg_responses_test, late_answer_without_a_call_is_released) {
    int lone = allocate_call_port(str("lone@pbx"));
    int orphan = allocate_call_port(str("orphan@pbx"));
    int gone = add_call("attendant");
    // The leg is added while the call still has its row, and the row is deleted afterwards. That
    // leaves orphan with a leg whose call is gone, whereas lone never had a leg.
    int l = ringing_leg(gone, orphan);
    legs.set(l, leg_col::sip_call_id, str("orphan@pbx"));
    cobjs.delete_row(gone);
    for (int index : {lone, orphan}) call_port_find(index)->connect_time = usec_time::now();
    port_leg_response(lone, response(str(), 200, "OK"));
    port_leg_response(orphan, response(str(), 200, "OK"));
    EXPECT_TRUE(call_port_find(lone)->hangup_pending);
    EXPECT_TRUE(call_port_find(orphan)->hangup_pending);
    // A ringing or failing response changes nothing there.
    int quiet = allocate_call_port(str("quiet@pbx"));
    port_leg_response(quiet, response(str(), 180, "Ringing"));
    EXPECT_FALSE(call_port_find(quiet)->hangup_pending);
}

TEST_F(leg_responses_test, repeated_answer_for_a_talking_leg_is_ignored) {
    std::vector<int> forks;
    int c = call_with_forks("mailbox", {11}, forks);
    handle_leg_response(response(str("11"), 200, "OK"));
    answers().clear();
    // Emptied together with answers() so that a second run of the join would show: it would fill
    // the status code again and answer the ports.
    set_cell_text(cobjs, c, cobj_col::status_code, str(""));
    handle_leg_response(response(str("11"), 200, "OK"));
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(cobjs.text(c, cobj_col::status_code), "");
}

TEST_F(leg_responses_test, failure_goes_to_the_application_and_ends_the_leg) {
    call_app_handlers h;
    // Registered for the type "hunt" alone, so the "mailbox" call further down takes the path
    // without a handler.
    h.on_failure = hunt_failure;
    call_app_register(str("hunt"), h);
    std::vector<int> forks;
    int c = call_with_forks("hunt", {11, 12, 13}, forks);
    handle_leg_response(response(str("12"), 486, "Busy Here"));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], "failure " + std::to_string(forks[1]) + " 486");
    EXPECT_EQ(legs.get(forks[1], leg_col::state), "terminated");
    // With a handler the call goes on: the failed leg ends and the call notes 486, but no hang-up
    // is asked for while ports 11 and 13 still ring.
    EXPECT_TRUE(calls_fixture::hangups().empty());
    EXPECT_EQ(cobjs.text(c, cobj_col::status_code), "486");
    // A type without a failure handler: the small call goes with the code.
    std::vector<int> more;
    // This call also has its primary leg on port 10, like the first one. The response names port
    // 21, which exists once, so the two calls don't mix.
    int m = call_with_forks("mailbox", {21}, more);
    handle_leg_response(response(str("21"), 486, "Busy Everywhere"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(m) + " 486 Busy Everywhere");
}

// Port 10 is the caller's own leg. A 200 there must not be taken for the answer of a fork, so
// nothing is joined and the call's status code stays empty.
TEST_F(leg_responses_test, response_on_the_primary_leg_is_only_logged) {
    std::vector<int> forks;
    int c = call_with_forks("attendant", {11}, forks);
    handle_leg_response(response(str("10"), 200, "OK"));
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(cobjs.text(c, cobj_col::status_code), "");
    EXPECT_TRUE(test_log::logged("Call " + std::to_string(c) + ": Received response for primary call"));
}

TEST_F(leg_responses_test, response_clears_the_request_timeout) {
    std::vector<int> forks;
    int c = call_with_forks("mailbox", {11}, forks);
    cobj_set_callback(c, 30000, str("request-timeout"), str(), false);
    // Even a 100 is enough, since it shows that the request arrived; the timeout does not wait for
    // ringing or an answer.
    handle_leg_response(response(str("11"), 100, "Trying"));
    EXPECT_FALSE(cobj_has_callback(c, str("request-timeout")));
    EXPECT_TRUE(test_log::logged("Clear request timeout because of 100 response"));
}

// ---- call phases on the pinned clock ----

TEST_F(leg_responses_test, phases_accumulate_and_write_one_record) {
    int c = add_call("acd");
    cobjs.set(c, cobj_col::call_id, str("phase@pbx"));
    cobj_set_phase(c, str("dw"));
    pinned_us += 12 * second;
    cobj_set_phase(c, str("dr"));
    cobj_set_phase(c, str("dr"));   // the current phase again costs nothing
    pinned_us += 8 * second;
    cobj_set_phase(c, str("dt"));
    pinned_us += 5 * second;
    // The hold starts 5 s into the talk and is still open when the phases end, so closing them has
    // to close the hold as well.
    cobjs.set(c, cobj_col::hold_start, pinned_clock());
    pinned_us += 55 * second;
    // An empty phase ends the accounting: the running phase is added up and the record is written.
    cobj_set_phase(c, str());
    int row = cdri::rows.find(cdri::cid, str("phase@pbx"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(cdri::rows.get(row, cdri::di), "12000");
    EXPECT_EQ(cdri::rows.get(row, cdri::dr), "8000");
    // Talk includes the hold: 5 s before it and 55 s in it give 60000 ms, of which dh holds 55000.
    EXPECT_EQ(cdri::rows.get(row, cdri::dt), "60000");
    EXPECT_EQ(cdri::rows.get(row, cdri::dh), "55000");
    EXPECT_EQ(cdri::rows.get(row, cdri::y), "acd");
    // The working cells are emptied once the record is written, so that their times can't be
    // counted a second time.
    EXPECT_EQ(cobjs.text(c, cobj_col::accounting_start), "");
    EXPECT_EQ(cobjs.text(c, cobj_col::hold_start), "");
    EXPECT_EQ(cobjs.text(c, cobj_col::talking_ms), "");
    EXPECT_EQ(cdri::rows.find_all(cdri::cid, str("phase@pbx")).size(), 1u);
}

TEST_F(leg_responses_test, ending_phases_that_never_started_writes_nothing) {
    int c = add_call("hunt");
    cobjs.set(c, cobj_col::call_id, str("none@pbx"));
    cobj_set_phase(c, str());
    EXPECT_EQ(cdri::rows.find(cdri::cid, str("none@pbx")), 0);
}

// The previous record ends 40 s before the call reaches the agent, and the 10 s of talk are not
// counted, which gives 40000 ms. A max_idle of 30 is below these 40 s, so the column stays empty.
// An agent who has another leg when the record is written gets 0.
TEST_F(leg_responses_test, agent_idle_time_before_the_call) {
    int agent = add_extension({"201"});
    struct row {
        const char* max_idle;
        bool busy_now;
        const char* idle;
    } rows[] = {{"", false, "40000"}, {"30", false, ""}, {"", true, "0"}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(n);
        legs.clear();
        tenant_set("max_idle", r.max_idle);
        str key = str("idle") + str(n++) + str("@pbx");
        int c = add_call("acd");
        cobjs.set(c, cobj_col::call_id, key);
        cobjs.set(c, cobj_col::handling_account, agent);
        cobj_set_phase(c, str("dw"));
        usec_time reached = pinned_clock();
        int previous = cdre::rows.new_row(false);
        cdre::rows.set(previous, cdre::u, str(agent), false);
        cdre::rows.set(previous, cdre::c, str("x"), false);
        cdre::rows.set(previous, cdre::e, call_time_text(usec_time(reached.v - 40 * second)), true);
        cobj_set_phase(c, str("dt"));
        pinned_us += 10 * second;
        // Added after the talk began and before the phases end, so the agent is found busy at the
        // moment the record is written.
        if (r.busy_now) add_leg(add_call("attendant"), 50, agent);
        cobj_set_phase(c, str());
        int written = cdri::rows.find(cdri::cid, key);
        ASSERT_NE(written, 0);
        EXPECT_EQ(test_log::text(cdri::rows.get(written, cdri::dl)), r.idle);
        // Each row makes a previous record of its own; without the delete the agent would have
        // several to choose from.
        cdre::rows.delete_rows(cdre::u, str(agent));
    }
}

// The agent's previous record is read once for a row and its call-ID: the
// record left as it is counts the time since its end again, and the same row
// under another call-ID, with another end, gives that end's idle time.
TEST_F(leg_responses_test, agent_idle_time_follows_a_record_under_another_call_id) {
    int agent = add_extension({"202"});
    tenant_set("max_idle", "");
    // One row serves all passes, so that its content can change under the same row number. The
    // second pass leaves it alone: the 40 s of the first pass plus its 10 s of talk make 50000.
    // The third gives it another call-ID and an end 25 s before, and a remembered end would show
    // as a wrong value.
    int previous = cdre::rows.new_row(false);
    struct row {
        const char* record_cid;   // nullptr: the record stays as it is
        int ended_seconds_before;
        const char* idle;
    } rows[] = {{"p1@pbx", 40, "40000"}, {nullptr, 0, "50000"}, {"p2@pbx", 25, "25000"}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(n);
        legs.clear();
        str key = str("idlecid") + str(n++) + str("@pbx");
        int c = add_call("acd");
        cobjs.set(c, cobj_col::call_id, key);
        cobjs.set(c, cobj_col::handling_account, agent);
        cobj_set_phase(c, str("dw"));
        usec_time reached = pinned_clock();
        if (r.record_cid) {
            cdre::rows.set(previous, cdre::cid, str(r.record_cid), false);
            cdre::rows.set(previous, cdre::u, str(agent), false);
            cdre::rows.set(previous, cdre::c, str("x"), false);
            cdre::rows.set(previous, cdre::e,
                     call_time_text(usec_time(reached.v - uint64_t(r.ended_seconds_before) * second)), true);
        }
        cobj_set_phase(c, str("dt"));
        pinned_us += 10 * second;
        cobj_set_phase(c, str());
        int written = cdri::rows.find(cdri::cid, key);
        ASSERT_NE(written, 0);
        EXPECT_EQ(test_log::text(cdri::rows.get(written, cdri::dl)), r.idle);
    }
}

// ---- expired legs, other legs, counters ----

TEST_F(leg_responses_test, expired_legs_by_the_tenants_limit) {
    // The ages lie one second either side of the limit. A tenant's 3600 gives 4200, which is 600 s
    // of grace on top; a tenant's "0" falls through to the system's 7200 and gives 7800. With
    // neither set the limit is 28800.
    struct row {
        const char* tenant_max;
        const char* system_max;
        int young, old;   // ages in seconds on either side of the limit
    } rows[] = {{"3600", "", 4199, 4201}, {"", "", 28799, 28801}, {"0", "7200", 7799, 7801}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.tenant_max);
        legs.clear();
        cobjs.clear();
        // The clock does not move between the rows, so without this the second sweep would be
        // refused as too early.
        legs_remove_expired_rearm();
        tenant_set("max_call_duration", r.tenant_max);
        settings_store_value(setting_max_call_duration, str(r.system_max));
        int c = add_call("attendant");
        int young = add_leg(c, 10), old = add_leg(c, 11);
        legs.set(young, leg_col::start_time, usec_time(pinned_us - uint64_t(r.young) * second));
        legs.set(old, leg_col::start_time, usec_time(pinned_us - uint64_t(r.old) * second));
        int keep = add_leg(c, 12);   // no start: never removed
        EXPECT_TRUE(legs_remove_expired());
        EXPECT_TRUE(legs.exists(young));
        EXPECT_TRUE(legs.exists(keep));
        EXPECT_FALSE(legs.exists(old));
        // The leg's row is gone by now, and its cells are read back from the file as "name: value"
        // lines, starting with the reference.
        str file = load_file(format_expired(old));
        EXPECT_TRUE(file.starts_with("reference: ")) << test_log::text(file);
        EXPECT_NE(file.find(str("\r\ndp_prio: ")), -1);
    }
}

TEST_F(leg_responses_test, expired_sweep_runs_at_most_once_a_minute) {
    int c = add_call("attendant");
    // This sweep finds nothing to remove, yet it uses up the minute.
    EXPECT_TRUE(legs_remove_expired());
    int old = add_leg(c, 11);
    // One second after the epoch, far beyond any limit used here, so the leg's survival can only
    // be due to the refused sweep.
    set_cell_text(legs, old, leg_col::start_time, str("1.000000"));
    EXPECT_FALSE(legs_remove_expired());
    EXPECT_TRUE(legs.exists(old));
    legs_remove_expired_rearm();
    EXPECT_TRUE(legs_remove_expired());
    EXPECT_FALSE(legs.exists(old));
}

TEST_F(leg_responses_test, hang_up_other_legs_keeps_primary_and_kept_leg) {
    std::vector<int> forks;
    int c = call_with_forks("attendant", {11, 12, 13}, forks);
    cobj_hangup_other_legs(c, forks[1], 1487, str("Call Completed Elsewhere"));
    EXPECT_TRUE(answered("11 1487 Call Completed Elsewhere"));
    EXPECT_TRUE(answered("13 1487 Call Completed Elsewhere"));
    EXPECT_EQ(legs.get(forks[1], leg_col::state), "alerting");
    EXPECT_NE(legs.get(cobj_primary_leg(c), leg_col::state), "terminated");
    EXPECT_TRUE(test_log::logged("Call " + std::to_string(c) + ": Disconnect all others except leg " + std::to_string(forks[1])));
    answers().clear();
    // A kept leg of 0 spares no fork. Ports 11 and 13 ended in the first round and are not
    // answered again, so exactly one answer is recorded; the primary leg is left out here too.
    cobj_hangup_other_legs(c, 0, 486, str("Busy Here"));
    EXPECT_TRUE(answered("12 486 Busy Here"));
    EXPECT_EQ(answers().size(), 1u);
}

TEST_F(leg_responses_test, counters_json) {
    // The counters are shared by the whole process, so callbacks left from elsewhere would spoil
    // the exact zeros.
    cobj_callbacks_reset();
    EXPECT_EQ(test_log::text(cobj_counters_json()), "{\"hangup_timeouts\":0,\"obj_callbacks\":0}");
    int c = add_call("attendant");
    cobj_set_callback(c, 30000, str("x"), str(), false);
    EXPECT_EQ(test_log::text(cobj_counters_json()), "{\"hangup_timeouts\":0,\"obj_callbacks\":1}");
    cobj_callbacks_reset();
}

}  // namespace

}  // namespace leg_responses_test
