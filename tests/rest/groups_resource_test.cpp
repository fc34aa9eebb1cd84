// Groups over REST: the lists by caller, one group, a member's groups,
// permission questions, create and edit with their log entries, permissions
// stored only by administrators, member removal and the kept default group.
#include "config/adrbook_list.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "rest/groups_resource.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace groups_resource_test {

namespace {

// Filled by drop_view and shared by the tests of this process, so SetUp empties it before each
// test installs the hook.
std::vector<int> dropped_views;
void drop_view(int account) { dropped_views.push_back(account); }

// Fixture that writes groups and permissions straight into their tables and then asks over REST.
// Direct writes need a group_cache_rebuild afterwards, which the group and permit helpers do
// themselves. The hook adrbook_cache_invalidate is replaced by a recorder, so that a test can see
// whose address book views were dropped.
class groups_resource_test : public rest_test {
protected:
    // SetUp fills these: t is the tenant a.test, a, b and c are its accounts 100, 101 and 102, and
    // q is 700 of type "acds". They are table ids, not extension numbers, so JSON member lists
    // name "100" while owner cells hold the id.
    int t = 0, a = 0, b = 0, c = 0, q = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        a = account(t, "100");
        b = account(t, "101");
        c = account(t, "102");
        q = account(t, "700", "acds");
        // Without the tenant's default group, so that the tables show only this test's groups.
        for (int g : groups::rows.find_all(groups::domain, str(t))) {
            group_permissions::rows.delete_rows(group_permissions::ref, str(g));
            groups::rows.delete_row(g);
        }
        // The rows above were deleted behind the cache's back, so it is rebuilt before a request
        // can read the default group from it.
        group_cache_rebuild(t);
        dropped_views.clear();
        adrbook_cache_invalidate.provide(drop_view);
    }
    void TearDown() override {
        // Unhooked before the base class tears down, so that drop_view is no longer called once
        // this test is over.
        adrbook_cache_invalidate.provide(nullptr);
        rest_test::TearDown();
    }
    // The members text is stored as given and must be JSON already, such as "public" with its
    // quotes or an object with "specific". Owner 0 leaves the owner cell unset, which is what
    // makes a group shared; an account id makes it that account's personal group.
    int group(const char* name, const char* members, int owner = 0) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(t), false, false);
        groups::rows.set(g, groups::name, str(name), false, false);
        if (owner) groups::rows.set(g, groups::owner, str(owner), false, false);
        groups::rows.set(g, groups::members, str(members), true, false);
        group_cache_rebuild(t);
        return g;
    }
    // Like members, the scope is JSON text, so a plain word needs its inner quotes. The permission
    // points to its group by the group's id in the ref cell.
    void permit(int g, const char* name, const char* scope) {
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(name), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str(scope), true, false);
        group_cache_rebuild(t);
    }
    void as_admin() { sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t); }
    // Keeps the order of the reply, so comparing with a vector checks the sorting as well as the
    // content.
    static std::vector<int> ids(const std::string& body) {
        std::vector<int> out;
        json_value v = json_value::from_text(str(body.data(), int(body.size())));
        for (const json_value& item : v.array_items()) out.push_back(item.get_int(str("id")));
        return out;
    }
    // Counts exact matches of the whole message, so a test can prove that a line was written once,
    // or not at all.
    static int lines(const char* text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
};

TEST_F(groups_resource_test, lists_reads_and_questions) {
    int shared = group("sales", "{\"specific\":[\"100\"]}");
    permit(shared, "pickup", "\"members\"");
    permit(shared, "web", "\"public\"");
    permit(shared, "acd", "\"public\"");
    int mine = group("mine", "{\"specific\":[\"101\"]}", b);
    int others = group("others", "{\"specific\":[\"101\"]}");

    EXPECT_EQ(get("/rest/domain/a.test/groups").status, 403);
    as_admin();
    rest_response r = get("/rest/domain/a.test/groups");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(ids(r.body), (std::vector<int>{shared, others}));   // no personal groups
    EXPECT_NE(r.body.find("\"owner\":false,\"edit\":true"), std::string::npos);
    // "group" before "member".
    EXPECT_NE(get("/rest/domain/a.test/groups?member=101&group=" + std::to_string(shared)).body.find("\"name\":\"sales\""),
              std::string::npos);
    // Asking by member also finds the personal group "mine", which the plain list above leaves
    // out. "sales" is missing because its members name 100 alone.
    EXPECT_EQ(ids(get("/rest/domain/a.test/groups?member=101").body), (std::vector<int>{mine, others}));
    EXPECT_EQ(get("/rest/domain/a.test/groups?member=nobody").body, "[]");
    EXPECT_EQ(get("/rest/domain/a.test/groups?permission=web").body, "false");   // user 0
    EXPECT_EQ(get("/rest/domain/a.test/groups?group=9999").status, 404);

    sign_in(session_level_user, a, t);
    // "sales" grants "web" to "public", so account 100 gets a plain true instead of a list.
    EXPECT_EQ(get("/rest/user/self/groups?permission=web").body, "true");
    // For "acd" the answer is a list of extensions. Without a type it holds the "acds" account
    // 700; with type=extensions it holds the three ordinary accounts instead.
    EXPECT_EQ(get("/rest/user/self/groups?permission=acd").body, "[\"700\"]");
    EXPECT_EQ(get("/rest/user/self/groups?permission=acd&type=extensions").body, "[\"100\",\"101\",\"102\"]");
    // Account 100 is a member of "sales"; the other two groups name 101 alone.
    EXPECT_EQ(ids(get("/rest/user/self/groups").body), std::vector<int>{shared});
    EXPECT_EQ(ids(get("/rest/user/self/groups?scope=pickup").body), std::vector<int>{shared});
    EXPECT_EQ(get("/rest/user/self/groups?group=" + std::to_string(others)).status, 404);   // no read right
    (void)q;
    (void)c;
}

