// The e-mail actions over REST: the SMTP clients' state for system
// administrators only, the test e-mail to the report addresses, and the
// tenant's call-record report.
#include "clients/email_client.h"
#include "config/columns/emails.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/system_email.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace system_email_test {

namespace {

// Tests the mail handlers by sending requests as different callers and reading the outcome from
// the response and from the emails table, where each queued message is one row. The fixture points
// the SMTP setting at a loopback address and clears the clients and the table before and after, so
// row counts start at zero. Settings are shared between tests, so whatever a test writes has to be
// put back in TearDown.
class system_email_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        ctrl_write_setting(setting_email_from, str("PBX <pbx@a.test>"));
        ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
        email_clients_clear();
        emails::rows.delete_all_rows();
    }
    void TearDown() override {
        email_clients_clear();
        emails::rows.delete_all_rows();
        // Includes the address list that only one test changes, so its recipients do not carry
        // over into later tests.
        for (int s : {int(setting_email_from), int(setting_email_smtp), int(setting_email_list_performance)})
            ctrl_write_setting(s, str(setting_catalogue_default(s)));
        rest_test::TearDown();
    }
};

TEST_F(system_email_test, status_only_for_system_administrators) {
    int t = tenant("t.test");
    struct who {
        int level;
        int tenant;
        int status;
    };
    const who cases[] = {{session_level_none, 0, 403},
                         {session_level_user, t, 403},
                         {session_level_tenant, t, 403},
                         {session_level_admin, 0, 200}};
    for (const who& w : cases) {
        // The session of the previous case must end first, or the no-login case would run with
        // leftover rights. Only the user level needs an account, so the others pass 0.
        sign_out();
        if (w.level != session_level_none) sign_in(w.level, w.level == session_level_user ? account(t, "9") : 0, w.tenant);
        rest_response r = get("/rest/system/testemail");
        EXPECT_EQ(r.status, w.status) << w.level;
        if (w.status == 403) {
            EXPECT_EQ(r.body, refused_permission);
        }
        EXPECT_EQ(post("/rest/system/testemail", R"({"subject":"s","body":"b"})").status, w.status) << w.level;
    }
}

TEST_F(system_email_test, test_mail_goes_to_the_report_addresses) {
    sign_in(session_level_admin, 0);
    // An empty address list is not an error: the answer is still true, but no row is queued.
    ctrl_write_setting(setting_email_list_performance, str());
    EXPECT_EQ(post("/rest/system/testemail", R"({"subject":"s","body":"b"})").body, "true");
    EXPECT_EQ(emails::rows.row_count(), 0);
    // The list is split at the semicolon and each address gets its own row, so two addresses raise
    // the count from 0 to 2.
    ctrl_write_setting(setting_email_list_performance, str("a@r.test;b@r.test"));
    EXPECT_EQ(post("/rest/system/testemail", R"({"subject":"s","body":"b"})").body, "true");
    EXPECT_EQ(emails::rows.row_count(), 2);
    // A number as subject is refused before anything is queued, so the count stays at 2.
    EXPECT_EQ(post("/rest/system/testemail", R"({"subject":7})").status, 400);
    EXPECT_EQ(emails::rows.row_count(), 2);
    EXPECT_EQ(call("DELETE", "/rest/system/testemail").status, 404);
}

TEST_F(system_email_test, call_record_mail) {
    int t = tenant("t.test");
    sign_in(session_level_tenant, 0, t);
    // An empty object is accepted, so both members of the request are optional.
    EXPECT_EQ(post("/rest/domain/t.test/email", "{}").body, "true");
    EXPECT_EQ(post("/rest/domain/t.test/email", R"({"email_cdr":"a@r.test;b@r.test","cdr_as_att":"txt"})").body,
              "true");
    EXPECT_EQ(post("/rest/domain/t.test/email", R"({"email_cdr":5})").status, 400);
    EXPECT_EQ(get("/rest/domain/t.test/email").status, 404);
    // Tenant level alone is not enough: the session must belong to the tenant named in the path.
    sign_in(session_level_tenant, 0, tenant("other.test"));
    EXPECT_EQ(post("/rest/domain/t.test/email", R"({"email_cdr":"a@r.test"})").status, 403);
}

}  // namespace

}  // namespace system_email_test
