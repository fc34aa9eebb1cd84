// A queue's agent lists: names to extensions, pools by their conditions,
// forwards followed for ringing, membership, and the questions on the whole
// group of agents.
#include "config/columns/hunts.h"
#include "config/columns/srvflags.h"
#include "features/call_forwarding.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_login.h"
#include "tests/features/queues/queue_fixture.h"
#include <gtest/gtest.h>

namespace queue_agents_test {

namespace {

class queue_agents_test : public queue_test {
protected:
    int a201 = 0, a202 = 0, a205 = 0, a206 = 0, flag = 0, hunt = 0;
    void SetUp() override {
        queue_test::SetUp();
        a201 = add_extension({"201", "alice"});
        a202 = add_extension({"202"});
        a205 = add_extension({"205"});
        a206 = add_extension({"206"});
        flag = add_account(srvflags::rows, "srvflags", {"night"});
        hunt = add_account(hunts::rows, "hunts", {"400"});
    }
    std::string list(const char* names, bool follow) {
        return test_log::text(acd_parse_agent_list(tenant, queue, str(names), follow).to_text());
    }
    std::string ids(std::initializer_list<int> v) {
        int_set s;
        for (int i : v) s.insert(i);
        return test_log::text(s.to_text());
    }
};

TEST_F(queue_agents_test, lists_give_the_extensions_they_name) {
    struct {
        const char* names;
        std::string expected;
    } cases[] = {
        {"201  202 ", ids({a201, a202})},
        {" 201 ALICE 202", ids({a201, a202})},
        {"201 night 400 999", ids({a201})},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(list(c.names, false), c.expected) << c.names;
}

TEST_F(queue_agents_test, forwards_are_followed_only_with_fra) {
    queue_fixture::dnd().insert(a201);
    type_set(a201, "dnd_forward", "205");
    EXPECT_EQ(list("201", true), ids({a201}));
    queue_set("fra", "true");
    EXPECT_EQ(list("201", true), ids({a205}));
    EXPECT_TRUE(logged("[ACD 300] Account 201 is on DND and forwarding calls to 205"));
    type_set(a205, "cfa", "206");
    EXPECT_EQ(list("201", true), ids({a206}));
    EXPECT_TRUE(logged("[ACD 300] Account 205 forwarding all calls to 206"));
    type_set(a201, "dnd_forward", "777");
    EXPECT_EQ(list("201", true), "");
    // An external forward-all number takes the agent out.
    type_set(a202, "cfa", "+4930123456");
    EXPECT_EQ(list("202", true), "");
    queue_set("all_agents", "201");
    EXPECT_EQ(test_log::text(acd_all_agents(tenant, queue).to_text()), ids({a201}));
}

TEST_F(queue_agents_test, forward_all_schedules) {
    struct {
        const char* times;
        const char* flag_state;
        bool applies;
    } cases[] = {
        {"", "false", true},
        {"{}", "false", true},
        {"{\"selected\":\"night\"}", "false", true},
        {"{\"selected\":\"night\"}", "true", false},
        {"{\"selected\":\"-night\"}", "true", true},
        {"{\"selected\":\"-night\"}", "false", false},
        {"{\"selected\":\"specify\",\"days\":[\"\",\"\",\"\",\"\",\"\",\"\"]}", "true", true},
        {"{\"selected\":\"nobody\"}", "true", true},
        // Seven days: the schedule test decides, told to invert for specify2.
        {"{\"selected\":\"specify2\",\"days\":[\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}", "false", true},
        {"{\"selected\":\"specify\",\"days\":[\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}", "false", false},
    };
    working_hours_match.provide([](int, const str&, const str&, const str&, const str&, const str&, const str&,
                                   const str&, const str&, const str&, const str&, bool invert) { return invert; });
    for (const auto& c : cases) {
        const char* state = c.flag_state;
        static const char* current;
        current = state;
        service_flag_state_text.provide([](int) { return str(current); });
        EXPECT_EQ(acd_forward_schedule_applies(tenant, a201, str(c.times)), c.applies) << c.times << " " << state;
    }
    service_flag_state_text.provide(nullptr);
    working_hours_match.provide(nullptr);
}

TEST_F(queue_agents_test, pools_count_only_with_a_condition) {
    queue_set("all_agents", "201");
    queue_set("pool2", "202 201");
    EXPECT_EQ(test_log::text(acd_all_agents(tenant, queue).to_text()), ids({a201}));
    EXPECT_FALSE(acd_lists_agent(a202, queue));
    queue_set("cond2", "wait");
    EXPECT_EQ(test_log::text(acd_all_agents(tenant, queue).to_text()), ids({a201, a202}));
    EXPECT_TRUE(acd_lists_agent(a202, queue));
    EXPECT_TRUE(acd_lists_agent(a201, queue));
    EXPECT_FALSE(acd_lists_agent(a201, hunt));
    EXPECT_FALSE(acd_lists_agent(a205, queue));
    EXPECT_EQ(test_log::text(acd_agent_name_list(acd_all_agents(tenant, queue))), "201 202");
}

TEST_F(queue_agents_test, group_predicates) {
    acd_call view(*cobjs.record(add_queued_call("waiting")));
    // No agents at all.
    EXPECT_TRUE(view.all_agents_logged_out());
    EXPECT_TRUE(view.primary_agents_logged_out());
    EXPECT_FALSE(view.all_agents_unregistered());
    EXPECT_FALSE(view.all_agents_busy());
    EXPECT_TRUE(acd_agents_logged_out(tenant, queue, int_set()));
    EXPECT_FALSE(acd_agents_unregistered(tenant, queue, int_set()));

    queue_set("all_agents", "201 202");
    // Logged in (the default), unregistered, idle.
    EXPECT_FALSE(view.all_agents_logged_out());
    EXPECT_TRUE(view.all_agents_unregistered());
    EXPECT_FALSE(view.all_agents_busy());
    EXPECT_TRUE(acd_all_agents_unregistered(queue));
    EXPECT_FALSE(acd_primary_agents_logged_out(queue));
    // One of them registered, the other busy on a call.
    add_registration(a201);
    EXPECT_FALSE(view.all_agents_unregistered());
    int other = add_call("attendant");
    add_leg(other, 9, a202);
    EXPECT_FALSE(view.all_agents_busy());
    add_leg(other, 10, a201);
    EXPECT_TRUE(view.all_agents_busy());
    // On do-not-disturb an agent counts as not there.
    queue_fixture::dnd().insert(a201);
    queue_fixture::dnd().insert(a202);
    EXPECT_TRUE(view.all_agents_logged_out());
    EXPECT_TRUE(view.all_agents_unregistered());
    EXPECT_TRUE(view.all_agents_busy());
    queue_fixture::dnd().clear();
    // Everyone logged out.
    type_set(a201, "loggedout", std::to_string(queue).c_str());
    type_set(a202, "loggedout", std::to_string(queue).c_str());
    acd_login_map_clear();
    EXPECT_TRUE(view.all_agents_logged_out());
    EXPECT_TRUE(view.all_agents_unregistered());
    EXPECT_TRUE(view.all_agents_busy());
}

}  // namespace

}  // namespace queue_agents_test
