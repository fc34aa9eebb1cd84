// The apps' account list: selection by policy or group, numbers first,
// paging, the entries, and the cache of listed accounts per connection.
#include "config/columns/domains.h"
#include "config/columns/groups.h"
#include "config/columns/images.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/app_accounts.h"
#include "rest/user_calls.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_accounts_test {

namespace {

class app_accounts_test : public rest_test {
protected:
    int t = 0, me = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        me = account(t, "100");
    }
    void policy(const char* text) { domains::rows.set(t, domains::appexts, str(text), false, false); }
    // The "name" members of the reply, in order.
    std::vector<std::string> names(const std::string& query) {
        rest_response r = get("/rest/user/self/accounts" + query);
        EXPECT_EQ(r.status, 200) << query;
        std::vector<std::string> out;
        json_value list = json_value::from_text(str(r.body.data(), int(r.body.size())));
        for (const json_value& item : list.array_items()) out.push_back(s(item.get_string(str("name"))));
        return out;
    }
    static std::vector<std::string> v(std::initializer_list<const char*> items) {
        return std::vector<std::string>(items.begin(), items.end());
    }
};

TEST_F(app_accounts_test, numbers_first_then_names) {
    users::rows.set(me, users::visible, str("false"), false, false);   // not listing itself
    // Names as stored, past the forms that account creation gives them.
    for (const char* name : {"10", "2", "bob", "Alice", "00", "0", "-3", "7", "07"}) {
        int a = account(t, "x");
        user_alias::rows.set(users::rows.get(a, users::alias).to_int(), user_alias::name, str(name), true, false);
    }
    sign_in(session_level_user, me, t);
    EXPECT_EQ(names(""), v({"-3", "0", "2", "7", "07", "10", "00", "Alice", "bob"}));
    EXPECT_EQ(get("/rest/user/self/accounts").head.find("Content-Type: application/json") != std::string::npos, true);
    EXPECT_EQ(call("DELETE", "/rest/user/self/accounts").status, 404);
    sign_out();
    EXPECT_EQ(get("/rest/user/100@a.test/accounts").status, 403);
}

TEST_F(app_accounts_test, policies_select_and_page) {
    users::rows.set(me, users::department, str("sales"), false, false);
    users::rows.set(me, users::building, str("B"), false, false);
    std::vector<int> made;
    for (int n = 1; n <= 120; n++) made.push_back(account(t, std::to_string(200 + n).c_str()));
    users::rows.set(made[0], users::department, str("sales"), false, false);
    users::rows.set(made[1], users::department, str("sales"), false, false);
    users::rows.set(made[1], users::disabled, str("true"), false, false);
    users::rows.set(made[2], users::building, str("B"), false, false);
    int acd = account(t, "550", "acds");
    account(t, "5x");
    sign_in(session_level_user, me, t);
    struct {
        const char* policy;
        const char* query;
        size_t count;
        const char* first;
    } cases[] = {
        {"allext", "", 122, "5x"},   // "5x" reads as the number 5
        {"something", "", 100, "5x"},
        {"allext", "?size=10&page=2", 10, "210"},
        {"allext", "?size=10&page=0", 0, ""},
        {"department", "", 2, "100"},   // the disabled one is not listed
        {"building", "", 2, "100"},
        {"list:201 202 5*", "", 3, "5x"},
        {"list:201 5*", "?type=acds", 1, "550"},
        {"allext", "?type=acds", 1, "550"},
    };
    for (const auto& c : cases) {
        policy(c.policy);
        std::vector<std::string> got = names(c.query);
        EXPECT_EQ(got.size(), c.count) << c.policy << c.query;
        if (!got.empty()) {
            EXPECT_EQ(got[0], c.first) << c.policy << c.query;
        }
    }
    policy("list:201 202 5*");
    EXPECT_EQ(names(""), v({"5x", "201", "550"}));   // 202 is disabled
    // An empty department of the user lists those without one.
    users::rows.set(me, users::department, str(), false, false);
    policy("department");
    EXPECT_EQ(names("").size(), 121u);
    (void)acd;
}

