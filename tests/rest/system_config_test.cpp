// The system settings over REST (public, per level, hidden secrets, writes and
// their notes, the diagnostic keys), the failover values and the system
// administrators.
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/extlog.h"
#include "config/settings_catalogue.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "core/resource_scope.h"
#include "crypto/hash.h"
#include "rest/system_admins.h"
#include "rest/system_config.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace system_config_test {

namespace {

using test_log::logged;
using test_log::logged_prefix;

// Common ground for the settings tests and, by inheritance, for the administrator tests further
// down. The helpers read the extlog rows and the reply bodies, so a test can compare what was
// answered with what was recorded.
class system_config_test : public rest_test {
protected:
    // The provided hooks and the resource_scope values live outside the fixture object, so they
    // would carry over into the next test. They are put back here, before the base class tears
    // down: nullptr takes a stub out again, and the thresholds return to 0 and the crash location
    // to false.
    void TearDown() override {
        failover_values_json.provide(nullptr);
        failover_values_set.provide(nullptr);
        core_dumps_enable.provide(nullptr);
        system_log_notice.provide(nullptr);
        resource_scope_set_time_threshold(0);
        resource_scope_set_memory_threshold(0);
        resource_scope_set_crash_location(false);
        rest_test::TearDown();
    }
    // Walks the extlog rows from first() until next() gives no positive row and counts exact
    // matches only. A result of 1 therefore proves both that the note was written and that it was
    // not written twice; a note with one character more counts as 0.
    static int notes(const std::string& text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
    // Counts the notes whatever their text. Tests take this number before a request and compare it
    // afterwards, which also catches notes with a wording nobody thought of searching for.
    static int note_count() {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row)) n++;
        return n;
    }
    static json_value parse(const std::string& body) { return json_value::from_text(str(body.data(), int(body.size()))); }
    // Returns the names in the order in which object_members() walks them, which need not be their
    // order in the reply text.
    static std::vector<std::string> keys(const std::string& body) {
        std::vector<std::string> out;
        json_value v = parse(body);
        for (const auto& [name, value] : v.object_members()) out.push_back(s(name));
        return out;
    }
    // Builds a complete header line for call(): user and password joined by a colon, base64
    // encoded, and closed with CRLF so that it can stand among the other request headers. The user
    // name must hold no colon, because the Basic scheme splits the pair at the first one.
    static std::string basic(const std::string& user, const std::string& password) {
        std::string pair = user + ":" + password;
        return "Authorization: Basic " + s(base64_encode(str(pair.data(), int(pair.size())), -1)) + "\r\n";
    }
};

// The stubs are plain functions without a fixture object, so they leave what they were given in
// these namespace variables. TearDown does not clear them; a test that relies on a starting value
// sets it itself, as the diagnostic test does with core_dumps.
std::string notice_text;
void notice_stub(const str& text) { notice_text = s(text); }
bool core_dumps = false;
// The assignment is also the return value: the stub records that it was called and reports true to
// its caller in one step.
bool core_dump_stub() { return core_dumps = true; }
std::string failover_body;
void failover_set_stub(const str& body) { failover_body = s(body); }
str failover_json_stub() { return str("{\"interval\":0}"); }

TEST_F(system_config_test, public_settings_before_login_and_with_a_session) {
    ctrl_write_setting(setting_app_product, str("Quilm"));
    rest_response r = get("/rest/system/config");
    ASSERT_EQ(r.status, 200);
    // Checks the raw text, which opens with app_link. The parsed members compared below come in
    // alphabetical order instead, so the list there starts with app_copyright and says nothing
    // about the order in the reply.
    EXPECT_EQ(r.body.rfind("{\"app_link\":", 0), 0u) << r.body;
    std::vector<std::string> five = {"app_copyright", "app_doc", "app_link", "app_login_text", "app_product"};
    EXPECT_EQ(keys(r.body), five);
    EXPECT_EQ(s(parse(r.body).get_string(str("app_product"))), "Quilm");
    // Without a session the five public settings can be read, but a write is refused.
    EXPECT_EQ(call("POST", "/rest/system/config", "{\"sys_name\":\"x\"}").status, 403);
    int t = tenant("u.test");
    int user = account(t, "100");
    sign_in(session_level_user, user, t);
    r = get("/rest/system/config");
    // A user session sees more than the public five, 11 settings including appcalls, but still not
    // system settings such as sys_name.
    EXPECT_EQ(keys(r.body).size(), 11u) << r.body;
    EXPECT_NE(r.body.find("\"appcalls\":"), std::string::npos);
    EXPECT_EQ(r.body.find("\"sys_name\""), std::string::npos);
}

