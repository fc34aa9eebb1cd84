// A user's live calls over REST: its own calls with the state and direction
// its legs give, the tenant-wide list by visibility, one call with the star
// codes the user may dial on it, and the end of a whole call.
#include "rest/user_calls.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "tests/rest/rest_test_util.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>

namespace user_calls_test {

namespace {

int hung_up_call = 0;

class user_calls_test : public rest_test {
protected:
    int t = 0, e100 = 0, e101 = 0, e102 = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        e100 = account(t, "100");
        e101 = account(t, "101");
        e102 = account(t, "102");
        cobjs.clear();
        legs.clear();
        user_call_grants().clear();
        hung_up_call = 0;
        cobj_hangup.provide([](int call, int, const str&, bool) { hung_up_call = call; });
    }
    void TearDown() override {
        cobj_hangup.provide(nullptr);
        ctrl_write_setting(setting_appcalls, str("false"));
        rest_test::TearDown();
    }
    int call_object(const char* id, const char* type = "caller") {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::call_id, str(id));
        cobjs.set(c, cobj_col::app_name, str(type));
        cobjs.set(c, cobj_col::domain, t);
        cobjs.set(c, cobj_col::from, str("\"Bob\" <sip:100@a.test>"));
        cobjs.set(c, cobj_col::to, str("<sip:101@a.test>"));
        return c;
    }
    int leg(int call, int ext, const char* state, const char* cid = "", const char* reg = "") {
        int l = legs.new_row();
        legs.set(l, leg_col::call, call);
        legs.set(l, leg_col::account, ext);
        legs.set(l, leg_col::state, str(state));
        legs.set(l, leg_col::sip_call_id, str(cid));
        legs.set(l, leg_col::registration, str(reg));
        return l;
    }
};

TEST_F(user_calls_test, ranks_and_direction) {
    struct row {
        const char* state;
        int weight;
    } rows[] = {{"onhold", 100}, {"holding", 95}, {"connected", 90}, {"ringback", 80},
                {"alerting", 75}, {"terminated", 10}, {"idle", 5},      {"early", 0}};
    for (const row& r : rows) EXPECT_EQ(leg_state_rank(str(r.state)), r.weight) << r.state;

    int c1 = call_object("call-1");
    int primary = leg(c1, e100, "connected", "cid-a", "reg-1");
    leg(c1, e100, "alerting", "cid-b", "wrtc-2");
    cobjs.set(c1, cobj_col::primary_leg, primary);
    cobjs.set(c1, cobj_col::client_matter_code, str("client-7"));
    int c2 = call_object("call-2");
    leg(c2, e100, "connected");
    leg(c2, e100, "onhold");
    int c3 = call_object("call-3");
    leg(c3, e100, "early");
    std::string json = s(user_call_json(t, e100, c1, false));
    // The higher leg decides "inbound"; the heavier state is shown.
    EXPECT_NE(json.find("\"cmc\":\"client-7\",\"comment\":\"\",\"inbound\":false,\"state\":\"connected\","
                        "\"registrations\":{\"cid-a\":\"reg-1\",\"cid-b\":\"wrtc-2\"}}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.rfind("{\"id\":\"call-1\",\"type\":\"caller\",\"from\":", 0), 0u) << json;
    EXPECT_NE(s(user_call_json(t, e100, c2, false)).find("\"state\":\"onhold\""), std::string::npos);
    EXPECT_EQ(s(user_call_json(t, e100, c3, false)).find("\"state\""), std::string::npos);
    EXPECT_EQ(s(user_call_json(t, e100, c3, false)).find("\"inbound\""), std::string::npos);

    sign_in(session_level_user, e100, t);
    rest_response r = get("/rest/user/self/calls");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind("[{\"id\":\"call-1\"", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("{\"id\":\"call-3\""), std::string::npos);
    sign_in(session_level_user, e101, t);
    EXPECT_EQ(get("/rest/user/100@a.test/calls").status, 403);
    EXPECT_EQ(get("/rest/user/self/calls").body, "[]");
}

TEST_F(user_calls_test, tenant_list_visibility_and_grants) {
    ctrl_write_setting(setting_appcalls, str(""));
    int open_call = call_object("open");
    leg(open_call, e101, "connected");
    int private_call = call_object("private");
    cobjs.set(private_call, cobj_col::private_call, str("true"));
    leg(private_call, e100, "connected");
    sign_in(session_level_user, e100, t);
    rest_response r = get("/rest/user/self/calls?type=domain");
    EXPECT_NE(r.body.find("\"id\":\"open\""), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"id\":\"private\""), std::string::npos) << r.body;
    // The user's own list still shows its private call.
    EXPECT_NE(get("/rest/user/self/calls").body.find("\"id\":\"private\""), std::string::npos);

    // A non-empty appcalls: only granted calls. The first entry of the grants
    // loses its calls that are gone.
    extensions::rows.set(type_row(e100), extensions::appcalls, str("true"), true, false);
    EXPECT_EQ(get("/rest/user/self/calls?type=domain").body, "[]");
    user_call_grants()[0].insert(99999);
    user_call_grants()[e100].insert(open_call);
    r = get("/rest/user/self/calls?type=domain");
    EXPECT_NE(r.body.find("\"id\":\"open\""), std::string::npos) << r.body;
    EXPECT_EQ(user_call_grants().count(0), 0u);
    EXPECT_TRUE(user_call_visible(open_call, e100, str("true")));
    EXPECT_FALSE(user_call_visible(private_call, e100, str("true")));
}