TEST_F(app_accounts_test, entries_carry_names_numbers_and_icon) {
    int a = account(t, "41");
    users::rows.set(a, users::ani, str("+4930123:tag 0301 "), false, false);
    users::rows.set(a, users::room, str("12"), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::user, str(a), false, false);
    user_alias::rows.set(alias, user_alias::domain, str(t), false, false);
    user_alias::rows.set(alias, user_alias::name, str("ann"), true, false);
    int image = images::rows.new_row(false);
    images::rows.set(image, images::domain, str(t), false, false);
    images::rows.set(image, images::user, str(a), false, false);
    images::rows.set(image, images::category, str("picture"), false, false);
    images::rows.set(image, images::resolution, str("150x150"), true, false);
    int q = account(t, "42", "acds");
    (void)q;
    policy("list:41 42");
    sign_in(session_level_user, me, t);
    rest_response r = get("/rest/user/self/accounts");
    json_value list = json_value::from_text(str(r.body.data(), int(r.body.size())));
    ASSERT_EQ(list.array_items().size(), 2u) << r.body;
    const json_value& ext = list.array_items()[0];
    EXPECT_EQ(ext.object_members().size(), 10u);
    size_t at = 0;
    for (const char* key : {"type", "name", "alias", "ani", "displayname", "icon", "department", "building", "room",
                            "position"}) {
        size_t next = r.body.find("\"" + std::string(key) + "\":", at);
        EXPECT_NE(next, std::string::npos) << key;
        at = next;
    }
    EXPECT_NE(r.body.find("\"alias\":[\"41\",\"ann\"]"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"ani\":[\"+4930123\",\"0301\"]"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"icon\":true,\"department\":\"\",\"building\":\"\",\"room\":\"12\""), std::string::npos);
    EXPECT_NE(r.body.find("{\"type\":\"acds\",\"name\":\"42\""), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"position\"", r.body.find("\"acds\"")), std::string::npos) << r.body;
}

TEST_F(app_accounts_test, group_order_and_the_cache) {
    int a41 = account(t, "41"), a42 = account(t, "42"), a43 = account(t, "43");
    users::rows.set(a43, users::visible, str("false"), false, false);
    users::rows.set(a42, users::disabled, str("true"), false, false);
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(t), false, false);
    groups::rows.set(g, groups::name, str("team"), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"43\",\"42\",\"41\",\"100\"]}"), true, false);
    int foreign = groups::rows.new_row(false);
    groups::rows.set(foreign, groups::domain, str(t), false, false);
    groups::rows.set(foreign, groups::name, str("other"), false, false);
    groups::rows.set(foreign, groups::members, str("{\"specific\":[\"41\"]}"), true, false);
    group_cache_rebuild(t);
    sign_in(session_level_user, me, t);
    EXPECT_EQ(names("?group=" + std::to_string(g)), v({"43", "41", "100"}));
    EXPECT_EQ(names("?group=" + std::to_string(foreign)), v({}));
    EXPECT_EQ(names("?group=9999"), v({}));

    policy("allext");
    names("?size=1&page=1");
    EXPECT_FALSE(app_user_cache_allows(me, connection().id, a42));   // disabled: never listed
    EXPECT_TRUE(app_user_cache_allows(me, connection().id, a41));
    EXPECT_TRUE(app_user_cache_allows(me, connection().id + 1, a42));   // no set for that connection
    names("?group=" + std::to_string(foreign));   // without a page: replaces
    EXPECT_FALSE(app_user_cache_allows(me, connection().id, a43));
    names("?group=" + std::to_string(g) + "&page=1");   // with a page: adds
    EXPECT_TRUE(app_user_cache_allows(me, connection().id, a43));
    int users_held = app_user_cache_count();
    EXPECT_GE(users_held, 1);
    app_user_cache_drop_connection_run(connection().id);
    EXPECT_TRUE(app_user_cache_allows(me, connection().id, a42));
    EXPECT_EQ(app_user_cache_count(), users_held);   // the user's entry stays

    size_t grants = user_call_grants().size();
    user_call_grants()[me].insert(5);
    EXPECT_EQ(app_cobj_cache_count(), int(grants) + 1);
    user_call_grants().erase(me);
}

}  // namespace

}  // namespace app_accounts_test
