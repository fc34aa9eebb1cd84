// /rest/system/session through the whole dispatch chain: the bootstrap
// objects with and without a session, the session's switches, password
// sign-in with a second factor, hand-over tokens and their expiry, and the
// apps' sign-in with its start-screen counters.
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/apptokens.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "rest/session_resource.h"
#include "rest/token_store.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "util/json.h"
#include "rest/password_check.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace session_resource_test {

namespace {

using test_log::logged;

// The wall clock the REST code sees while this fixture is up. It stands still at 1700000000, so
// the TOTP step in the sign-in test and the call ages in missed_calls are worked out from the same
// number.
usec_time pinned_now;
usec_time pinned() { return pinned_now; }

class session_resource_test : public rest_test {
protected:
    int t = 0, other = 0, a41 = 0, a51 = 0;

    // The base fixture comes first because the tenants and accounts made here need its tables. The
    // log is cleared last, so the checks with logged() see only what the test itself causes.
    void SetUp() override {
        rest_test::SetUp();
        pinned_now = usec_time::from_seconds(1700000000);
        rest_set_wall_clock(pinned);
        failover_standby_checking.provide([] { return false; });
        t = tenant("pbx.test");
        other = tenant("other.test");
        a41 = account(t, "41");
        a51 = account(other, "51");
        host = "pbx.test";
        log_clear();
    }
    // The clock and the failover check are process-wide hooks. Left in place they would keep later
    // tests on the frozen time, so both are handed back before the base fixture goes down.
    void TearDown() override {
        handover_tokens_clear();
        failover_standby_checking.provide(nullptr);
        rest_set_wall_clock(nullptr);
        rest_test::TearDown();
    }
    rest_response session_post(const std::string& body) { return call("POST", "/rest/system/session", body); }
    static json_value json(const rest_response& r) { return json_value::from_text(str(r.body.data(), int(r.body.size()))); }
    // Gives one account a permission the way the configuration holds it: a group of the tenant
    // lists the account in its members JSON, and a permission row points at that group by row
    // number. The cache is rebuilt last, once both rows are complete, because a rebuild before
    // that would miss the grant.
    void grant(int tenant_id, int member, const char* permission) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant_id), false, false);
        groups::rows.set(g, groups::name, str(permission), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"") + account_name(member) + "\"]}", true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        // The scope cell holds JSON, so the word carries its own quotes inside the text.
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        group_cache_rebuild(tenant_id);
    }
    static std::vector<std::string> keys(const json_value& j) {
        std::vector<std::string> out;
        for (const auto& m : j.object_members()) out.push_back(s(m.first));
        return out;
    }
};

TEST_F(session_resource_test, bootstrap_objects) {
    rest_response r = get("/rest/system/session");
    // The start is checked on the raw text, because the parsed object lists its names in sorted
    // order: keys() below begins with app_store_link although the body begins with lang.
    EXPECT_EQ(r.body.substr(0, 9), "{\"lang\":\"");
    EXPECT_EQ(keys(json(r)), (std::vector<std::string>{"app_store_link", "app_store_link2", "lang", "mssignin", "pwreset"}));
    // The default is the opposite of the expected value, so a missing or mistyped field fails the
    // check too.
    EXPECT_FALSE(json(r).get_bool(str("pwreset"), true));
    struct row {
        int level;
        bool ui_data, sms_key;
        const char* type;
    } rows[] = {{session_level_root, false, false, "admin"},
                {session_level_tenant, false, false, "domain"},
                {session_level_user, true, true, "user"}};
    for (const row& rw : rows) {
        // Only the user level gets an account, and root gets tenant 0, so the type field has to
        // follow from the session's level.
        sign_in(rw.level, rw.level == session_level_user ? a41 : 0, rw.level == session_level_root ? 0 : t);
        json_value j = json(get("/rest/system/session"));
        std::vector<std::string> k = keys(j);
        auto has = [&](const char* name) { return std::find(k.begin(), k.end(), name) != k.end(); };
        EXPECT_EQ(s(j.get_string(str("type"))), rw.type);
        EXPECT_EQ(j.get_bool(str("superadmin"), false), rw.level == session_level_root);
        EXPECT_EQ(has("ui_data"), rw.ui_data) << rw.type;
        EXPECT_EQ(has("sms"), rw.sms_key) << rw.type;
        EXPECT_EQ(s(j.get_string(str("os"))), "Linux64");
        EXPECT_EQ(j.get_int(str("pinlength")), 4);
        EXPECT_GT(j.get_int(str("duration")), 0);
    }
}

