// The software update and script resources: the update's state, one update
// at a time, and script text run in the system context.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/system_config.h"
#include "rest/system_maintenance.h"
#include "script/js_engine.h"
#include "tests/rest/rest_test_util.h"
#include "web/software_update.h"
#include <gtest/gtest.h>
#include <string>

namespace system_maintenance_test {

namespace {

// Checks the update and script handlers with the network fetch and the notice log replaced by
// local functions. The replacements share state with the tests through the fetch counter and the
// collected notice text, which SetUp resets. Since the replaced fetch never calls back, a started
// update stays pending until a test or TearDown ends it, and the conflict checks depend on that.
int gets = 0;
// Returning true reports the fetch as started, while the callback is dropped, so no answer ever
// arrives.
bool held_get(const str&, webclient_callback, int, int) {
    gets++;
    return true;
}
std::string notices;
void notice(const str& text) { notices += std::string(text.data(), size_t(text.length())) + "\n"; }

class system_maintenance_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        software_update_reset();
        // The reset comes first so that an update left pending by an earlier test cannot cause a
        // conflict here. The other two operations stay null, as these tests go no further than the
        // fetch.
        software_update_install_ops({nullptr, nullptr, held_get});
        system_log_notice.provide(notice);
        gets = 0;
        notices.clear();
        sign_in(session_level_admin, 0);
    }
    void TearDown() override {
        software_update_reset();
        system_log_notice.provide(nullptr);
        // Only the script test creates the global context, so the other tests have nothing to
        // release.
        if (js_global_context) js_context_unref(js_global_context, "Global");
        settings_store_value(setting_pw_pass, str());
        rest_test::TearDown();
    }
};

TEST_F(system_maintenance_test, update_state_and_one_at_a_time) {
    EXPECT_EQ(get("/rest/system/swupdate").body,
              "{\"total\":0,\"done\":0,\"initiated\":false,\"finished\":false,\"success\":false}");
    rest_response r = call("PUT", "/rest/system/swupdate", R"({"url":"https://update.test/list"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(gets, 1);
    EXPECT_EQ(notices, "Request software update\n");
    EXPECT_EQ(get("/rest/system/swupdate").body,
              "{\"total\":0,\"done\":0,\"initiated\":true,\"finished\":false,\"success\":false}");
    // While an update is pending, both methods are refused, even for a different address. The
    // counter afterwards confirms that no second fetch was started.
    for (const char* method : {"PUT", "POST"}) {
        r = call(method, "/rest/system/swupdate", R"({"url":"https://other.test/list"})");
        EXPECT_EQ(r.status, 409) << method;
        EXPECT_EQ(r.reason, "Conflict");
    }
    EXPECT_EQ(gets, 1);
    // Ending the update as failed makes room for the next one, which is then accepted and raises
    // the counter to 2.
    software_update_failed();
    EXPECT_EQ(call("POST", "/rest/system/swupdate", R"({"url":"https://update.test/list"})").status, 200);
    EXPECT_EQ(gets, 2);
}

TEST_F(system_maintenance_test, update_refusals) {
    // A plain address is handed on and fails at once; the next request may start.
    EXPECT_EQ(call("PUT", "/rest/system/swupdate", R"({"url":"http://update.test/list"})").status, 200);
    // The status 200 only says that the request was handed on. The failure shows in the update's
    // state, not in the response.
    EXPECT_TRUE(software_update_state().finished);
    EXPECT_EQ(call("PUT", "/rest/system/swupdate", R"({"url":5})").status, 400);
    EXPECT_EQ(call("PUT", "/rest/system/swupdate", "{}").status, 400);
    EXPECT_EQ(call("PUT", "/rest/system/swupdate", "").status, 400);
    EXPECT_EQ(call("DELETE", "/rest/system/swupdate").status, 404);
    int t = tenant("t.test");
    sign_in(session_level_tenant, 0, t);
    // A tenant administrator may not even read the state, let alone start an update.
    EXPECT_EQ(get("/rest/system/swupdate").status, 403);
    EXPECT_EQ(call("PUT", "/rest/system/swupdate", R"({"url":"https://update.test/list"})").status, 403);
    // Covers every request above, including the plain address that was answered with 200: none of
    // them reached the fetch.
    EXPECT_EQ(gets, 0);
}

TEST_F(system_maintenance_test, script_runs_for_root_and_managers) {
    // The handler runs the text in the global context, so that has to exist before the first post.
    js_init_global();
    struct caller_case {
        int level;
        const char* type;
        const char* password;
        int status;
    };
    // An administrator needs the type "manager". The root level needs a stored password instead:
    // with setting_pw_pass empty it is refused, with any text such as "hash" it may run scripts.
    const caller_case cases[] = {{session_level_admin, "", "", 403},
                                 {session_level_admin, "manager", "", 200},
                                 {session_level_root, "", "", 403},
                                 {session_level_root, "", "hash", 200}};
    for (const caller_case& c : cases) {
        settings_store_value(setting_pw_pass, str(c.password));
        if (c.level == session_level_admin) {
            // The two administrator cases use different names, so the second does not collide with
            // the account of the first.
            sign_in(c.level, admin(c.type[0] ? "boss" : "plain", 0, "Tq7#mZ2!vR9@kL4$", c.type));
        } else {
            sign_in(c.level);
        }
        rest_response r = post("/rest/system/script", "var x = 1;");
        EXPECT_EQ(r.status, c.status) << c.type << c.password;
        if (c.status == 200) {
            EXPECT_EQ(r.body, "true");
        }
    }
    // Still signed in as root with the password set by the last case. Text that does not parse is
    // not an HTTP error: the status stays 200 and the body says false.
    rest_response r = post("/rest/system/script", "function (");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "false");
    EXPECT_NE(r.head.find("text/plain"), std::string::npos);
    EXPECT_EQ(get("/rest/system/script").status, 404);
}

}  // namespace

}  // namespace system_maintenance_test
