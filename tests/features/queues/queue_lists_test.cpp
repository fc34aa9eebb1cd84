// An agent's state word, a queue's waiting callers, the rows of its calls for
// the older web pages, its managers and the queues' memory counters.
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "core/format.h"
#include "features/queues/queue_lists.h"
#include "features/queues/queue_statistics.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_lists_test {

// Extension 201 is listed as an agent of the queue and 202 is not, so that each test has a member
// and an outsider at hand.
class queue_lists_test : public queue_test {
protected:
    int a201 = 0, a202 = 0;
    void SetUp() override {
        queue_test::SetUp();
        a201 = add_extension({"201"});
        a202 = add_extension({"202"});
        queue_set("all_agents", "201");
    }
    // Creates a group and a permission row named acd that refers to it. Members are JSON text with
    // extension numbers, while owner takes account ids. The rows alone are not enough: the caller
    // must rebuild the group cache before asking for managers.
    int add_group(int owner_tenant, const char* members, const char* owner = "") {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(owner_tenant), false, false);
        groups::rows.set(g, groups::name, str("managers"), false, false);
        groups::rows.set(g, groups::members, str(members), false, false);
        // Without an owner the column is left unset, which makes a group that does not cover the
        // queue.
        if (*owner) groups::rows.set(g, groups::owner, str(owner), false, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("acd"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        return g;
    }
};

TEST_F(queue_lists_test, agent_states_in_their_order) {
    // An existing extension that is not on the agent list and a number that does not exist give
    // the same word.
    EXPECT_EQ(test_log::text(acd_agent_state(tenant, queue, str("202"))), "agentNull");
    EXPECT_EQ(test_log::text(acd_agent_state(tenant, queue, str("999"))), "agentNull");
    EXPECT_EQ(test_log::text(acd_agent_state(tenant, queue, str("201"))), "not registered");
    add_registration(a201);
    EXPECT_EQ(test_log::text(acd_agent_state(tenant, queue, str("201"))), "agentReady");
    // With a recovery time of 30 seconds and avail set 10 seconds back, the agent is still in the
    // pause after a call.
    queue_set("recover_time", "30");
    usec_time available = queue_fixture::sched();
    available.v -= 10 * 1000000u;
    // avail is held as hexadecimal text in the extension's own row, whose number comes from the id
    // column of the account's row.
    extensions::rows.set(users::rows.get(a201, users::id).to_int(), extensions::avail, available.to_hex(), false, false);
    EXPECT_EQ(test_log::text(acd_agent_state(tenant, queue, str("201"))), "agentWorkingAfterCall");
    // Now 40 seconds back in total, past the 30 of the recovery time, so the pause can no longer
    // hide the busy state checked next.
    available.v -= 30 * 1000000u;
    extensions::rows.set(users::rows.get(a201, users::id).to_int(), extensions::avail, available.to_hex(), false, false);
    int call = add_call("attendant");
    add_leg(call, 9, a201);
    EXPECT_EQ(test_log::text(acd_agent_state(tenant, queue, str("201"))), "agentBusy");
    // The call from the step before is still up, so this shows that do-not-disturb comes ahead of
    // busy.
    queue_fixture::dnd().insert(a201);
    EXPECT_EQ(test_log::text(acd_agent_state(tenant, queue, str("201"))), "dnd");
}

TEST_F(queue_lists_test, waiting_callers_are_distinct_texts) {
    for (const char* state : {"waiting", "next", "ringing"}) {
        int call = add_queued_call(state);
        // All three calls carry the same From text, so they collapse into a single entry.
        cobjs.set(call, cobj_col::from, str("\"Ann\" <sip:100@example.com>"));
    }
    EXPECT_EQ(acd_waiting_callers(queue).size(), 1u);
    // With each call's phase set to ringing the list is empty, so a caller who is already ringing
    // does not count as waiting.
    for (int call : cobjs.all_ids()) cobjs.set(call, cobj_col::app_phase, str("ringing"));
    EXPECT_TRUE(acd_waiting_callers(queue).empty());
}

TEST_F(queue_lists_test, call_rows_in_object_id_order) {
    EXPECT_TRUE(acd_calls_html_rows(tenant, queue, str("C"), str("R"), str("W")).empty());
    // A second queue, whose call must not show up among the rows of the first.
    int other = add_account(acds::rows, "acds", {"301"});
    // Object ids keep growing from test to test: the calls start five below
    // a power of ten, so that their ids gain a digit halfway.
    int probe = cobjs.new_row();
    // The row was created just to learn the current id. Deleting it does not give the id back,
    // which the loop below relies on.
    cobjs.delete_row(probe);
    int power = 10;
    while (power - 5 <= probe) power *= 10;
    // Uses up ids until the next one is five below the power of ten. With a probe of 12, power
    // becomes 100, ids 13 to 94 are spent, and the ten calls get 95 to 104.
    for (int id = probe + 1; id < power - 5; id++) cobjs.delete_row(cobjs.new_row());
    std::vector<int> calls;
    while (calls.size() < 10) {
        int call = add_queued_call(calls.size() % 2 ? "connected" : "waiting");
        // The caller's number is the call's own id, so a row can be found in the output by its id.
        // Calls alternate between waiting and connected, starting with waiting.
        cobjs.set(call, cobj_col::from, str("<sip:") + str(call) + str("@example.com>"));
        // Starts the duration 65 seconds ago, which the rows show as 01:05.
        cobjs.set_named(call, str("i7"), usec_time(queue_fixture::wall().v - 65 * 1000000u).to_text());
        calls.push_back(call);
    }
    // The first call, a waiting one, is moved to 0.4 seconds ago; that counts as zero and leaves
    // its duration cell empty.
    cobjs.set_named(calls[0], str("i7"), usec_time(queue_fixture::wall().v - 400000).to_text());
    int foreign = add_queued_call("waiting");
    cobjs.set(foreign, cobj_col::app_account, other);
    std::string rows = test_log::text(acd_calls_html_rows(tenant, queue, str("C"), str("<R>"), str("W")));
    // Ten line ends for ten calls: the call of the other queue is left out.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 10);
    ASSERT_TRUE(calls.front() < power && calls.back() >= power);
    // With a power of 100 these are the rows of calls 99 and 100. Sorted as text, 100 would come
    // before 99, so finding 99 first proves numeric order.
    std::string last_short = "<td>" + std::to_string(power - 1) + "@", first_long = "<td>" + std::to_string(power) + "@";
    EXPECT_LT(rows.find(last_short), rows.find(first_long));
    EXPECT_NE(rows.find("<td>W</td><td></td><td></td></tr>\r\n"), std::string::npos) << rows;   // under half a second
    EXPECT_NE(rows.find("<td>C</td><td>01:05</td><td></td></tr>"), std::string::npos) << rows;
}

// Zero gives an empty cell, anything below an hour two-digit minutes and seconds. From 3600
// seconds on an hour is put in front without a leading zero: 3599 is 59:59, 3600 is 1:00:00.
TEST_F(queue_lists_test, duration_cells) {
    struct {
        int seconds;
        const char* text;
    } cases[] = {{0, ""}, {5, "00:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {86399, "23:59:59"}};
    for (const auto& c : cases) EXPECT_EQ(test_log::text(acd_duration_cell(c.seconds)), c.text) << c.seconds;
}

TEST_F(queue_lists_test, managers_come_from_groups_that_cover_the_queue) {
    // The owner is the queue's account id, so this group covers the queue and makes its member 201
    // a manager.
    add_group(tenant, "{\"specific\":[\"201\"]}", std::to_string(queue).c_str());
    add_group(tenant, "{\"specific\":[\"202\"]}");   // does not cover the queue
    int other_tenant = domains::rows.new_row(false);
    add_group(other_tenant, "{\"specific\":[\"300\"]}");
    group_cache_rebuild(tenant);
    int_set managers = acd_queue_managers(tenant, queue);
    EXPECT_TRUE(managers.contains(a201));
    EXPECT_FALSE(managers.contains(a202));
}

// The expected sizes are read from the modules at run time, since earlier tests may have left
// entries in the login map and the statistics cache.
TEST_F(queue_lists_test, memory_counters) {
    EXPECT_EQ(test_log::text(acd_memory_counters()), "{\"tried_outbound\":0,\"user_logged_into\":" +
                                                         std::to_string(acd_login_map_size()) + ",\"acd_cache\":" +
                                                         std::to_string(acd_statistics_cache_size()) + "}");
}

}  // namespace queue_lists_test
