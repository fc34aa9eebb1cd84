// The call history lists, one call's detail and the marks of a call.
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatd.h"
#include "config/groups.h"
#include "core/clock.h"
#include "rest/call_history_resource.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace call_history_resource_test {

using cdr_test::add_row;
using cdr_test::text;

namespace {

// Requests a user's call history over REST and checks list totals, paging, filters, one call's
// detail and the marks that a POST sets. Each test call is a cdr row plus a cdre leg row joined by
// the call id, and some tests add a cdri queue visit or a group permission. Two tenants are set up
// so that calls of the other one can be shown to stay out of reach. The date window function is
// also called directly on a set of rows.
class call_history_resource_test : public rest_test {
protected:
    // Accounts 100 and 101 and the queue 300 belong to tenant a, and account 200 belongs to tenant
    // b.
    int a = 0, b = 0, u100 = 0, u101 = 0, queue = 0, u200 = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        queue = account(a, "300", "acds");
        u200 = account(b, "200");
    }
    void TearDown() override {
        acd_is_agent.provide(nullptr);
        rest_test::TearDown();
    }
    // A call of the tenant with one leg record of the account.
    int add_call(int tenant_id, int user, const std::string& id, const char* ct, int64_t start, const char* day,
             const char* cb = "") {
        std::string t = std::to_string(start) + ".4", d = std::to_string(tenant_id), u = std::to_string(user);
        // The leg carries the account, type and day, while cb exists only on the call row added
        // next. Both rows share the id, day and start time.
        add_row(cdre::rows, {{"cid", id.c_str()}, {"u", u.c_str()}, {"ct", ct}, {"s", t.c_str()}, {"sd", day}, {"o", "O"},
                       {"f", "\"Bob\" <sip:555@x>"}, {"t", "<sip:101@a.test>"}});
        // The row number returned is that of the call record, which the tests use to read cb, cm
        // and ca back.
        return add_row(cdr::rows, {{"i", id.c_str()}, {"d", d.c_str()}, {"y", day}, {"t0", t.c_str()}, {"cb", cb},
                             {"u", u.c_str()}, {"f", "\"Bob\" <sip:555@x>"}, {"t", "<sip:101@a.test>"}});
    }
    // Grants a permission by making a group with the named member and a permission row whose ref
    // is the group's row number. The scope is stored as JSON text, so its quotes are part of the
    // value.
    void permit(const char* name, const char* permission) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(a), false, false);
        groups::rows.set(g, groups::name, str("team"), false, false);
        groups::rows.set(g, groups::members, str((std::string("{\"specific\":[\"") + name + "\"]}").c_str()), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        // The rows were written straight into the tables, so the cache is rebuilt by hand once
        // both are complete.
        group_cache_rebuild(a);
    }
    // Counts list entries by their opening text, which works because each entry starts with its
    // id.
    static int count_entries(const std::string& body) {
        int n = 0;
        for (size_t at = body.find("{\"id\""); at != std::string::npos; at = body.find("{\"id\"", at + 1)) n++;
        return n;
    }
    // Cuts out the text between "total": (8 characters) and the next comma, so a body with
    // "total":30, gives 30. Without the key the result is empty, which equals no expected number.
    static std::string total(const std::string& body) {
        size_t at = body.find("\"total\":");
        return at == std::string::npos ? "" : body.substr(at + 8, body.find(',', at) - at - 8);
    }
};

}  // namespace

TEST_F(call_history_resource_test, own_list_pages_and_missed_count) {
    int64_t now = int64_t(usec_time::now().seconds());
    // These 27 calls and the three below make 30, so the default page of 25 leaves 5 for page 2
    // and none for page 3.
    for (int i = 0; i < 27; i++) add_call(a, u101, "old" + std::to_string(i), "r", now - 400000, "20240101");
    // Only one of the three counts as missed: this one is 90000 seconds old, beyond the span of
    // 86400, and m-read has an empty cb.
    add_call(a, u101, "m-stale", "m", now - 90000, "20240102", "true");
    add_call(a, u101, "m-recent", "m", now - 60, "20240103", "true");
    add_call(a, u101, "m-read", "m", now - 30, "20240103", "");
    sign_in(session_level_user, u101, a);
    std::string first = get("/rest/user/self/history").body;
    EXPECT_EQ(total(first), "30");
    EXPECT_EQ(count_entries(first), 25);
    EXPECT_NE(first.find("\"missed\":1,"), std::string::npos) << first;
    EXPECT_NE(first.find("\"missedspan\":86400,\"categories\":\"\"}"), std::string::npos);
    EXPECT_EQ(count_entries(get("/rest/user/self/history?page=2").body), 5);
    EXPECT_EQ(count_entries(get("/rest/user/self/history?page=3").body), 0);
    // A negative page and a size of 0 fall back to the first page of 25 entries.
    EXPECT_EQ(count_entries(get("/rest/user/self/history?page=-3&size=0").body), 25);
    EXPECT_EQ(count_entries(get("/rest/user/self/history?size=1000000").body), 30);
    // The type filter goes by the leg's type alone, so the stale and the read call are listed as
    // well.
    EXPECT_EQ(total(get("/rest/user/self/history?type=missed").body), "3");
    // The filter ignores case: BOB finds the name Bob.
    EXPECT_EQ(total(get("/rest/user/self/history?filter=BOB").body), "30");
    EXPECT_EQ(total(get("/rest/user/self/history?start=20240103").body), "2");
    // A date with dashes is not taken as a limit, so all 30 calls remain.
    EXPECT_EQ(total(get("/rest/user/self/history?start=2024-01-03").body), "30");
    // type=domain without the permissions is the own list.
    EXPECT_NE(get("/rest/user/self/history?type=domain").body.find("\"missedspan\""), std::string::npos);
}

