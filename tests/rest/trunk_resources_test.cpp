// A tenant's trunks over REST: the list with global trunks first by id, the
// WebRTC link, creation with its activity lines and default dial plan, column
// changes, DID numbers, the administration policy and the deletion of a trunk
// with its CO lines, dial-plan entries and numbers.
#include "rest/trunk_resources.h"
#include "config/account_numbers.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/extlog.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace trunk_resources_test {

namespace {

// Counts by walking the ids until next gives none. Tests compare the count before and after a
// request, so lines left by earlier steps do not matter.
int extlog_size() {
    int n = 0;
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row)) n++;
    return n;
}

class trunk_resources_test : public rest_test {
protected:
    // Requests go to a.test, whose id is t; other owns the trunks that a.test must not change.
    int t = 0, other = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        other = tenant("b.test");
    }
    // Some tests switch this setting to "false". Writing "true" here, which runs even after a
    // failed ASSERT, keeps that value from reaching the next test.
    void TearDown() override {
        ctrl_write_setting(setting_trunk_dom_admin, str("true"));
        rest_test::TearDown();
    }
    // Writes the row directly instead of by POST, so a test can give a trunk to either tenant
    // without a session. Cells other than domain and name stay empty unless the test sets them.
    static int trunk(int tenant_id, const char* name) {
        int row = trunks::rows.new_row(false);
        trunks::rows.set(row, trunks::domain, str(tenant_id), false, false);
        trunks::rows.set(row, trunks::name, str(name), true, false);
        return row;
    }
    // Returns the texts in row order. Tests index this list with an earlier extlog_size(), so it
    // holds only while new lines come after the old ones.
    std::vector<std::string> extlog_lines() {
        std::vector<std::string> out;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row)) out.push_back(s(extlog::rows.get(row, extlog::m)));
        return out;
    }
};

TEST_F(trunk_resources_test, list_order_members_and_webrtc_link) {
    trunk(t, "first");   // id 1
    int global = trunk(other, "carrier");
    trunks::rows.set(global, trunks::global, str("true"), true, false);
    int own = trunk(t, "own");
    trunks::rows.set(own, trunks::type, str("wrtc"), false, false);
    trunks::rows.set(own, trunks::uuid, str("8c5a2b4e-0f1d-4e3a-9b7c-112233445566"), false, false);
    trunks::rows.set(own, trunks::status, str("200 Ok"), true, false);
    trunk(other, "hidden");

    EXPECT_EQ(get("/rest/domain/a.test/domain_trunks").status, 403);
    sign_in(session_level_tenant, 0, t);
    rest_response r = get("/rest/domain/a.test/domain_trunks");
    ASSERT_EQ(r.status, 200);
    // The link carries the first eight hex digits, in lower case, of the MD5 of the uuid text with
    // its dashes. It is worked out here again from the uuid, so changing the uuid above needs no
    // other edit.
    std::string code = s(md5_hex(str("8c5a2b4e-0f1d-4e3a-9b7c-112233445566")).to_lower().left(8));
    std::string g = std::to_string(global), o = std::to_string(own);
    // A trunk of another tenant appears in the list only if it is global: "carrier" shows,
    // "hidden" must not.
    EXPECT_EQ(r.body.find("\"name\":\"hidden\""), std::string::npos);
    // Matching the whole object pins the order of the members too. "own" is a JSON literal while
    // "global" is the text of its cell, and empty cells appear as "".
    size_t at_global = r.body.find("{\"id\":\"" + g + "\",\"name\":\"carrier\",\"type\":\"\",\"disabled\":\"\","
                                   "\"account\":\"\",\"proxy\":\"\",\"registrar\":\"\",\"direction\":\"\",\"ani\":\"\","
                                   "\"global\":\"true\",\"own\":false,\"status1\":\"\",\"status2\":\"\",\"status3\":\"\"}");
    size_t at_own = r.body.find("{\"id\":\"" + o + "\",\"name\":\"own\",\"type\":\"wrtc\"");
    ASSERT_NE(at_global, std::string::npos) << r.body;
    ASSERT_NE(at_own, std::string::npos) << r.body;
    EXPECT_LT(at_global, at_own);
    // For the wrtc trunk status1 holds the link in place of the stored "200 Ok". The quotes inside
    // the link are escaped, as it sits within a JSON string.
    EXPECT_NE(r.body.find("\"own\":true,\"status1\":\"<a href=\\\"dom_gencode.htm?domain=" + std::to_string(t) +
                          "&trunkreg=" + o + "&line=" + code + "\\\">Web Code</a>\""),
              std::string::npos)
        << r.body;
}

