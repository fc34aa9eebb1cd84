// One account's raw settings for tenant administrators and queue managers:
// what GET shows (secrets, masked action URLs, names, phones), writes with
// their activity-log lines, names, agent lists, locations and who may write what.
#include "calls/call_control.h"
#include "config/columns/acds.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/account_raw_settings.h"
#include "rest/user_settings.h"
#include "storage/disk_table.h"
#include "tests/common/global_script.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace account_raw_settings_test {

namespace {

// Every test starts with the tenant "a.test", whose id stays in t because accounts, sessions and
// locations are all tied to it. A test signs in at the level it checks, sends JSON through the
// REST helpers and then mostly reads the tables and the activity log directly, so a setting that
// is silently dropped shows up even when the reply looks fine.
class account_raw_settings_test : public rest_test {
protected:
    int t = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
    }
    static str t_(const std::string& text) { return str(text.data(), int(text.size())); }
    static json_value parse(const std::string& body) { return json_value::from_text(str(body.data(), int(body.size()))); }
    // Walks the whole log table and counts rows whose message contains the text, not the
    // occurrences within a row. The count runs over everything logged so far, so a number that
    // stays at 1 after a second write means that this write logged nothing.
    static int lines(const char* text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)).find(text) != std::string::npos) n++;
        return n;
    }
    void as_tenant_admin() { sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t); }
    // A group of the members giving "acd" toward the target.
    void grant_acd(int member, int target) {
        // Members and scope are JSON lists of account names, not ids, so both accounts need their
        // names before the grant, and a later rename would not be reflected in these texts. The
        // permission row points to the group by row id, which is why the group comes first; the
        // cache is rebuilt once both rows are there.
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(t), false, false);
        groups::rows.set(g, groups::name, str("mgr"), false, false);
        groups::rows.set(g, groups::members, t_(std::string("{\"specific\":[\"") + s(account_name(member)) + "\"]}"), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("acd"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, t_(std::string("{\"specific\":[\"") + s(account_name(target)) + "\"]}"), true,
                              false);
        group_cache_rebuild(t);
    }
};

TEST_F(account_raw_settings_test, get_masks_and_names) {
    int a = account(t, "100");
    users::rows.set(a, users::acturl_call, str("{\"url\":\"http://x\",\"pass\":\"pw\"}"), true, false);
    extensions::rows.set(type_row(a), extensions::password, str("Sip#Secret-9"), true, false);
    // Nobody has signed in yet, so this is the answer to a request without a session.
    EXPECT_EQ(get("/rest/domain/a.test/user_settings/100").status, 403);
    as_tenant_admin();
    rest_response r = get("/rest/domain/a.test/user_settings/100");
    ASSERT_EQ(r.status, 200) << r.body;
    json_value v = parse(r.body);
    EXPECT_FALSE(v.has_string(str("password")));
    EXPECT_EQ(r.body.find("Sip#Secret-9"), std::string::npos);
    // The action URL is JSON text inside a JSON string, so its inner quotes arrive with
    // backslashes. The literal stands for "pass\":\"pw in the reply; a search for the plain form
    // would never match and would prove nothing.
    EXPECT_EQ(r.body.find("\"pass\\\":\\\"pw"), std::string::npos);   // masked for everyone
    EXPECT_TRUE(v.has_string(str("acturl_call")));
    EXPECT_FALSE(v.has_string(str("domain")));
    // The test never sets this column, yet it must be listed as a string, while the domain column
    // above is left out of the reply.
    EXPECT_TRUE(v.has_string(str("mac")));
    EXPECT_NE(r.body.find("\"alias\":[\"100\"]"), std::string::npos);
    EXPECT_EQ(get("/rest/domain/a.test/user_settings/999").status, 404);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/user_settings/100").status, 404);

    // The password appears here with two things changed together: the setting is on and the
    // session is a system administrator's. The tenant administrator above saw no password member.
    ctrl_write_setting(setting_rest_show_passwords, str("true"));
    sign_in(session_level_admin, admin("sys", 0, "Tq7#mZ2!vR9@kL4$"));
    // EXPECT instead of ASSERT lets the test go on after a mismatch, so the setting is still
    // switched off below.
    EXPECT_EQ(s(parse(get("/rest/domain/a.test/user_settings/100").body).get_string(str("password"))), "Sip#Secret-9");
    ctrl_write_setting(setting_rest_show_passwords, str("false"));
}

