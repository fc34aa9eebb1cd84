// Who a failed REST sign-in counts against, and what a block of the
// address's sign-ins refuses: a user's right Basic credentials are refused
// (REST takes none of a user's) without counting, credentials of nobody
// count once per request, and during a block the right credentials are
// refused as wrong ones while a session is served.
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/admins.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "rest/rest_auth.h"
#include "rest/tenant_admin.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace rest_auth_test {

namespace {

class rest_auth_test : public rest_test {
protected:
    int t = 0, ext = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        ext = account(t, "101");
        account_set_setting(ext, str("web_pass"), str("Web101-Secret9xQ"));
        int row = admin("boss", t, "Adm1n-Office-9x");
        admins::rows.set(row, admins::api, str("true"), true, false);
    }
    static std::string basic(const char* user, const char* password) {
        std::string pair = std::string(user) + ":" + password;
        str encoded = base64_encode(str(pair.data(), int(pair.size())), -1);
        return "Authorization: Basic " + s(encoded) + "\r\n";
    }
    bool blocked() { return sign_in_blocked(connection().tcp.socket.remote_adr()); }
};

TEST_F(rest_auth_test, user_credentials_are_refused_without_counting) {
    struct caller {
        const char* user;
        const char* password;
        bool counted;
    } callers[] = {
        {"101@a.test", "Web101-Secret9xQ", false},   // the user, by address
        {"boss", "wrong-password", true},           // an administrator's name, a wrong password
        {"nobody", "Web101-Secret9xQ", true},       // a user's password under no name
    };
    for (const caller& who : callers) {
        blocking_reset();
        // More than the ten failures a block needs, each on its own request.
        for (int i = 0; i < 12; i++) {
            rest_response r = call("GET", "/rest/user/101@a.test/calls", "", basic(who.user, who.password));
            EXPECT_EQ(r.status, 403) << who.user << " " << i;
            EXPECT_EQ(r.body, refused_permission) << who.user;
        }
        EXPECT_EQ(blocked(), who.counted) << who.user;
    }
}

TEST_F(rest_auth_test, a_block_refuses_right_credentials_and_serves_sessions) {
    sign_in(session_level_tenant, admins::rows.find(admins::name, str("boss")), t);
    std::string session = cookie;
    sign_out();
    EXPECT_EQ(call("GET", "/rest/domain/a.test/users", "", basic("boss", "Adm1n-Office-9x")).status, 200);
    for (int i = 0; i < 10; i++) call("GET", "/rest/domain/a.test/users", "", basic("boss", "guess"));
    ASSERT_TRUE(blocked());
    rest_response right = call("GET", "/rest/domain/a.test/users", "", basic("boss", "Adm1n-Office-9x"));
    rest_response wrong = call("GET", "/rest/domain/a.test/users", "", basic("boss", "guess"));
    EXPECT_EQ(right.status, 403);
    EXPECT_EQ(right.body, wrong.body);
    EXPECT_EQ(right.status, wrong.status);
    cookie = session;
    EXPECT_EQ(get("/rest/domain/a.test/users").status, 200);
}

// A tenant administrator's Basic credentials: "self" names his tenant, and
// the change log names him and his address as it names a session's writer.
TEST_F(rest_auth_test, basic_credentials_name_their_tenant_and_their_changes) {
    int other = tenant("b.test");
    std::string boss = basic("boss", "Adm1n-Office-9x");
    EXPECT_EQ(call("GET", "/rest/domain/self/users", "", boss).status, 200);
    EXPECT_EQ(call("GET", "/rest/domain/self/users").status, 404);
    // The same name and password in two tenants: the host tells which.
    int twin = admin("boss", other, "Adm1n-Office-9x");
    admins::rows.set(twin, admins::api, str("true"), true, false);
    EXPECT_EQ(call("GET", "/rest/domain/self/users", "", boss).status, 404);
    host = "b.test";
    EXPECT_EQ(call("GET", "/rest/domain/self/users", "", boss).status, 200);
    host = "127.0.0.1";
    admins::rows.delete_row(twin);

    EXPECT_EQ(call("POST", "/rest/domain/self/domain_trunks", "{\"name\":\"Carrier\"}", boss).status, 200);
    EXPECT_EQ(call("POST", "/rest/domain/a.test/domain_trunks", "{\"name\":\"Second\"}", boss).status, 200);
    std::string listed = call("GET", "/rest/domain/a.test/changes", "", boss).body;
    json_value changes = json_value::from_text(str(listed.data(), int(listed.size())));
    const json_value& content = changes.get_array(str("content"));
    ASSERT_GE(content.array_items().size(), 2u) << listed;
    for (const json_value& entry : content.array_items()) {
        EXPECT_EQ(s(entry.get_string(str("who"))), "[boss@a.test]");
        EXPECT_EQ(s(entry.get_string(str("src"))), "127.0.0.1");
    }
}