TEST_F(trunk_resources_test, create_change_and_dids) {
    sign_in(session_level_tenant, 0, t);
    int before = extlog_size();
    // The body names a foreign domain on purpose: the new trunk must still belong to the tenant in
    // the path, and the attempt leaves no activity line.
    rest_response r = post("/rest/domain/a.test/domain_trunks", "{\"name\":\"A\",\"dis\":\"true\",\"domain\":\"99\"}");
    ASSERT_EQ(r.status, 200);
    int id = std::stoi(r.body);
    ASSERT_GT(id, 0);
    EXPECT_EQ(trunks::rows.get(id, trunks::domain).to_int(), t);
    // A uuid is made on creation: 32 hex digits and 4 dashes give 36 characters.
    EXPECT_EQ(trunks::rows.get(id, trunks::uuid).length(), 36);
    std::vector<std::string> lines = extlog_lines();
    // One line for the creation and one for each of the two cells written. "dis" is logged before
    // "name" although the body sends it after, and both lines name the trunk "" because its name
    // cell is still empty when they are made.
    ASSERT_EQ(int(lines.size()), before + 3);
    EXPECT_EQ(lines[size_t(before)], "Create new trunk \"A\"");
    EXPECT_EQ(lines[size_t(before) + 1], "On trunk \"\" set \"dis\" from \"\" to \"true\"");
    EXPECT_EQ(lines[size_t(before) + 2], "On trunk \"\" set \"name\" from \"\" to \"A\"");
    // The tenant had no dial plan: "Default" routes over the new trunk.
    int plan = dial_plan::rows.find(dial_plan::domain, str(t));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(s(dial_plan::rows.get(plan, dial_plan::name)), "Default");

    // A member that is no text refuses the whole body; equal values leave no line.
    before = extlog_size();
    // The first body fails on a JSON true where text is needed, the second on the number 5 inside
    // "dids". The valid members beside them must not be applied either: "dis" stays "true" and
    // 4930111 is not added.
    for (const char* body : {"{\"dis\":true,\"name\":\"A\"}", "{\"dis\":\"\",\"dids\":[\"4930111\",5]}"}) {
        r = post("/rest/domain/a.test/domain_trunks?trunk=" + std::to_string(id), body);
        EXPECT_EQ(r.status, 400) << body;
    }
    EXPECT_EQ(s(trunks::rows.get(id, trunks::dis)), "true");
    EXPECT_EQ(extlog_size(), before);
    // "name" is sent with the value it already has, so this request leaves two lines, one for
    // "dis" and one for the DID.
    r = post("/rest/domain/a.test/domain_trunks?trunk=" + std::to_string(id),
             "{\"dis\":\"\",\"name\":\"A\",\"dids\":[\"4930111\"]}");
    EXPECT_EQ(r.body, std::to_string(id));
    EXPECT_EQ(s(trunks::rows.get(id, trunks::dis)), "");
    lines = extlog_lines();
    ASSERT_EQ(int(lines.size()), before + 2);
    EXPECT_EQ(lines[size_t(before)], "On trunk \"A\" set \"dis\" from \"true\" to \"\"");
    EXPECT_EQ(lines[size_t(before) + 1], "Add DID 4930111 to trunk \"A\"");
    // The number is looked up together with the tenant. A DID is a user_alias row of type "did"
    // whose trunk cell holds the trunk's id.
    int did = user_alias::rows.find(user_alias::name, str("4930111"), user_alias::domain, str(t));
    ASSERT_GT(did, 0);
    EXPECT_EQ(s(user_alias::rows.get(did, user_alias::type)), "did");
    EXPECT_EQ(user_alias::rows.get(did, user_alias::trunk).to_int(), id);

    EXPECT_EQ(call("PATCH", "/rest/domain/a.test/domain_trunks").status, 404);
}