TEST_F(account_raw_settings_test, names_columns_and_locations) {
    int a = account(t, "100");
    int other = tenant("b.test");
    as_tenant_admin();
    // Names: trimmed and lower-cased, the first primary; the same names again log nothing.
    EXPECT_EQ(post("/rest/domain/a.test/user_settings/100", "{\"alias\":[\"  200 \",\"Bob\",\"\"]}").body, "{}");
    EXPECT_EQ(s(account_name(a)), "200");
    // The account also answers under its second name, and the empty third entry of the list has
    // vanished. The old name 100 is gone, so the later requests address 200.
    EXPECT_NE(get("/rest/domain/a.test/user_settings/bob").body.find("\"alias\":[\"200\",\"bob\"]"),
              std::string::npos);
    EXPECT_EQ(lines("Change alias: 200 bob"), 1);
    post("/rest/domain/a.test/user_settings/200", "{\"alias\":[\"200\",\"bob\"]}");
    // The search text carries no names, so a second alias line would be counted whatever it
    // listed.
    EXPECT_EQ(lines("Change alias:"), 1);
    // An empty or malformed list keeps the names.
    for (const char* body : {"{\"alias\":[]}", "{\"alias\":\"300\"}", "{\"alias\":[\"  \"]}"}) {
        // The second body gives a string where a list is expected. The third does hold an entry,
        // but trimming leaves nothing of it, so it counts as empty too.
        post("/rest/domain/a.test/user_settings/200", body);
        EXPECT_EQ(s(account_name(a)), "200") << body;
    }

    // A column of the type row and one of users, each logged once when changed.
    post("/rest/domain/a.test/user_settings/200", "{\"first_name\":\"Ann\",\"department\":\"Sales\",\"disabled\":\"true\"}");
    // One body feeds two tables: first_name goes to the extension's type row, department to the
    // users row.
    EXPECT_EQ(s(extensions::rows.get(type_row(a), extensions::first_name)), "Ann");
    EXPECT_EQ(s(users::rows.get(a, users::department)), "Sales");
    // The member is skipped without spoiling the rest of the body, as the two values above were
    // stored.
    EXPECT_EQ(s(users::rows.get(a, users::disabled)), "");   // never written here
    EXPECT_EQ(lines("Change \"first_name\" from \"\" to \"Ann\""), 1);
    post("/rest/domain/a.test/user_settings/200", "{\"first_name\":\"Ann\"}");
    EXPECT_EQ(lines("Change \"first_name\""), 1);

    // Locations: only the tenant's own; another tenant's clears.
    int mine = locations::rows.new_row(false);
    locations::rows.set(mine, locations::domain, str(t), true, false);
    int theirs = locations::rows.new_row(false);
    locations::rows.set(theirs, locations::domain, str(other), true, false);
    post("/rest/domain/a.test/user_settings/200", "{\"location\":\"" + std::to_string(mine) + "\"}");
    EXPECT_EQ(s(users::rows.get(a, users::location)), std::to_string(mine));
    // The tenant's own location was stored just before, so the empty column below shows that a
    // foreign id erases the old value; were it merely ignored, the old id would still be there.
    post("/rest/domain/a.test/user_settings/200", "{\"location\":\"" + std::to_string(theirs) + "\"}");
    EXPECT_EQ(s(users::rows.get(a, users::location)), "");
    // A body that is no object changes nothing.
    rest_response refused = post("/rest/domain/a.test/user_settings/200", "[\"x\"");
    // The text opens an array and never closes it, so no settings object can come out of it. The
    // error names an empty field because the whole body is refused, not one member.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"malformed_body\",\"field\":\"\"}");
}

