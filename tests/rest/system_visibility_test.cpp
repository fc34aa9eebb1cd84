// What the browser application learns before and after login: the visibility
// object by the caller's rights, the style rules that hide page groups, and
// the usage counts of the tenants.
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/system_visibility.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace system_visibility_test {

namespace {

class system_visibility_test : public rest_test {
protected:
    void TearDown() override {
        for (int s : {int(setting_record_location), int(setting_sms_default_enabled), int(setting_ani_dom_admin)})
            settings_store_value(s, str(setting_catalogue_default(s)));
        rest_test::TearDown();
    }
    json_value visibility(const std::string& query) {
        rest_response r = get("/rest/system/visibility" + query);
        EXPECT_EQ(r.status, 200);
        bool whole = false;
        json_value v = json_value::from_text(str(r.body.data(), int(r.body.size())), whole);
        EXPECT_TRUE(whole) << r.body;
        return v;
    }
    static int members(const json_value& v) { return int(v.object_members().size()); }
    bool hidden(const char* group) {
        rest_response r = get("/rest/system/css");
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.head.find("text/css; charset=utf-8"), std::string::npos);
        return r.body.find(std::string(".") + group + "{display:none !important}\n") != std::string::npos;
    }
};

TEST_F(system_visibility_test, members_by_caller) {
    int t = tenant("v.test");
    domains::rows.set(t, domains::display, str("Vee"), false, false);
    domains::rows.set(t, domains::spamreject, str("true"), false, false);
    int ext = account(t, "40");
    settings_store_value(setting_ani_dom_admin, str("false"));
    struct visibility_case {
        int level;
        int id;
        int tenant;
        const char* query;
        int count;
        const char* flag;   // how "ani_dom_admin" comes: "" absent, "bool" or "string"
    };
    const visibility_case cases[] = {
        {session_level_none, 0, 0, "", 2, ""},
        {session_level_admin, 0, 0, "", 7, "bool"},
        {session_level_none, 0, 0, "?domain=v.test", 4, ""},
        {session_level_tenant, 0, t, "?domain=v.test", 13, "string"},
        {session_level_user, ext, t, "?domain=v.test&user=40", 9, ""},
        {session_level_user, ext, t, "?domain=v.test&user=nobody", 4, ""},
        {session_level_none, 0, 0, "?domain=unknown.test", 4, ""},
    };
    for (const visibility_case& c : cases) {
        sign_out();
        if (c.level != session_level_none) sign_in(c.level, c.id, c.tenant);
        json_value v = visibility(c.query);
        EXPECT_EQ(members(v), c.count) << c.level << c.query;
        EXPECT_TRUE(v.has_string(str("version")));
        EXPECT_TRUE(v.has_string(str("password_policy")));
        std::string flag = c.flag;
        EXPECT_EQ(v.has_bool(str("ani_dom_admin")), flag == "bool") << c.query;
        EXPECT_EQ(v.has_string(str("ani_dom_admin")), flag == "string") << c.query;
        if (flag == "bool") {
            EXPECT_TRUE(v.get_bool(str("ani_dom_admin"), false));
        }
        if (flag == "string") {
            EXPECT_EQ(s(v.get_string(str("ani_dom_admin"))), "false");
        }
        if (std::string(c.query).find("v.test") != std::string::npos) {
            EXPECT_EQ(v.get_int(str("pinlength")) > 0, true);
            EXPECT_EQ(s(v.get_string(str("dname"))), "Vee");
        }
        if (c.count == 9) {
            EXPECT_TRUE(v.get_bool(str("spamreject"), false));
        }
    }
    sign_out();
    EXPECT_EQ(s(visibility("?domain=unknown.test").get_string(str("dname"))), "");
}

TEST_F(system_visibility_test, style_rules) {
    struct location_case {
        const char* location;
        bool hidden;
    };
    const location_case locations[] = {{"", true}, {"sip:rec@r.test", false}, {"sips:rec@r.test", false},
                                       {"http://r.test", true}};
    for (const location_case& l : locations) {
        settings_store_value(setting_record_location, str(l.location));
        EXPECT_EQ(hidden("pbx-siprec"), l.hidden) << l.location;
    }
    EXPECT_TRUE(hidden("pbx-router"));
    EXPECT_TRUE(hidden("pbx-sys-admin"));
    EXPECT_TRUE(hidden("pbx-super-admin"));
    sign_in(session_level_admin, admin("sa", 0, "Tq7#mZ2!vR9@kL4$"));
    EXPECT_FALSE(hidden("pbx-sys-admin"));
    EXPECT_TRUE(hidden("pbx-super-admin"));
    sign_in(session_level_admin, admin("boss", 0, "Tq7#mZ2!vR9@kL4$", "manager"));
    EXPECT_FALSE(hidden("pbx-super-admin"));
    sign_in(session_level_root);
    EXPECT_FALSE(hidden("pbx-super-admin"));
}

TEST_F(system_visibility_test, single_localhost_tenant_shows_cpe) {
    int t = tenant("one.test");
    EXPECT_TRUE(hidden("pbx-cpe"));
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(t), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str("localhost"), true, false);
    EXPECT_FALSE(hidden("pbx-cpe"));
    tenant("two.test");
    EXPECT_TRUE(hidden("pbx-cpe"));
}

TEST_F(system_visibility_test, sms_modes) {
    struct sms_case {
        const char* mode;
        bool sms;
        bool local;
    };
    const sms_case cases[] = {{"true", false, true}, {"domain", false, false}, {"false", true, true}};
    for (const sms_case& c : cases) {
        settings_store_value(setting_sms_default_enabled, str(c.mode));
        EXPECT_EQ(hidden("pbx-sms"), c.sms) << c.mode;
        EXPECT_EQ(hidden("pbx-sms-local"), c.local) << c.mode;
    }
}

TEST_F(system_visibility_test, other_methods) {
    for (const char* path : {"/rest/system/visibility", "/rest/system/css"}) {
        rest_response r = call("POST", path, "{}");
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, refused_unsupported);
    }
}

TEST_F(system_visibility_test, usage_counts) {
    sign_in(session_level_admin, 0);
    EXPECT_EQ(get("/rest/system/usage").body, "[]");
    int a = tenant("a.test");
    int b = tenant("b.test");
    domains::rows.set(a, domains::parm1, str("p\"1"), false, false);
    account(a, "10");
    int off = account(a, "11");
    users::rows.set(off, users::disabled, str("true"), false, false);
    account(a, "20", "acds");
    account(a, "30", "conferences");
    account(a, "31", "conferences");
    account(a, "40", "hunts");
    account(a, "50", "attendants");
    (void)b;
    rest_response r = get("/rest/system/usage");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "[{\"name\":\"a.test\",\"extensions\":1,\"acd\":1,\"conf\":2,\"parm1\":\"p\\\"1\",\"parm2\":\"\",\"parm3\":\"\"},"
              "{\"name\":\"b.test\",\"extensions\":0,\"acd\":0,\"conf\":0,\"parm1\":\"\",\"parm2\":\"\",\"parm3\":\"\"}]");
    EXPECT_EQ(call("PUT", "/rest/system/usage", "{}").status, 404);
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/system/usage").status, 403);
}

}  // namespace

}  // namespace system_visibility_test