TEST_F(system_config_test, all_settings_hide_every_secret) {
    ctrl_write_setting(setting_email_pass, str("mailsecret"));
    sign_in(session_level_root);
    rest_response r = get("/rest/system/config");
    ASSERT_EQ(r.status, 200);
    json_value v = parse(r.body);
    // One setting is missing from the full reply even for root: random, as the next check shows.
    // Comparing with setting_count keeps this right when the catalogue grows.
    EXPECT_EQ(int(v.object_members().size()), setting_count - 1);
    EXPECT_FALSE(v.object_members().contains(str("random")));
    EXPECT_EQ(r.body.find("mailsecret"), std::string::npos);
    // Starts at 1 because the reply holds one member less than the catalogue; each index from 1 up
    // has its member here.
    for (int index = 1; index < setting_count; index++) {
        const json_value& m = v.object_members().find(setting_name(index))->second;
        // A secret is shown as the JSON value false, not as an empty string, so the type alone
        // tells it apart from an ordinary setting. This holds for email_pass too, which was given
        // a value above. pw_pass is named on its own, so it is expected hidden whatever
        // setting_is_encrypted says of it.
        if (setting_is_encrypted(index) || index == setting_pw_pass)
            EXPECT_TRUE(m.type() == json_type_bool && !m.bool_value()) << s(setting_name(index));
        else
            EXPECT_EQ(m.type(), json_type_string) << s(setting_name(index));
    }
    // Asking for one setting by name must not get round the hiding in the full list. This includes
    // random, which the full list leaves out altogether but which answers false here.
    for (const char* hidden : {"pw_pass", "email_pass", "presence_auth_token", "cdav_clientsecret",
                               "google_voice2text_key", "random"})
        EXPECT_EQ(get(std::string("/rest/system/config?name=") + hidden).body, "false") << hidden;
    // An unknown name answers an empty JSON string with no error, and so differs from the false of
    // a hidden setting.
    EXPECT_EQ(get("/rest/system/config?name=no_such_setting").body, "\"\"");
    // A changed setting shows in the next reply, however it was written.
    ctrl_write_setting(setting_sys_name, str("After"));
    EXPECT_EQ(s(parse(get("/rest/system/config").body).get_string(str("sys_name"))), "After");
    // The second way to write a setting. Two reads with different values in between would expose a
    // reply kept from the earlier request.
    settings_store_value(setting_sys_name, str("Stored"));
    EXPECT_EQ(s(parse(get("/rest/system/config").body).get_string(str("sys_name"))), "Stored");
}

// Shows that some setting names mean something else for a level 1 caller: pw_user, pw_adr and
// email_list_performance come from the administrator's own row, while sys_name stays the system's
// value.
TEST_F(system_config_test, values_by_level) {
    ctrl_write_setting(setting_pw_user, str("root"));
    ctrl_write_setting(setting_pw_adr, str("10.0.0.0/8"));
    ctrl_write_setting(setting_sys_name, str("PBX"));
    int row = admin("ops", 0, "pw");
    admins::rows.set(row, admins::email, str("ops@a.test"), false, false);
    admins::rows.set(row, admins::adr, str("127.0.0.1"), false, false);
    // One lookup: the caller's level, the setting's index and the text expected for it.
    struct case_row {
        int level;
        int index;
        const char* value;
    } rows[] = {
        {0, setting_pw_user, "root"},          {0, setting_pw_adr, "10.0.0.0/8"},
        {1, setting_pw_user, "ops"},           {1, setting_email_list_performance, "ops@a.test"},
        {1, setting_pw_adr, "127.0.0.1"},      {1, setting_sys_name, "PBX"},
        {4, setting_pw_user, "root"},          {4, setting_sys_name, "PBX"},
    };
    // The same row is passed at every level, so levels 0 and 4 also prove that they ignore it. For
    // example, pw_user gives "ops" at level 1 but "root" at levels 0 and 4.
    for (const case_row& c : rows)
        EXPECT_EQ(s(system_config_value(c.level, row, c.index)), c.value) << c.level << " " << c.index;
    sign_in(session_level_admin, row);
    // The same rule through a real request: the session supplies the level and the row, and the
    // value comes back as a quoted JSON string.
    EXPECT_EQ(get("/rest/system/config?name=pw_user").body, "\"ops\"");
}

