// Category counts of queue calls in the eight bucket tables.
#include "calls/call_statistics.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/common/loaded_dir.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_statistics_test {

using cdr_test::add_row;
using cdr_test::text;

namespace {

// Gives finished calls a category and checks the counts kept per queue and per agent for the week,
// month, day and hour. A test first writes a queue visit and a CDR row that share a call id;
// setting the category then finds the visit, updates the buckets of the call's start time and
// pushes a change. The push hook writes into the globals below, since its lambda captures nothing,
// and SetUp resets them. The expected counts are compared as JSON text.
constexpr int queue = 300, agent = 101;
int pushes = 0;
std::string pushed;

class call_statistics_test : public loaded_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        // Loaded before any keys are formed, since the period keys are calendar dates and hours in
        // a time zone.
        cdr_test::zones_load();
        tenant = domains::rows.new_row(false);
        // Only the pair 101 and 300 counts as an agent of its queue, so any other number in a
        // visit stands for someone outside it.
        acd_is_agent.provide([](int a, int q) { return a == agent && q == queue; });
        pushes = 0;
        pushed.clear();
        account_action_push.provide([](int, int account, const str& action) {
            pushes++;
            pushed = std::to_string(account) + " " + text(action);
        });
    }
    void TearDown() override {
        acd_is_agent.provide(nullptr);
        account_action_push.provide(nullptr);
        loaded_dir_test::TearDown();
    }
    // Joins a visit and a CDR row by the id and returns the CDR row. The start gets a fraction,
    // 1703980800 becoming "1703980800.250000", which must not disturb the period keys. With acd
    // false the visit is no queue visit, and an empty visit_agent means that no agent took the
    // call.
    int call(const char* id, long start, const char* visit_agent, bool acd = true) {
        std::string t = std::to_string(start) + ".250000";
        add_row(cdri::rows, {{"cid", id}, {"y", acd ? "acd" : "hunt"}, {"u", "300"}, {"e", visit_agent}});
        return add_row(cdr::rows, {{"i", id}, {"d", std::to_string(tenant).c_str()}, {"t0", t.c_str()}});
    }
    // The "categories" object of the one row of the table matching the key.
    static std::string categories(disk_table& t, const char* column, const char* key, const char* with_agent = "") {
        // One queue and period can have several rows that differ by agent, so the agent is
        // compared after the search by group and key.
        for (int r : t.find_all(column_named(t, str("group")), str("300"), column_named(t, str(column)), str(key)))
            if (text(t.get(r, column_named(t, str("agent")))) == with_agent)
                return text(json_value::to_text(json_value::from_text(t.get(r, column_named(t, str("content")))).get_object(str("categories"))));
        // No JSON object reads like this, so a missing row cannot be mistaken for one with empty
        // categories.
        return "none";
    }
};

}  // namespace

TEST_F(call_statistics_test, period_keys) {
    // Weeks run from Sunday and are counted through from 1970, not restarted at New Year. 31
    // December 2023 is day 19722 since 1 January 1970, a Thursday; (19722 + 4) / 7 gives 2818, and
    // the Saturday before gives 2817 after rounding down. The hour key is the hour followed by the
    // day key.
    struct row {
        long seconds;
        const char *month, *week, *day, *hour;
    } rows[] = {
        {1703980800, "122023", "2818", "31122023", "0031122023"},   // Sunday 31 December 2023
        {1704110400, "012024", "2818", "01012024", "1201012024"},   // Monday 1 January 2024
        {1703979000, "122023", "2817", "30122023", "2330122023"},   // Saturday 23:30
        {1703982600, "122023", "2818", "31122023", "0031122023"},   // Sunday 00:30
        {1710511200, "032024", "2828", "15032024", "1415032024"},
    };
    for (const row& r : rows) {
        stats_period_keys k = stats_period_keys_of(tenant, r.seconds);
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(text(k.month), r.month);
        EXPECT_EQ(text(k.week), r.week);
        EXPECT_EQ(text(k.day), r.day);
        EXPECT_EQ(text(k.hour), r.hour);
    }
}

TEST_F(call_statistics_test, set_change_repeat_and_withdraw_in_all_eight_tables) {
    int row = call("c1", 1703980800, "101");
    call_category_set(tenant, row, str("c1"), str("sales"));
    EXPECT_EQ(text(cdr::rows.get(row, cdr::ca)), "sales");
    // The four arrays go together by index: entry 0 is the week table, its key column and its key,
    // and so on.
    disk_table* group_tables[] = {&gstatw::rows, &gstatm::rows, &gstatd::rows, &gstath::rows};
    disk_table* agent_tables[] = {&astatw::rows, &astatm::rows, &astatd::rows, &astath::rows};
    const char* columns[] = {"week", "month", "day", "hour"};
    const char* keys[] = {"2818", "122023", "31122023", "0031122023"};
    // Checks four group rows and four rows of agent 101, so a table missed by an update fails with
    // its column's name.
    auto all = [&](const std::string& expected) {
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(categories(*group_tables[i], columns[i], keys[i]), expected) << columns[i];
            EXPECT_EQ(categories(*agent_tables[i], columns[i], keys[i], "101"), expected) << columns[i];
        }
    };
    all(R"({"sales":1})");
    // One push for the whole change, although eight tables were written.
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pushed, "300 stats-change");
    // The old category is taken out as the new one goes in; sales falls from 1 to 0 and its name
    // disappears.
    call_category_set(tenant, row, str("c1"), str("support"));
    all(R"({"support":1})");
    // Setting the same category again must not count the call twice, yet it still pushes, which
    // makes three pushes by now.
    call_category_set(tenant, row, str("c1"), str("support"));
    all(R"({"support":1})");
    EXPECT_EQ(pushes, 3);
    // This call starts 100 seconds after the first, within the same hour, so it adds to the same
    // rows and support reaches 2.
    int other = call("c2", 1703980900, "101");
    call_category_set(tenant, other, str("c2"), str("support"));
    all(R"({"support":2})");
    // An empty category withdraws the call's count, so 2 becomes 1.
    call_category_set(tenant, row, str("c1"), str());
    all(R"({"support":1})");
    // The call has no category left to withdraw; a second subtraction here would wrongly remove
    // the count that belongs to c2.
    call_category_set(tenant, row, str("c1"), str());
    all(R"({"support":1})");
    // The changes reused one row for the day instead of adding new ones.
    EXPECT_EQ(gstatd::rows.row_count(), 1);
}

