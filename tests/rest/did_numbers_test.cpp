// The incoming numbers over REST: the system list with add and delete, and a
// tenant's numbers under its DID policy with assign, add and delete.
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/did_numbers.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace did_numbers_test {

namespace {

using test_log::logged;

class did_numbers_test : public rest_test {
protected:
    void TearDown() override {
        settings_store_value(setting_didr, str());
        settings_store_value(setting_ani_dom_admin, str("true"));
        rest_test::TearDown();
    }
    static int did(int tenant_id, const char* number, int user = 0, int trunk = 0) {
        int row = user_alias::rows.new_row(false);
        user_alias::rows.set(row, user_alias::name, str(number), false, false);
        user_alias::rows.set(row, user_alias::display, str(number), false, false);
        user_alias::rows.set(row, user_alias::domain, str(tenant_id), false, false);
        if (user) user_alias::rows.set(row, user_alias::user, str(user), false, false);
        if (trunk) user_alias::rows.set(row, user_alias::trunk, str(trunk), false, false);
        user_alias::rows.set(row, user_alias::type, str("did"), true, false);
        return row;
    }
    static int trunk(int tenant_id, const char* name, bool global = false) {
        int row = trunks::rows.new_row(false);
        trunks::rows.set(row, trunks::domain, str(tenant_id), false, false);
        trunks::rows.set(row, trunks::name, str(name), false, false);
        trunks::rows.set(row, trunks::global, str(global ? "true" : "false"), true, false);
        return row;
    }
    static std::string ani(int account) { return s(users::rows.get(account, users::ani)); }
};

TEST_F(did_numbers_test, system_list_add_delete) {
    int a = tenant("a.test");
    int ext = account(a, "100");
    did(a, "+15550001", ext);
    EXPECT_EQ(get("/rest/system/did").status, 403);
    sign_in(session_level_root);
    EXPECT_EQ(get("/rest/system/did").body,
              "[{\"did\":\"+15550001\",\"name\":\"+15550001\",\"dom\":\"" + std::to_string(a) + "\",\"user\":\"" +
                  std::to_string(ext) +
                  "\",\"ani\":\"\",\"trunk\":\"\",\"areas\":\"\",\"text\":\"\",\"comment\":\"\"}]");
    std::string add = "{\"cmd\":\"add\",\"did\":\"+1 (555) 0002\",\"dom\":\"" + std::to_string(a) + "\",\"user\":\"" +
                      std::to_string(ext) + "\",\"outbound\":\"true\",\"text\":\"T\",\"comment\":\"C\"}";
    EXPECT_EQ(post("/rest/system/did", add).body, "true");
    int row = user_alias::rows.find(user_alias::name, str("+15550002"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(user_alias::rows.get(row, user_alias::display)), "+1 (555) 0002");
    EXPECT_EQ(user_alias::rows.get(row, user_alias::user).to_int(), ext);
    EXPECT_EQ(ani(ext), "+15550002");
    EXPECT_EQ(post("/rest/system/did", add).body, "false");
    // An extension number or a tenant that is not there cannot take it.
    EXPECT_EQ(post("/rest/system/did", "{\"cmd\":\"add\",\"did\":\"100\",\"dom\":\"" + std::to_string(a) + "\"}").body,
              "false");
    EXPECT_EQ(post("/rest/system/did", "{\"cmd\":\"add\",\"did\":\"+15550009\",\"dom\":\"999\"}").body, "false");
    EXPECT_EQ(post("/rest/system/did", "{\"cmd\":\"add\",\"did\":\"+15550009\"}").body, "false");
    EXPECT_EQ(user_alias::rows.find(user_alias::name, str("+15550009")), 0);
    // Deletion takes the number as sent.
    EXPECT_EQ(post("/rest/system/did", "{\"cmd\":\"delete\",\"did\":\"+1 (555) 0002\"}").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported cmd or DID not found.: POST /rest/system/did"));
    EXPECT_EQ(post("/rest/system/did", "{\"cmd\":\"delete\",\"did\":\"+15550002\"}").body, "true");
    EXPECT_EQ(user_alias::rows.find(user_alias::name, str("+15550002")), 0);
    EXPECT_EQ(ani(ext), "");
    EXPECT_TRUE(users::rows.exists(ext));
    EXPECT_EQ(post("/rest/system/did", "{\"cmd\":\"other\"}").status, 404);
}

TEST_F(did_numbers_test, tenant_list_by_policy) {
    int a = tenant("a.test"), b = tenant("b.test");
    int own_trunk = trunk(a, "T1");
    did(a, "+1001");
    did(b, "+2001", 0, own_trunk);
    did(b, "+2002");
    sign_in(session_level_tenant, 0, a);
    struct {
        const char* system_policy;
        const char* tenant_policy;
        const char* policy;
        std::vector<std::string> numbers;
    } cases[] = {
        {"", "", "", {"+1001"}},
        {"system", "", "system", {"+1001", "+2001", "+2002"}},
        {"", "trunk", "trunk", {"+2001"}},
        {"system", "own", "own", {"+1001"}},
    };
    for (const auto& c : cases) {
        settings_store_value(setting_didr, str(c.system_policy));
        domains::rows.set(a, domains::didr, str(c.tenant_policy), true, false);
        std::string body = get("/rest/domain/a.test/did").body;
        EXPECT_EQ(body.rfind(std::string("{\"policy\":\"") + c.policy + "\",\"numbers\":[", 0), 0u) << body;
        for (const char* n : {"+1001", "+2001", "+2002"}) {
            bool want = std::find(c.numbers.begin(), c.numbers.end(), n) != c.numbers.end();
            EXPECT_EQ(body.find(std::string("\"did\":\"") + n + "\"") != std::string::npos, want) << n << " " << body;
        }
    }
    domains::rows.set(b, domains::didr, str("trunk"), true, false);
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/domain/b.test/did").body, "{\"policy\":\"trunk\",\"numbers\":[]}");
    EXPECT_EQ(call("PUT", "/rest/domain/b.test/did").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain DID: PUT /rest/domain/b.test/did"));
}

TEST_F(did_numbers_test, tenant_assign_add_delete) {
    int a = tenant("a.test"), b = tenant("b.test");
    int e100 = account(a, "100"), e101 = account(a, "101");
    int foreign = account(b, "200");
    int own = trunk(a, "Own"), theirs = trunk(b, "Theirs"), global = trunk(b, "Global", true);
    // An account whose only name is the number it loses.
    int nameless = account(a, "102");
    int only = users::rows.get(nameless, users::alias).to_int();
    user_alias::rows.set(only, user_alias::type, str("did"), true, false);
    user_alias::rows.set(only, user_alias::name, str("+3001"), true, false);
    sign_in(session_level_tenant, 0, a);
    std::string assign = "{\"cmd\":\"assign\",\"did\":\"+3001\",\"assign\":\"101\",\"outbound\":true}";
    EXPECT_EQ(post("/rest/domain/a.test/did", assign).body, "true");
    EXPECT_EQ(user_alias::rows.get(only, user_alias::user).to_int(), e101);
    EXPECT_FALSE(users::rows.exists(nameless));
    EXPECT_EQ(ani(e101), "+3001");
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"assign\",\"did\":\"+3001\",\"assign\":\"nobody\"}").body,
              "false");
    struct {
        std::string body;
        int status;
        const char* answer;
    } adds[] = {
        {"{\"cmd\":\"add\",\"did\":\"+4001\",\"user\":\"100\",\"outbound\":\"true\",\"trunk\":\"" + std::to_string(own) +
             "\"}",
         200, "true"},
        {"{\"cmd\":\"add\",\"did\":\"+4001\"}", 200, "false"},
        {"{\"cmd\":\"add\",\"did\":\"+4002\",\"user\":\"200\"}", 403, ""},
        {"{\"cmd\":\"add\",\"did\":\"+4003\",\"trunk\":\"" + std::to_string(theirs) + "\"}", 403, ""},
        {"{\"cmd\":\"add\",\"did\":\"+4004\",\"trunk\":\"" + std::to_string(global) + "\"}", 403, ""},
        {"{\"cmd\":\"add\",\"did\":\"+4005\"}", 200, "true"},
        {"{\"cmd\":\"other\"}", 200, "false"},
    };
    for (const auto& c : adds) {
        rest_response r = post("/rest/domain/a.test/did", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.answer) << c.body;
        }
    }
    EXPECT_EQ(ani(e100), "+4001");
    EXPECT_EQ(user_alias::rows.get(user_alias::rows.find(user_alias::name, str("+4001")), user_alias::user).to_int(), e100);
    EXPECT_EQ(users::rows.get(foreign, users::ani), str());
    sign_in(session_level_root);
    EXPECT_EQ(post("/rest/domain/a.test/did",
                   "{\"cmd\":\"add\",\"did\":\"+4004\",\"trunk\":\"" + std::to_string(global) + "\"}")
                  .body,
              "true");
    sign_in(session_level_tenant, 0, a);
    // Delete: an unowned number goes, a number of an account with other names
    // leaves it, an only name stays.
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"delete\",\"did\":\"+4005\"}").body, "true");
    EXPECT_EQ(user_alias::rows.find(user_alias::name, str("+4005")), 0);
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"delete\",\"did\":\"+4001\"}").body, "true");
    EXPECT_EQ(ani(e100), "");
    EXPECT_EQ(user_alias::rows.find(user_alias::name, str("+4001"), user_alias::user, str(e100)), 0);
    int lone = account(a, "103");
    int lone_alias = users::rows.get(lone, users::alias).to_int();
    user_alias::rows.set(lone_alias, user_alias::name, str("+5001"), false, false);
    user_alias::rows.set(lone_alias, user_alias::type, str("did"), true, false);
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"delete\",\"did\":\"+5001\"}").body, "true");
    EXPECT_TRUE(user_alias::rows.exists(lone_alias));
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"delete\",\"did\":\"+5 001\"}").body, "false");
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"delete\",\"did\":5001}").body, "false");
    // ani_dom_admin "false": adding and deleting need a system administrator, assigning does not.
    settings_store_value(setting_ani_dom_admin, str("false"));
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"add\",\"did\":\"+4006\"}").status, 403);
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"delete\",\"did\":\"+4004\"}").status, 403);
    EXPECT_EQ(post("/rest/domain/a.test/did", "{\"cmd\":\"assign\",\"did\":\"+4004\",\"assign\":\"100\"}").body, "true");
    EXPECT_EQ(post("/rest/domain/b.test/did", "{\"cmd\":\"assign\",\"did\":\"+4004\",\"assign\":\"100\"}").status, 403);
}

}  // namespace

}  // namespace did_numbers_test
