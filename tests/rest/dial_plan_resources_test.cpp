// A tenant's dial plans over REST: the list with global plans of others,
// creation by name per tenant, deletion refused while a plan is in use, and
// the editing of a plan's settings and rules with its activity lines.
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domains.h"
#include "config/columns/extlog.h"
#include "rest/dial_plan_resources.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dial_plan_resources_test {

namespace {

int extlog_size() {
    int n = 0;
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row)) n++;
    return n;
}

class dial_plan_resources_test : public rest_test {
protected:
    int t = 0, other = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        other = tenant("b.test");
        for (int tenant_id : {t, other}) domains::rows.set(tenant_id, domains::default_dialplan, str(), true, false);
        for (int plan : dial_plan::rows.all_ids()) dial_plan::rows.delete_row(plan);
    }
    void TearDown() override {
        ctrl_write_setting(setting_dp_dom_admin, str("true"));
        rest_test::TearDown();
    }
    static int plan(int tenant_id, const char* name, bool global = false) {
        int row = dial_plan::rows.new_row(false);
        dial_plan::rows.set(row, dial_plan::domain, str(tenant_id), false, false);
        dial_plan::rows.set(row, dial_plan::name, str(name), false, false);
        if (global) dial_plan::rows.set(row, dial_plan::global, str("true"), false, false);
        dial_plan::rows.save_row(row, false);
        return row;
    }
    static int rule(int plan_id, const char* preference, const char* trunk, const char* pattern) {
        int row = dial_plan_entry::rows.new_row(false);
        dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan_id), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::preference, str(preference), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::trunk, str(trunk), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::pattern, str(pattern), true, false);
        return row;
    }
    std::vector<std::string> lines_after(int before) {
        std::vector<std::string> out;
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (n++ >= before) out.push_back(s(extlog::rows.get(row, extlog::m)));
        return out;
    }
};

TEST_F(dial_plan_resources_test, list_create_and_delete) {
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/domain/a.test/dialplans").body, "[]");
    int foreign_global = plan(other, "World", true);
    rest_response r = post("/rest/domain/a.test/dialplans", "{\"name\":\"Local\"}");
    ASSERT_EQ(r.status, 200);
    int local = std::stoi(r.body);
    EXPECT_EQ(s(dial_plan::rows.get(local, dial_plan::domain)), std::to_string(t));
    // The same name again in the tenant: refused; in another tenant: fine.
    EXPECT_EQ(post("/rest/domain/a.test/dialplans", "{\"name\":\"Local\"}").status, 404);
    EXPECT_EQ(post("/rest/domain/a.test/dialplans", "{\"name\":7}").status, 404);
    EXPECT_EQ(post("/rest/domain/a.test/dialplans", "not json").status, 404);
    sign_in(session_level_tenant, 0, other);
    EXPECT_EQ(post("/rest/domain/b.test/dialplans", "{\"name\":\"Local\"}").status, 200);

    sign_in(session_level_tenant, 0, t);
    r = get("/rest/domain/a.test/dialplans");
    EXPECT_EQ(r.body, "[{\"name\":\"World\",\"value\":\"" + std::to_string(foreign_global) +
                          "\",\"global\":true,\"local\":false,\"indomain\":true,\"inuse\":false},"
                          "{\"name\":\"Local\",\"value\":\"" + std::to_string(local) +
                          "\",\"global\":false,\"local\":true,\"indomain\":false,\"inuse\":false}]");

    // In use as the tenant's default: false, the line, nothing deleted.
    domains::rows.set(t, domains::default_dialplan, str(local), true, false);
    log_clear();
    r = call("DELETE", "/rest/domain/a.test/dialplans?id=" + std::to_string(local));
    EXPECT_EQ(r.body, "false");
    EXPECT_TRUE(test_log::logged("REST: Cannot delete dial plan because it is still in use: domain a.test"));
    EXPECT_TRUE(dial_plan::rows.exists(local));
    domains::rows.set(t, domains::default_dialplan, str(), true, false);
    int entry = rule(local, "100", "1", "*");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/dialplans?id=" + std::to_string(local)).body, "true");
    EXPECT_FALSE(dial_plan::rows.exists(local));
    EXPECT_FALSE(dial_plan_entry::rows.exists(entry));

    // Another tenant's global plan: only a system administrator deletes it.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/dialplans?id=" + std::to_string(foreign_global)).status, 404);
    sign_in(session_level_admin, 0);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/dialplans?id=" + std::to_string(foreign_global)).body, "true");

    ctrl_write_setting(setting_dp_dom_admin, str("false"));
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/domain/a.test/dialplans").status, 200);
    EXPECT_EQ(post("/rest/domain/a.test/dialplans", "{\"name\":\"New\"}").status, 403);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/dialplans?id=1").status, 403);
}