TEST_F(system_config_test, root_writes_and_notes) {
    system_log_notice.provide(notice_stub);
    ctrl_write_setting(setting_pw_user, str("admin"));
    // The root password is kept as the MD5 hex of its text, so the test stores it in that form.
    ctrl_write_setting(setting_pw_pass, md5_hex(str("rootpw")));
    sign_in(session_level_root);
    // Empty values for the login name and the password are skipped one by one with a log line.
    // They do not fail the request: the answer is still "{}" and sys_name from the same body is
    // written.
    rest_response r = post("/rest/system/config", "{\"pw_user\":\"\",\"pw_pass\":\"\",\"sys_name\":\"Test\"}");
    EXPECT_EQ(r.body, "{}");
    EXPECT_TRUE(logged("Refuse to set empty administrator name"));
    EXPECT_TRUE(logged("Refuse to set empty password"));
    EXPECT_EQ(s(setting_value(setting_pw_user)), "admin");
    EXPECT_EQ(s(setting_value(setting_sys_name)), "Test");
    EXPECT_EQ(notes("Set \"sys_name\" to \"Test\""), 1);
    // The file holds what was written.
    EXPECT_NE(s(load_file(str("pbx.xml"), true)).find("Test"), std::string::npos);

    // The body carries the password as typed; the setting then holds its MD5 hex. The change
    // leaves three traces: a note with the value masked, a log line, and the same kind of text
    // handed to the system_log_notice hook.
    post("/rest/system/config", "{\"pw_pass\":\"N3w-root-pass\"}");
    EXPECT_EQ(s(setting_value(setting_pw_pass)), s(md5_hex(str("N3w-root-pass"))));
    EXPECT_EQ(notes("Set \"pw_pass\" to \"********\""), 1);
    EXPECT_TRUE(logged_prefix("Administrator password changed from"));
    EXPECT_EQ(notice_text.rfind("Administrator password changed from", 0), 0u);

    // A number is no text: the whole body is refused; a secret is noted masked.
    rest_response refused = post("/rest/system/config", "{\"sys_name\":5,\"email_pass\":\"mailsecret\"}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"wrong_type\",\"field\":\"sys_name\"}");
    EXPECT_EQ(s(setting_value(setting_sys_name)), "Test");
    // email_pass was valid, but it shared the body with the wrong sys_name. No note for it means
    // that the types are checked before the first setting is written. The next post sends it alone
    // and gets its note.
    EXPECT_EQ(notes("Set \"email_pass\" to \"********\""), 0);
    post("/rest/system/config", "{\"email_pass\":\"mailsecret\"}");
    EXPECT_EQ(notes("Set \"email_pass\" to \"********\""), 1);
    // Searches all notes, not only the masked one, for the secret in clear.
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
        EXPECT_EQ(s(extlog::rows.get(row, extlog::m)).find("mailsecret"), std::string::npos);
}

// A write the settings file did not take is lost at the next start: it is
// answered as an error, never "{}", and the log says why.
TEST_F(system_config_test, a_write_that_is_not_saved_is_an_error) {
    sign_in(session_level_root);
    // Puts a good file in place first, so that there is something to compare with after the failed
    // save.
    ASSERT_EQ(post("/rest/system/config", "{\"sys_name\":\"Saved\"}").body, "{}");
    std::string saved = s(load_file(str("pbx.xml"), true));
    // Points the settings at a name that cannot be written as a file: making the parents of
    // "taken/x" creates "taken" itself as a directory.
    settings_file_name = str("taken");
    make_parent_directories(str("taken/x"));   // a directory in the file's place
    // Empties the log so that the message found below can only come from the request that fails.
    log_buffer_global().records.clear();
    rest_response r = post("/rest/system/config", "{\"sys_name\":\"Lost\"}");
    // The real name is restored before the checks, so a failing check cannot leave later code with
    // the unusable one.
    settings_file_name = str("pbx.xml");
    EXPECT_EQ(r.status, 500);
    // The field is empty because the save as a whole failed, not one particular setting.
    EXPECT_EQ(r.body, "{\"error\":\"settings_not_saved\",\"field\":\"\"}");
    EXPECT_TRUE(logged("Settings: Could not save taken"));
    // The failed save left the earlier file as it was, so a restart would still find "Saved".
    EXPECT_EQ(s(load_file(str("pbx.xml"), true)), saved);
}

