// A tenant's settings over REST: what each caller sees of the domains row,
// the columns only system administrators change, the merge of the integration
// objects, the activity log and the follow-ups of changed cells.
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/columns/extlog.h"
#include "config/settings.h"
#include "config/settings_hooks.h"
#include "storage/disk_table.h"
#include "config/settings_catalogue.h"
#include "rest/tenant_settings.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tenant_settings_test {

namespace {

// What the hotel stubs below were called with, in order. It lies outside the fixture because the
// stubs are plain functions; SetUp empties it.
std::vector<std::string> hotel_calls;
// Empty arguments still leave their spaces, so a connect with only an address is recorded with two
// spaces at its end.
void connect_stub(int, const str& address, const str& dmm, const str& type) {
    hotel_calls.push_back("connect " + s(address) + " " + s(dmm) + " " + s(type));
}
void disconnect_stub(int) { hotel_calls.push_back("disconnect"); }

// A tenant to be changed and a second one whose administrator must be kept out. The hotel hooks
// are replaced for the length of a test, so a changed address is recorded instead of opening a
// link.
class tenant_settings_test : public rest_test {
protected:
    int t = 0;
    int other = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        other = tenant("b.test");
        hotel_calls.clear();
        pms_connect.provide(connect_stub);
        pms_disconnect.provide(disconnect_stub);
    }
    void TearDown() override {
        // Done here rather than at the end of a test, because TearDown also runs after an ASSERT
        // has ended the test early.
        pms_connect.provide(nullptr);
        pms_disconnect.provide(nullptr);
        rest_test::TearDown();
    }
    // A tenant administrator's session with its admins row.
    void sign_in_admin(int tenant_id, const char* name) {
        int row = admin(name, tenant_id, "Tq7#mZ2!vR9@kL4$");
        admins::rows.set(row, admins::email, str("adm@a.test"), true, false);
        // The session is built directly instead of through a login request. Its id is the
        // administrator's row, from which the settings reply takes e-mail, phone and address; the
        // "domain" attribute ties it to the tenant.
        web_session session;
        session.level = session_level_tenant;
        session.id = row;
        session.attributes[str("domain")] = str(tenant_id);
        session.attributes[str("login_admin")] = str(name);
        session.attributes[str("login_name")] = str(name);
        str key = web_session_new_key();
        connection().start_session(session, key);
        // Clears what the connection holds of a session, so the next request has to find the new
        // one through its cookie. This matters when a test signs in more than once.
        connection().cookies.clear();
        connection().session_id.clear();
        cookie = s(key);
    }
    static json_value parse(const std::string& body) { return json_value::from_text(str(body.data(), int(body.size()))); }
    static std::vector<std::string> keys(const std::string& body) {
        std::vector<std::string> out;
        json_value v = parse(body);
        for (const auto& [name, value] : v.object_members()) out.push_back(s(name));
        return out;
    }
    // Tests compare this count before and after a step, so that lines already in the log do not
    // matter.
    static int log_lines() {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row)) n++;
        return n;
    }
    static bool has(const std::string& body, const char* key) { return parse(body).has_string(str(key)); }
    std::string settings() { return get("/rest/domain/a.test/settings").body; }
};