TEST_F(call_history_resource_test, date_window_limits) {
    int_set rows;
    rows.insert(add_call(a, u101, "j1", "r", 1, "20230101"));
    rows.insert(add_call(a, u101, "j2", "r", 2, "20240131"));
    // The window function removes rows from the set it is given, so each check starts from a fresh
    // copy.
    int_set copy = rows;
    history_date_window(copy, cdre::rows, cdre::sd, str("20230101"), str("20240131"), a);
    // Both calls lie inside these dates, so the empty set comes from the refused span and not from
    // filtering.
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(test_log::logged("Query from 20230101 to 20240131 would exceed 12 months"));
    copy = rows;
    history_date_window(copy, cdre::rows, cdre::sd, str("20230101"), str("20240101"), a);
    // Exactly twelve months are still allowed, and only the call of 20240131 falls outside.
    EXPECT_EQ(copy.size(), 1u);
}

TEST_F(call_history_resource_test, detail_post_marks_and_foreign_ids) {
    int row = add_call(a, u101, "c1", "m", 1700000000, "20240101", "true");
    int foreign = add_call(b, u200, "b1", "r", 1700000000, "20240101");
    sign_in(session_level_user, u101, a);
    EXPECT_EQ(get("/rest/user/self/history?id=c1").status, 200);
    EXPECT_EQ(get("/rest/user/self/history?id=b1").status, 404);
    EXPECT_EQ(post("/rest/user/self/history?id=b1", "{\"cmc\":\"x\"}").status, 404);
    // The refused POST must not have written to the other tenant's record before it answered 404.
    EXPECT_EQ(text(cdr::rows.get(foreign, cdr::cm)), "");
    EXPECT_EQ(post("/rest/user/self/history?id=c1", "{\"read\":true,\"cmc\":\"42\",\"comment\":\"hi\"}").body, "true");
    EXPECT_EQ(text(cdr::rows.get(row, cdr::cb)), "true");
    EXPECT_EQ(text(cdr::rows.get(row, cdr::cm)), "42");
    // Marks are accepted as JSON booleans or as strings. The read value ends up as text in cb.
    post("/rest/user/self/history?id=c1", "{\"read\":\"false\",\"deleted\":\"true\"}");
    EXPECT_EQ(text(cdr::rows.get(row, cdr::cb)), "false");
    // A deleted call only leaves the list. Its record stays, and an empty deleted mark brings it
    // back below.
    EXPECT_EQ(total(get("/rest/user/self/history").body), "0");
    post("/rest/user/self/history?id=c1", "{\"deleted\":\"\"}");
    EXPECT_EQ(total(get("/rest/user/self/history").body), "1");
    sign_in(session_level_user, u100, a);
    // Account 100 has no leg in this call. The POST still answers true, so only the unchanged cm
    // shows that nothing was written.
    EXPECT_EQ(post("/rest/user/self/history?id=c1", "{\"cmc\":\"stolen\"}").body, "true");
    EXPECT_EQ(text(cdr::rows.get(row, cdr::cm)), "42");
    EXPECT_EQ(get("/rest/user/self/history?id=c1").status, 404);
    EXPECT_EQ(call("PUT", "/rest/user/self/history").status, 404);
}

TEST_F(call_history_resource_test, category_on_a_queue_call_moves_the_buckets) {
    int row = add_call(a, u101, "q1", "r", 1700000000, "20231114");
    // The visit ties the call to the queue, so a category set on the call is also counted for that
    // queue. The temporary strings live until the end of this statement, long enough for their
    // c_str() pointers.
    add_row(cdri::rows, {{"cid", "q1"}, {"y", "acd"}, {"u", std::to_string(queue).c_str()}, {"e", std::to_string(u101).c_str()},
                   {"d", std::to_string(a).c_str()}, {"ds", "20231114"}, {"dt", "1000"}});
    sign_in(session_level_user, u101, a);
    post("/rest/user/self/history?id=q1", "{\"category\":\"sales\"}");
    EXPECT_EQ(text(cdr::rows.get(row, cdr::ca)), "sales");
    // The statistics row is found by the queue's account id as text. It is made by the POST above.
    int g = gstatd::rows.find(gstatd::group, str(queue));
    EXPECT_EQ(text(gstatd::rows.get(g, gstatd::content)), "{\"categories\":{\"sales\":1}}");
    post("/rest/user/self/history?id=q1", "{\"category\":\"support\"}");
    // The old category's count falls from 1 to 0 and its key disappears, rather than staying with
    // a zero.
    EXPECT_EQ(text(gstatd::rows.get(g, gstatd::content)), "{\"categories\":{\"support\":1}}");
    // The group list needs "acd" toward the queue.
    std::string none = get("/rest/user/self/history?type=groups&accounts=300").body;
    EXPECT_EQ(total(none), "0");
    EXPECT_TRUE(test_log::logged("No permission to view call history for 300"));
    // The same request is repeated after this grant, so the total going from 0 to 1 is due to the
    // permission alone.
    permit("101", "viewcdr");
    std::string groups_body = get("/rest/user/self/history?type=groups&accounts=300").body;
    EXPECT_EQ(total(groups_body), "1") << groups_body;
    EXPECT_NE(groups_body.find("\"queue\":\"300\""), std::string::npos);
    EXPECT_EQ(total(get("/rest/user/self/history?type=domain").body), "1");
}

}  // namespace call_history_resource_test