// Sending the time zone again is how an administrator can trigger a resync, so the usual rule that
// an equal value does nothing applies only to the note here: the count stays the same, yet the
// resync is logged.
TEST_F(system_config_test, timezone_resyncs_phones_even_when_unchanged) {
    int t = tenant("a.test");
    account(t, "100");
    ctrl_write_setting(setting_timezone, str("Europe/Berlin"));
    sign_in(session_level_root);
    int before = note_count();
    log_buffer_global().records.clear();
    EXPECT_EQ(post("/rest/system/config", "{\"timezone\":\"Europe/Berlin\"}").body, "{}");
    EXPECT_EQ(note_count(), before);
    EXPECT_TRUE(logged_prefix("Resync accounts initiated from the web interface on user id"));
}

TEST_F(system_config_test, diagnostic_keys_take_effect_at_once) {
    core_dumps = false;
    core_dumps_enable.provide(core_dump_stub);
    sign_in(session_level_root);
    post("/rest/system/config",
         "{\"memory_threshold\":\"100\",\"time_threshold\":\"250\",\"write_location\":\"true\",\"enable_core_dump\":\"\"}");
    // The memory threshold is sent in kilobytes and held in bytes: 100 * 1024 = 102400. The time
    // threshold is taken over without conversion. enable_core_dump acts by being present, since
    // its empty value still reaches the hook.
    EXPECT_EQ(resource_scope_memory_threshold(), 102400);
    EXPECT_EQ(resource_scope_time_threshold(), 250);
    EXPECT_TRUE(resource_scope_crash_location());
    EXPECT_TRUE(core_dumps);
    // Kilobytes past 32 bits of bytes.
    post("/rest/system/config", "{\"memory_threshold\":\"4194304\"}");
    // 4194304 * 1024 is 4294967296, exactly 2^32, which would become 0 in 32 bits. The cast makes
    // the expected product 64 bits wide as well; with plain int it would overflow.
    EXPECT_EQ(resource_scope_memory_threshold(), int64_t(4194304) * 1024);
}

// For a level 1 session the pw_ settings are a view of its own administrator row. The test checks
// both sides: the row changes, and the system settings of the same names do not.
TEST_F(system_config_test, level_one_writes_its_own_row) {
    ctrl_write_setting(setting_pw_user, str("admin"));
    int ops = admin("ops", 0, "Old-pass-123");
    admin("taken", 0, "pw");
    sign_in(session_level_admin, ops);
    // Another administrator already has this name, so the rename is ignored and the row keeps
    // "ops".
    post("/rest/system/config", "{\"pw_user\":\"taken\"}");
    EXPECT_EQ(s(admins::rows.get(ops, admins::name)), "ops");
    post("/rest/system/config", "{\"pw_user\":\"ops2\",\"pw_adr\":\"127.0.0.1\",\"pw_pass\":\"N3w-pass-456\"}");
    EXPECT_EQ(s(admins::rows.get(ops, admins::name)), "ops2");
    EXPECT_EQ(s(admins::rows.get(ops, admins::adr)), "127.0.0.1");
    // The cell holds the password as sent, unlike root's pw_pass setting, which holds an MD5 hex.
    // The note still goes by the setting's name and is masked.
    EXPECT_EQ(s(admins::rows.get(ops, admins::password)), "N3w-pass-456");
    EXPECT_EQ(s(setting_value(setting_pw_user)), "admin");
    EXPECT_EQ(s(setting_value(setting_pw_adr)), "");
    EXPECT_EQ(notes("Set \"pw_pass\" to \"********\""), 1);
    // For level 1 the password reads as true here, while root's read of the same name in the test
    // of hidden secrets gives false. Neither shows the value.
    EXPECT_EQ(get("/rest/system/config?name=pw_pass").body, "true");
}

