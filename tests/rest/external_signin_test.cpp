// Sign-in by an outside provider's answer: the provider callbacks fed the
// fields they read, the e-mail address matched to an administrator or an
// account, and a tenant's own Keycloak vouching for that tenant's people only.
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "rest/external_signin.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace external_signin_test {

namespace {

// Feeds provider callbacks the answer they would get from outside and checks which session, if
// any, results. SetUp gives two accounts and two administrators distinct e-mail addresses across
// two tenants. finish() then places a waiting request on the test connection, runs one callback
// and reads the reply, and level_now() looks up the session that was opened. The Host of the
// waiting request must be in place before the callback runs, because the callbacks read it.
class external_signin_test : public rest_test {
protected:
    // Extension a41 and administrator ta belong to t (pbx.test), a51 belongs to other.test, and
    // sys is an administrator with tenant 0, which makes it system-wide.
    int t = 0, other = 0, a41 = 0, a51 = 0, sys = 0, ta = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("pbx.test");
        other = tenant("other.test");
        a41 = account(t, "41");
        a51 = account(other, "51");
        account_set_setting(a41, str("email_address"), str("ann@mail.example"));
        account_set_setting(a51, str("email_address"), str("bob@mail.example"));
        sys = admin("sys", 0, "x");
        admins::rows.set(sys, admins::email, str("sys@mail.example"), true, false);
        ta = admin("ta", t, "x");
        admins::rows.set(ta, admins::email, str("ta@mail.example"), true, false);
        // The Google answer must carry this value as its "aud"; the same address with "client-2"
        // is turned away.
        domains::rows.set(t, domains::google_client_id, str("client-1"), true, false);
        host = "pbx.test";
    }
    // The provider's final answer on the test's connection, then the reply.
    rest_response finish(void (*callback)(const str&, const str&, const str&, int, const str&, const http_headers&),
                      const std::string& body) {
        // The request that waits: the Host the callbacks read.
        connection().head = str(("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n").c_str());
        // The head has just been replaced, so the index built for the previous one must not be
        // used to look up Host.
        connection().headers = header_index();
        callback(str(id), str("idp.test"), str("/"), 200, str(body.c_str()), http_headers());
        return read_reply();
    }
    int level_now() {
        web_session* s = web_session_find(connection().session_id);
        // A missing session gives -1, the value the table below uses for a refused sign-in.
        return s ? s->level : -1;
    }
};

// Addresses match regardless of case. The Keycloak rows repeat addresses that are valid elsewhere:
// sys signs in through graph_me_callback but not through the tenant's Keycloak, and neither does
// bob, whose account is in other.test.
TEST_F(external_signin_test, provider_answers) {
    struct row {
        void (*callback)(const str&, const str&, const str&, int, const str&, const http_headers&);
        std::string body;
        int level;   // -1: "false"
    } rows[] = {
        {google_tokeninfo_callback, "{\"aud\":\"client-2\",\"email\":\"ann@mail.example\"}", -1},
        {google_tokeninfo_callback, "{\"aud\":\"client-1\",\"email\":\"ANN@Mail.Example\"}", session_level_user},
        {graph_me_callback, "{\"mail\":\"sys@mail.example\"}", session_level_admin},
        {graph_me_callback, "{\"mail\":\"ta@mail.example\"}", session_level_tenant},
        {graph_me_callback, "{\"mail\":\"51@other.test\"}", session_level_user},   // the account's address
        {graph_me_callback, "{\"mail\":\"nobody@mail.example\"}", -1},
        {graph_me_callback, "{}", -1},
        // The tenant's own Keycloak: its administrators and accounts only.
        {keycloak_userinfo_callback, "{\"email\":\"sys@mail.example\"}", -1},
        {keycloak_userinfo_callback, "{\"email\":\"bob@mail.example\"}", -1},
        {keycloak_userinfo_callback, "{\"email\":\"ta@mail.example\"}", session_level_tenant},
        {keycloak_userinfo_callback, "{\"email\":\"ann@mail.example\"}", session_level_user},
    };
    for (const row& r : rows) {
        // Without this, a session opened by an earlier row could be taken for the result of the
        // current one.
        connection().session_id.clear();
        rest_response reply = finish(r.callback, r.body);
        EXPECT_EQ(reply.status, 200) << r.body;
        if (r.level < 0) {
            // A refusal is an ordinary 200 with the body "false", so the status alone does not
            // tell the outcome.
            EXPECT_EQ(reply.body, "false") << r.body;
            continue;
        }
        EXPECT_EQ(reply.body.size(), 22u) << r.body << " " << reply.body;
        EXPECT_EQ(level_now(), r.level) << r.body;
    }
}

TEST_F(external_signin_test, keycloak_without_settings_answers_false) {
    rest_response r = call("POST", "/rest/system/session", "{\"name\":\"keycloak\",\"value\":\"code\"}");
    // Status 0 means the reply is still pending, so the loop lets time and timers run for at most
    // five rounds and stops at the first reply.
    for (int i = 0; i < 5 && r.status == 0; i++) {
        pass(50);
        run_timers(0.1);
        r = read_reply();
    }
    EXPECT_EQ(r.body, "false");
}

TEST_F(external_signin_test, a_closed_connection_gets_nothing) {
    // An id with no connection behind it. The address is one that would sign in, so the session
    // count of 0 shows that none is opened when nobody is waiting.
    int gone = id + 1000;
    graph_me_callback(str(gone), str(), str(), 200, str("{\"mail\":\"ann@mail.example\"}"), http_headers());
    EXPECT_EQ(web_session_count(), 0);
}

}  // namespace

}  // namespace external_signin_test
