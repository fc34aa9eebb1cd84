// An account's languages and its activity feed over REST.
#include "config/columns/activity.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "media/media_event_handlers.h"
#include "rest/language_activity.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace language_activity_test {

namespace {

// Sends REST requests for an account's languages and activity feed, and checks statuses, bodies,
// table rows and websocket texts. The fixture makes one tenant with accounts 41 and 42 and puts a
// stub in place of the websocket send, which appends to one static list. Tests write settings and
// rows directly, sign in, send requests and then look at what is left. The list outlives a test,
// so SetUp empties it, and TearDown withdraws the stub before the base class cleans up.
std::vector<std::string>& pushed() {
    static std::vector<std::string> v;
    return v;
}
void push_stub(int account, const str& text) { pushed().push_back(std::to_string(account) + " " + s(text)); }

class language_activity_test : public rest_test {
protected:
    int t = 0, me = 0, other = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        me = account(t, "41");
        other = account(t, "42");
        pushed().clear();
        account_websocket_send.provide(push_stub);
    }
    void TearDown() override {
        account_websocket_send.provide(nullptr);
        rest_test::TearDown();
    }
    // Writes the row straight into the table, so pushed() later holds just what the requests
    // caused. The row number returned is the id that the feed reports and that a dismissal must
    // name.
    int entry(int account_id, const char* kind, const char* time = "1700000000.5") {
        int r = activity::rows.new_row(false);
        activity::rows.set(r, activity::d, str(t), false, false);
        activity::rows.set(r, activity::u, str(account_id), true, false);
        activity::rows.set(r, activity::t, str(kind), false, false);
        activity::rows.set(r, activity::a, str(time), false, false);
        activity::rows.set(r, activity::c, str("1"), false, false);
        activity::rows.set(r, activity::j, str("{\"x\":1}"), false, false);
        return r;
    }
    // Meant for queries with a size: without one the body is a plain number, not an array.
    size_t entries(const std::string& query) {
        json_value v = json_value::from_text(str(get("/rest/user/self/activity" + query).body.c_str()));
        return v.array_items().size();
    }
};

// The digits after the dot count as a number, not as a decimal fraction: ".5" adds 5 ms and ".25"
// adds 25. Six digits are microseconds, rounded: 123456 gives 123 and 000500 gives 1. No dot or
// two dots give 0.
TEST_F(language_activity_test, times_in_milliseconds) {
    struct {
        const char* text;
        long ms;
    } cases[] = {{"1700000000.5", 1700000000005}, {"1700000000.123456", 1700000000123}, {"10.000500", 10001},
                 {"10.25", 10025}, {"10", 0}, {"1.2.3", 0}};
    for (const auto& c : cases) EXPECT_EQ(activity_time_ms(str(c.text)), c.ms) << c.text;
}

TEST_F(language_activity_test, languages_from_account_tenant_and_system) {
    ctrl_write_setting(setting_language_tones, str("de"));
    ctrl_write_setting(setting_language_web, str("fr"));
    domains::rows.set(t, domains::lang_audio, str("es"), false, false);
    // The extensions row is reached through the id column of the account's users row, not by the
    // account number itself.
    extensions::rows.set(users::rows.get(me, users::id).to_int(), extensions::lang_web, str("it"), false, false);
    sign_in(session_level_user, me, t);
    EXPECT_EQ(get("/rest/user/self/language").status, 403);   // a user is no tenant administrator
    sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t);
    // One value from each source: audio from the tenant, web from the account ahead of the
    // system's "fr", tones from the system.
    EXPECT_EQ(get("/rest/user/41@a.test/language").body, "{\"audio\":\"es\",\"web\":\"it\",\"tones\":\"de\"}");
    int queue = account(t, "50", "acds");
    (void)queue;
    // This account has no web language of its own, so "fr" from the system setting shows through.
    EXPECT_EQ(get("/rest/user/50@a.test/language").body, "{\"audio\":\"es\",\"web\":\"fr\",\"tones\":\"de\"}");
    EXPECT_EQ(post("/rest/user/41@a.test/language", "{}").status, 404);
}

TEST_F(language_activity_test, feed_pages_and_dismissal) {
    std::vector<int> rows;
    for (int i = 0; i < 25; i++) rows.push_back(entry(me, "chat"));
    int theirs = entry(other, "missed-call");
    sign_in(session_level_user, me, t);
    EXPECT_EQ(get("/rest/user/self/activity").body, "25");
    EXPECT_EQ(get("/rest/user/self/activity?page=2").body, "25");   // only page: the count
    // A size of 0 falls back to 10 entries, and page 0 below reads like the first page.
    EXPECT_EQ(entries("?page=1&size=0"), 10u);
    EXPECT_EQ(entries("?page=0&size=20"), 20u);
    EXPECT_EQ(entries("?page=2&size=20"), 5u);
    EXPECT_EQ(entries("?page=1&size=5000"), 25u);
    // The last row made comes first, although all rows carry the same time.
    std::string first = get("/rest/user/self/activity?page=1&size=1").body;
    EXPECT_EQ(first, "[{\"id\":" + std::to_string(rows.back()) +
                         ",\"type\":\"chat\",\"date\":1700000000005,\"party\":\"\",\"count\":\"1\",\"json\":\"{\\\"x\\\":1}\"}]");
    EXPECT_EQ(get("/rest/user/self/activity?id=" + std::to_string(theirs)).status, 404);
    EXPECT_EQ(get("/rest/user/self/activity?id=" + std::to_string(rows[0])).status, 200);

    // The accepted post must stay last: it removes rows[0], which the refused ones name too.
    struct {
        std::string body;
        int status;
    } posts[] = {
        {"{\"id\":\"" + std::to_string(rows[0]) + "\",\"read\":true}", 404},   // a string id
        {"{\"id\":" + std::to_string(rows[0]) + ",\"read\":false}", 404},
        {"{\"id\":" + std::to_string(theirs) + ",\"read\":true}", 404},
        {"{\"id\":" + std::to_string(rows[0]) + "}", 404},
        {"{\"id\":" + std::to_string(rows[0]) + ",\"read\":true}", 200},
    };
    for (const auto& p : posts) EXPECT_EQ(post("/rest/user/self/activity", p.body).status, p.status) << p.body;
    EXPECT_FALSE(activity::rows.exists(rows[0]));
    EXPECT_TRUE(activity::rows.exists(theirs));
    // One text for five posts: the refused ones push nothing.
    EXPECT_EQ(pushed(), (std::vector<std::string>{std::to_string(me) + " {\"action\":\"activity\",\"remove\":" +
                                                  std::to_string(rows[0]) + "}"}));
    EXPECT_EQ(call("DELETE", "/rest/user/self/activity").status, 404);
    EXPECT_EQ(get("/rest/user/42@a.test/activity").status, 403);
}

}  // namespace

}  // namespace language_activity_test