TEST_F(system_config_test, basic_callers_cannot_change_the_login_settings) {
    ctrl_write_setting(setting_pw_user, str("admin"));
    ctrl_write_setting(setting_pw_pass, md5_hex(str("rootpw")));
    ctrl_write_setting(setting_pw_api, str("true"));
    // Refused whole with the setting it names, nothing written; the other
    // settings still change with Basic credentials.
    const std::string name_before = s(setting_value(setting_sys_name)), adr_before = s(setting_value(setting_pw_adr));
    // A body and the one setting its refusal must name. In the first case pw_user stands before
    // pw_api in the body, yet the answer names pw_api; pw_user still stays unchanged because the
    // body is refused as a whole.
    struct refusal {
        const char* body;
        const char* field;
    } cases[] = {
        {"{\"pw_user\":\"other\",\"pw_api\":\"false\",\"sys_name\":\"B\"}", "pw_api"},
        {"{\"sys_name\":\"B\",\"pw_pass\":\"new-secret-1\"}", "pw_pass"},
        {"{\"pw_adr\":\"10.0.0.0/8\"}", "pw_adr"},
        {"{\"email_list_performance\":\"a@b.test\"}", "email_list_performance"},
    };
    // All five settings are compared after each case, not only those in the body, so a write made
    // before the refusal was decided would show at once.
    for (const refusal& c : cases) {
        rest_response r = call("POST", "/rest/system/config", c.body, basic("admin", "rootpw"));
        EXPECT_EQ(r.status, 403) << c.body;
        EXPECT_EQ(r.body, std::string("{\"error\":\"session_required\",\"field\":\"") + c.field + "\"}") << c.body;
        EXPECT_EQ(s(setting_value(setting_pw_user)), "admin");
        EXPECT_EQ(s(setting_value(setting_pw_pass)), s(md5_hex(str("rootpw"))));
        EXPECT_EQ(s(setting_value(setting_pw_api)), "true");
        EXPECT_EQ(s(setting_value(setting_pw_adr)), adr_before);
        EXPECT_EQ(s(setting_value(setting_sys_name)), name_before);
    }
    // The same sys_name value that was refused above in company of a login setting passes when it
    // is sent alone.
    EXPECT_EQ(call("POST", "/rest/system/config", "{\"sys_name\":\"B\"}", basic("admin", "rootpw")).body, "{}");
    EXPECT_EQ(s(setting_value(setting_sys_name)), "B");
}

TEST_F(system_config_test, failover_values) {
    failover_values_json.provide(failover_json_stub);
    failover_values_set.provide(failover_set_stub);
    EXPECT_EQ(get("/rest/system/failover").status, 403);
    sign_in(session_level_root);
    EXPECT_EQ(get("/rest/system/failover").body, "{\"interval\":0}");
    // The body goes to the failover_values_set hook unchanged, and the note says only that values
    // were set, not which ones.
    EXPECT_EQ(post("/rest/system/failover", "{\"interval\":\"30\"}").body, "true");
    EXPECT_EQ(failover_body, "{\"interval\":\"30\"}");
    EXPECT_EQ(notes("Set failover values"), 1);
    EXPECT_EQ(call("DELETE", "/rest/system/failover").status, 404);
}

// ---- system administrators ----

class system_admins_test : public system_config_test {
protected:
    // Counts the apptokens rows of one administrator, whatever their kind. The user column holds
    // the administrator's row number as text, which is why the row is converted first.
    static int factors(int row) { return apptokens::rows.find_all(apptokens::user, str(row)).size(); }
    // Gives an administrator one second factor of the given kind, keyed in the same way as
    // factors() looks it up.
    static void factor(int row, const char* kind) {
        int t = apptokens::rows.new_row(false);
        apptokens::rows.set(t, apptokens::user, str(row), false, false);
        apptokens::rows.set(t, apptokens::type, str("admin"), false, false);
        apptokens::rows.set(t, apptokens::factor, str(kind), true, false);
    }
    // Lists the administrators with an empty domain, which are those of the system. Administrators
    // of a tenant have a domain and never appear here.
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int row : admins::rows.find_all(admins::domain, str())) out.push_back(s(admins::rows.get(row, admins::name)));
        return out;
    }
};