TEST_F(session_resource_test, switches) {
    int hidden = tenant("hidden.test");
    // This tenant exists but is marked invisible, which separates "not there" from "not shown" in
    // the rows below.
    domains::rows.set(hidden, domains::visible, str("false"), true, false);
    // A tenant administrator names accounts of the connection's tenant only.
    sign_in(session_level_tenant, admin("ta", t, "x"), t);
    EXPECT_EQ(session_post("{\"name\":\"id\",\"value\":\"41\"}").body, "true");
    // 51 is a real account, but of other.test, so the refusal comes from the tenant boundary and
    // not from an unknown name.
    EXPECT_EQ(session_post("{\"name\":\"id\",\"value\":\"51\"}").body, "false");
    EXPECT_EQ(session_post("{\"name\":\"domain\",\"value\":\"other.test\"}").body, "false");
    int sys = admin("sys", 0, "x");
    // Root may enter the hidden tenant while a system administrator may not. An unknown name is
    // refused even for root, and an empty target is accepted from root.
    struct row {
        int level, id;
        const char* target;
        const char* reply;
    } rows[] = {
        {session_level_admin, sys, "other.test", "true"},
        {session_level_admin, sys, "hidden.test", "false"},
        {session_level_root, 0, "hidden.test", "true"},
        {session_level_root, 0, "nothing.test", "false"},
        {session_level_root, 0, "", "true"},
    };
    for (const row& r : rows) {
        // Signing in again for each row keeps a switch made by the row before from influencing the
        // next reply.
        sign_in(r.level, r.id);
        EXPECT_EQ(session_post(std::string("{\"name\":\"domain\",\"value\":\"") + r.target + "\"}").body, r.reply)
            << r.level << " " << r.target;
    }
    sign_in(session_level_root);
    EXPECT_EQ(session_post("{\"name\":\"domain\",\"value\":\"other.test\"}").body, "true");
    // Account 51 lives in other.test, so the domain has to be switched before the id. The session
    // object then reports the chosen account as cuser.
    EXPECT_EQ(session_post("{\"name\":\"id\",\"value\":\"51\"}").body, "true");
    EXPECT_EQ(s(json(get("/rest/system/session")).get_string(str("cuser"))), "51");
    EXPECT_EQ(session_post("{\"name\":\"unknown\",\"value\":\"x\"}").body, "false");
    EXPECT_EQ(call("DELETE", "/rest/system/session").body, "{}");
    // Five is the size of the object without a session in bootstrap_objects, so the count shows
    // that DELETE ended the session.
    EXPECT_EQ(keys(json(get("/rest/system/session"))).size(), 5u);
    EXPECT_EQ(call("PATCH", "/rest/system/session").status, 404);
}