// What "self" answers Basic credentials it cannot resolve: the name and
// password of two tenants' administrators are told why (the host names
// neither), while nobody's credentials and none at all get the empty 404 of
// an unknown tenant, which tells a guesser nothing.
TEST_F(rest_auth_test, self_refusals_say_why) {
    log_clear();
    int other = tenant("b.test");
    int twin = admin("boss", other, "Adm1n-Office-9x");
    admins::rows.set(twin, admins::api, str("true"), true, false);
    const std::string several = "{\"error\":\"several_tenants\",\"field\":\"tenant\"}";
    struct refusal {
        const char* path;
        const char* host;
        std::string credentials;
        int status;
        std::string body;
    } cases[] = {
        {"/rest/domain/self/users", "127.0.0.1", basic("boss", "Adm1n-Office-9x"), 404, several},
        {"/rest/domain/self/account/101/user_settings", "127.0.0.1", basic("boss", "Adm1n-Office-9x"), 404, several},
        {"/rest/domain/self/users", "c.test", basic("boss", "Adm1n-Office-9x"), 404, several},
        {"/rest/domain/self/users", "b.test", basic("boss", "Adm1n-Office-9x"), 200, ""},
        {"/rest/domain/self/users", "127.0.0.1", basic("boss", "wrong-password"), 404, ""},
        {"/rest/domain/self/users", "127.0.0.1", "", 404, ""},
    };
    for (const refusal& c : cases) {
        host = c.host;
        rest_response r = call("GET", c.path, "", c.credentials);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.host;
        if (c.status != 200) {
            EXPECT_EQ(r.body, c.body.empty() ? refused_not_found : c.body) << c.path << " " << c.host;
        }
        // A GET has no body: its line says the request was refused, and which.
        if (c.body == several) {
            EXPECT_TRUE(test_log::logged(std::string("REST: Request refused: several_tenants tenant: GET ") + c.path))
                << c.path;
        }
    }
    for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find("Body refused"), std::string::npos) << line;
    host = "127.0.0.1";
    // One tenant's administrator alone: "self" is that tenant again.
    admins::rows.delete_row(twin);
    EXPECT_EQ(call("GET", "/rest/domain/self/users", "", basic("boss", "Adm1n-Office-9x")).status, 200);
}

// Who may send a restore's body to a file, judged at the head by the rules
// his request will meet: root and system administrators with API access from
// an allowed address, by Basic credentials or a session's cookie; a blocked
// address's right credentials, an administrator without API access, a
// tenant's administrator and a session that is no longer backed may not.
TEST_F(rest_auth_test, a_head_names_a_system_administrator_by_the_rules_of_his_request) {
    ctrl_write_setting(setting_pw_user, str("root"));
    ctrl_write_setting(setting_pw_pass, md5_hex(str("R00t-Secret-9x")));
    ctrl_write_setting(setting_pw_api, str("true"));
    int system = admin("operator", 0, "Oper-Secret-9x");
    admins::rows.set(system, admins::api, str("true"), true, false);
    admin("quiet", 0, "Quiet-Secret-9x");
    sign_in(session_level_admin, system);
    std::string system_cookie = "Cookie: session=" + cookie + "\r\n";
    sign_in(session_level_tenant, admins::rows.find(admins::name, str("boss")), t);
    std::string tenant_cookie = "Cookie: session=" + cookie + "\r\n";
    sign_out();
    auto head = [](const std::string& lines) {
        return "PUT /rest/system/domains/c.test HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines +
               "Content-Length: 3000000\r\n\r\n";
    };
    struct caller {
        const char* who;
        std::string lines;
        bool admin;
    } callers[] = {
        {"root", basic("root", "R00t-Secret-9x"), true},
        {"root, wrong password", basic("root", "R00t-Secret-9y"), false},
        {"a system administrator", basic("operator", "Oper-Secret-9x"), true},
        {"one without API access", basic("quiet", "Quiet-Secret-9x"), false},
        {"a tenant's administrator", basic("boss", "Adm1n-Office-9x"), false},
        {"a system administrator's session", system_cookie, true},
        {"a tenant administrator's session", tenant_cookie, false},
        {"nobody", "", false},
    };
    for (const caller& c : callers) {
        str h = str(head(c.lines).c_str());
        EXPECT_EQ(rest_head_system_admin(connection(), h), c.admin) << c.who;
        EXPECT_EQ(tenant_restore_head_limit(connection(), str("PUT"), str("/rest/system/domains/c.test"), h),
                  c.admin ? tenant_restore_upload_limit : 0)
            << c.who;
    }
    EXPECT_EQ(tenant_restore_head_limit(connection(), str("PUT"), str("/rest/system/config"),
                                        str(head(basic("root", "R00t-Secret-9x")).c_str())),
              0);
    // Root without API access, and root from a blocked address.
    ctrl_write_setting(setting_pw_api, str("false"));
    EXPECT_FALSE(rest_head_system_admin(connection(), str(head(basic("root", "R00t-Secret-9x")).c_str())));
    ctrl_write_setting(setting_pw_api, str("true"));
    for (int i = 0; i < sign_in_failure_threshold; i++) sign_in_failure(connection().tcp.socket.remote_adr(), "test");
    ASSERT_TRUE(blocked());
    EXPECT_FALSE(rest_head_system_admin(connection(), str(head(basic("root", "R00t-Secret-9x")).c_str())));
    EXPECT_TRUE(rest_head_system_admin(connection(), str(head(system_cookie).c_str()))) << "a session is served";
    blocking_reset();
    // A session whose administrator's row went.
    admins::rows.delete_row(system);
    EXPECT_FALSE(rest_head_system_admin(connection(), str(head(system_cookie).c_str())));
}

}  // namespace

}  // namespace rest_auth_test