TEST_F(tenant_settings_test, callers_and_hidden_columns) {
    // The first two characters of a stored password tell where it came from: "a:" for a generated
    // one, "m:" for one set by hand. A generated one is listed without them, so "a:gen123" is
    // shown as "gen123", and "a:" alone leaves nothing to show.
    domains::rows.set(t, domains::prov_pass, str("a:gen123"), false, false);
    domains::rows.set(t, domains::prov_pin, str("a:"), false, false);
    domains::rows.set(t, domains::email_pass, str("secret"), false, false);
    domains::rows.set(t, domains::bill_plan, str("gold"), true, false);
    // Showing passwords is switched on from the start, so a secret missing from the tenant
    // administrator's reply is due to the caller and not to this setting.
    ctrl_write_setting(setting_rest_show_passwords, str("true"));
    ctrl_write_setting(setting_email_global, str("ops@x.org"));

    EXPECT_EQ(get("/rest/domain/a.test/settings").status, 403);   // not signed in
    sign_in_admin(other, "bob");
    // Being a tenant administrator is not enough; the session must belong to the tenant in the
    // path.
    EXPECT_EQ(get("/rest/domain/a.test/settings").status, 403);

    sign_in_admin(t, "ann");
    rest_response r = get("/rest/domain/a.test/settings");
    ASSERT_EQ(r.status, 200);
    json_value v = parse(r.body);
    EXPECT_EQ(s(v.get_string(str("prov_pass"))), "gen123");
    EXPECT_FALSE(has(r.body, "prov_pin"));      // exactly two characters
    EXPECT_FALSE(has(r.body, "email_pass"));    // a tenant administrator never sees secrets
    EXPECT_FALSE(has(r.body, "bill_plan"));
    EXPECT_EQ(s(v.get_string(str("email"))), "adm@a.test");
    // After the columns: the administrator's own cells, then the two system settings.
    size_t last_column = r.body.find(",\"wuc\":");
    size_t at = last_column;
    // Each search starts where the previous key was found, so the loop checks the order as well as
    // the presence of the keys.
    for (const char* key : {",\"email\":", ",\"phone\":", ",\"adr\":", ",\"email_global\":", ",\"spam_provider\":"}) {
        size_t next = r.body.find(key, at == std::string::npos ? 0 : at);
        EXPECT_NE(next, std::string::npos) << key;
        EXPECT_GT(next, at) << key;
        at = next;
    }
    EXPECT_EQ(s(v.get_string(str("email_global"))), "ops@x.org");
    // With the closing brace in the text, this also shows that nothing follows spam_provider.
    EXPECT_NE(r.body.find("\"email_global\":\"ops@x.org\",\"spam_provider\":\"\"}"), std::string::npos);

    // A manual password is no longer listed.
    EXPECT_EQ(post("/rest/domain/a.test/settings", "{\"prov_pass\":\"mine\"}").body, "{}");
    // The post carries the bare password, and the mark for a password set by hand is added when it
    // is stored.
    EXPECT_EQ(s(domains::rows.get(t, domains::prov_pass)), "m:mine");
    EXPECT_FALSE(has(settings(), "prov_pass"));

    sign_in(session_level_admin, admin("root2", 0, "Tq7#mZ2!vR9@kL4$"));
    r = get("/rest/domain/a.test/settings");
    // The system administrator sees both cells that were hidden from the tenant administrator
    // above.
    EXPECT_EQ(s(parse(r.body).get_string(str("email_pass"))), "secret");
    EXPECT_EQ(s(parse(r.body).get_string(str("bill_plan"))), "gold");
    EXPECT_FALSE(has(r.body, "email"));   // no tenant administrator row of this session
    // Switched off, the setting hides the secret even from a system administrator.
    ctrl_write_setting(setting_rest_show_passwords, str("false"));
    EXPECT_FALSE(has(settings(), "email_pass"));
}