TEST_F(call_statistics_test, agentless_visit_has_its_own_row_and_agent_rows_stay) {
    int with_agent = call("c1", 1703980800, "101");
    call_category_set(tenant, with_agent, str("c1"), str("sales"));
    int without = call("c2", 1703980800, "");
    call_category_set(tenant, without, str("c2"), str("sales"));
    EXPECT_EQ(categories(astatd::rows, "day", "31122023", "101"), R"({"sales":1})");
    EXPECT_EQ(categories(astatd::rows, "day", "31122023", ""), R"({"sales":1})");
    // The queue's row adds up both calls, 1 + 1, while the agent table keeps them apart in two
    // rows.
    EXPECT_EQ(categories(gstatd::rows, "day", "31122023"), R"({"sales":2})");
    EXPECT_EQ(astatd::rows.row_count(), 2);
}

TEST_F(call_statistics_test, the_last_visit_taken_by_an_agent_of_its_queue_counts) {
    // This visit by 101 comes first, and call() then adds a later one for 555 under the same id.
    // Since 555 is no agent of the queue, the count has to go back to the earlier visit.
    add_row(cdri::rows, {{"cid", "c1"}, {"y", "acd"}, {"u", "300"}, {"e", "101"}});
    int row = call("c1", 1703980800, "555");
    call_category_set(tenant, row, str("c1"), str("sales"));
    EXPECT_EQ(categories(astatd::rows, "day", "31122023", "101"), R"({"sales":1})");
    EXPECT_EQ(categories(astatd::rows, "day", "31122023", "555"), "none");
}

TEST_F(call_statistics_test, no_queue_visit_stores_the_category_only) {
    int row = call("c1", 1703980800, "101", false);
    call_category_set(tenant, row, str("c1"), str("sales"));
    EXPECT_EQ(text(cdr::rows.get(row, cdr::ca)), "sales");
    // Without a queue visit there is no group to count for, so no bucket row appears and no push
    // is sent.
    EXPECT_EQ(gstatd::rows.row_count(), 0);
    EXPECT_EQ(pushes, 0);
}

TEST_F(call_statistics_test, bad_content_and_other_members) {
    // The null stands where an agent column would be: the group tables have no agent to match, and
    // the update passes agent 0 accordingly.
    const stats_bucket day_bucket{gstatd::rows, gstatd::group, nullptr, gstatd::day, gstatd::content};
    // Content that is no JSON object is replaced, and a "categories" that is no object is replaced
    // alone, so "keep" survives. A count stored as the text "7" is taken as 0, which gives 1 and
    // not 8. Names that the update does not touch stay, even at 0.
    struct row {
        const char *content, *expected;
    } rows[] = {
        {"not json", R"({"categories":{"sales":1}})"},
        {"[1,2]", R"({"categories":{"sales":1}})"},
        {R"({"categories":"x","keep":1})", R"({"categories":{"sales":1},"keep":1})"},
        {R"({"categories":{"sales":"7","old":0}})", R"({"categories":{"old":0,"sales":1}})"},
        {R"({"categories":{"sales":4}})", R"({"categories":{"sales":5}})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.content);
        // Emptied each round, so the search by group below can only find the row of this round.
        gstatd::rows.delete_ids(gstatd::rows.all_ids());
        add_row(gstatd::rows, {{"group", "300"}, {"day", "31122023"}, {"content", r.content}});
        // Calls the bucket update directly, without a CDR row. The last two arguments are the
        // category to take out and the one to add, and an empty one skips its half.
        stats_bucket_update(day_bucket, queue, 0, str("31122023"), str(), str("sales"));
        int id = gstatd::rows.find(gstatd::group, str("300"));
        EXPECT_EQ(text(gstatd::rows.get(id, gstatd::content)), r.expected);
    }
    // A count never goes below zero, and a name at zero leaves.
    stats_bucket_update(day_bucket, queue, 0, str("31122023"), str("absent"), str());
    // The last round left sales at 5, and taking out the unknown name changed nothing, so this
    // withdrawal ends at 4.
    stats_bucket_update(day_bucket, queue, 0, str("31122023"), str("sales"), str());
    int id = gstatd::rows.find(gstatd::group, str("300"));
    EXPECT_EQ(text(gstatd::rows.get(id, gstatd::content)), R"({"categories":{"sales":4}})");
}

}  // namespace call_statistics_test