TEST_F(session_resource_test, password_sign_in_and_second_factor) {
    grant(t, a41, "web");
    account_set_setting(a41, str("web_pass"), str("Str0ng-Pass_word"));
    // The sign-in value carries the MD5 hex text of the web password, not the password itself.
    std::string digest = s(md5_hex(str("Str0ng-Pass_word")));
    // Two kinds of refusal: a value without a blank and a second part answers false, while a wrong
    // password answers an empty JSON string.
    EXPECT_EQ(session_post("{\"name\":\"auth\",\"value\":\"41\"}").body, "false");
    EXPECT_EQ(session_post("{\"name\":\"auth\",\"value\":\"41 wrong\"}").body, "\"\"");
    rest_response r = session_post("{\"name\":\"auth\",\"value\":\"41 " + digest + "\"}");
    EXPECT_EQ(r.body.size(), 22u) << r.body;   // the new key as a JSON string
    // Registers TOTP as the account's second factor. From here on the right password alone no
    // longer yields a key, but the name of the factor still to be given.
    int row = apptokens_find_or_add(str(a41), str(t), str("user"), str("totp"), false);
    apptokens::rows.set(row, apptokens::token, str("JBSWY3DPEHPK3PXPJBSWY3DP"), true, false);
    EXPECT_EQ(session_post("{\"name\":\"auth\",\"value\":\"41 " + digest + "\"}").body, "{\"2fac\":\"totp\"}");
    // The step is the pinned time divided by 30 in whole numbers: 1700000000 / 30 = 56666666. The
    // clock stands still, so the code cannot go stale between this line and the request.
    uint32_t code = totp_value(base32_decode(str("JBSWY3DPEHPK3PXPJBSWY3DP")), 1700000000 / 30);
    char text[8];
    // The code is padded to six digits, since a small value would otherwise lose its leading
    // zeros. Six digits and the final NUL fit into the eight bytes.
    snprintf(text, sizeof text, "%06u", code);
    r = session_post("{\"name\":\"auth\",\"value\":\"41 " + digest + "\",\"factor\":\"totp\",\"secret\":\"" + text + "\"}");
    EXPECT_EQ(r.body.size(), 22u) << r.body;
}

TEST_F(session_resource_test, handover_tokens) {
    int sys = admin("sys", 0, "x");
    sign_in(session_level_tenant, admin("ta", t, "x"), t);
    // A tenant administrator gets no hand-over token, even for an account of the own tenant.
    EXPECT_EQ(session_post("{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"41\"}").body, "false");
    sign_in(session_level_admin, sys);
    EXPECT_EQ(session_post("{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"nobody\"}").status, 404);
    // The fields of the request choose the level of the later session: a username gives a user, a
    // domain alone a tenant administrator, and the admin flag the asker's own level.
    struct row {
        const char* body;
        int level;
    } rows[] = {
        {"{\"name\":\"3rd\",\"domain\":\"pbx.test\",\"username\":\"41\"}", session_level_user},
        {"{\"name\":\"3rd\",\"domain\":\"pbx.test\"}", session_level_tenant},
        {"{\"name\":\"3rd\",\"admin\":true}", session_level_admin},   // no more than the asker
    };
    for (const row& r : rows) {
        // The loop signs out before it redeems the token, so the asker has to be signed in again
        // for each row.
        sign_in(session_level_admin, sys);
        rest_response made = session_post(r.body);
        ASSERT_EQ(made.body.size(), 22u) << made.body;
        // The reply is a JSON string: 22 characters with its quotes, of which the 20 in between
        // are the token.
        std::string token = made.body.substr(1, 20);
        EXPECT_EQ(handover_token_count(), 1);
        sign_out();
        EXPECT_EQ(session_post("{\"name\":\"session\",\"value\":\"" + token + "\"}").body, "true") << r.body;
        web_session* s = web_session_find(connection().session_id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->level, r.level) << r.body;
        if (r.level == session_level_admin) {
            EXPECT_EQ(s->id, sys);
            EXPECT_EQ(s->attribute(str("id")).length(), 0);   // no account
        }
        // A token works once; the same text is refused the second time.
        EXPECT_EQ(session_post("{\"name\":\"session\",\"value\":\"" + token + "\"}").body, "false");
        // Emptying the store lets the next round expect a count of exactly 1 again.
        handover_tokens_clear();
    }
    sign_in(session_level_root);
    std::string token = session_post("{\"name\":\"3rd\",\"admin\":true}").body.substr(1, 20);
    sign_out();
    // The pinned clock is not moved here, so it is the timer that drops the token and logs it,
    // without help from the wall clock.
    run_timers(31);
    EXPECT_TRUE(test_log::logged_prefix("Token "));
    EXPECT_EQ(handover_token_count(), 0);
    EXPECT_EQ(session_post("{\"name\":\"session\",\"value\":\"" + token + "\"}").body, "false");
}

