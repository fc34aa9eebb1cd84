// Queues stored in the earlier settings layout: the escalation into a free
// pool, the three night destinations into the flag list, and the two agent
// lists into one with the agents who were not taking calls logged out.
#include "config/columns/acds.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_migration.h"
#include "tests/features/queues/queue_fixture.h"
#include <fstream>
#include <gtest/gtest.h>

namespace queue_migration_test {

// Each test sets the current columns in memory through queue_set and writes the earlier cells into
// the row file through stored. Where a value matters in both places, the test has to give it
// twice.
class queue_migration_test : public queue_test {
protected:
    int row = 0;
    void SetUp() override {
        queue_test::SetUp();
        // The queue's account and its settings row have different numbers; the account's id column
        // leads to the row, which also names the file.
        row = users::rows.get(queue, users::id).to_int();
    }
    // The queue's row file as an earlier version wrote it.
    void stored(const std::string& cells) {
        acds::rows.set(row, acds::all_agents, acds::rows.get(row, acds::all_agents), true, false);
        // Opening the stream replaces whatever the file held, so afterwards it contains exactly
        // the given cells.
        std::ofstream f(test_log::text(acds::rows.directory()) + "/" + std::to_string(row) + ".xml");
        f << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" << cells << "</row>";
    }
    std::string q(const char* column) { return test_log::text(acds::rows.get(row, column_named(acds::rows, str(column)))); }
};

TEST_F(queue_migration_test, escalation_moves_into_the_first_free_pool) {
    // The first pool's condition is taken, so the escalation has to go to the second one: its
    // agents become pool2, its time parm2, and ringing the condition.
    queue_set("cond1", "flag");
    stored("<escagents>201 202</escagents><esctime>20</esctime><cond1>flag</cond1>");
    acd_migrate_settings(tenant, queue);
    EXPECT_EQ(q("cond2"), "ringing");
    EXPECT_EQ(q("pool2"), "201 202");
    EXPECT_EQ(q("parm2"), "20");
    EXPECT_EQ(q("ignore_login"), "add");
    EXPECT_TRUE(logged("Upgraded escalation agents and time for ACD 300"));
}

TEST_F(queue_migration_test, no_free_pool_changes_nothing) {
    // Occupies the condition of all five pools. The agents then have nowhere to go, so neither a
    // pool nor ignore_login is touched and a log line reports it.
    for (const char* c : {"cond1", "cond2", "cond3", "cond4", "cond5"}) queue_set(c, "flag");
    stored("<escagents>201</escagents><esctime>20</esctime>");
    acd_migrate_settings(tenant, queue);
    EXPECT_EQ(q("pool1"), "");
    EXPECT_EQ(q("ignore_login"), "");
    EXPECT_TRUE(logged("Could not upgrade ACD 300 escalation agents"));
}

TEST_F(queue_migration_test, night_destinations_join_the_flag_list) {
    stored("<primary_logged_out>150</primary_logged_out><all_unregistered>160</all_unregistered>");
    acd_migrate_settings(tenant, queue);
    // The two lists run in parallel: #l belongs to 150 and #r to 160. Each entry is appended with
    // a blank in front, hence the leading blanks.
    EXPECT_EQ(q("flag"), " #l #r");
    EXPECT_EQ(q("night"), " 150 160");
    EXPECT_EQ(q("ignore_login"), "add");
}

TEST_F(queue_migration_test, agents_not_taking_calls_are_logged_out) {
    int a201 = add_extension({"201"}), a202 = add_extension({"202"}), a203 = add_extension({"203"});
    add_extension({"204"});
    queue_set("all_agents", "201 202 203");
    // 201 and 203 appear in all_agents but not in agents, so they were not taking calls and get
    // logged out. 204 appears in agents alone and is added at the end of the merged list.
    stored("<agents>202 204</agents><all_agents>201 202 203</all_agents>");
    acd_migrate_settings(tenant, queue);
    EXPECT_EQ(q("all_agents"), "201 202 203 204");
    EXPECT_FALSE(acd_agent_logged_in(a201, queue));
    EXPECT_TRUE(acd_agent_logged_in(a202, queue));
    EXPECT_FALSE(acd_agent_logged_in(a203, queue));
    EXPECT_TRUE(logged("ACD 300 Migration: Log 201 out"));
    EXPECT_TRUE(logged("ACD 300 Migration: Change agents from 201 202 203 to 201 202 203 204"));
}

TEST_F(queue_migration_test, duplicates_and_other_accounts_are_dropped) {
    add_extension({"201"});
    add_account(hunts::rows, "hunts", {"500"});
    // The second 201 is a duplicate and 500 is a hunt group, so one 201 remains. It is also in the
    // agents list, so it is not logged out.
    queue_set("all_agents", "201 201 500");
    stored("<agents>201</agents>");
    acd_migrate_settings(tenant, queue);
    EXPECT_EQ(q("all_agents"), "201");
    EXPECT_FALSE(logged("ACD 300 Migration: Log 201 out"));
}

TEST_F(queue_migration_test, a_queue_without_legacy_values_is_left_alone) {
    queue_set("all_agents", "201");
    stored("<all_agents>201</all_agents>");
    // Clears what the setup logged, so that the empty log at the end proves the migration itself
    // wrote nothing.
    log_clear();
    acd_migrate_settings(tenant, queue);
    EXPECT_EQ(q("all_agents"), "201");
    EXPECT_TRUE(test_log::texts().empty());
}

}  // namespace queue_migration_test