TEST_F(system_admins_test, only_root_and_managers) {
    int plain = admin("plain", 0, "pw");
    int manager = admin("ops", 0, "pw", "manager");
    EXPECT_EQ(get("/rest/system/administrators").status, 403);
    sign_in(session_level_admin, plain);
    EXPECT_EQ(get("/rest/system/administrators").status, 403);
    // An empty array from an allowed caller would delete all system administrators, so the count
    // after it proves that the refusal comes before any change.
    EXPECT_EQ(post("/rest/system/administrators", "[]").status, 403);
    EXPECT_EQ(names().size(), 2u);
    sign_in(session_level_admin, manager);
    rest_response r = get("/rest/system/administrators");
    // The reply has no password member, and the manager's own row is listed like the others.
    EXPECT_EQ(r.body, "[{\"name\":\"plain\",\"display\":\"\",\"email\":\"\",\"phone\":\"\",\"api\":\"\",\"type\":\"\","
                      "\"adr\":\"\"},{\"name\":\"ops\",\"display\":\"\",\"email\":\"\",\"phone\":\"\",\"api\":\"\","
                      "\"type\":\"manager\",\"adr\":\"\"}]");
}

TEST_F(system_admins_test, arrays_replace_the_set) {
    sign_in(session_level_root);
    EXPECT_EQ(get("/rest/system/administrators").body, "[]");
    int tenant_admin = admin("adma", tenant("a.test"), "pw");
    EXPECT_EQ(post("/rest/system/administrators",
                   "[{\"name\":\"a\",\"password\":\"Pa-1\",\"email\":\"A@X.TEST\"},{\"name\":\"b\",\"password\":\"Pb-1\"},"
                   "{\"name\":\"c@t.test\",\"password\":\"Pc-1\"},{\"name\":\"d\"},{\"name\":\"\",\"password\":\"x\"}]")
                  .body,
              "true");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(notes("Create system administrator a"), 1);
    int a = admins::rows.find(admins::domain, str(), admins::name, str("a"));
    EXPECT_EQ(s(admins::rows.get(a, admins::email)), "a@x.test");
    // An array is the complete set: "b" is not in it and is deleted. "a" exists already, so its
    // item needs no password.
    post("/rest/system/administrators", "[{\"name\":\"a\",\"email\":\"a@x.test\"}]");
    EXPECT_EQ(names(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(notes("Delete system administrator b"), 1);
    post("/rest/system/administrators", "[]");
    EXPECT_TRUE(names().empty());
    // Tenant administrators are never touched.
    EXPECT_TRUE(admins::rows.exists(tenant_admin));
}

// Each member of an administrator's item changes the cell of its name and
// notes it under that name.
TEST_F(system_admins_test, each_member_writes_the_cell_of_its_name) {
    sign_in(session_level_root);
    int ops = admin("ops", 0, "pw");
    // The value is built from the member's name, for example "v-phone", so a value that lands in a
    // neighbouring column cannot pass for the right one.
    for (const char* member : {"email", "phone", "display", "adr", "api", "type"}) {
        SCOPED_TRACE(member);
        post("/rest/system/administrators", std::string("{\"name\":\"ops\",\"") + member + "\":\"v-" + member + "\"}");
        EXPECT_EQ(s(admins::rows.get(ops, column_named(admins::rows, str(member)))), std::string("v-") + member);
        EXPECT_EQ(notes(std::string("Change admin parameter \"") + member + "\" for \"ops\" to \"v-" + member + "\""), 1);
    }
}

TEST_F(system_admins_test, member_updates_and_their_notes) {
    sign_in(session_level_root);
    int ops = admin("ops", 0, "Old-pass-1");
    admins::rows.set(ops, admins::phone, str("123"), true, false);
    int before = note_count();
    // "@" and text after it name the administrator before it.
    post("/rest/system/administrators", "{\"name\":\"ops@x.test\",\"phone\":\"123\",\"type\":\"manager\"}");
    EXPECT_EQ(s(admins::rows.get(ops, admins::type)), "manager");
    EXPECT_EQ(notes("Change admin parameter \"type\" for \"ops\" to \"manager\""), 1);
    // Two members were sent but only one note was added, because the phone already had the value
    // "123".
    EXPECT_EQ(note_count(), before + 1);
    // Equal values change and note nothing.
    post("/rest/system/administrators", "{\"name\":\"ops\",\"phone\":\"123\",\"type\":\"manager\"}");
    EXPECT_EQ(note_count(), before + 1);
    // An omitted phone stays; an empty one clears it.
    post("/rest/system/administrators", "{\"name\":\"ops\",\"type\":\"manager\"}");
    EXPECT_EQ(s(admins::rows.get(ops, admins::phone)), "123");
    EXPECT_EQ(note_count(), before + 1);
    post("/rest/system/administrators", "{\"name\":\"ops\",\"phone\":\"\"}");
    EXPECT_EQ(s(admins::rows.get(ops, admins::phone)), "");
    EXPECT_EQ(notes("Change admin parameter \"phone\" for \"ops\" to \"\""), 1);
    // The same password notes nothing, another one only masked.
    int after_phone = note_count();
    post("/rest/system/administrators", "{\"name\":\"ops\",\"type\":\"manager\",\"password\":\"Old-pass-1\"}");
    EXPECT_EQ(notes("Change admin parameter \"password\" for \"ops\" to ********"), 0);
    post("/rest/system/administrators", "{\"name\":\"ops\",\"type\":\"manager\",\"password\":\"New-pass-2\"}");
    EXPECT_EQ(notes("Change admin parameter \"password\" for \"ops\" to ********"), 1);
    EXPECT_EQ(s(admins::rows.get(ops, admins::password)), "New-pass-2");
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
        EXPECT_EQ(s(extlog::rows.get(row, extlog::m)).find("New-pass-2"), std::string::npos);
    // Makes sure that the search above had a new note to look at: the password change did add one
    // since after_phone was taken.
    EXPECT_GT(note_count(), after_phone);
    // A new name with "@" creates nobody.
    post("/rest/system/administrators", "{\"name\":\"new@x.test\",\"password\":\"P-1\"}");
    EXPECT_EQ(names(), (std::vector<std::string>{"ops"}));
}

TEST_F(system_admins_test, second_factors_go_only_when_root_sets_the_password) {
    int ops = admin("ops", 0, "pw", "manager");
    int other = admin("other", 0, "pw");
    // Both administrators get the same four kinds, so ops can serve as the untouched control at
    // the end.
    for (int row : {ops, other})
        for (const char* kind : {"sms", "email", "totp", "passkey"}) factor(row, kind);
    // The manager goes first, while all four factors still exist. It may send a new password for
    // other, but that clears none of them; root's change afterwards clears sms, email and totp.
    sign_in(session_level_admin, ops);
    post("/rest/system/administrators", "{\"name\":\"other\",\"password\":\"P-2\"}");
    EXPECT_EQ(factors(other), 4);
    sign_in(session_level_root);
    post("/rest/system/administrators", "{\"name\":\"other\",\"password\":\"P-3\"}");
    EXPECT_EQ(factors(other), 1);   // the passkey stays
    EXPECT_EQ(notes("Clear second factors for administrator other"), 1);
    EXPECT_EQ(factors(ops), 4);
}

TEST_F(system_admins_test, delete_by_name) {
    sign_in(session_level_root);
    admin("ops", 0, "pw");
    int tenant_admin = admin("adma", tenant("a.test"), "pw");
    log_buffer_global().records.clear();
    // Only system administrators can be deleted here. A tenant's administrator is treated like an
    // unknown name: 404, a log line, and the row stays.
    EXPECT_EQ(call("DELETE", "/rest/system/administrators?name=adma").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for system admins: DELETE /rest/system/administrators"));
    EXPECT_TRUE(admins::rows.exists(tenant_admin));
    EXPECT_EQ(call("DELETE", "/rest/system/administrators?name=ops").body, "true");
    EXPECT_EQ(notes("Delete administrator ops"), 1);
    EXPECT_TRUE(names().empty());
}

}  // namespace

}  // namespace system_config_test
