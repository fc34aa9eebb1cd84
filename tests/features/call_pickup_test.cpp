// Picking up a call ringing at another account (only with "pickup" toward it)
// and the star-code processor's answer to a code the tenant does not know.
#include "config/columns/acds.h"
#include "config/columns/conferences.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hunts.h"
#include "config/groups.h"
#include "tests/common/call_cells.h"
#include "features/call_pickup.h"
#include "features/codes/starcode_call.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_pickup_test {

namespace {

// Drives directed and undirected pick-up against one ringing call and checks which leg comes back.
// SetUp builds that call: an outside caller's leg as primary and a leg alerting at extension 202,
// with extension 201 as the picker. A pick-up that succeeds returns the caller's leg id, a refused
// one returns 0. Tests add permissions through grant_pickup and the picker's own leg through
// picking_leg, then alter phase, type or account cells of the same call between expectations, so
// the steps inside a test depend on their order.
class call_pickup_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int picker = 0, target = 0, call = 0, caller_leg = 0, ringing_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        picker = add_extension({"201"});
        target = add_extension({"202"});
        call = add_call("attendant");
        cobjs.set(call, cobj_col::app_phase, str("ringing"));
        // Account 0 leaves this leg without an extension, which makes it an outside caller. Its id
        // is what a successful pick-up returns, not that of the leg ringing at 202.
        caller_leg = add_leg(call, 5, 0, true);
        cobjs.set(call, cobj_col::primary_leg, caller_leg);
        ringing_leg = add_leg(call, 6, target);
        legs.set(ringing_leg, leg_col::state, str("alerting"));
    }
    int picker_leg = 0;
    // Builds the picker's own call on first use and hands back the same leg afterwards, so
    // repeated pick-ups in a test come from one phone. The value 0 stands for "not created yet".
    int picking_leg() {
        if (!picker_leg) {
            int own = add_call("attendant");
            picker_leg = add_leg(own, 30, picker, true);
            cobjs.set(own, cobj_col::primary_leg, picker_leg);
        }
        return picker_leg;
    }
    // Gives 201 the permission "pickup" toward 202 and nobody else. The group names the member,
    // the permission row names the scope, and the cache is rebuilt last, because a rebuild before
    // both rows exist could not contain the grant.
    void grant_pickup() {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), false, false);
        int p = group_permissions::rows.new_row(false);
        // The group's row id, written as text, ties the permission to the group; without it the
        // scope would belong to no members.
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("pickup"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("{\"specific\":[\"202\"]}"), true, false);
        group_cache_rebuild(tenant);
    }
};

TEST_F(call_pickup_test, only_with_pickup_toward_the_ringing_account) {
    // The call already rings here, so the two zeros come from the missing permission and not from
    // the state of the call. Leg 0 asks without a leg of the picker's own.
    EXPECT_EQ(call_pickup_directed(picker, 0, str("202"), 1), 0);
    EXPECT_EQ(call_pickup_undirected(picker, 0), 0);
    grant_pickup();
    EXPECT_EQ(call_pickup_directed(picker, 0, str("202"), 1), caller_leg);
    EXPECT_EQ(call_pickup_undirected(picker, 0), caller_leg);
    EXPECT_EQ(call_pickup_directed(picker, 0, str("999"), 1), 0);
    legs.set(ringing_leg, leg_col::state, str("connected"));  // answered: nothing rings
    cobjs.set(call, cobj_col::app_phase, str("connected"));
    EXPECT_EQ(call_pickup_directed(picker, 0, str("202"), 1), 0);
}

TEST_F(call_pickup_test, processor_answers_an_unknown_code_as_unavailable) {
    cobjs.set(call, cobj_col::app_account, picker);
    starcode_process_code_run(call, caller_leg, picker, str("*44"));
    // The run reports its result through the phase of the call, so the answer is read from the
    // cell.
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_phase)), "unavail");
}

// Finds a fragment in the collected log texts, for lines that carry a changing value such as a
// measured time.
bool logged_part(const std::string& part) {
    for (const std::string& t : test_log::texts())
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// Gives the moment ms milliseconds ago as seconds with six decimals. With now at
// 1700000000.250000, 400 ms give 1699999999.850000. The padding to six digits matters: 5000
// microseconds must read .005000, not .5000.
std::string started_ago(int ms) {
    usec_time now = usec_time::now();
    // Widening ms before the multiplication keeps a large value from overflowing int. A negative
    // ms is not provided for.
    uint64_t v = now.value() - uint64_t(ms) * 1000;
    char text[64];
    snprintf(text, sizeof text, "%llu.%06llu", (unsigned long long)(v / 1000000), (unsigned long long)(v % 1000000));
    return text;
}

TEST_F(call_pickup_test, a_call_younger_than_a_second_is_not_taken) {
    grant_pickup();
    set_cell_text(cobjs, call, cobj_col::accounting_start, str(started_ago(400).c_str()));
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("202"), 1), 0);
    // The text stops after the first digit because the clock runs on between started_ago and the
    // check: 400 ms may be logged as 403.
    EXPECT_TRUE(logged_part("Ignoring directed pickup request for call leg because the difference of 4"));
    // At the check the call is 1000 ms old or slightly more, which is enough.
    set_cell_text(cobjs, call, cobj_col::accounting_start, str(started_ago(1000).c_str()));
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("202"), 1), caller_leg);
}

