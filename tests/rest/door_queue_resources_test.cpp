// Doors a permitted user opens, closes and clicks over REST; the queues a user
// works with and his role in each; his phones' syslog for system
// administrators only.
#include "config/columns/acds.h"
#include "config/columns/doors.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "core/clock.h"
#include "core/syslog_collector.h"
#include "core/timer.h"
#include "features/door_opener.h"
#include "features/queues/queue_agents.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace door_queue_resources_test {

namespace {

// One tenant with two extensions and a door is shared by the tests, which add grants and queues as
// they need them. Door state, the agent hook and collected syslog live outside the tables, so
// setup and teardown handle them separately.
class door_queue_resources_test : public rest_test {
protected:
    int a = 0, u100 = 0, u101 = 0, door = 0;
    void SetUp() override {
        rest_test::SetUp();
        door_control_reset();
        // Lets the REST layer ask the queue code whether an account is an agent. Teardown takes
        // the hook out again.
        acd_is_agent.provide(acd_lists_agent);
        a = tenant("a.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        door = account(a, "900", "doors");
        // Saves the existing door account with a second name, "Front", so that a test can address
        // the door by name as well as by number.
        account_create(a, door, {str("900"), str("Front")}, str("doors"), true, false);
    }
    void TearDown() override {
        door_control_reset();
        acd_is_agent.provide(nullptr);
        syslog_collector_clear();
        rest_test::TearDown();
    }
    // Gives one member, named by account number, a permission toward one target. Each call makes a
    // new group with its own permission row, so grants add up, and the rebuild at the end makes
    // them count for the next request.
    void grant(const char* member, const char* permission, const char* target) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(a), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"") + member + "\"]}", true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("{\"specific\":[\"") + target + "\"]}", true, false);
        group_cache_rebuild(a);
    }
    // Settings of a door live in a table of their own; type_row leads from the account's row to
    // the row there.
    void set_door(const char* column, const char* value) {
        doors::rows.set(type_row(door), column_named(doors::rows, str(column)), str(value), true, false);
    }
    void set_queue(int queue, const char* column, const char* value) {
        acds::rows.set(type_row(queue), column_named(acds::rows, str(column)), str(value), true, false);
    }
    // Timers due within s seconds of now (not added up: longer would also
    // run the test connection's idle timeout).
    static void after_seconds(int s) {
        // The clock itself does not move; the queue is only told a later time. Calling this with 2
        // and then 4 therefore reaches 4 seconds from now, not 6.
        control_timer_queue.run_due(usec_time(scheduler_now().v + uint64_t(s) * 1000000));
    }
    // Door and action travel in the query, and the body is empty.
    rest_response door_post(const std::string& query) { return post("/rest/user/self/door?" + query, ""); }
};

}  // namespace

