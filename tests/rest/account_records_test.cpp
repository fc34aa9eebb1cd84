// The JSON object of an account and the tenant's users list: member order and
// types, the number arrays, what a user of the tenant sees, paging by id and
// the deletion of one account.
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/users.h"
#include "rest/account_records.h"
#include "tests/rest/rest_test_util.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace account_records_test {

namespace {

// Every test gets a fresh tenant "a.test" with its id in t. One test calls account_json directly
// and compares the text, so member order and JSON types count; the other goes through the REST
// paths and looks at who sees which accounts, how pages are cut and what a deletion leaves behind.
class account_records_test : public rest_test {
protected:
    int t = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
    }
};

TEST_F(account_records_test, account_json_members) {
    int e = account(t, "100");
    // Blanks separate the numbers and a colon starts a label that is not shown: "+4930123:office
    // 4711" becomes "+4930123" and "4711".
    users::rows.set(e, users::ani, str("+4930123:office 4711"), true, false);
    // The label goes here too, and so does the dash: "911-1:x" comes out as "9111".
    extensions::rows.set(type_row(e), extensions::eani, str("911-1:x"), false, false);
    extensions::rows.set(type_row(e), extensions::euse, str("hotel"), true, false);
    std::string id = std::to_string(e);
    // The whole text is compared, so a moved member or a quoted boolean fails. The id is a string,
    // while visible and icon are bare booleans; displayname shows the account name, as the test
    // sets no other.
    EXPECT_EQ(s(account_json(t, e, false, str())),
              "{\"id\":\"" + id + "\",\"usertype\":\"extensions\",\"euse\":\"hotel\",\"name\":\"100\","
              "\"alias\":[\"100\"],\"ani\":[\"+4930123\",\"4711\"],\"eani\":[\"9111\"],\"displayname\":\"100\","
              "\"visible\":true,\"icon\":false,\"department\":\"\",\"building\":\"\",\"room\":\"\"}");
    // The admin flag adds "disabled" from the caller's text.
    EXPECT_NE(s(account_json(t, e, true, str("true"))).find("\"displayname\":\"100\",\"disabled\":true,\"visible\""),
              std::string::npos);
    // The flag follows the last argument and not the table: the stored column is the same in both
    // calls, yet the text "true" gives true and an empty text gives false.
    EXPECT_NE(s(account_json(t, e, true, str())).find("\"disabled\":false"), std::string::npos);

    int h = account(t, "200", "hunts");
    users::rows.set(h, users::visible, str("false"), false, false);
    users::rows.set(h, users::department, str("Sales \"A\""), true, false);
    // This row turns icon to true. The extension above has no picture row and shows false.
    int picture = images::rows.new_row(false);
    images::rows.set(picture, images::user, str(h), false, false);
    images::rows.set(picture, images::domain, str(t), false, false);
    images::rows.set(picture, images::category, str("picture"), false, false);
    images::rows.set(picture, images::resolution, str("150x150"), true, false);
    std::string json = s(account_json(t, h, false, str()));
    // A hunt group has no euse member at all, while eani stays as an empty list, so readers can
    // rely on that array being there.
    EXPECT_EQ(json.find("euse"), std::string::npos);
    EXPECT_NE(json.find("\"usertype\":\"hunts\",\"name\":\"200\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"eani\":[]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"visible\":false,\"icon\":true,\"department\":\"Sales \\\"A\\\"\""), std::string::npos)
        << json;
    // Any visible text but "false" is visible; an account without names has
    // an empty alias list.
    users::rows.set(h, users::visible, str("no"), true, false);
    EXPECT_NE(s(account_json(t, h, false, str())).find("\"visible\":true"), std::string::npos);
    // The row is made by hand instead of with account(), so it has a tenant but neither a name nor
    // a type row. The writer must cope with that and still give empty arrays.
    int bare = users::rows.new_row(false);
    users::rows.set(bare, users::domain, str(t), true, false);
    EXPECT_NE(s(account_json(t, bare, false, str())).find("\"alias\":[],\"ani\":[]"), std::string::npos);
}