TEST_F(tenant_settings_test, writes_logs_and_follow_ups) {
    sign_in_admin(t, "ann");
    // A known start value, so that a skipped write can be told from one that was stored.
    domains::rows.set(t, domains::max_extensions, str("10"), false, false);
    // The integration object is kept as JSON text in a single cell; a post is merged into it key
    // by key.
    domains::rows.set(t, domains::intpub, str("{\"a\":\"1\",\"b\":\"2\"}"), true, false);
    int lines_before = log_lines();
    // Credit and limits are the operator's: a tenant administrator's writes are skipped.
    EXPECT_EQ(post("/rest/domain/a.test/settings",
                   "{\"max_extensions\":\"999\",\"credit\":\"100\",\"display\":\"Alpha\",\"intpub\":"
                   "\"{\\\"b\\\":null,\\\"c\\\":\\\"3\\\"}\",\"bogus\":\"x\"}")
                  .status,
              200);
    // The reply was 200 although this value was skipped, so a caller cannot tell from the status
    // that a cell was not taken.
    EXPECT_EQ(s(domains::rows.get(t, domains::max_extensions)), "10");
    EXPECT_EQ(s(domains::rows.get(t, domains::credit)), "");
    EXPECT_EQ(s(domains::rows.get(t, domains::display)), "Alpha");
    // From a = 1 and b = 2, the posted null removes b, the new key c is added, and a stays because
    // the post did not name it.
    EXPECT_EQ(s(domains::rows.get(t, domains::intpub)), "{\"a\":\"1\",\"c\":\"3\"}");
    int lines = log_lines() - lines_before;
    // Skipped columns and the unknown key "bogus" write no line.
    EXPECT_EQ(lines, 2);   // display and intpub
    // A number is no text: refused whole rather than read as "".
    domains::rows.set(t, domains::tz, str("Europe/Berlin"), true, false);
    // display comes first in the body and is valid, yet it keeps "Alpha" below: one wrong type
    // stops the whole post before a cell is written. The reply names the field at fault.
    EXPECT_EQ(post("/rest/domain/a.test/settings", "{\"display\":\"Beta\",\"tz\":5}").body,
              "{\"error\":\"wrong_type\",\"field\":\"tz\"}");
    EXPECT_EQ(s(domains::rows.get(t, domains::tz)), "Europe/Berlin");
    EXPECT_EQ(s(domains::rows.get(t, domains::display)), "Alpha");
    // Unchanged values: no line.
    post("/rest/domain/a.test/settings", "{\"display\":\"Alpha\"}");
    EXPECT_EQ(log_lines() - lines_before, 2);
    post("/rest/domain/a.test/settings", "{\"intpub\":\"{}\"}");
    // An empty object clears the cell. Merged like other objects, it would have left a and c in
    // place.
    EXPECT_EQ(s(domains::rows.get(t, domains::intpub)), "{}");

    // The hotel link follows uhll_adr, with the cells stored before it.
    post("/rest/domain/a.test/settings", "{\"uhll_adr\":\"10.0.0.1:5000\",\"uhll_dmm\":\"x\"}");
    // In the first post uhll_dmm was not yet stored when the link was opened, so it was passed
    // empty. The same address posted again connects once more, now with "x", and an empty address
    // disconnects.
    post("/rest/domain/a.test/settings", "{\"uhll_adr\":\"10.0.0.1:5000\"}");
    post("/rest/domain/a.test/settings", "{\"uhll_adr\":\"\"}");
    EXPECT_EQ(hotel_calls, (std::vector<std::string>{"connect 10.0.0.1:5000  ", "connect 10.0.0.1:5000 x ",
                                                     "disconnect"}));

    // A body that is no object changes nothing and is refused.
    rest_response r = post("/rest/domain/a.test/settings", "[1,2");
    EXPECT_EQ(r.status, 400);
    // There is no single field to blame here, so "field" is empty.
    EXPECT_EQ(r.body, "{\"error\":\"malformed_body\",\"field\":\"\"}");
    // Nor does a truncated object, although the reader could half-read it.
    EXPECT_EQ(post("/rest/domain/a.test/settings", "{\"display\":\"Gamma\"").status, 400);
    EXPECT_EQ(s(domains::rows.get(t, domains::display)), "Alpha");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/settings").status, 404);

    sign_in(session_level_admin, admin("root2", 0, "Tq7#mZ2!vR9@kL4$"));
    // The same two columns that were skipped for the tenant administrator are stored for a system
    // administrator.
    post("/rest/domain/a.test/settings", "{\"max_extensions\":\"999\",\"credit\":\"100\"}");
    EXPECT_EQ(s(domains::rows.get(t, domains::max_extensions)), "999");
    EXPECT_EQ(s(domains::rows.get(t, domains::credit)), "100");
}

