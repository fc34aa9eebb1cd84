// Agents logging into and out of queues with their limits, the stored list
// that survives a restart, the lamps, the activity rows and their retention,
// and the primary agents' jump in and out.
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/login.h"
#include "config/columns/users.h"
#include "features/queues/queue_activity.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_login.h"
#include "storage/disk_table.h"
#include "core/file.h"
#include "util/timezone.h"
#include "tests/features/queues/queue_fixture.h"
#include <gtest/gtest.h>

namespace queue_login_test {

namespace {

// Agent 201 belongs to both queues, 202 to the first and 203 to neither. Login state lives in two
// places that the tests handle separately: the stored loggedout list of the account, and a map in
// memory that is rebuilt from it after a clear.
class queue_login_test : public queue_test {
protected:
    int a201 = 0, a202 = 0, a203 = 0, second = 0;
    void SetUp() override {
        queue_test::SetUp();
        a201 = add_extension({"201"});
        a202 = add_extension({"202"});
        a203 = add_extension({"203"});
        second = add_account(acds::rows, "acds", {"301"});
        queue_set("all_agents", "201 202");
        type_set(second, "all_agents", "201");
        // Drops the activity rows that 201 and 202 may already have, so that the tests count just
        // the rows they cause themselves.
        for (int row : login::rows.find_all(login::e, str(a201))) login::rows.delete_row(row);
        for (int row : login::rows.find_all(login::e, str(a202))) login::rows.delete_row(row);
    }
    std::string ext(int account, const char* column) { return test_log::text(account_setting(account, str(column))); }
    // Turns each activity row of an agent into one line such as "<queue> login true admin". An
    // empty initiator leaves a blank at the end, which comparisons have to include.
    std::vector<std::string> rows_of(int agent) {
        std::vector<std::string> out;
        for (int row : login::rows.find_all(login::e, str(agent)))
            out.push_back(test_log::text(login::rows.get(row, login::g)) + " " + test_log::text(login::rows.get(row, login::r)) + " " +
                          test_log::text(login::rows.get(row, login::a)) + " " + test_log::text(login::rows.get(row, login::i)));
        return out;
    }
    std::string q(int id) { return std::to_string(id); }
};

TEST_F(queue_login_test, a_new_agent_is_logged_into_every_queue_that_lists_it) {
    // Nobody has logged in here: being listed by a queue is enough, and the account stores just
    // the queues it has left.
    EXPECT_TRUE(acd_agent_logged_in(a201, queue));
    EXPECT_TRUE(acd_agent_logged_in(a201, second));
    EXPECT_FALSE(acd_agent_logged_in(a203, queue));
    EXPECT_EQ(test_log::text(acd_agent_login_set(a201).to_text()), q(queue) + " " + q(second));
    EXPECT_EQ(test_log::text(acd_agent_queues(tenant, a202).to_text()), q(queue));
    // A pool whose condition is set makes its members agents too.
    type_set(second, "pool3", "203");
    type_set(second, "cond3", "calls");
    // The pool was changed directly in the settings, so the map is cleared to have it built again
    // with 203 in it.
    acd_login_map_clear();
    EXPECT_TRUE(acd_agent_logged_in(a203, second));
    // An account that is no queue: any queue at all.
    EXPECT_TRUE(acd_agent_logged_in(a201, a202));
}

TEST_F(queue_login_test, logout_and_login_keep_the_stored_list) {
    EXPECT_TRUE(acd_agent_logout(a201, queue, str()));
    // The id is appended with a blank in front, even to an empty list, hence the leading blank.
    EXPECT_EQ(ext(a201, "loggedout"), " " + q(queue));
    EXPECT_FALSE(acd_agent_logged_in(a201, queue));
    EXPECT_TRUE(logged("Agent 201 logged out from ACD 300"));
    // What a restart rebuilds from the stored list.
    acd_login_map_clear();
    EXPECT_FALSE(acd_agent_logged_in(a201, queue));
    EXPECT_TRUE(acd_agent_logged_in(a201, second));
    // Two blanks and another queue: a login to it keeps the first alone.
    type_set(a201, "loggedout", (q(queue) + "  " + q(second)).c_str());
    // The list was written past the login code; without the clear the map would still hold the
    // earlier state.
    acd_login_map_clear();
    EXPECT_TRUE(acd_agent_login(a201, second, str("admin")));
    EXPECT_EQ(ext(a201, "loggedout"), q(queue));
    // A login also notes the queue in acdani; a logout from that queue empties it again.
    EXPECT_EQ(test_log::text(users::rows.get(a201, users::acdani)), q(second));
    EXPECT_TRUE(logged("Agent 201 logged into 301"));
}

TEST_F(queue_login_test, limits_hold_only_the_agent_itself) {
    // An empty initiator means the agent acts for itself and is held by both limits. For admin and
    // auto the same steps go through.
    struct {
        const char* initiator;
        bool login_done, logout_done;
    } cases[] = {{"", false, false}, {"admin", true, true}, {"auto", true, true}};
    for (const auto& c : cases) {
        acd_login_map_clear();
        type_set(a201, "loggedout", q(second).c_str());
        // 201 is logged into the first queue and out of the second. With a limit of one queue, the
        // login to the second would be one too many.
        type_set(a201, "num_acds", "1");
        EXPECT_EQ(acd_agent_login(a201, second, str(c.initiator)), c.login_done) << c.initiator;
        type_set(a202, "loggedout", q(queue).c_str());
        // 202 is logged out of the queue, which leaves 201 as its last agent. A logout would bring
        // the staff from 1 to 0, below the minimum of 1.
        queue_set("minstaff", "1");
        acd_login_map_clear();
        EXPECT_EQ(acd_agent_logout(a201, queue, str(c.initiator)), c.logout_done) << c.initiator;
        // Takes the minimum and 202's logout back, so that the next initiator starts from the same
        // situation; 201's list is rewritten at the top of the loop.
        queue_set("minstaff", "");
        type_set(a202, "loggedout", "");
    }
    EXPECT_TRUE(logged("Agent 201 is allowed to login to only 1 ACD but is already logged into 1 ACD"));
    EXPECT_TRUE(logged("Agent 201 attempted to to log out from 300, but the minimum number of 1 agents in the queue "
                       "does not allow that"));
}

TEST_F(queue_login_test, a_login_when_logged_in_does_nothing_for_the_agent_itself) {
    EXPECT_TRUE(acd_agent_login(a201, queue, str()));
    // The repeated login reports success but leaves neither an activity row nor a lamp change.
    EXPECT_TRUE(rows_of(a201).empty());
    EXPECT_TRUE(queue_fixture::lamps().empty());
    EXPECT_TRUE(acd_agent_login(a201, queue, str("admin")));
    // With admin as initiator the same login is recorded, although the agent was logged in
    // already.
    EXPECT_EQ(rows_of(a201), std::vector<std::string>{q(queue) + " login true admin"});
}

TEST_F(queue_login_test, logout_from_a_queue_that_is_not_the_agents) {
    // 203 is on no list of this queue, so there is nothing to leave and the answer is false.
    EXPECT_FALSE(acd_agent_logout(a203, queue, str()));
    // Already out: true, and acdani tidied.
    EXPECT_TRUE(acd_agent_logout(a201, queue, str()));
    // Puts the queue back into acdani by hand, to show that a logout clears it even when the agent
    // is already out.
    users::rows.set(a201, users::acdani, str(queue), false, false);
    EXPECT_TRUE(acd_agent_logout(a201, queue, str()));
    EXPECT_TRUE(users::rows.get(a201, users::acdani).empty());
}

TEST_F(queue_login_test, lamps_follow_the_agent) {
    domains::rows.set(tenant, domains::code_agent_toggle, str("*64"), false, false);
    EXPECT_TRUE(acd_agent_logout(a201, queue, str()));
    EXPECT_TRUE(acd_agent_logout(a201, second, str()));
    EXPECT_TRUE(acd_agent_login(a201, queue, str()));
    std::string a = std::to_string(a201);
    // Each change sets two lamps: one for the bare code, on while the agent is in any queue, and
    // one for the code with the queue's id. The first logout leaves the general lamp on because of
    // the second queue; the next turns it off, and the login turns it on again.
    EXPECT_EQ(queue_fixture::lamps(),
              (std::vector<std::string>{a + " *64 on", a + " *64" + q(queue) + ": off", a + " *64 off",
                                        a + " *64" + q(second) + ": off", a + " *64 on",
                                        a + " *64" + q(queue) + ": on"}));
}

TEST_F(queue_login_test, all_queues_at_once_and_the_providers) {
    acd_agent_login_switch(a201, false, str("auto"));
    // Both queues are added in one go, each with its leading blank; logging in everywhere later
    // empties the list completely.
    EXPECT_EQ(ext(a201, "loggedout"), " " + q(queue) + " " + q(second));
    EXPECT_FALSE(acd_agent_is_logged_in(a201, queue));
    acd_agent_login_switch(a201, true, str());
    EXPECT_TRUE(acd_agent_logged_in_any(a201));
    EXPECT_TRUE(ext(a201, "loggedout").empty());
    acd_agent_queue_logout(a201, second, str("auto"));
    EXPECT_EQ(test_log::text(acd_agent_queues_logged_in(tenant, a201).to_text()), q(queue));
    // This asks about membership and not about login: 202 is listed by the first queue and not by
    // the second.
    EXPECT_TRUE(acd_is_agent(a202, queue));
    EXPECT_FALSE(acd_is_agent(a202, second));
}

TEST_F(queue_login_test, activity_rows_carry_the_event_and_the_local_date) {
    timezones_reset();
    timezones_read(load_file(str(QUILM_SOURCE_DIR "/tests/fixtures/timezones.xml")));
    domains::rows.set(tenant, domains::tz, str("Europe/Berlin"), false, false);
    type_set(a201, "tz", "Europe/Berlin");
    // 2024-02-29 23:30 UTC is 00:30 on the 1st of March in Berlin.
    queue_fixture::wall() = usec_time::from_seconds(1709249400);
    acd_agent_activity_record(a201, queue, str("dndon"), str("user:7"), true);
    int row = login::rows.find_all(login::e, str(a201)).back();
    EXPECT_EQ(test_log::text(login::rows.get(row, login::d)), "01032024");
    // The time itself stays in UTC seconds with six decimals; just the date follows the zone.
    EXPECT_EQ(test_log::text(login::rows.get(row, login::t)), "1709249400.000000");
    EXPECT_EQ(test_log::text(login::rows.get(row, login::r)), "dndon");
    EXPECT_EQ(test_log::text(login::rows.get(row, login::i)), "user:7");
    EXPECT_EQ(test_log::text(login::rows.get(row, login::g)), q(queue));
    // The zone table is global, so it is emptied again for the tests that follow.
    timezones_reset();
}

TEST_F(queue_login_test, retention_removes_the_agents_old_rows) {
    struct {
        const char* keep;
        int64_t gap_ms;
        // Rows the agent has left after the logout: 2 when the older login row survives, 1 when
        // just the new row remains. A bare number counts seconds and d counts days. With 30, a gap
        // of 29.4 seconds keeps the row and 29.5 removes it; with 2d it goes at exactly 172800
        // seconds.
        size_t left;
    } cases[] = {{"30", 29400, 2}, {"30", 29500, 1}, {"2d", 2 * 86400 * 1000 - 1000, 2}, {"2d", 2 * 86400 * 1000, 1}};
    for (const auto& c : cases) {
        for (int row : login::rows.find_all(login::e, str(a201))) login::rows.delete_row(row);
        for (int row : login::rows.find_all(login::e, str(a202))) login::rows.delete_row(row);
        domains::rows.set(tenant, domains::login_keep, str(c.keep), false, false);
        acd_agent_activity_record(a201, queue, str("login"), str(), true);
        acd_agent_activity_record(a202, queue, str("login"), str(), true);
        advance_ms(c.gap_ms);
        // Recording a new row is what triggers the removal, so the gap must pass before this call.
        acd_agent_activity_record(a201, queue, str("logout"), str(), false);
        EXPECT_EQ(rows_of(a201).size(), c.left) << c.keep << " " << c.gap_ms;
        EXPECT_EQ(rows_of(a201).back(), q(queue) + " logout false ");
        // The row of 202 is just as old but stays, since the removal covers the agent being
        // recorded.
        EXPECT_EQ(rows_of(a202).size(), 1u);
    }
}

TEST_F(queue_login_test, jump_in_and_out) {
    // A star lets every extension jump in, a list lets in the numbers on it, and an empty setting
    // nobody.
    struct {
        const char* jump;
        bool allowed_201, allowed_203;
    } cases[] = {{"*", true, true}, {"201 202", true, false}, {"", false, false}};
    for (const auto& c : cases) {
        queue_set("jump", c.jump);
        EXPECT_EQ(acd_agent_may_jump(tenant, a201, queue), c.allowed_201) << c.jump;
        EXPECT_EQ(acd_agent_may_jump(tenant, a203, queue), c.allowed_203) << c.jump;
    }
    // The target here is an extension and not a queue, so the answer is false whatever jump says.
    EXPECT_FALSE(acd_agent_may_jump(tenant, a201, a202));
    queue_set("jump", "*");
    EXPECT_TRUE(acd_primary_agent_add(tenant, a203, queue));
    // Adding an agent twice succeeds both times, yet the list holds 203 once.
    EXPECT_TRUE(acd_primary_agent_add(tenant, a203, queue));
    EXPECT_EQ(test_log::text(acd_setting(queue, acds::all_agents)), "201 202 203");
    EXPECT_TRUE(acd_is_primary_agent(tenant, a203, queue));
    EXPECT_TRUE(acd_primary_agent_remove(tenant, a201, queue));
    EXPECT_EQ(test_log::text(acd_setting(queue, acds::all_agents)), "202 203");
    int a204 = add_extension({"204"});
    // Removing an extension that is not on the list also succeeds and is logged, and the list
    // stays as it was.
    EXPECT_TRUE(acd_primary_agent_remove(tenant, a204, queue));
    EXPECT_TRUE(logged("[ACD 300] Remove extension 204 as primary agent"));
    EXPECT_EQ(test_log::text(acd_setting(queue, acds::all_agents)), "202 203");
    queue_set("jump", "");
    // With jump empty again the add is refused, and 201, removed above, stays off the list.
    EXPECT_FALSE(acd_primary_agent_add(tenant, a201, queue));
    EXPECT_TRUE(logged("[ACD 300] Extension 201 is not allowed to add as primary agent"));
    EXPECT_FALSE(acd_is_primary_agent(tenant, a201, queue));
}

}  // namespace

}  // namespace queue_login_test