// A trunk the tenant does not own (another tenant's, another tenant's global
// one, none) is refused as not there, whatever the request, and stays as it
// was; no activity line claims a change.
TEST_F(trunk_resources_test, another_tenants_trunk_is_not_found) {
    int foreign = trunk(other, "theirs");
    int global = trunk(other, "carrier");
    trunks::rows.set(global, trunks::global, str("true"), true, false);
    sign_in(session_level_tenant, 0, t);
    const std::string not_found = "{\"error\":\"not_found\",\"field\":\"trunk\"}";
    // The requests cover both paths and the ways a trunk can fail to be the tenant's own: foreign,
    // foreign but global, an unused id and an id that is no number. Being global makes a trunk
    // visible in the list but not writable.
    struct refusal {
        const char* method;
        std::string path;
        const char* body;
    } cases[] = {
        {"POST", "/rest/domain/a.test/edit_trunk/" + std::to_string(foreign), "{\"name\":\"mine\"}"},
        {"PUT", "/rest/domain/a.test/edit_trunk/" + std::to_string(global), "{\"dis\":\"true\"}"},
        {"POST", "/rest/domain/a.test/edit_trunk/999", "{\"name\":\"mine\"}"},
        {"POST", "/rest/domain/a.test/domain_trunks?trunk=" + std::to_string(foreign), "{\"name\":\"mine\"}"},
        {"PUT", "/rest/domain/a.test/domain_trunks?trunk=" + std::to_string(global), "{\"dis\":\"true\"}"},
        {"DELETE", "/rest/domain/a.test/domain_trunks?trunk=" + std::to_string(foreign), ""},
        {"DELETE", "/rest/domain/a.test/domain_trunks?trunk=abc", ""},
        {"GET", "/rest/domain/a.test/domain_trunks?do=register&trunk=" + std::to_string(foreign), ""},
    };
    // Taken after the trunks are set up, so the comparison at the end sees just what the refused
    // requests leave behind.
    int lines = extlog_size();
    for (const refusal& c : cases) {
        rest_response r = call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, 404) << c.method << " " << c.path;
        EXPECT_EQ(r.body, not_found) << c.method << " " << c.path;
    }
    EXPECT_EQ(s(trunks::rows.get(foreign, trunks::name)), "theirs");
    EXPECT_EQ(s(trunks::rows.get(global, trunks::dis)), "");
    EXPECT_TRUE(trunks::rows.exists(foreign));
    // A write to an unused id must not create the row.
    EXPECT_FALSE(trunks::rows.exists(999));
    EXPECT_EQ(extlog_size(), lines);
    // Reading one stays the trunk without columns.
    EXPECT_EQ(get("/rest/domain/a.test/edit_trunk/" + std::to_string(foreign)).body, "{}");
}

TEST_F(trunk_resources_test, policy_keeps_tenant_administrators_to_the_list) {
    int own = trunk(t, "own");
    // With "false" the policy refuses a tenant administrator even on the tenant's own trunk. The
    // list stays readable, while POST, PUT, DELETE and the GET with do=register, which acts rather
    // than reads, give 403.
    ctrl_write_setting(setting_trunk_dom_admin, str("false"));
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/domain/a.test/domain_trunks").status, 200);
    std::string q = "/rest/domain/a.test/domain_trunks?trunk=" + std::to_string(own);
    EXPECT_EQ(post(q, "{\"global\":\"true\"}").status, 403);
    EXPECT_EQ(call("PUT", q, "{\"global\":\"true\"}").status, 403);
    EXPECT_EQ(call("DELETE", q).status, 403);
    EXPECT_EQ(get(q + "&do=register").status, 403);
    EXPECT_TRUE(trunks::rows.exists(own));
    // The setting is still "false" here: the same requests pass for an administrator of the higher
    // level, so the policy binds the tenant level alone.
    sign_in(session_level_admin, 0);
    EXPECT_EQ(post(q, "{\"global\":\"true\"}").body, std::to_string(own));
    EXPECT_EQ(get(q + "&do=register").body, "true");
}