TEST_F(call_pickup_test, group_calls_from_the_member_only_with_ext_blink) {
    grant_pickup();
    int group = add_account(hunts::rows, "hunts", {"300"});
    cobjs.set(call, cobj_col::app_name, str("hunt"));
    cobjs.set(call, cobj_col::app_account, group);
    // The call now belongs to hunt group 300 while its leg still rings at 202. The picker's
    // permission covers 202, so what refuses the call is its type.
    cobjs.set(call, cobj_col::app_phase, str("stage1"));
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("202"), 1), 0);
    // The switch sits on the group that owns the call, not on the member whose phone rings.
    type_set(group, "ext_blink", "true");
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("202"), 1), caller_leg);
    // Other types only for the own calls; a conference is no target at all.
    cobjs.set(call, cobj_col::app_name, str("conference"));
    // ext_blink is still on and the leg still rings, so the changed type alone makes the
    // difference.
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("202"), 1), 0);
    add_account(conferences::rows, "conferences", {"800"});
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("800"), 1), 0);
}

TEST_F(call_pickup_test, queue_calls_ringing_then_next_then_longest_waiting) {
    int queue = add_account(acds::rows, "acds", {"600"});
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(tenant), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), false, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("pickup"), false, false);
    // The inner quotes belong to the value: the scope is a JSON string here, where a list of
    // accounts would be an object.
    group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    group_cache_rebuild(tenant);
    struct q {
        const char* is;
        const char* ss;
    } rows[] = {{"waiting", "1700000500.5"}, {"waiting", "1700000100.9"}, {"init", "1700000900.0"}};
    // Collects the callers' legs in table order, so ids[1] is the leg of the second row.
    std::vector<int> ids;
    for (const q& r : rows) {
        int c = add_call("acd");
        int l = add_leg(c, 40 + int(ids.size()), 0, true);
        cobjs.set(c, cobj_col::primary_leg, l);
        cobjs.set(c, cobj_col::app_account, queue);
        cobjs.set(c, cobj_col::app_phase, str(r.is));
        set_cell_text(cobjs, c, cobj_col::accounting_start, str(r.ss));
        ids.push_back(l);
    }
    // The smallest start wins among the waiting calls: 1700000100.9 comes before 1700000500.5,
    // although its row was created later.
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("600"), 1), ids[1]);  // waiting the longest
    int next = add_call("acd");
    int next_leg = add_leg(next, 50, 0, true);
    cobjs.set(next, cobj_col::primary_leg, next_leg);
    cobjs.set(next, cobj_col::app_account, queue);
    // Phase "next" puts this call ahead of the one waiting since 1700000100.9, though it was
    // created last.
    cobjs.set(next, cobj_col::app_phase, str("next"));
    EXPECT_EQ(call_pickup_directed(picker, picking_leg(), str("600"), 1), next_leg);
}

TEST_F(call_pickup_test, undirected_tests_the_ringing_extension_not_the_caller) {
    grant_pickup();  // 201 may pick up from 202 only
    // A call that 202 makes to 203: ringing at 203, whose calls 201 may not take.
    int other = add_extension({"203"});
    // The permitted account 202 is now the caller and the forbidden 203 is ringing. A test of the
    // wrong leg would let this call through.
    legs.set(caller_leg, leg_col::account, target);
    legs.set(ringing_leg, leg_col::account, other);
    EXPECT_EQ(call_pickup_undirected(picker, picking_leg()), 0);
    EXPECT_TRUE(call_log_lines::logged("Undirected call pickup failed"));
    // Ringing at 202: taken.
    legs.set_empty(caller_leg, leg_col::account);
    legs.set(ringing_leg, leg_col::account, target);
    EXPECT_EQ(call_pickup_undirected(picker, picking_leg()), caller_leg);
    // A list naming a room and an extension with nothing ringing.
    add_account(conferences::rows, "conferences", {"800"});
    user_set(picker, "pickups", "800 203");
    type_set(picker, "pickups", "800 203");
    // The call at 202 still rings and 201 may take it, but the list names 800 and 203, so it is
    // left alone.
    EXPECT_EQ(call_pickup_undirected(picker, picking_leg()), 0);
    EXPECT_TRUE(call_log_lines::logged("Undirected call pickup from 800 203 failed"));
    // The room in the list is passed over without the complaint of a directed pick-up.
    EXPECT_FALSE(logged_part("Cannot perform directed pick up for account 800"));
}

}  // namespace

}  // namespace call_pickup_test
