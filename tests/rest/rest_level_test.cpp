// The caller's level that the request record finds at its first question,
// for every kind of caller: what the record says toward the path's tenant, what a
// tenant administrators' and a system administrators' route answer, and that
// credentials of nobody count one failed sign-in per request however many
// checks the route makes.
#include "config/account_settings.h"
#include "config/columns/admins.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "rest/rest_auth.h"
#include "rest/rest_routes.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>

namespace rest_level_test {

namespace {

class rest_level_test : public rest_test {
protected:
    int t = 0, other = 0, ext = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        other = tenant("b.test");
        ext = account(t, "101");
        account_set_setting(ext, str("web_pass"), str("Web101-Secret9xQ"));
        for (int row : {admin("boss", t, "Adm1n-Office-9x"), admin("stranger", other, "Adm1n-Other-7y"),
                        admin("sys", 0, "Sys-Admin-5z"), admin("mgr", 0, "Mgr-Admin-3w", "manager")})
            admins::rows.set(row, admins::api, str("true"), true, false);
        ctrl_write_setting(setting_pw_user, str("admin"));
        ctrl_write_setting(setting_pw_pass, md5_hex(str("Root-Pass-8v")));
        ctrl_write_setting(setting_pw_api, str("true"));
    }
    static std::string basic(const char* user, const char* password) {
        std::string pair = std::string(user) + ":" + password;
        str encoded = base64_encode(str(pair.data(), int(pair.size())), -1);
        return "Authorization: Basic " + s(encoded) + "\r\n";
    }
    bool blocked() { return sign_in_blocked(connection().tcp.socket.remote_adr()); }
};

enum class by { nothing, basic, session };

struct caller {
    const char* name;
    by how;
    const char* user;       // Basic
    const char* password;
    int level;              // session
    const char* admin_name; // the session's admins row (none: the extension)
    int session_tenant;
    // The record toward a.test:
    bool tenant_admin, system_admin, manager, root;
    int tenant_route, system_route;
    bool counted;
    // The record may act for extension 101 of a.test:
    bool for_extension;
};

const caller callers[] = {
    {"no credentials", by::nothing, "", "", 0, "", 0, false, false, false, false, 403, 403, false, false},
    {"wrong Basic", by::basic, "boss", "guess", 0, "", 0, false, false, false, false, 403, 403, true, false},
    {"unknown name", by::basic, "nobody", "Adm1n-Office-9x", 0, "", 0, false, false, false, false, 403, 403, true,
     false},
    {"tenant administrator", by::basic, "boss", "Adm1n-Office-9x", 0, "", 0, true, false, false, false, 200, 403, false,
     true},
    {"another tenant's administrator", by::basic, "stranger", "Adm1n-Other-7y", 0, "", 0, false, false, false, false,
     403, 403, false, false},
    {"system administrator", by::basic, "sys", "Sys-Admin-5z", 0, "", 0, true, true, false, false, 200, 200, false,
     true},
    {"administrator of a type", by::basic, "mgr", "Mgr-Admin-3w", 0, "", 0, true, true, true, false, 200, 200, false,
     true},
    {"root", by::basic, "admin", "Root-Pass-8v", 0, "", 0, true, true, true, true, 200, 200, false, true},
    {"the user's own Basic", by::basic, "101@a.test", "Web101-Secret9xQ", 0, "", 0, false, false, false, false, 403,
     403, false, false},
    {"user session", by::session, "", "", session_level_user, "", 0, false, false, false, false, 403, 403, false,
     true},
    {"tenant session", by::session, "", "", session_level_tenant, "boss", 1, true, false, false, false, 200, 403,
     false, true},
    {"another tenant's session", by::session, "", "", session_level_tenant, "stranger", 2, false, false, false, false,
     403, 403, false, false},
    {"system session", by::session, "", "", session_level_admin, "sys", 0, true, true, false, false, 200, 200, false,
     true},
    {"manager session", by::session, "", "", session_level_admin, "mgr", 0, true, true, true, false, 200, 200, false,
     true},
    // A type asks for an administrator's row: root's session has none.
    {"root session", by::session, "", "", session_level_root, "", 0, true, true, false, true, 200, 200, false,
     true},
};

TEST_F(rest_level_test, each_caller_has_its_level_in_the_record_and_the_routes_answer_by_it) {
    for (const caller& who : callers) {
        blocking_reset();
        sign_out();
        std::string extra = who.how == by::basic ? basic(who.user, who.password) : "";
        if (who.how == by::session) {
            int id = *who.admin_name ? admins::rows.find(admins::name, str(who.admin_name)) : ext;
            sign_in(who.level, id, who.session_tenant == 1 ? t : who.session_tenant == 2 ? other : 0);
        }
        rest_response tenant_route = call("GET", "/rest/domain/a.test/changes", "", extra);
        EXPECT_EQ(tenant_route.status, who.tenant_route) << who.name;
        rest_response system_route = call("GET", "/rest/system/changes", "", extra);
        EXPECT_EQ(system_route.status, who.system_route) << who.name;
        if (who.system_route == 403) {
            EXPECT_EQ(system_route.reason, "Permission Denied") << who.name;
        }

        // A record over the last request's connection, toward a.test, its level
        // found beforehand; its answers note and count as a route's.
        const str none;
        rest_call record{connection(), none, none, none, none, none, none, {}};
        record.tenant = t;
        record.level = rest_level_of(connection(), t);
        EXPECT_TRUE(record.level.resolved) << who.name;
        EXPECT_EQ(record.level.basic, who.how == by::basic) << who.name;
        EXPECT_EQ(record.tenant_admin(), who.tenant_admin) << who.name;
        EXPECT_EQ(record.system_admin(), who.system_admin) << who.name;
        EXPECT_EQ(record.system_admin(str("manager")), who.manager) << who.name;
        EXPECT_EQ(record.root(), who.root) << who.name;
        EXPECT_EQ(record.user(ext), who.for_extension) << who.name;
        EXPECT_FALSE(record.user(0)) << who.name;
        EXPECT_EQ(rest_check_user(connection(), ext), who.for_extension) << who.name;
        // The connection's own checks agree with the record.
        EXPECT_EQ(rest_check_tenant_admin(connection(), t), who.tenant_admin) << who.name;
        EXPECT_EQ(rest_check_system_admin(connection(), str()), who.system_admin) << who.name;
        EXPECT_EQ(rest_check_system_admin(connection(), str("manager")), who.manager) << who.name;
        EXPECT_EQ(rest_check_root(connection(), false), who.root) << who.name;

        // Ten more requests, toward b.test, block the address only for
        // credentials that belong to nobody.
        for (int i = 0; i < 10; i++) call("GET", "/rest/domain/b.test/changes", "", extra);
        EXPECT_EQ(blocked(), who.counted) << who.name;
    }
}

TEST_F(rest_level_test, a_route_that_checks_twice_counts_one_failed_sign_in_per_request) {
    // /addacc asks for a system administrator, then for the tenant's: two
    // refusals of the same request.
    std::string wrong = basic("boss", "guess");
    for (int i = 0; i < 9; i++) {
        rest_response r = call("GET", "/rest/domain/a.test/addacc/x", "", wrong);
        EXPECT_EQ(r.status, 403) << i;
        EXPECT_EQ(r.reason, "Permission Denied") << i;
    }
    EXPECT_FALSE(blocked());
    call("GET", "/rest/domain/a.test/addacc/x", "", wrong);
    EXPECT_TRUE(blocked());
}

// The level is found at the record's first question, toward the record's
// tenant, and kept for the request's other questions.
TEST_F(rest_level_test, a_record_finds_its_level_at_its_first_question) {
    sign_in(session_level_tenant, admins::rows.find(admins::name, str("boss")), t);
    EXPECT_EQ(get("/rest/domain/a.test/changes").status, 200);
    const str none;
    rest_call record{connection(), none, none, none, none, none, none, {}};
    record.tenant = t;
    EXPECT_FALSE(record.level.resolved);
    EXPECT_TRUE(record.tenant_admin());
    EXPECT_TRUE(record.level.resolved);
    EXPECT_FALSE(record.system_admin());
    rest_call toward_other{connection(), none, none, none, none, none, none, {}};
    toward_other.tenant = other;
    EXPECT_FALSE(toward_other.tenant_admin());
}

// An account of another tenant than the record's is asked about over a level
// toward that tenant, the record's own level left as it was.
TEST_F(rest_level_test, a_user_question_toward_another_tenant_finds_its_own_level) {
    int stranger_ext = account(other, "201");
    sign_in(session_level_tenant, admins::rows.find(admins::name, str("boss")), t);
    EXPECT_EQ(get("/rest/domain/a.test/changes").status, 200);
    const str none;
    rest_call record{connection(), none, none, none, none, none, none, {}};
    record.tenant = t;
    EXPECT_FALSE(record.user(stranger_ext));
    EXPECT_FALSE(record.level.resolved);
    EXPECT_TRUE(record.user(ext));
    EXPECT_TRUE(record.level.resolved);
    EXPECT_TRUE(record.level.session_tenant);
}

}  // namespace

}  // namespace rest_level_test