TEST_F(trunk_resources_test, delete_with_colines_entries_and_numbers) {
    int id = trunk(t, "gone");
    int e100 = account(t, "100");
    int e101 = account(t, "101");
    // A CO line is an account with a colines row, and it is that row which points to the trunk.
    // Deleting the trunk has to remove the account too, which is why users is checked below.
    int coline_account = account(t, "co1", "colines");
    colines::rows.set(type_row(coline_account), colines::trunk, str(id), true, false);
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::domain, str(t), true, false);
    int entry = dial_plan_entry::rows.new_row(false);
    dial_plan_entry::rows.set(entry, dial_plan_entry::trunk, str(id), true, false);
    // The entry's id cell holds the plan it belongs to, its trunk cell the trunk it routes over.
    // The deletion must find it by the trunk.
    dial_plan_entry::rows.set(entry, dial_plan_entry::id, str(plan), true, false);
    // Adds a number that arrives over the trunk. User 0 leaves the user cell empty, which makes it
    // a number assigned to no account.
    auto number = [&](const char* n, int user) {
        int row = user_alias::rows.new_row(false);
        user_alias::rows.set(row, user_alias::domain, str(t), false, false);
        user_alias::rows.set(row, user_alias::name, str(n), false, false);
        user_alias::rows.set(row, user_alias::trunk, str(id), false, false);
        user_alias::rows.set(row, user_alias::user, user ? str(user) : str(), true, false);
        return row;
    };
    int free_did = number("4930200", 0);
    int second_of_100 = number("4930201", e100);
    // account() has already made a number row for 101, so this one is found, not added. Three
    // cases result: a number without a user goes, an additional number of 100 goes, and the sole
    // number of 101 stays, as the account would otherwise have none.
    int only_number = user_alias::rows.find(user_alias::user, str(e101));
    user_alias::rows.set(only_number, user_alias::trunk, str(id), true, false);

    sign_in(session_level_tenant, 0, t);
    rest_response r = call("DELETE", "/rest/domain/a.test/domain_trunks?trunk=" + std::to_string(id));
    EXPECT_EQ(r.body, "true");
    EXPECT_FALSE(trunks::rows.exists(id));
    EXPECT_FALSE(users::rows.exists(coline_account));
    EXPECT_FALSE(dial_plan_entry::rows.exists(entry));
    EXPECT_FALSE(user_alias::rows.exists(free_did));
    EXPECT_FALSE(user_alias::rows.exists(second_of_100));
    EXPECT_TRUE(user_alias::rows.exists(only_number));
    EXPECT_TRUE(users::rows.exists(e100));
    // The line still carries the name, so it has to be read before the row is gone.
    EXPECT_EQ(extlog_lines().back(), "Delete trunk \"gone\"");
}

// An empty switch shows its default under the name of its cell; a set one
// shows what it holds.
TEST_F(trunk_resources_test, edit_trunk_shows_each_default_under_its_cell) {
    int id = trunk(t, "carrier");
    sign_in(session_level_tenant, 0, t);
    std::string path = "/rest/domain/a.test/edit_trunk/" + std::to_string(id);
    // Pairs a column with the text shown while its cell is empty. The defaults differ, for example
    // "true" for prack but "false" for ice, so a default paired with the wrong column is likely to
    // show up here.
    struct case_row {
        const char* column;
        const char* shown;
    } rows[] = {
        {"global", "false"}, {"trusted", "false"}, {"redirect", "false"}, {"rfcrtp", "false"},
        {"behind_nat", "false"}, {"rtcpxr", "false"}, {"analog", "false"}, {"allow_ssrc_change", "true"},
        {"prack", "true"}, {"ice", "false"}, {"use_epid", "false"}, {"dtmf", "false"}, {"use_uuid", "true"},
        {"pidflo", "false"}, {"info_agent", "false"}, {"reregister_dns", "false"}, {"use_history", "false"},
        {"ring180", "false"}, {"t38_enabled", "true"}, {"earlymedia", "true"}, {"failover", "never"},
        {"spam", "true"}, {"dis", "false"}, {"interoffice", "false"}, {"ignore_18x_sdp", "false"},
        {"concurrent_registration", "false"}, {"teams", "false"}, {"cobusy", "500 Line Unavailable"},
        {"expires", "3600"}, {"fraction", "128"}, {"minimum", "10"}, {"tel", "false"},
    };
    std::string body = get(path).body;
    for (const case_row& r : rows)
        EXPECT_NE(body.find(std::string("\"") + r.column + "\":\"" + r.shown + "\""), std::string::npos) << r.column;
    // "set" fits no switch or number, which proves that a filled cell is shown as it stands.
    // column_named turns the text into the column, so the table above needs no column constants.
    for (const case_row& r : rows) trunks::rows.set(id, column_named(trunks::rows, str(r.column)), str("set"), true, false);
    body = get(path).body;
    for (const case_row& r : rows)
        EXPECT_NE(body.find(std::string("\"") + r.column + "\":\"set\""), std::string::npos) << r.column;
}