TEST_F(dial_plan_resources_test, edit_settings_and_rules) {
    int p = plan(t, "Local");
    int second = rule(p, "200", "-", "011*");
    int first = rule(p, "100", "5", "1xxxxxxxxxx");   // a higher row id, a lower preference
    std::string q = "/rest/domain/a.test/edit_dialplan?dialplan=" + std::to_string(p);
    EXPECT_EQ(get(q).status, 403);
    sign_in(session_level_tenant, 0, t);
    rest_response r = get(q);
    std::string s2 = std::to_string(second), s1 = std::to_string(first);
    EXPECT_EQ(r.body, "{\"name\":\"Local\",\"global\":false,\"glob\":\"\",\"dnc\":true,\"starcodes\":\"\","
                      "\"internal\":true,\"dps\":[{\"id\":\"" + s2 + "\",\"preference\":\"200\",\"trunk\":\"-\","
                      "\"pattern\":\"011*\",\"replacement\":\"\",\"cmc\":\"\",\"sf\":\"\",\"dis\":\"\"},"
                      "{\"id\":\"" + s1 + "\",\"preference\":\"100\",\"trunk\":\"5\",\"pattern\":\"1xxxxxxxxxx\","
                      "\"replacement\":\"\",\"cmc\":\"\",\"sf\":\"\",\"dis\":\"\"}]}");

    // Posting the reply back: the three empty flags are stored once, no rule line.
    int before = extlog_size();
    EXPECT_EQ(post(q, r.body).body, "true");
    std::vector<std::string> lines = lines_after(before);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Change dialplan \"Local\" global to \"false\"");
    EXPECT_EQ(lines[1], "Change dialplan \"Local\" dnc to \"true\"");
    EXPECT_EQ(lines[2], "Change dialplan \"Local\" internal to \"true\"");
    before = extlog_size();
    post(q, r.body);
    EXPECT_EQ(extlog_size(), before);

    // "global" as a string refuses the whole body.
    before = extlog_size();
    EXPECT_EQ(post(q, "{\"global\":\"true\",\"dps\":[]}").body, "{\"error\":\"wrong_type\",\"field\":\"global\"}");
    EXPECT_EQ(extlog_size(), before);
    // Preference and trunk of one rule; a numeric id is a new rule and the old
    // row goes.
    post(q, "{\"dps\":[{\"id\":\"" + s2 +
                "\",\"preference\":\"210\",\"trunk\":\"6\",\"pattern\":\"011*\"},{\"id\":" + s1 +
                ",\"preference\":\"100\",\"trunk\":\"5\",\"pattern\":\"1xxxxxxxxxx\"}]}");
    lines = lines_after(before);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Set dialplan \"Local\" entry 200 preference from 200 to 210");
    EXPECT_EQ(lines[1], "Set dialplan \"Local\" entry 210 trunk from - to 6");
    EXPECT_EQ(lines[2], "Add new dialplan entry with preference 100, trunk \"5\", pattern \"1xxxxxxxxxx\", "
                        "replacement \"\", cmc , flag \"\", disabled ");
    EXPECT_EQ(lines[3].rfind("Deleting dialplan entry with preference 100", 0), 0u) << lines[3];
    EXPECT_FALSE(dial_plan_entry::rows.exists(first));
    EXPECT_EQ(s(dial_plan::rows.get(p, dial_plan::global)), "false");

    // Not a JSON object, or "dps" no list: 400, nothing changes; an object
    // without "dps" keeps the rules; an empty list removes them.
    int rules_before = dial_plan_entry::rows.count(dial_plan_entry::id, str(p));
    EXPECT_EQ(post(q, "{\"dps\":[{\"id\":\"" + s2).status, 400);
    EXPECT_EQ(post(q, "{\"dps\":\"all\"}").status, 400);
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::id, str(p)), rules_before);
    EXPECT_EQ(post(q, "{}").body, "true");
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::id, str(p)), rules_before);
    EXPECT_EQ(post(q, "{\"dps\":[]}").body, "true");
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::id, str(p)), 0);

    // Another tenant's plan: unsupported for its administrators.
    int foreign = plan(other, "Theirs", true);
    EXPECT_EQ(get("/rest/domain/a.test/edit_dialplan?dialplan=" + std::to_string(foreign)).status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain dial plan " + std::to_string(foreign) +
                                 ", which is not the tenant's: GET /rest/domain/a.test/edit_dialplan"));
    // The bare path names no plan; the line says so, not another resource.
    EXPECT_EQ(get("/rest/domain/a.test/edit_dialplan").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain dial plan without ?dialplan=: GET /rest/domain/a.test/edit_dialplan"));
    sign_in(session_level_admin, 0);
    EXPECT_EQ(get("/rest/domain/a.test/edit_dialplan?dialplan=" + std::to_string(foreign)).status, 200);
    // A plan that does not exist is nobody's, a system administrator's
    // neither: nothing is written for it.
    int rules = dial_plan_entry::rows.row_count();
    EXPECT_EQ(get("/rest/domain/a.test/edit_dialplan").status, 404);
    EXPECT_EQ(post("/rest/domain/a.test/edit_dialplan?dialplan=999", "{\"name\":\"Ghost\",\"dps\":[{\"pattern\":\"1*\"}]}").status,
              404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain dial plan 999, which does not exist: POST /rest/domain/a.test/edit_dialplan"));
    EXPECT_FALSE(dial_plan::rows.exists(999));
    EXPECT_EQ(dial_plan_entry::rows.row_count(), rules);
}

}  // namespace

}  // namespace dial_plan_resources_test