TEST_F(door_queue_resources_test, doors_of_a_permitted_user) {
    grant("100", "door", "900");
    sign_in(session_level_user, u100, a);
    EXPECT_EQ(door_post("door=900&action=open").body, "{\"door\":\"900\",\"action\":\"open\"}");
    EXPECT_TRUE(door_is_open(door));
    EXPECT_TRUE(test_log::logged("Extension 100 opened the door 900"));
    EXPECT_EQ(door_post("door=900&action=close").body, "{\"door\":\"900\",\"action\":\"close\"}");
    EXPECT_FALSE(door_is_open(door));
    // Any of its names, in any case.
    EXPECT_EQ(door_post("door=FRONT&action=close").body, "{\"door\":\"FRONT\",\"action\":\"close\"}");
    EXPECT_TRUE(test_log::logged("Opening door FRONT"));

    // Each case sets how many seconds a click keeps the door open, then looks once before and once
    // after the expected closing. With "3" it is open at 2 and closed at 4. An empty setting falls
    // back to a time between 4 and 6 seconds, and "0" leaves the door open even at 8.
    struct click {
        const char* open;
        int still_open_after, closed_after;   // 0: never closes by itself
    } clicks[] = {{"3", 2, 4}, {"", 4, 6}, {"0", 8, 0}};
    for (const click& k : clicks) {
        set_door("open", k.open);
        EXPECT_EQ(door_post("door=900&action=click").status, 200) << k.open;
        after_seconds(k.still_open_after);
        EXPECT_TRUE(door_is_open(door)) << k.open;
        if (k.closed_after) {
            after_seconds(k.closed_after);
            EXPECT_FALSE(door_is_open(door)) << k.open;
        }
        // Closes the door by hand, which the "0" case needs, so the next case starts from a closed
        // door.
        door_close(door);
    }
    // Held open: a click changes nothing and still answers.
    door_hold_open(door);
    EXPECT_EQ(door_post("door=900&action=click").status, 200);
    after_seconds(8);
    EXPECT_TRUE(door_is_open(door));
    door_release(door);

    EXPECT_EQ(door_post("door=900&action=wave").status, 404);
    EXPECT_TRUE(test_log::logged("Unknwo action wave for door 900"));
    EXPECT_EQ(get("/rest/user/self/door?door=900&action=open").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for door: GET /rest/user/self/door"));
}

TEST_F(door_queue_resources_test, doors_refused_without_permission) {
    grant("100", "door", "900");
    sign_in(session_level_user, u101, a);
    rest_response r = door_post("door=900&action=open");
    EXPECT_EQ(r.status, 403);
    // The refusal gives its reason as JSON, and the same sentence goes to the log. The door must
    // not have moved.
    EXPECT_EQ(r.body, "{\"reason\":\"Extension 101 is not allowed to control door 900\"}");
    EXPECT_NE(r.head.find("application/json"), std::string::npos);
    EXPECT_TRUE(test_log::logged("Extension 101 is not allowed to control door 900"));
    EXPECT_FALSE(door_is_open(door));
    // A permission toward every account lets an account that is no door through to 404.
    grant("101", "door", "*");
    // Replaces the scope of the permission row just made, the last in the table, with one that
    // covers everyone. The grant already rebuilt the cache, so this change needs a rebuild of its
    // own.
    group_permissions::rows.set(group_permissions::rows.all_ids().back(), group_permissions::scope,
                                str("\"public\""), true, false);
    group_cache_rebuild(a);
    // Account 100 exists and the permission covers it, so the 404 means that it is not a door.
    EXPECT_EQ(door_post("door=100&action=open").status, 404);
}

// Four queues reach the user in different ways: through a pool, through a permission, through a
// disabled queue and as his primary one. Only the disabled one is missing from the list.
TEST_F(door_queue_resources_test, queues_of_a_user) {
    int pooled = account(a, "500", "acds");
    int managed = account(a, "501", "acds");
    int disabled = account(a, "502", "acds");
    int primary = account(a, "503", "acds");
    set_queue(pooled, "pool1", "100");
    set_queue(pooled, "cond1", "");
    set_queue(disabled, "all_agents", "100");
    users::rows.set(disabled, users::disabled, str("true"), true, false);
    set_queue(primary, "all_agents", "100");
    grant("100", "acd", "501");
    // Names the user's primary queue by its account id. It is the one queue below with "login" and
    // "outbound" set.
    users::rows.set(u100, users::acdani, str(primary), true, false);
    sign_in(session_level_user, u100, a);
    std::string body = get("/rest/user/self/acd").body;
    // Builds the expected text of one queue. The comparison is exact, so the order of the members
    // counts.
    auto entry = [](int id, const char* number, bool login, bool outbound, bool agent, bool manager) {
        auto f = [](bool b) { return std::string(b ? "true" : "false"); };
        return "{\"type\":\"acd\",\"name\":\"\",\"number\":\"" + std::string(number) + "\",\"id\":" + std::to_string(id) +
               ",\"login\":" + f(login) + ",\"outbound\":" + f(outbound) + ",\"agent\":" + f(agent) +
               ",\"manager\":" + f(manager) + "}";
    };
    // The pooled queue is listed with every role false, the permitted one makes the user its
    // manager but no agent, and the primary one makes him an agent but no manager.
    EXPECT_EQ(body, "[" + entry(pooled, "500", false, false, false, false) + "," +
                        entry(managed, "501", false, false, false, true) + "," +
                        entry(primary, "503", true, true, true, false) + "]");
    (void)u101;
    sign_in(session_level_user, u101, a);
    // An extension that no queue mentions gets an empty list, not an error.
    EXPECT_EQ(get("/rest/user/self/acd").body, "[]");
    EXPECT_EQ(post("/rest/user/self/acd", "{}").status, 404);
}

TEST_F(door_queue_resources_test, syslog_for_system_administrators_only) {
    // The address is four raw bytes, 127.0.0.2. The length is passed because the zero bytes would
    // otherwise end the text early. The line received next comes from the same address, which ties
    // it to account 100.
    syslog_collector_subscribe(u100, str("\x7f\x00\x00\x02", 4));
    syslog_collector_receive(str("\x7f\x00\x00\x02", 4), str("<14>Jan  1 00:00:00 phone boot done"));
    sign_in(session_level_user, u100, a);
    // Not even the user himself may read the syslog of his own phones, nor may his tenant's
    // administrator.
    EXPECT_EQ(get("/rest/user/100@a.test/syslog").status, 403);
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/user/100@a.test/syslog").status, 403);
    sign_in(session_level_admin, 0, 0);
    std::string body = get("/rest/user/100@a.test/syslog").body;
    // The <14> in front of the line holds both numbers: 14 is 1 times 8 plus 6, so facility 1 and
    // level 6.
    EXPECT_NE(body.find("\"level\":6,\"facility\":1,"), std::string::npos) << body;
    EXPECT_NE(body.find("boot done"), std::string::npos) << body;
}

}  // namespace door_queue_resources_test
