// A tenant with a queue and its agents in the loaded tables, the call-object
// log in the system log, both clocks pinned, and the call port's answers and
// music recorded; the queue's handlers and providers registered as the daemon
// registers them, and taken back afterwards.
#pragma once
#include "config/columns/acds.h"
#include "config/columns/registrations.h"
#include "config/groups.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/queue_settings.h"
#include "config/account_list.h"
#include "core/clock.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_login.h"
#include "features/queues/queues_start.h"
#include "sip/queue_logout.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <set>
#include <string>
#include <vector>

namespace queue_fixture {

// 2024-03-05 12:00:00 UTC.
constexpr uint64_t wall0 = 1709640000;

// A static inside an inline function is one object for the whole program, so each source that
// includes this header shares the same clock. The reference lets a test set the time directly.
inline usec_time& wall() {
    static usec_time t;
    return t;
}
// The clock hooks take a plain function, so the value is handed out through this wrapper; the
// scheduler has its own below.
inline usec_time wall_now() { return wall(); }
inline usec_time& sched() {
    static usec_time t;
    return t;
}
inline usec_time sched_now() { return sched(); }

// Holds its own copies of the texts, so a test can read them after the port's handler has
// returned.
struct answer {
    int code;
    std::string port, files;
    bool loop, notify_end;
};
inline std::vector<answer>& answers() {
    static std::vector<answer> v;
    return v;
}
struct music {
    std::string port, source, seek;
    int step, target;
};
inline std::vector<music>& musics() {
    static std::vector<music> v;
    return v;
}
// One text for each change, as in "12 *55 on": account, star code and the new state.
inline std::vector<std::string>& lamps() {
    static std::vector<std::string> v;
    return v;
}
// A test puts an account in this set to have it reported as not to be disturbed; the provider
// below ignores its second argument.
inline std::set<int>& dnd() {
    static std::set<int> s;
    return s;
}
inline bool in_dnd(int account, int) { return dnd().count(account) != 0; }

}  // namespace queue_fixture

// A derived fixture calls this SetUp before its own steps and this TearDown after them, since its
// tests need the tenant, the queue and the handlers in place.
class queue_test : public calls_test {
protected:
    // A member, so the log capture covers the whole life of the fixture, including SetUp and
    // TearDown.
    call_log_lines::scope call_log_scope;
    int queue = 0;

    void SetUp() override {
        calls_test::SetUp();
        using namespace queue_fixture;
        // The two clocks start at very different values, so a time taken from the wrong one stands
        // out. Both are set before they are hooked in.
        wall() = usec_time::from_seconds(wall0);
        sched() = usec_time::from_seconds(100000);
        call_phases_set_clock(wall_now);
        scheduler_set_test_source(sched_now);
        // The recorders are static and outlive each test; entries of an earlier test would
        // otherwise show up in this one.
        answers().clear();
        musics().clear();
        lamps().clear();
        dnd().clear();
        acd_login_map_clear();
        // The handlers capture nothing and write to the shared recorders, which is where the tests
        // look for the result.
        call_port_respond.provide([](const call_port_answer& a) {
            answers().push_back({a.code, test_log::text(a.port_key), test_log::text(a.files), a.loop, a.notify_end});
        });
        call_port_set_music.provide([](const str& key, const str& source, const str& seek, int step, int target) {
            musics().push_back({test_log::text(key), test_log::text(source), test_log::text(seek), step, target});
        });
        star_code_dialog_set.provide([](int account, const str& code, bool on) {
            lamps().push_back(std::to_string(account) + " " + test_log::text(code) + (on ? " on" : " off"));
        });
        account_in_dnd.provide(in_dnd);
        queues_start();
        queue = add_account(acds::rows, "acds", {"300"});
        // The group cache outlives the rows of earlier tests of the process.
        group_cache_rebuild(tenant);
    }
    void TearDown() override {
        // Entered calls can still have callbacks pending, such as the "wait" one. They are cleared
        // while the calls and the "acd" handler still exist.
        for (int c : cobjs.all_ids()) cobj_clear_callbacks(c, true);
        call_app_unregister(str("acd"));
        acd_is_agent.provide(nullptr);
        acd_agent_is_logged_in.provide(nullptr);
        acd_agent_queue_logout.provide(nullptr);
        acd_agent_login_switch.provide(nullptr);
        acd_notify_user_change.provide(nullptr);
        acd_queue_changed.provide(nullptr);
        acd_call_event_post.provide(nullptr);
        account_in_dnd.provide(nullptr);
        star_code_dialog_set.provide(nullptr);
        call_port_set_music.provide(nullptr);
        call_port_respond.provide(nullptr);
        acd_login_map_clear();
        // Takes the fixed time away again, so that tests of other fixtures in the same process
        // don't run on it.
        call_phases_set_clock(nullptr);
        scheduler_set_test_source(nullptr);
        calls_test::TearDown();
    }
    // Moves the wall clock only, in microseconds: 1500 ms adds 1500000. Timers follow the
    // scheduler's clock, which a test has to move through sched().
    void advance_ms(int64_t ms) { queue_fixture::wall().v += uint64_t(ms * 1000); }
    void queue_set(const char* column, const char* value) { type_set(queue, column, value); }
    std::string cell(int call, const char* column) { return test_log::text(cobjs.get_named(call, str(column))); }
    // A queued call of the queue with its caller's leg (port 7 unless given).
    int add_queued_call(const char* state = "", int port = 7) {
        int c = add_call("acd");
        // The state given by the caller decides the role of the call: "waiting" makes it one that
        // counts against the queue's limit, and empty leaves it as one still to enter.
        cobjs.set(c, cobj_col::app_account, queue);
        cobjs.set(c, cobj_col::app_phase, str(state));
        int leg = add_leg(c, port, 0, true);
        // The leg needs the call's id to be created, so the link back from the call can only be
        // written afterwards.
        cobjs.set(c, cobj_col::primary_leg, leg);
        // Built from the record's id, so calls that exist together have different texts: record 12
        // gets "call-12".
        cobjs.set(c, cobj_col::call_id, str("call-") + str(c));
        return c;
    }
    static bool logged(const std::string& line) { return call_log_lines::logged(line); }
    // A desk phone registered for the account (no expiry).
    int add_registration(int account) {
        // The account stands on both the from and the to side, as when a phone registers itself.
        // The row id is returned so that a test can change single columns afterwards.
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::fuser, str(account), false, false);
        registrations::rows.set(row, registrations::tuser, str(account), false, false);
        registrations::rows.set(row, registrations::contact, str("<sip:phone@127.0.0.1:5062>"), false, false);
        registrations::rows.set(row, registrations::domain, str(tenant), false, false);
        return row;
    }
};