TEST_F(tenant_settings_test, basic_credentials_have_no_admin_entries) {
    admins::rows.set(admin("ann", t, "Tq7#mZ2!vR9@kL4$"), admins::api, str("true"), true, false);   // Basic needs it
    std::string pair = "ann:Tq7#mZ2!vR9@kL4$";
    // The credentials travel in the header of this one request as name, colon and password in
    // base64; no session is started beforehand.
    std::string auth = "Authorization: Basic " + s(base64_encode(str(pair.data(), int(pair.size())), -1)) + "\r\n";
    rest_response r = call("GET", "/rest/domain/a.test/settings", "", auth);
    ASSERT_EQ(r.status, 200) << r.body;
    // The administrator has a row, but without a session made from it the reply leaves out the
    // personal cells. The two system settings are still there.
    EXPECT_FALSE(has(r.body, "email"));
    EXPECT_TRUE(has(r.body, "email_global")) << r.body.substr(0, 300);
    // Searched from the end, because these two belong behind the columns.
    size_t global = r.body.rfind(",\"email_global\":"), spam = r.body.rfind(",\"spam_provider\":");
    ASSERT_NE(global, std::string::npos);
    ASSERT_NE(spam, std::string::npos);
    EXPECT_LT(global, spam);
    // The searched key text is 17 characters long, so spam + 18 is just behind the opening quote
    // of its value. A quote, comma and quote from there on would mean that another entry follows.
    EXPECT_EQ(r.body.find("\",\"", spam + 18), std::string::npos);   // nothing after spam_provider
}

std::vector<std::string> reports;
// Joins the arguments with "|" so that a test can compare a report as one text. The first argument
// is not recorded.
void report_stub(int, const str& queues, const str& email, int days, const str& period, const str& format) {
    reports.push_back(s(queues) + "|" + s(email) + "|" + std::to_string(days) + "|" + s(period) + "|" + s(format));
}
std::vector<std::string> log_settings;
void log_store_stub(int, const str& level) { log_settings.push_back(s(level)); }

TEST_F(tenant_settings_test, test_report_covers_at_least_one_day) {
    sign_in_admin(t, "ann");
    // The function in place is kept and put back at the end of the test. That line is skipped if
    // the test ends early, so the checks in between should stay EXPECT and not become ASSERT.
    auto before = acd_report_email_send.current();
    acd_report_email_send.provide(report_stub);
    // The format for a request that names none; the case with format=xls overrides it.
    domains::rows.set(t, domains::cdr_as_att, str("csv"), true, false);
    // A number of days that is missing, zero or negative becomes 1, while 3 is passed on
    // unchanged. accounts arrives as the list of queues, and parameters left out arrive empty.
    struct {
        const char* query;
        const char* sent;
    } cases[] = {
        {"test=acdstat&days=0&email=a@b.c", "|a@b.c|1||csv"},
        {"test=acdstat&days=-4&email=a@b.c", "|a@b.c|1||csv"},
        {"test=acdstat&days=3&accounts=*&period=week&format=xls", "*||3|week|xls"},
        {"test=acdstat", "||1||csv"},   // no e-mail: still answered true
    };
    for (const auto& row : cases) {
        // Emptied for each case, so the comparison also proves that exactly one report was sent.
        reports.clear();
        rest_response r = get(std::string("/rest/domain/a.test/settings?") + row.query);
        EXPECT_EQ(r.body, "true") << row.query;
        EXPECT_EQ(reports, (std::vector<std::string>{row.sent})) << row.query;
    }
    acd_report_email_send.provide(before);
}

// The log settings are applied again on every post of log_level, changed or
// not; other unchanged cells start nothing.
TEST_F(tenant_settings_test, log_level_is_applied_even_unchanged) {
    sign_in_admin(t, "ann");
    auto before = domain_log_settings_store.current();
    domain_log_settings_store.provide(log_store_stub);
    log_settings.clear();
    int lines_before = log_lines();
    post("/rest/domain/a.test/settings", "{\"log_level\":\"5\"}");
    post("/rest/domain/a.test/settings", "{\"log_level\":\"5\"}");
    // Both posts reach the hook, although the second brings the value already stored.
    EXPECT_EQ(log_settings, (std::vector<std::string>{"5", "5"}));
    // The activity log, in contrast, gets a line only for the first post, which changed the cell.
    EXPECT_EQ(log_lines() - lines_before, 1);
    domain_log_settings_store.provide(before);
}

}  // namespace

}  // namespace tenant_settings_test