TEST_F(trunk_resources_test, edit_trunk_reads_and_writes) {
    int id = trunk(t, "carrier");
    trunks::rows.set(id, trunks::reg_pass, str("secret-pw"), true, false);
    std::string path = "/rest/domain/a.test/edit_trunk/" + std::to_string(id);
    EXPECT_EQ(get(path).status, 403);
    sign_in(session_level_tenant, 0, t);
    rest_response r = get(path);
    ASSERT_EQ(r.status, 200);
    // Neither the name of the password column nor its value may appear in the reply, so a client
    // cannot even tell that one is stored.
    EXPECT_EQ(r.body.find("reg_pass"), std::string::npos);
    EXPECT_EQ(r.body.find("secret-pw"), std::string::npos);
    for (const char* member : {"\"failover\":\"never\"", "\"expires\":\"3600\"", "\"prack\":\"true\"",
                               "\"cobusy\":\"500 Line Unavailable\"", "\"name\":\"carrier\""})
        EXPECT_NE(r.body.find(member), std::string::npos) << member;
    // The members come in order of their names, "al" before "an".
    EXPECT_LT(r.body.find("\"allow_ssrc_change\""), r.body.find("\"anonymous\""));

    int before = extlog_size();
    // "expires" as a JSON number refuses the body. "failover" comes first and is valid, yet its
    // cell must stay empty: the types are checked before anything is written.
    r = post(path, "{\"failover\":\"only_408\",\"expires\":600}");
    EXPECT_EQ(r.body, "{\"error\":\"wrong_type\",\"field\":\"expires\"}");
    EXPECT_EQ(s(trunks::rows.get(id, trunks::failover)), "");
    // "domain" and the unknown "nothing" are passed over without an error. "pcap" is not stored as
    // sent: the cell ends in " 60" after a text that contains a dot.
    r = post(path, "{\"failover\":\"only_408\",\"domain\":\"99\",\"reg_pass\":\"new-pw\","
                   "\"pcap\":\"60\",\"nothing\":\"x\"}");
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(s(trunks::rows.get(id, trunks::failover)), "only_408");
    EXPECT_EQ(s(trunks::rows.get(id, trunks::expires)), "");
    EXPECT_EQ(trunks::rows.get(id, trunks::domain).to_int(), t);
    std::string pcap = s(trunks::rows.get(id, trunks::pcap));
    EXPECT_EQ(pcap.size() > 3 ? pcap.substr(pcap.size() - 3) : pcap, " 60");
    EXPECT_NE(pcap.find('.'), std::string::npos);
    std::vector<std::string> lines = extlog_lines();
    ASSERT_EQ(int(lines.size()), before + 3);   // expires is already empty
    EXPECT_EQ(lines[size_t(before)], "On trunk \"carrier\" set \"failover\" from \"\" to \"only_408\"");
    // The password line shows the same mask for the old and the new value, so the log tells of the
    // change without revealing either.
    EXPECT_EQ(lines[size_t(before) + 2], "On trunk \"carrier\" set \"reg_pass\" from \"********\" to \"********\"");
    // The cell itself is still empty, as checked above; 3600 is a default put in while reading and
    // is not stored.
    EXPECT_NE(get(path).body.find("\"expires\":\"3600\""), std::string::npos);
    struct row {
        const char* sent;
        const char* stored;
    } rows[] = {{"true", "true"}, {"", ""}};
    // Unlike the number of seconds or the like sent before, "true" and the empty text are stored
    // unchanged.
    for (const row& p : rows) {
        post(path, std::string("{\"pcap\":\"") + p.sent + "\"}");
        EXPECT_EQ(s(trunks::rows.get(id, trunks::pcap)), p.stored) << p.sent;
    }

    // The policy keeps tenant administrators from the writes.
    ctrl_write_setting(setting_trunk_dom_admin, str("false"));
    EXPECT_EQ(post(path, "{\"global\":\"true\"}").status, 403);
    EXPECT_EQ(call("PUT", path, "{\"trusted\":\"true\"}").status, 403);
    EXPECT_EQ(get(path).status, 200);
    EXPECT_EQ(s(trunks::rows.get(id, trunks::global)), "");
    // DELETE is no method of this path, so the answer is 404 even while the policy would refuse a
    // write with 403.
    EXPECT_EQ(call("DELETE", path).status, 404);
}

}  // namespace

}  // namespace trunk_resources_test