TEST_F(session_resource_test, app_login) {
    // The other tenant's groups give no app use.
    for (int p : group_permissions::rows.find_all(group_permissions::name, str("app"))) {
        int g = group_permissions::rows.get(p, group_permissions::ref).to_int();
        if (groups::rows.get(g, groups::domain) == str(other)) group_permissions::rows.delete_row(p);
    }
    // Permission checks use the cached groups, so the rows deleted above take effect only after
    // this rebuild.
    group_cache_rebuild(other);
    account_set_setting(a41, str("app_pass"), str("apppass"));
    account_set_setting(a41, str("web_pass"), str("weak"));
    host = "pbx.test";
    // A null log means that the message is not checked. The account "41" without a tenant is
    // accepted because the host, pbx.test, supplies it.
    struct row {
        const char* account;
        const char* password;
        bool accepted;
        const char* log;
    } rows[] = {
        {"41@pbx.test@x", "apppass", false, "Expecting username@domain in 41@pbx.test@x"},
        {"41@pbx.test", "wrong", false, "Password does not match for extension 41@pbx.test"},
        {"41@pbx.test", "", false, nullptr},
        {"41@pbx.test", "weak-digest", false, nullptr},   // a weak web password is not enough
        {"51@other.test", "x", false, "Extension 51@other.test has no permission to use the app"},
        {"99@pbx.test", "x", false, "Account 99@pbx.test is not an extension"},
        {"41", "apppass", true, nullptr},
        {"41@pbx.test", "apppass", true, nullptr},
    };
    for (const row& r : rows) {
        // Without this a message from an earlier row could satisfy the check of a later one.
        log_clear();
        // "weak-digest" is a marker, replaced by the MD5 text of the weak web password set above.
        std::string password = std::string(r.password) == "weak-digest" ? s(md5_hex(str("weak"))) : r.password;
        std::string body =
            std::string("{\"name\":\"auth\",\"value\":\"") + r.account + " " + password + "\",\"session\":\"\"}";
        rest_response reply = session_post(body);
        EXPECT_EQ(reply.body != "false", r.accepted) << r.account << " " << reply.body;
        if (r.log) {
            EXPECT_TRUE(logged(r.log)) << r.log;
        }
    }
    // A known session is kept as it is.
    sign_in(session_level_user, a41, t);
    std::string key = cookie;
    // The request names the running session by its key, and the reply must return that same key
    // instead of a new one.
    json_value j = json(session_post("{\"name\":\"auth\",\"value\":\"41 apppass\",\"session\":\"" + key + "\"}"));
    EXPECT_EQ(s(j.get_string(str("session"))), key);
    EXPECT_EQ(j.get_int(str("missedspan")), 86400);
    EXPECT_FALSE(j.has_string(str("branding")));
}

// A call counts when its type is "m", its deleted mark is empty, its callback cell is "true" and
// it lies within the span. Ages 86399 and 86401 sit on either side of the 86400 second limit.
TEST_F(session_resource_test, missed_calls) {
    struct row {
        int age;
        const char* type;
        const char* deleted;
        const char* callback;
        bool counted;
    } rows[] = {
        {100, "m", "", "true", true},    {86399, "m", "", "true", true}, {86401, "m", "", "true", false},
        {100, "i", "", "true", false},   {100, "m", "x", "true", false}, {100, "m", "", "false", false},
    };
    int expected = 0, n = 0;
    for (const row& r : rows) {
        // The same id goes into both tables and ties the account's entry to the call record that
        // holds the callback cell.
        str id = str("call") + str(n++);
        int e = cdre::rows.new_row(false);
        cdre::rows.set(e, cdre::u, str(a41), false);
        cdre::rows.set(e, cdre::ct, str(r.type), false);
        cdre::rows.set(e, cdre::dl, str(r.deleted), false);
        cdre::rows.set(e, cdre::s, rest_time_text(usec_time::from_seconds(1700000000 - r.age)), false);
        cdre::rows.set(e, cdre::cid, id, true);
        int c = cdr::rows.new_row(false);
        cdr::rows.set(c, cdr::i, id, false);
        cdr::rows.set(c, cdr::cb, str(r.callback), true);
        if (r.counted) expected++;
    }
    // Two of the six rows qualify, those aged 100 and 86399 seconds with all other conditions met.
    EXPECT_EQ(count_missed_calls(a41, t, 86400), expected);
}

}  // namespace

}  // namespace session_resource_test
