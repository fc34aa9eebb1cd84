// The tenant's action URLs with masked and kept passwords, and the room
// commands of an outside room-management system.
#include "clients/action_url.h"
#include "config/account_settings.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extlog.h"
#include "config/columns/users.h"
#include "rest/room_commands.h"
#include "storage/table.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace room_commands_test {

namespace {

TEST(action_url_passwords, mask_and_keep) {
    struct mask_case {
        const char* cell;
        const char* masked;
    };
    const mask_case masks[] = {
        {"", ""},
        {"not json", "not json"},
        {R"({"url":"http://h/x"})", R"({"url":"http://h/x"})"},
        {R"({"url":"http://h/x","pass":"s3"})", R"({"pass":"********","url":"http://h/x"})"},
        {R"({"url":"https://ann:s3@h:8/x?a=b@c"})", R"({"url":"https://ann:********@h:8/x?a=b@c"})"},
        {R"({"url":"https://ann@h/x","pass":5})", R"({"url":"https://ann@h/x","pass":5})"},
    };
    for (const mask_case& m : masks) EXPECT_EQ(s(action_url_mask_password(str(m.cell))), m.masked) << m.cell;
    struct keep_case {
        const char* stored;
        const char* posted;
        const char* kept;
    };
    const keep_case keeps[] = {
        {R"({"pass":"old"})", R"({"url":"u"})", R"({"pass":"old","url":"u"})"},
        {R"({"pass":"old"})", R"({"url":"u","pass":"********"})", R"({"pass":"old","url":"u"})"},
        {R"({"pass":"old"})", R"({"url":"u","pass":"new"})", R"({"url":"u","pass":"new"})"},
        {R"({"url":"u"})", R"({"url":"v","pass":"********"})", R"({"url":"v"})"},
        {"", R"({"url":"u"})", R"({"url":"u"})"},
        {R"({"url":"http://a:sec@h/"})", R"({"url":"http://a:********@h/"})", R"({"url":"http://a:sec@h/"})"},
        {R"({"url":"http://a:sec@h/"})", R"({"url":"http://a:new@h/"})", R"({"url":"http://a:new@h/"})"},
        {R"({"pass":"old"})", "plain", "plain"},
    };
    for (const keep_case& k : keeps)
        EXPECT_EQ(s(action_url_keep_password(str(k.stored), str(k.posted))), k.kept) << k.stored << " " << k.posted;
}

class room_commands_test : public rest_test {
protected:
    int t = 0, room = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("h.test");
        room = account(t, "101");
        sign_in(session_level_tenant, 0, t);
    }
    static int notes(const char* text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
    int plan(const char* name) {
        int row = dial_plan::rows.new_row(false);
        dial_plan::rows.set(row, dial_plan::name, str(name), false, false);
        dial_plan::rows.set(row, dial_plan::domain, str(t), true, false);
        return row;
    }
};

TEST_F(room_commands_test, action_urls_masked_and_kept) {
    json_value v = json_value::from_text(str(get("/rest/domain/h.test/actionurl_settings").body.c_str()));
    EXPECT_EQ(s(v.get_string(str("table"))), "domains");
    const json_items& list = v.get_array(str("settings")).array_items();
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(s(list[0].get_string(str("name"))), "acturl_call");
    EXPECT_EQ(s(list[11].get_string(str("name"))), "trunkchange");
    EXPECT_EQ(s(list[12].get_string(str("name"))), "notification_url");
    std::string dnd = R"({\"url\":\"https://pms:s3cret@p.test/d\",\"user\":\"u\",\"pass\":\"pw1\"})";
    std::string body = "{\"table\":\"domains\",\"settings\":[{\"name\":\"acturl_dnd\",\"value\":\"" + dnd +
                       "\"},{\"name\":\"notification_url\",\"value\":\"https://n.test/x\"},{\"name\":\"other\",\"value\":\"x\"}]}";
    EXPECT_EQ(post("/rest/domain/h.test/actionurl_settings", body).body, "true");
    EXPECT_EQ(notes("Set \"acturl_dnd\" to \"********\""), 1);
    EXPECT_EQ(notes("Set \"notification_url\" to \"https://n.test/x\""), 1);
    std::string listed = get("/rest/domain/h.test/actionurl_settings").body;
    EXPECT_EQ(listed.find("s3cret"), std::string::npos);
    EXPECT_EQ(listed.find("pw1"), std::string::npos);
    // What the list shows, posted back, keeps both secrets.
    json_value shown = json_value::from_text(str(listed.c_str()));
    EXPECT_EQ(call("PUT", "/rest/domain/h.test/actionurl_settings", s(json_value::to_text(shown))).body, "true");
    json_value stored = json_value::from_text(domains::rows.get(t, domains::acturl_dnd));
    EXPECT_EQ(s(stored.get_string(str("pass"))), "pw1");
    EXPECT_EQ(s(stored.get_string(str("url"))), "https://pms:s3cret@p.test/d");
    EXPECT_EQ(s(domains::rows.get(t, domains::notification_url)), "https://n.test/x");
    // Refused and ignored bodies.
    EXPECT_EQ(post("/rest/domain/h.test/actionurl_settings", R"({"table":"domains","settings":[5]})").status, 400);
    EXPECT_EQ(post("/rest/domain/h.test/actionurl_settings", R"({"table":"users","settings":[]})").body, "true");
    EXPECT_EQ(post("/rest/domain/h.test/actionurl_settings", R"({"table":"domains"})").body, "true");
    EXPECT_EQ(s(domains::rows.get(t, domains::notification_url)), "https://n.test/x");
    EXPECT_EQ(call("DELETE", "/rest/domain/h.test/actionurl_settings").status, 404);
    sign_in(session_level_tenant, 0, tenant("x.test"));
    EXPECT_EQ(get("/rest/domain/h.test/actionurl_settings").status, 403);
}

TEST_F(room_commands_test, check_in_and_out) {
    int suite = plan("suite");
    struct command {
        const char* path;
        const char* body;
        const char* reply;
    };
    const command commands[] = {
        {"checkin", R"({"parameters":[{"name":"name","value":"Doe,John"},{"name":"email","value":"j@d.test"},)"
                    R"({"name":"credit","value":"10.50"},{"name":"dialplan","value":"suite"},{"name":"","value":"x"}]})",
         R"({"status":"ok"})"},
        {"checkin", R"({"parameters":[{"name":"credit","value":"2.5"},{"name":"credit","value":"abc"}]})",
         R"({"status":"failed","errors":[{"reason":"Invalid credit."}]})"},
        {"checkin", R"({"parameters":[{"name":"dialplan","value":"no1"},{"name":"dialplan","value":"no2"}]})",
         R"({"status":"failed","errors":[{"reason":"Requested dial plan not found."},{"reason":"Requested dial plan not found."}]})"},
    };
    for (const command& c : commands)
        EXPECT_EQ(post(std::string("/rest/domain/h.test/room/101/") + c.path, c.body).body, c.reply) << c.body;
    EXPECT_EQ(s(account_setting(room, str("display_name"))), "Doe");
    EXPECT_EQ(s(account_setting(room, str("first_name"))), "John");
    EXPECT_EQ(s(account_setting(room, str("email_address"))), "j@d.test");
    EXPECT_EQ(s(users::rows.get(room, users::credit)), "13");
    EXPECT_EQ(s(users::rows.get(room, users::dial_plan)), std::to_string(suite));
    // Check-out resets first, so its own parameters stay.
    EXPECT_EQ(post("/rest/domain/h.test/room/101/checkout", R"({"parameters":[{"name":"name","value":"Roe"}]})").body,
              R"({"status":"ok"})");
    EXPECT_EQ(s(account_setting(room, str("display_name"))), "Roe");
    EXPECT_EQ(s(account_setting(room, str("first_name"))), "");
    EXPECT_EQ(s(account_setting(room, str("email_address"))), "");
}

TEST_F(room_commands_test, dnd_wakeup_and_failures) {
    account(t, "700", "acds");
    struct command {
        const char* path;
        const char* body;
        const char* reply;
    };
    const command commands[] = {
        {"101/setwakeup", R"({"wakeuptime":"7:30"})", R"({"status":"ok"})"},
        {"101/setwakeup", "{}", R"({"status":"failed","errors":[{"reason":"Could not find wakeuptime."}]})"},
        {"101/setdnd", "{}", R"({"status":"ok"})"},
        {"101/cleardnd/extra", "{}", R"({"status":"ok"})"},
        {"101/clearwakeup", "{}", R"({"status":"ok"})"},
        {"101/sing", "{}", R"({"status":"failed","errors":[{"reason":"Command not found."}]})"},
        {"999/checkin", "{}", R"({"status":"failed","errors":[{"reason":"User not found."}]})"},
        {"700/checkin", "{}", R"({"status":"failed","errors":[{"reason":"User is not extension."}]})"},
    };
    for (const command& c : commands)
        EXPECT_EQ(post(std::string("/rest/domain/h.test/room/") + c.path, c.body).body, c.reply) << c.path;
    EXPECT_EQ(notes("Set wakeup time to 7:30"), 1);
    EXPECT_EQ(notes("Set DND to true"), 1);
    EXPECT_EQ(notes("Set DND to false"), 1);
    EXPECT_EQ(notes("Clear wakeup time"), 1);
    EXPECT_EQ(post("/rest/domain/h.test/room/101/checkin", R"({"parameters":[7]})").status, 400);
    EXPECT_EQ(post("/rest/domain/h.test/room/101/setdnd", "").status, 400);
    EXPECT_EQ(get("/rest/domain/h.test/room/101/checkin").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/domain/h.test/room/101/checkin").status, 404);
    EXPECT_EQ(post("/rest/domain/h.test/room/101", "{}").status, 404);
}

}  // namespace

}  // namespace room_commands_test
