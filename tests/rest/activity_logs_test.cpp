// The activity log over REST: an account's notes, the paged and searchable
// change lists of a tenant and of the system, and who may clear each.
#include "config/columns/extlog.h"
#include "config/event_log.h"
#include "rest/activity_logs.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace activity_logs_test {

namespace {

using test_log::logged;

// The tests write log rows with the extlog_add functions, or edit one in place, and read them back
// over REST under changing sessions. No tenant is made in advance, as each test creates its own.
class activity_logs_test : public rest_test {
protected:
    // Looks the column up by its name and compares the whole value, so a message counts only when
    // it matches in full. It reads the table itself, which shows whether a clearing really removed
    // rows.
    static int count(const char* column, const str& value) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (extlog::rows.get(row, column_named(extlog::rows, str(column))) == value) n++;
        return n;
    }
};

TEST_F(activity_logs_test, tenant_changes_paged_and_searched) {
    int a = tenant("a.test"), b = tenant("b.test");
    int e100 = account(a, "100");
    // Creating the tenant and the account may itself have logged lines, so the expected total
    // builds on this count: twelve notes and "Quiet" add 13, while "Other" belongs to b.
    int before = extlog::rows.find_all(extlog::d, str(a)).size();
    for (int i = 0; i < 12; i++)
        extlog_add_for_domain(a, event_origin{str("10.0.0.") + str(i), str("Admin")}, str("Note ") + str(i));
    extlog_add_for_account(e100, event_origin{str("10.9.9.9"), str("x")}, str("Quiet"));
    extlog_add_for_domain(b, event_origin{str("10.0.0.1"), str("Admin")}, str("Other"));
    int total = before + 13;
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/domain/a.test/changes").status, 403);
    sign_in(session_level_tenant, 0, a);
    rest_response r = get("/rest/domain/a.test/changes");
    // With 0 as its start, rfind can match only at the very beginning, so this is a prefix check.
    // The total covers all rows, although the page holds ten at most.
    EXPECT_EQ(r.body.rfind("{\"page\":0,\"size\":10,\"total\":" + std::to_string(total) + ",\"content\":[{\"time\":", 0),
              0u)
        << r.body;
    EXPECT_NE(r.body.find("\"who\":\"x\",\"src\":\"10.9.9.9\",\"user\":\"100\",\"msg\":\"Quiet\"}"), std::string::npos);
    // The newest line comes first: "Quiet" was added after "Note 11".
    EXPECT_LT(r.body.find("Quiet"), r.body.find("Note 11"));
    EXPECT_EQ(r.body.find("Other"), std::string::npos);
    // Zero or negative values fall back to the defaults. Even page=1 gives the default reply, with
    // page 0 in it, when its size is 0.
    for (const char* q : {"?page=0", "?page=-3", "?page=1&size=0", "?size=-1"})
        EXPECT_EQ(get(std::string("/rest/domain/a.test/changes") + q).body, r.body) << q;
    // A page past the end is an empty list and not an error.
    EXPECT_NE(get("/rest/domain/a.test/changes?page=99").body.find("\"content\":[]"), std::string::npos);
    struct {
        const char* search;
        int total;
    } cases[] = {{"ADMIN", 12}, {"10.0.0.1", 3}, {"note%201", 3}, {"100", 1}, {"nothing", 0}};
    for (const auto& c : cases) {
        std::string body = get(std::string("/rest/domain/a.test/changes?size=2&search=") + c.search).body;
        EXPECT_NE(body.find("\"total\":" + std::to_string(c.total) + ","), std::string::npos) << c.search << body;
    }
    // Clearing: not by the tenant administrator, by a system administrator.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/changes").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain log: DELETE /rest/domain/a.test/changes"));
    // The refused request must not have removed anything.
    EXPECT_EQ(count("d", str(a)), total);
    sign_in(session_level_root);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/changes").body, "true");
    EXPECT_EQ(count("d", str(a)), 0);
    // Clearing one tenant's list leaves the line of the other tenant.
    EXPECT_EQ(count("d", str(b)), 1);
}