// The system's appcalls is "false" unless set: the tenant-wide list shows only
// granted calls until the system, the tenant or the extension clears it.
TEST_F(user_calls_test, appcalls_falls_back_from_extension_to_tenant_to_system) {
    ASSERT_STREQ(setting_catalogue_default(setting_appcalls), "false");
    int open_call = call_object("open");
    leg(open_call, e101, "connected");
    sign_in(session_level_user, e100, t);
    struct row {
        const char* system;
        const char* tenant;
        const char* extension;
        bool listed;
    } rows[] = {
        {"false", "", "", false}, {"", "", "", true}, {"", "false", "", false},
        {"", "", "x", false},     {"false", "", "", false},
    };
    for (const row& r : rows) {
        ctrl_write_setting(setting_appcalls, str(r.system));
        domains::rows.set(t, domains::appcalls, str(r.tenant), true, false);
        extensions::rows.set(type_row(e100), extensions::appcalls, str(r.extension), true, false);
        std::string body = get("/rest/user/self/calls?type=domain").body;
        EXPECT_EQ(body.find("\"id\":\"open\"") != std::string::npos, r.listed)
            << r.system << "/" << r.tenant << "/" << r.extension << ": " << body;
    }
}

TEST_F(user_calls_test, one_call_with_permissions_and_delete) {
    domains::rows.set(t, domains::code_barge, str("*81"), false, false);
    domains::rows.set(t, domains::code_pickup, str("*87"), true, false);
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::name, str("desk"), false, false);
    groups::rows.set(g, groups::domain, str(t), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), true, false);
    for (const char* name : {"barge", "pickup"}) {
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(name), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    }
    group_cache_rebuild(t);

    int c = call_object("call-9");
    leg(c, 0, "connected");
    leg(c, e101, "connected");
    leg(c, e102, "alerting");
    sign_in(session_level_user, e100, t);
    rest_response r = get("/rest/user/self/calls?id=call-9");
    EXPECT_NE(r.body.find("\"permissions\":{\"barge\":\"*81101\",\"listen\":\"\",\"teach\":\"\",\"pickup\":\"*87102\","
                          "\"connect\":\"\",\"hangup\":false}}"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.front(), '{');
    EXPECT_EQ(get("/rest/user/self/calls?id=nothing").body, "[]");

    // DELETE by object id: only a call the user controls.
    EXPECT_EQ(call("DELETE", "/rest/user/self/calls?id=" + std::to_string(c)).body, "false");
    EXPECT_EQ(hung_up_call, 0);
    leg(c, e100, "connected");
    EXPECT_NE(get("/rest/user/self/calls?id=call-9").body.find("\"hangup\":true"), std::string::npos);
    EXPECT_EQ(call("DELETE", "/rest/user/self/calls?id=x" + std::to_string(c)).body, "false");
    EXPECT_EQ(call("DELETE", "/rest/user/self/calls?id=" + std::to_string(c)).body, "true");
    EXPECT_EQ(hung_up_call, c);
    EXPECT_EQ(call("PATCH", "/rest/user/self/calls").status, 404);
}

TEST_F(user_calls_test, control_actions_order_and_rights) {
    int c = call_object("call-5");
    leg(c, e101, "connected", "cid-101");
    sign_in(session_level_user, e100, t);
    std::string path = "/rest/user/self/calls";
    struct row {
        const char* body;
        int status;
        const char* answer;
    } rows[] = {
        // Park goes first (and refuses a name that is no orbit); the hangup is not run.
        {"{\"park\":\"nothing\",\"id\":\"cid-101\",\"hangup\":\"call-5\"}", 200, "false"},
        // A numeric id of a call without the user's leg passes; nothing else takes it.
        {"{\"cmc\":\"77\",\"id\":CALL}", 404, ""},
        // A string id that names nothing: true.
        {"{\"cmc\":\"77\",\"id\":\"none\"}", 200, "true"},
        // A colleague's call keeps its code, the answer is true all the same.
        {"{\"cmc\":\"77\",\"id\":\"call-5\"}", 200, "true"},
        {"{\"hangup\":\"call-5\"}", 404, ""},
        {"{\"remote-dial\":\"\"}", 404, ""},
        {"not json", 404, ""},
    };
    for (const row& r : rows) {
        std::string body = r.body;
        size_t at = body.find("CALL");
        if (at != std::string::npos) body.replace(at, 4, std::to_string(c));
        rest_response reply = post(path, body);
        EXPECT_EQ(reply.status, r.status) << body;
        EXPECT_EQ(reply.body, r.status == 404 ? refused_unsupported : r.answer) << body;
    }
    EXPECT_EQ(s(cobjs.get(c, cobj_col::client_matter_code)), "");
    EXPECT_EQ(hung_up_call, 0);

    // With a leg of its own the user annotates by either id.
    leg(c, e100, "connected", "cid-100");
    EXPECT_EQ(post(path, "{\"cmc\":\"42\",\"id\":\"call-5\"}").body, "true");
    EXPECT_EQ(s(cobjs.get(c, cobj_col::client_matter_code)), "42");
    EXPECT_EQ(post(path, "{\"comment\":\"noted\",\"id\":" + std::to_string(c) + "}").body, "true");
    EXPECT_EQ(s(cobjs.get(c, cobj_col::comment)), "noted");

    // A queue call the user controls by the "acd" permission alone: a transfer answers false.
    int queue = account(t, "800", "acds");
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::name, str("sup"), false, false);
    groups::rows.set(g, groups::domain, str(t), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), true, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("acd"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    group_cache_rebuild(t);
    int q = call_object("queue-1", "acd");
    cobjs.set(q, cobj_col::app_account, queue);
    leg(q, e101, "alerting");
    EXPECT_EQ(post(path, "{\"transfer\":\"queue-1\",\"number\":\"102\"}").body, "false");
    EXPECT_TRUE(user_may_control_call(t, e100, q));
}

}  // namespace

}  // namespace user_calls_test
