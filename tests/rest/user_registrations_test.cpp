// Registrations over REST: a user's registrations, wake-up entries and static
// contacts with their deletion, and the registration history of one extension
// and of a chosen set of a tenant's extensions.
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "rest/user_registrations.h"
#include "sip/registrar.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace user_registrations_test {

namespace {

using test_log::logged;

class user_registrations_test : public rest_test {
protected:
    void TearDown() override {
        registrar_reset();
        settings_store_value(setting_max_regs, str(setting_catalogue_default(setting_max_regs)));
        rest_test::TearDown();
    }
    static int reg(int account, const char* tuser, int seconds_left, const char* event = "") {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::fuser, str(account), false, false);
        registrations::rows.set(row, registrations::tuser, str(tuser), false, false);
        registrations::rows.set(row, registrations::event, str(event), false, false);
        registrations::rows.set(row, registrations::user_agent, str("UA/1"), false, false);
        if (seconds_left != 0)
            registrations::rows.set(row, registrations::date,
                              registration_time_text(usec_time(scheduler_now().value() + int64_t(seconds_left) * 1000000)),
                              false, false);
        registrations::rows.save_row(row, false);
        return row;
    }
    static void set_ext(int account, const char* column, const char* value) {
        extensions::rows.set(users::rows.get(account, users::id).to_int(), column_named(extensions::rows, str(column)), str(value), true, false);
    }
};