TEST_F(account_records_test, users_list_and_delete) {
    std::vector<int> ids;
    // Accounts 100 to 111 are created in order, so ids[i] belongs to the name 100 + i. The paging
    // checks below rely on the ids rising in the same order.
    for (int i = 0; i < 12; i++) ids.push_back(account(t, std::to_string(100 + i).c_str()));
    users::rows.set(ids[1], users::disabled, str("true"), true, false);
    int other_tenant = tenant("b.test");
    int stranger = account(other_tenant, "900");

    EXPECT_EQ(get("/rest/domain/a.test/users").status, 403);
    // Being signed in is not enough: a user of another tenant gets the same 403 as a request
    // without a session.
    sign_in(session_level_user, stranger, other_tenant);
    EXPECT_EQ(get("/rest/domain/a.test/users").status, 403);

    // A user of the tenant: no disabled account, no "disabled" member; the
    // skip counts the hidden account too.
    sign_in(session_level_user, ids[0], t);
    rest_response r = get("/rest/domain/a.test/users");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("\"disabled\""), std::string::npos);
    EXPECT_EQ(r.body.find("\"name\":\"101\""), std::string::npos);
    EXPECT_NE(r.body.find("\"name\":\"111\""), std::string::npos);
    r = get("/rest/domain/a.test/users?page=1&size=3");
    // Pages count from 1, so this one covers 100, 101 and 102. The disabled 101 uses up a place
    // without being shown, which leaves two. Each account is one object without nested ones, so
    // counting opening braces counts accounts.
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '{'), 2) << r.body;
    // The refusal must leave ids[2] in place, as the last row of the table below deletes it.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/users?id=" + std::to_string(ids[2])).status, 403);

    sign_in(session_level_tenant, 0, t);
    r = get("/rest/domain/a.test/users");
    EXPECT_NE(r.body.find("\"name\":\"101\""), std::string::npos);
    EXPECT_NE(r.body.find("\"disabled\":true"), std::string::npos);
    // A query without "size" lists 25 at most; page 2 of size 10 starts
    // at the eleventh id.
    r = get("/rest/domain/a.test/users?filter=x");
    // All twelve fit under the limit, the disabled one included, and the unknown filter removes
    // none.
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '{'), 12);
    r = get("/rest/domain/a.test/users?page=2&size=10");
    // Position 1 is right after the opening bracket of the array, so this account must be the
    // first one listed. Page 2 of size 10 skips ten ids, which leads to ids[10].
    EXPECT_EQ(r.body.find("{\"id\":\"" + std::to_string(ids[10]) + "\""), 1u) << r.body;

    // The stranger's id exists but belongs to another tenant, and it gets the same answer as a
    // missing, empty or unknown id. For the 404 rows the body column is not used; the shared
    // refusal text is expected instead.
    struct row {
        std::string query;
        int status;
        const char* body;
    } rows[] = {
        {"id=" + std::to_string(stranger), 404, ""},
        {"", 404, ""},
        {"id=", 404, ""},
        {"id=99999", 404, ""},
        {"id=" + std::to_string(ids[2]), 200, "true"},
    };
    for (const row& q : rows) {
        // Without clearing, a line logged by an earlier round would satisfy the check of a later
        // one.
        log_clear();
        rest_response d = call("DELETE", "/rest/domain/a.test/users?" + q.query);
        EXPECT_EQ(d.status, q.status) << q.query;
        EXPECT_EQ(d.body, q.status == 404 ? refused_unsupported : q.body) << q.query;
        if (q.status == 404) { EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain settings: DELETE /rest/domain/a.test/users")) << q.query; }
    }
    EXPECT_FALSE(users::rows.exists(ids[2]));
    // The account of the other tenant survives the attempt made with its id, so the 404 was not
    // just a wrong answer after a deletion.
    EXPECT_TRUE(users::rows.exists(stranger));
}

}  // namespace

}  // namespace account_records_test
