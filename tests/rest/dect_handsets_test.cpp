// A tenant's DECT handsets over REST: entries listed with their user by name,
// created, changed and deleted within the tenant, one entry per IPEI.
#include "config/columns/ipeis.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace dect_handsets_test {

namespace {

// Walks DECT handset entries through creation, change, listing and deletion as the administrators
// of two tenants. Tenant a.test owns the entries, and b.test tries to reach them by id and to
// claim an IPEI already in use. The accounts cover the kinds of user a change may name: an own
// extension, a call queue and a foreign extension. Because several refusals answer with a plain
// "false" or even "true", the tests read the table row after the reply.
class dect_handsets_test : public rest_test {
protected:
    int a = 0, b = 0, u100 = 0, queue = 0, u200 = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        queue = account(a, "500", "acds");
        u200 = account(b, "200");
    }
    rest_response del(const std::string& target) { return call("DELETE", target); }
    // Finds the entry just created, as the reply to a creation is only "true" and carries no id.
    // It takes the highest id, so it has to be called right after the post; an empty table gives
    // 0.
    int last_row() {
        int last = 0;
        for (int row : ipeis::rows.all_ids()) last = std::max(last, row);
        return last;
    }
};

// What the listing shows after the id for an entry created with nothing but its IPEI. It starts
// with a comma because the test puts the varying id in front.
const char* const empty_entry =
    ",\"ipei\":\"0328D3C9A1\",\"mac\":\"\",\"user\":\"\",\"template\":\"\",\"vendor\":\"\",\"model\":\"\","
    "\"version\":\"\",\"name\":\"\",\"buttons\":false}";

}  // namespace

TEST_F(dect_handsets_test, create_change_list_and_delete) {
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post("/rest/domain/a.test/ipeis", "{\"ipei\":\"0328D3C9A1\"}").body, "true");
    int id = last_row();
    EXPECT_EQ(get("/rest/domain/a.test/ipeis").body, "[{\"id\":" + std::to_string(id) + empty_entry + "]");

    std::string target = "/rest/domain/a.test/ipeis?id=" + std::to_string(id);
    EXPECT_EQ(post(target, "{\"user\":\"100\",\"name\":\"Desk\"}").body, "true");
    // A user that cannot be assigned is passed over: the reply is still "true", and the entry
    // keeps extension 100 from the change before.
    struct keep {
        const char* body;
        const char* why;
    } keeps[] = {
        {"{\"user\":\"500\"}", "a call queue is no extension"},
        {"{\"user\":\"999\"}", "an absent name"},
        {"{\"user\":\"200\"}", "another tenant's extension"},
    };
    for (const keep& k : keeps) {
        EXPECT_EQ(post(target, k.body).body, "true") << k.why;
        EXPECT_EQ(ipeis::rows.get(id, ipeis::user).to_int(), u100) << k.why;
    }
    // The user shows by name, also after a rename.
    user_alias::rows.set(users::rows.get(u100, users::alias).to_int(), user_alias::name, str("110"), true, false);
    std::string one = get(target).body;
    EXPECT_NE(one.find("\"user\":\"110\""), std::string::npos) << one;
    EXPECT_NE(one.find("\"name\":\"Desk\""), std::string::npos) << one;
    // The wrong type is refused as a whole, and the name set earlier has to remain.
    EXPECT_EQ(post(target, "{\"name\":7}").status, 400);
    EXPECT_NE(get(target).body.find("\"name\":\"Desk\""), std::string::npos);

    // Another tenant sees nothing and changes nothing.
    sign_in(session_level_tenant, 0, b);
    // The path names the caller's own tenant, so access is granted and only the owner of the row
    // can cause the refusal. With a.test in the path the answer is 403 instead.
    std::string theirs = "/rest/domain/b.test/ipeis?id=" + std::to_string(id);
    EXPECT_EQ(get(theirs).status, 404);
    EXPECT_EQ(post(theirs, "{\"name\":\"Mine\"}").body, "false");
    EXPECT_EQ(del(theirs).status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain admins: DELETE /rest/domain/b.test/ipeis"));
    EXPECT_EQ(get("/rest/domain/a.test/ipeis").status, 403);

    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(del(target).body, "true");
    EXPECT_EQ(get("/rest/domain/a.test/ipeis").body, "[]");
}

TEST_F(dect_handsets_test, one_handset_one_entry) {
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post("/rest/domain/a.test/ipeis", "{\"ipei\":\"0328D3C9A1\"}").body, "true");
    int first = last_row();
    EXPECT_EQ(post("/rest/domain/a.test/ipeis", "{\"ipei\":\"0328D3C9A2\"}").body, "true");
    int second = last_row();
    size_t rows = ipeis::rows.all_ids().size();
    // Held by another row of this tenant, or of another.
    EXPECT_EQ(post("/rest/domain/a.test/ipeis", "{\"ipei\":\"0328D3C9A1\"}").body, "false");
    // The new name in this body is harmless by itself, but the IPEI conflict must stop the whole
    // change, so both columns are checked for their old values.
    EXPECT_EQ(post("/rest/domain/a.test/ipeis?id=" + std::to_string(second), "{\"ipei\":\"0328D3C9A1\",\"name\":\"x\"}").body,
              "false");
    EXPECT_EQ(test_log::text(ipeis::rows.get(second, ipeis::adr)), "0328D3C9A2");
    EXPECT_EQ(test_log::text(ipeis::rows.get(second, column_named(ipeis::rows, str("name")))), "");
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(post("/rest/domain/b.test/ipeis", "{\"ipei\":\"0328D3C9A1\"}").body, "false");
    // One count covers both refused creations, the one in a.test and the one in b.test.
    EXPECT_EQ(ipeis::rows.all_ids().size(), rows);
    // Its own IPEI again is no conflict.
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post("/rest/domain/a.test/ipeis?id=" + std::to_string(first), "{\"ipei\":\"0328D3C9A1\"}").body, "true");
}

}  // namespace dect_handsets_test