TEST_F(user_registrations_test, list_with_durations_wakeup_and_expired_rows) {
    int a = tenant("a.test");
    int e100 = account(a, "100"), e101 = account(a, "101");
    int r1 = reg(e100, std::to_string(e101).c_str(), 120);
    int r2 = reg(e100, "park", 0, "dialog");
    int gone = reg(e100, "x", -5);
    int push = fcmregs::rows.new_row(false);
    fcmregs::rows.set(push, fcmregs::user, str(e100), false, false);
    fcmregs::rows.set(push, fcmregs::token, str("tok"), false, false);
    fcmregs::rows.set(push, fcmregs::ua, str("App"), false, false);
    fcmregs::rows.set(push, fcmregs::ts, str("17"), true, false);
    sign_in(session_level_user, e101);
    EXPECT_EQ(get("/rest/user/100@a.test/registration").status, 403);
    sign_in(session_level_user, e100);
    rest_response r = get("/rest/user/100@a.test/registration");
    EXPECT_EQ(r.body, "[{\"id\":" + std::to_string(r1) +
                          ",\"event\":\"REGISTER\",\"to\":\"101\",\"adr\":\"\",\"contact\":\"\",\"user-agent\":\"UA/1\","
                          "\"duration\":\"120\"},{\"id\":" + std::to_string(r2) +
                          ",\"event\":\"dialog\",\"to\":\"park\",\"adr\":\"\",\"contact\":\"\",\"user-agent\":\"UA/1\","
                          "\"duration\":\"\"},{\"id\":" + std::to_string(push) +
                          ",\"event\":\"wakeup\",\"to\":\"100\",\"contact\":\"tok\",\"user-agent\":\"App\","
                          "\"timestamp\":\"17\",\"token\":\"tok\"}]");
    EXPECT_FALSE(registrations::rows.exists(gone));
    // Another account's entries stay; the answer is "true" either way.
    int theirs = reg(e101, "y", 100);
    EXPECT_EQ(call("DELETE", "/rest/user/100@a.test/registration?id=" + std::to_string(theirs)).body, "true");
    EXPECT_TRUE(registrations::rows.exists(theirs));
    EXPECT_EQ(call("DELETE", "/rest/user/100@a.test/registration?id=" + std::to_string(r1)).body, "true");
    EXPECT_FALSE(registrations::rows.exists(r1));
    EXPECT_EQ(call("DELETE", "/rest/user/100@a.test/registration?id=" + std::to_string(push) + "&event=wakeup").body,
              "true");
    EXPECT_FALSE(fcmregs::rows.exists(push));
    EXPECT_EQ(call("PUT", "/rest/user/100@a.test/registration").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call: PUT /rest/user/100@a.test/registration"));
}

TEST_F(user_registrations_test, static_contacts) {
    int a = tenant("a.test");
    int e100 = account(a, "100");
    sign_in(session_level_user, e100);
    EXPECT_EQ(post("/rest/user/100@a.test/registration", "{\"event\":\"x\"}").body, "false");
    EXPECT_EQ(post("/rest/user/100@a.test/registration", "[1]").body, "false");
    EXPECT_EQ(post("/rest/user/100@a.test/registration", "{\"adr\":\"sip:100@10.0.0.1\",\"event\":\"Dialog\"}").body,
              "true");
    int row = registrations::rows.find(registrations::contact, str("sip:100@10.0.0.1"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(registrations::rows.get(row, registrations::event)), "dialog");
    EXPECT_EQ(s(registrations::rows.get(row, registrations::date)), "");
    EXPECT_EQ(registrations::rows.get(row, registrations::domain).to_int(), a);
    // Growth stops at the registrar's limit on plain registrations.
    set_ext(e100, "max_regs", "2");
    EXPECT_EQ(post("/rest/user/100@a.test/registration", "{\"adr\":\"sip:1@h\"}").body, "true");
    EXPECT_EQ(post("/rest/user/100@a.test/registration", "{\"adr\":\"sip:2@h\"}").body, "true");
    EXPECT_EQ(post("/rest/user/100@a.test/registration", "{\"adr\":\"sip:3@h\"}").body, "false");
    EXPECT_EQ(registrations::rows.find(registrations::contact, str("sip:3@h")), 0);
    rest_response r = get("/rest/user/100@a.test/registration");
    EXPECT_NE(r.body.find("\"event\":\"REGISTER\",\"to\":\"100\",\"adr\":\"\",\"contact\":\"sip:1@h\",\"user-agent\":\"\","
                          "\"duration\":\"\""),
              std::string::npos)
        << r.body;
    for (const char* euse : {"noreg", "mailbox", "app"}) {
        set_ext(e100, "euse", euse);
        EXPECT_EQ(post("/rest/user/100@a.test/registration", "{\"adr\":\"sip:9@h\"}").status, 404) << euse;
    }
}

TEST_F(user_registrations_test, history_of_one_and_of_a_tenant) {
    int a = tenant("a.test");
    int e100 = account(a, "100"), e101 = account(a, "101");
    account(a, "200", "hunts");
    set_ext(e101, "euse", "hotel");
    int64_t now = int64_t(usec_time::now().seconds());
    registration_history_entry_add(a, e100, (now - 7200) * 1000000, true, str("ua"), str("a"), str("c"), 1);
    registration_history_entry_add(a, e101, (now - 100) * 1000000, false, str("ua"), str("a"), str("c"), 0);
    registration_history_entry_add(a, e101, (now - 90) * 1000000, true, str("ua"), str("a"), str("c"), 1);
    sign_in(session_level_user, e100);
    EXPECT_EQ(get("/rest/user/100@a.test/reghist?format=summary&duration=60").body,
              "{\"registered\":true,\"total\":60,\"percent\":100}");
    EXPECT_EQ(get("/rest/user/100@a.test/reghist?format=raw").body,
              s(registration_history_json(e100, 0, 0, str("raw"))));
    EXPECT_EQ(call("POST", "/rest/user/100@a.test/reghist").status, 404);
    sign_in(session_level_tenant, 0, a);
    std::string both = s(registration_history_summary_json([&] {
        int_set s;
        s.insert(e100);
        s.insert(e101);
        return s;
    }(), 60, 0));
    EXPECT_EQ(get("/rest/domain/a.test/reghist?duration=60&ext=100,101,200,nobody").body, both);
    std::string one = s(registration_history_summary_json([&] {
        int_set s;
        s.insert(e101);
        return s;
    }(), 60, 20));
    EXPECT_EQ(get("/rest/domain/a.test/reghist?duration=60&gap=20&parm=euse&val=hotel").body, one);
    const std::string none = "{\"registered\":true,\"extensions\":{}}";
    EXPECT_EQ(get("/rest/domain/a.test/reghist?duration=60").body, none);
    EXPECT_TRUE(logged("Need either ext or parm parameter to filter extensions"));
    // An encrypted setting cannot be the filter.
    set_ext(e100, "password", "guess");
    EXPECT_EQ(get("/rest/domain/a.test/reghist?duration=60&parm=password&val=guess").body, none);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/reghist").status, 404);
}

}  // namespace

}  // namespace user_registrations_test