TEST_F(groups_resource_test, create_edit_and_holders) {
    // Account 101 gets the right "group" through this group, which matters further down when b
    // signs in.
    int holders = group("holders", "{\"specific\":[\"101\"]}");
    permit(holders, "group", "\"public\"");
    as_admin();
    // An administrator's create on the tenant path: shared, with permissions.
    rest_response r = post("/rest/domain/a.test/groups",
                        "{\"name\":\"team\",\"members\":\"{\\\"specific\\\":[\\\"100\\\"]}\","
                        "\"permissions\":{\"adrbook\":\"{\\\"specific\\\":[\\\"100\\\"]}\"}}");
    // Stops here on a refusal, because std::stoi below would throw on a body that is no number.
    ASSERT_EQ(r.status, 200);
    int team = std::stoi(r.body);
    EXPECT_EQ(s(groups::rows.get(team, groups::owner)), "");
    EXPECT_EQ(lines("Create group \"team\""), 1);
    // The empty old scope reads as every extension: those outside the new one lose their views.
    EXPECT_EQ(dropped_views, (std::vector<int>{b, c}));
    // Edit: an unchanged name writes nothing; a new name and members name the group anew.
    post("/rest/domain/a.test/groups", "{\"id\":" + std::to_string(team) + ",\"name\":\"team\"}");
    EXPECT_EQ(lines("Set group name to \"team\""), 0);
    post("/rest/domain/a.test/groups", "{\"id\":" + std::to_string(team) +
                                           ",\"name\":\"crew\",\"members\":\"\\\"public\\\"\"}");
    // The members line already carries the new name "crew", so the name is applied before the
    // members are logged.
    EXPECT_EQ(lines("Set group name to \"crew\""), 1);
    EXPECT_EQ(lines("Set group \"crew\" members to \"public\""), 1);

    // A "group" holder: shared groups on request, no permissions, not the groups granting "group".
    sign_in(session_level_user, b, t);
    r = post("/rest/user/self/groups", "{\"name\":\"open\",\"shared\":true,\"permissions\":{\"web\":\"\\\"public\\\"\"}}");
    int open = std::stoi(r.body);
    EXPECT_EQ(s(groups::rows.get(open, groups::owner)), "");
    // The request did carry a "web" permission, but b is no administrator, so it is left out
    // without failing the create; find gives 0 when no row matches.
    EXPECT_EQ(group_permissions::rows.find(group_permissions::ref, str(open)), 0);
    // "holders" is the group b's own right comes from, and b cannot edit it. "team" grants no
    // "group" permission, so the next edit goes through.
    EXPECT_EQ(post("/rest/user/self/groups", "{\"id\":" + std::to_string(holders) + ",\"name\":\"x\"}").status, 404);
    EXPECT_EQ(post("/rest/user/self/groups", "{\"id\":" + std::to_string(team) + ",\"data\":\"d\"}").status, 200);
    // Without "group": the same body makes a personal group.
    sign_in(session_level_user, c, t);
    r = post("/rest/user/self/groups", "{\"name\":\"own\",\"shared\":true}");
    // Account 102 is not in "holders", so "shared":true is ignored and the group gets c as its
    // owner instead of being refused.
    EXPECT_EQ(s(groups::rows.get(std::stoi(r.body), groups::owner)), std::to_string(c));
    EXPECT_EQ(post("/rest/user/self/groups", "[1]").status, 404);
}

TEST_F(groups_resource_test, deletes) {
    // Both groups start as "public". The order of the steps below matters: "sales" must lose its
    // plain "public" first, so that "default" is the last one left when its deletion is tried.
    int public_group = group("default", "\"public\"");
    int sales = group("sales", "\"public\"");
    as_admin();
    // Member removal from "public" stores an except list.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/groups?group=" + std::to_string(sales) + "&member=101").body, "true");
    EXPECT_EQ(s(groups::rows.get(sales, groups::members)), "{\"except\":[\"101\"]}");
    EXPECT_EQ(lines("Remove member 101 from group \"sales\""), 1);
    // A member not in the group: true, nothing changes.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/groups?group=" + std::to_string(sales) + "&member=101").body, "true");
    EXPECT_EQ(lines("Remove member 101 from group \"sales\""), 1);
    // The last "public" group stays, with the lines written.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/groups?group=" + std::to_string(public_group)).body, "true");
    // The caller is told true and the log has its line although the row is kept, so neither the
    // reply nor the log proves a deletion.
    EXPECT_TRUE(groups::rows.exists(public_group));
    EXPECT_EQ(lines("Delete group \"default\""), 1);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/groups?group=" + std::to_string(sales)).body, "true");
    // "sales" now holds an except list and not "public", so the rule that keeps the last public
    // group does not cover it.
    EXPECT_FALSE(groups::rows.exists(sales));
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/groups").status, 404);
}

}  // namespace

}  // namespace groups_resource_test