TEST_F(activity_logs_test, system_changes_and_user_log) {
    int a = tenant("a.test");
    int e100 = account(a, "100");
    extlog_add_system(event_origin{str("10.1.1.1"), str("root")}, str("First"));
    extlog_add_system(event_origin{str("10.1.1.1"), str("root")}, str("Second"));
    extlog_add_for_account(e100, event_origin{str("10.2.2.2"), str("u")}, str("Mine 1"));
    extlog_add_for_account(e100, event_origin{str("10.2.2.2"), str("u")}, str("Mine 2"));
    sign_in(session_level_root);
    std::string body = get("/rest/system/changes?search=root&size=1").body;
    EXPECT_NE(body.find("\"total\":2,"), std::string::npos) << body;
    // With one row per page and the newest first, the page holds "Second", while the total still
    // counts both.
    EXPECT_NE(body.find("\"msg\":\"Second\""), std::string::npos);
    // The account's lines carry the name 100, so the search could match them; they stay out
    // because the system list does not include account lines.
    EXPECT_EQ(get("/rest/system/changes?search=100").body.find("Mine"), std::string::npos);
    sign_in(session_level_user, e100);
    body = get("/rest/user/100@a.test/log").body;
    // An account's own log runs from oldest to newest, the reverse of the change lists.
    EXPECT_LT(body.find("Mine 1"), body.find("Mine 2"));
    // There is no user member between src and msg here, unlike in the tenant's list.
    EXPECT_NE(body.find("\"who\":\"u\",\"src\":\"10.2.2.2\",\"msg\":\"Mine 1\"}"), std::string::npos);
    // The user may read this log but not clear it; the tenant administrator below may.
    EXPECT_EQ(call("DELETE", "/rest/user/100@a.test/log").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for user log: DELETE /rest/user/100@a.test/log"));
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(call("DELETE", "/rest/user/100@a.test/log").body, "true");
    EXPECT_EQ(count("u", str(e100)), 0);
    EXPECT_EQ(get("/rest/system/changes").status, 403);
    int system_admin = admin("sys", 0, "pw");
    sign_in(session_level_admin, system_admin);
    // A system administrator is still below the root session that clears the list next.
    EXPECT_EQ(call("DELETE", "/rest/system/changes").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for system changes: DELETE /rest/system/changes"));
    sign_in(session_level_root);
    EXPECT_EQ(call("DELETE", "/rest/system/changes").body, "true");
    EXPECT_EQ(count("m", str("First")), 0);
}

TEST_F(activity_logs_test, a_later_row_under_a_shown_id_shows_its_own_time) {
    int a = tenant("a.test");
    extlog_add_for_domain(a, event_origin{str("10.0.0.1"), str("Admin")}, str("First"));
    // Fetches the row just added, so that its time can be set to a known value.
    int row = extlog::rows.last_where(extlog::d, str(a));
    extlog::rows.set(row, extlog::t, str("1700000000.000001"), true);
    sign_in(session_level_tenant, 0, a);
    // This first request matters: it shows the row once under its id, so anything remembered for
    // that id would already be in place when the row changes. The time is a bare number with all
    // six decimals.
    EXPECT_NE(get("/rest/domain/a.test/changes").body.find("{\"time\":1700000000.000001,"), std::string::npos);
    // Tables opened afresh number their rows from 1 again.
    extlog::rows.set(row, extlog::t, str("1800000000.000002"), false);
    // Rewriting the same row stands in for a new line that has received an id already shown. The
    // next reply must take both time and message from the row as it is now.
    extlog::rows.set(row, extlog::m, str("Second"), true);
    std::string body = get("/rest/domain/a.test/changes").body;
    EXPECT_NE(body.find("{\"time\":1800000000.000002,"), std::string::npos) << body;
    EXPECT_NE(body.find("\"msg\":\"Second\""), std::string::npos) << body;
}

}  // namespace

}  // namespace activity_logs_test