TEST_F(account_raw_settings_test, queue_managers_and_agent_lists) {
    // The queue's own columns are in acds, so type_row(q) is a row of that table, while credit and
    // dial_plan are read from users under the account id.
    int q = account(t, "700", "acds");
    int agent = account(t, "101");
    int manager = account(t, "102");
    int ext = account(t, "103");
    // The scope names 700 alone. The manager signs in as an ordinary user, so access to the queue
    // rests on this grant and not on the session level.
    grant_acd(manager, q);
    sign_in(session_level_user, manager, t);
    EXPECT_EQ(get("/rest/domain/a.test/user_settings/103").status, 403);   // an extension: never
    ASSERT_EQ(get("/rest/domain/a.test/user_settings/700").status, 200);
    // Open columns change; dialling rights, credit and names need a tenant administrator.
    post("/rest/domain/a.test/user_settings/700",
         "{\"pool2\":\"101\",\"callback_dialplan\":\"9\",\"dial_plan\":\"9\",\"credit\":\"50\",\"alias\":[\"777\"]}");
    // The body mixes permitted and refused members on purpose: pool2 must be stored while the
    // others are dropped one by one, so a refused member does not undo its neighbours.
    int row = type_row(q);
    EXPECT_EQ(s(acds::rows.get(row, acds::pool2)), "101");
    EXPECT_EQ(s(acds::rows.get(row, acds::callback_dialplan)), "");
    EXPECT_EQ(s(users::rows.get(q, users::dial_plan)), "");
    EXPECT_EQ(s(users::rows.get(q, users::credit)), "");
    EXPECT_EQ(s(account_name(q)), "700");
    (void)agent;
    EXPECT_EQ(lines("Change \"pool2\" from \"\" to \"101\""), 1);
    (void)ext;

    as_tenant_admin();
    // The same two members that were dropped for the manager are now stored, which shows that the
    // session decided it and not the names or values sent.
    post("/rest/domain/a.test/user_settings/700", "{\"callback_dialplan\":\"9\",\"credit\":\"50\"}");
    EXPECT_EQ(s(acds::rows.get(row, acds::callback_dialplan)), "9");
    EXPECT_EQ(s(users::rows.get(q, users::credit)), "50");
}

// The list is static because the provider is a plain function that cannot capture a test's
// variables. It outlives a single test, so a test clears it before recording.
std::vector<std::string>& dnd_calls() {
    static std::vector<std::string> calls;
    return calls;
}
// Keeps account id, source and value as one text, such as "12 admin true" for account 12. The last
// three arguments are ignored, so a wrong reason would not be noticed here.
void record_dnd(int account, const str& source, const str& value, const str&, const str&, const str&) {
    dnd_calls().push_back(std::to_string(account) + " " + test_log::text(source) + " " + test_log::text(value));
}

TEST_F(account_raw_settings_test, softphone_events_and_dnd_initiator) {
    int a = account(t, "100");
    {
        // The softphone settings reach the scripts' system.emit.
        global_script script;
        // Replaces system.emit with a recorder, so the order and content of the events can be read
        // back as one text.
        script.eval("system.emitted = [];"
                    "system.emit = function (n, e) {"
                    "  system.emitted.push(n + ' ' + e.user + ' ' + e.domain + ' ' + e.data);"
                    "};");
        as_tenant_admin();
        post("/rest/domain/a.test/user_settings/100", "{\"counterpath\":\"on\",\"zoiper\":\"\",\"fax\":\"x\"}");
        // The value is unchanged, yet a second event is expected. Events follow each write, unlike
        // the change log, which stays quiet when nothing changes.
        post("/rest/domain/a.test/user_settings/100", "{\"counterpath\":\"on\"}");
        std::string who = std::to_string(a) + " " + std::to_string(t);
        // User and domain are the numeric ids. The empty zoiper value still gives an event, hence
        // the blank before the bar, and fax gives none.
        EXPECT_EQ(script.eval("system.emitted.join('|')"),
                  "counterpath " + who + " on|zoiper " + who + " |counterpath " + who + " on");
    }
    std::string id = std::to_string(a);
    // A tenant administrator's do-not-disturb comes from "admin".
    dnd_calls().clear();
    // The provider is in place only around this one request and is removed before the check, so a
    // failed comparison cannot leave the recorder installed.
    dnd_switch.provide(record_dnd);
    post("/rest/domain/a.test/user_settings/100", "{\"dnd\":\"true\",\"dnd_reason\":\"away\"}");
    dnd_switch.provide(nullptr);
    // Exactly one call is expected: dnd_reason in the same body causes no call of its own.
    EXPECT_EQ(dnd_calls(), (std::vector<std::string>{id + " admin true"}));
}

}  // namespace

}  // namespace account_raw_settings_test
