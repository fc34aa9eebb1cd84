// The old pages' ways in through the whole request chain: the login form of
// a session not signed in (moved to a new key on success), post.htm
// credentials, Basic credentials in the URL with a setting change, and an
// administrator by URL parameters; refused passwords count against the
// client's address.
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/extlog.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "net/blocking.h"
#include "rest/form_signin.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "web/request_preamble.h"
#include "web/web_files.h"
#include <gtest/gtest.h>
#include <string>

namespace form_signin_test {

namespace {

using test_log::logged;

const char* const strong = "Str0ng-Pass_word";

class form_signin_test : public rest_test {
protected:
    int t = 0, a41 = 0;
    void SetUp() override {
        rest_test::SetUp();
        post_htm_stage.provide(post_htm_sign_in);
        url_basic_stage.provide(url_basic_sign_in);
        url_admin_stage.provide(url_admin_sign_in);
        login_form_stage.provide(login_form_sign_in);
        builtin_files()[str("welcome.htm")] = str("<html>welcome</html>");
        builtin_files()[str("usr_index.htm")] = str("<html>user</html>");
        t = tenant("pbx.test");
        a41 = account(t, "41");
        account_set_setting(a41, str("web_pass"), str(strong));
        ctrl_write_setting(setting_pw_user, str("admin"));
        ctrl_write_setting(setting_pw_pass, md5_hex(str("rootpw")));
        ctrl_write_setting(setting_pw_api, str("true"));
        host = "pbx.test";
        log_clear();
    }
    void TearDown() override {
        post_htm_stage.provide(nullptr);
        url_basic_stage.provide(nullptr);
        url_admin_stage.provide(nullptr);
        login_form_stage.provide(nullptr);
        rest_test::TearDown();
    }
    // A form request of the session not signed in; the session key it holds
    // afterwards ("" when it was not signed in).
    rest_response form(const std::string& query) {
        // A connection of its own: a refused password slows its connection down.
        fresh_connection();
        sign_in(session_level_none);
        return held(get("/login.htm?" + query));
    }
    void fresh_connection() {
        if (client >= 0) close(client);
        client = -1;
        connect_client();
    }
    // A redirect is held back a second.
    rest_response held(rest_response r) {
        for (int i = 0; i < 3 && r.status == 0; i++) {
            run_timers(6);
            r = read_reply();
        }
        return r;
    }
    std::string new_key(const rest_response& r) {
        size_t at = r.head.find("Set-Cookie: session=");
        return at == std::string::npos ? "" : r.head.substr(at + 20, 20);
    }
    static bool logged_prefix_in_extlog(const std::string& text) {
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) return true;
        return false;
    }
    static std::string header_line(const rest_response& r, const std::string& name) {
        size_t at = r.head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 4;
        return r.head.substr(at, r.head.find("\r\n", at) - at);
    }
    int level_of(const std::string& key) {
        web_session* s = web_session_find(str(key.c_str()));
        return s ? s->level : -1;
    }
};

TEST_F(form_signin_test, login_form) {
    int sys = admin("sys", 0, "SysPass-1");
    admin("ta", t, "TaPass-1");
    struct row {
        std::string query;
        int level;   // -1: not signed in
    } rows[] = {
        {"login_account=admin&login_password=rootpw", session_level_root},
        {"login_account=admin&login_password=", -1},
        {"login_account=sys&login_password=SysPass-1", session_level_admin},
        {"login_account=ta&login_password=TaPass-1", session_level_tenant},
        {"login_account=ta@pbx.test&login_password=wrong", -1},
        {std::string("login_account=41&login_password=") + strong, session_level_user},
        {"login_account=41&login_password=nope", -1},
        {"login_account=", -1},
    };
    for (const row& r : rows) {
        rest_response reply = form(r.query);
        std::string old = cookie, key = new_key(reply);
        if (r.level < 0) {
            EXPECT_EQ(reply.status, 200) << r.query;
            EXPECT_EQ(reply.body, "<html>welcome</html>") << r.query;
            EXPECT_EQ(level_of(old), session_level_none) << r.query;
            continue;
        }
        // Signed in at a new key; the key the browser held before is gone.
        EXPECT_EQ(reply.status / 100, 3) << r.query << " " << reply.head;
        ASSERT_EQ(key.size(), 20u) << r.query;
        EXPECT_NE(key, old);
        EXPECT_EQ(level_of(old), -1) << r.query;
        EXPECT_EQ(level_of(key), r.level) << r.query;
        // The page families' prefixes, from their index pages.
        web_session* signed_in = web_session_find(str(key.c_str()));
        ASSERT_NE(signed_in, nullptr);
        EXPECT_EQ(s(signed_in->attribute(str("reg_prefix"))), "reg_") << r.query;
        EXPECT_EQ(s(signed_in->attribute(str("dom_prefix"))), "dom_") << r.query;
        EXPECT_EQ(s(signed_in->attribute(str("usr_prefix"))), "usr_") << r.query;
        if (r.level == session_level_user) { EXPECT_EQ(header_line(reply, "Location"), "usr_index.htm"); }
    }
    (void)sys;
}

TEST_F(form_signin_test, form_edges) {
    // The built-in administrator with an empty password only while it has none.
    ctrl_write_setting(setting_pw_pass, str());
    EXPECT_EQ(new_key(form("login_account=admin&login_password=")).size(), 20u);
    ctrl_write_setting(setting_pw_api, str("false"));
    EXPECT_EQ(new_key(form("login_account=admin&login_password=")), "");
    // A number with punctuation and the extension field name the account.
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::name, str("+12125550199"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(a41), false, false);
    user_alias::rows.set(alias, user_alias::domain, str(t), true, false);
    host = "other.host";
    rest_response r = form(std::string("login_account=(212)%20555-0199&login_extension=41&login_password=") + strong +
                        "&login_cookie=true");
    std::string key = new_key(r);
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(level_of(key), session_level_user);
    ctrl_write_setting(setting_cookie_duration, str("0"));
    // A disabled account is not found by its number.
    users::rows.set(a41, users::disabled, str("true"), true, false);
    EXPECT_EQ(new_key(form(std::string("login_account=(212)%20555-0199&login_extension=41&login_password=") + strong)), "");
}

TEST_F(form_signin_test, wrong_passwords_count_until_the_address_is_blocked) {
    admin("sys", 0, "SysPass-1");
    for (int i = 0; i < sign_in_failure_threshold; i++) form("login_account=sys&login_password=guess" + std::to_string(i));
    EXPECT_TRUE(sign_in_blocked(connection().tcp.socket.remote_adr()));
    // Now even the right password fails.
    EXPECT_EQ(new_key(form("login_account=sys&login_password=SysPass-1")), "");
}

TEST_F(form_signin_test, post_htm_credentials) {
    struct row {
        std::string query;
        int status;
    } rows[] = {
        {"user=admin&pass=wrong&file=x", 404},
        {"user=admin&pass=" + std::string(s(md5_hex(str("rootpw")))) + "&file=x", 404},   // the digest is no password
        {"user=admin&pass=rootpw", 404},
    };
    for (const row& r : rows) {
        sign_out();
        rest_response reply = get("/post.htm?" + r.query);
        EXPECT_EQ(reply.status, r.status) << r.query;
        EXPECT_NE(reply.body.find("Please use parameters"), std::string::npos) << r.query;
    }
    // The right credentials reach the form handler under a session of one request.
    static int handled_level = -1;
    post_file.provide([](http_request& c, const str&) {
        handled_level = c.get_session().level;
        c.send_reply(200, str("Ok"), str("text/plain"), str("done"));
    });
    sign_out();
    rest_response ok = get("/post.htm?user=admin&pass=rootpw&file=x");
    post_file.provide(nullptr);
    EXPECT_EQ(ok.body, "done");
    EXPECT_EQ(handled_level, session_level_root);
    EXPECT_EQ(web_session_count(), 0);
}

TEST_F(form_signin_test, url_basic_credentials) {
    std::string basic = "Authorization: Basic " + s(base64_encode(str((std::string("41@pbx.test:") + strong).c_str()), -1)) + "\r\n";
    sign_out();
    // A page that is no stored file of that name: stored files are served before.
    EXPECT_EQ(call("GET", "/usr_basic.htm?auth=basic").status, 401);
    rest_response reply = call("GET", "/usr_basic.htm?auth=basic&name=display_name&value=Ann", "", basic);
    EXPECT_NE(reply.status, 401) << basic << reply.head;
    EXPECT_EQ(s(account_setting(a41, str("display_name"))), "Ann");
    EXPECT_TRUE(logged_prefix_in_extlog("Set parameter display_name to Ann"));
    call("GET", "/usr_basic.htm?auth=basic&name=euse&value=x", "", basic);
    EXPECT_EQ(s(account_setting(a41, str("euse"))), "");
    EXPECT_EQ(web_session_count(), 0);
}

TEST_F(form_signin_test, administrator_by_url) {
    admin("sys", 0, "SysPass-1");
    builtin_files()[str("reg_status.htm")] = str("<html>status</html>");
    rest_response r = get("/x.htm?page=reg_status.htm&username=sys&password=SysPass-1");
    EXPECT_EQ(r.body, "<html>status</html>");
    EXPECT_EQ(level_of(new_key(r)), session_level_admin);
    log_clear();
    get("/x.htm?page=reg_status.htm&username=sys&password=wrong");
    EXPECT_TRUE(logged("Login attempt with wrong password from IP address 127.0.0.1"));
}

TEST_F(form_signin_test, request_log_masks_secrets) {
    sign_out();
    get("/usr_basic.htm?auth=basic&password=hunter2&token=tok123&login_password=lp999");
    EXPECT_TRUE(test_log::logged_prefix("Request from "));
    for (const std::string& line : test_log::texts()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("tok123"), std::string::npos) << line;
        EXPECT_EQ(line.find("lp999"), std::string::npos) << line;
    }
}

}  // namespace

}  // namespace form_signin_test
