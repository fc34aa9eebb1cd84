// The tenants of the system over REST: the list with hidden tenants, creation,
// deletion, backup download and restore; a tenant's configuration with its
// names, columns and administrators, and an administrator's own record.
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/domains.h"
#include "config/columns/extlog.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "rest/tenant_admin.h"
#include "rest/rest_body.h"
#include "storage/disk_table.h"
#include "rest/tenant_config.h"
#include "tests/common/global_script.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "web/web_services.h"
#include <gtest/gtest.h>
#include <string>

namespace tenant_admin_test {

namespace {

using test_log::logged;

class tenant_admin_test : public rest_test {
protected:
    void TearDown() override {
        backup_start.provide(nullptr);
        tenant_restore.provide(nullptr);
        script_http_exists.provide(nullptr);
        script_http_json_ok.provide(nullptr);
        downloads_allowed_set(true);
        rest_test::TearDown();
    }
    static int notes(const char* text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
    static const char* strong() { return "Tq7#mZ2!vR9@kL4$"; }
};

int restore_tenant = 0;
std::string restore_archive;
int restore_answer = 400;
// Like the restore: a taken archive is answered by the restore itself.
int restore_stub(int tenant, int connection, const str& archive, const str&, const str&, rest_body_error& refusal) {
    restore_tenant = tenant;
    restore_archive = s(archive);
    if (restore_answer == 0) http_request_json_ok_by_id(connection, str("true"));
    if (restore_answer == 400) rest_body_fail(refusal, "wrong_password", str("password"));
    return restore_answer;
}
int backup_tenant = 0;
std::map<str, str> backup_options;
void backup_stub(int tenant, int, const std::map<str, str>& options, const str&) {
    backup_tenant = tenant;
    backup_options = options;
}

TEST_F(tenant_admin_test, list_create_delete) {
    EXPECT_EQ(get("/rest/system/domains").status, 403);
    int user_tenant = tenant("u.test");
    sign_in(session_level_tenant, 0, user_tenant);
    EXPECT_EQ(get("/rest/system/domains").status, 403);
    sign_in(session_level_root);
    rest_response r = post("/rest/system/domains", "[\"a.test\",\"www.a.test\",7]");
    EXPECT_EQ(r.body, "\"ok\"");
    int a = domain_find_by_name_exact(str("www.a.test"));
    EXPECT_EQ(a, domain_find_by_name_exact(str("a.test")));
    EXPECT_EQ(post("/rest/system/domains", "[\"a.test\"]").body, "\"exists\"");
    EXPECT_EQ(post("/rest/system/domains", "[\"-bad\"]").body, "\"name\"");
    // A list without a name is a bad request, answered with its reason.
    for (const char* body : {"[]", "[1,2]"}) {
        rest_response none = post("/rest/system/domains", body);
        EXPECT_EQ(none.status, 400) << body;
        EXPECT_EQ(none.body, "{\"error\":\"empty\",\"field\":\"\"}") << body;
    }
    EXPECT_EQ(notes("Create new tenant with names: a.test www.a.test"), 2);   // system and tenant
    EXPECT_EQ(call("PATCH", "/rest/system/domains").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for system admins: PATCH /rest/system/domains"));

    // The list; a hidden tenant only for root and managers.
    domains::rows.set(a, domains::display, str("Company A"), false, false);
    domains::rows.set(a, domains::country_code, str("49"), true, false);
    std::string entry = "\"" + std::to_string(a) + "\":{\"name\":\"a.test\",\"display\":\"Company A\","
                        "\"alias\":[\"a.test\",\"www.a.test\"],\"country\":\"49\",\"area\":\"\"}";
    EXPECT_NE(get("/rest/system/domains").body.find(entry), std::string::npos);
    domains::rows.set(a, domains::visible, str("false"), true, false);
    int plain = admin("sysadmin", 0, "pw");
    int manager = admin("manager", 0, "pw", "manager");
    struct case_row {
        int level, id;
        bool sees;
    } rows[] = {{session_level_root, 0, true}, {session_level_admin, plain, false}, {session_level_admin, manager, true}};
    for (const case_row& c : rows) {
        sign_in(c.level, c.id);
        EXPECT_EQ(get("/rest/system/domains").body.find("a.test") != std::string::npos, c.sees) << c.id;
    }
    // Deletion: names of no tenant and hidden tenants the caller may not
    // touch are passed over; "true" in every case.
    tenant("b.test");
    tenant("c.test");
    sign_in(session_level_admin, plain);
    EXPECT_EQ(call("DELETE", "/rest/system/domains/b.test,none.test,a.test").body, "true");
    EXPECT_EQ(domain_find_by_name_exact(str("b.test")), 0);
    EXPECT_EQ(domain_find_by_name_exact(str("a.test")), a);
    sign_in(session_level_admin, manager);
    EXPECT_EQ(call("DELETE", "/rest/system/domains/a.test,c.test").body, "true");
    EXPECT_EQ(domain_find_by_name_exact(str("a.test")), 0);
    EXPECT_EQ(domain_find_by_name_exact(str("c.test")), 0);
    EXPECT_EQ(notes("Delete tenant a.test"), 1);
    EXPECT_EQ(notes("Delete tenant c.test"), 1);
}

TEST_F(tenant_admin_test, backup_restore_dns) {
    int a = tenant("a.test");
    sign_in(session_level_root);
    // Without the backups: the download 404, a restore 400 and nothing noted.
    EXPECT_EQ(get("/rest/system/domains/a.test").status, 404);
    EXPECT_EQ(call("PUT", "/rest/system/domains/a.test", "archive").status, 400);
    EXPECT_EQ(notes("Load tenant a.test"), 0);
    EXPECT_EQ(call("PUT", "/rest/system/domains", "archive").status, 404);
    // A restore into a tenant that is not there says so as the other refusals do.
    for (bool provided : {false, true}) {
        if (provided) tenant_restore.provide(restore_stub);
        rest_response none = call("PUT", "/rest/system/domains/none.test", "archive");
        EXPECT_EQ(none.status, 404) << provided;
        EXPECT_EQ(none.body, "{\"error\":\"not_found\",\"field\":\"name\"}") << provided;
    }
    EXPECT_EQ(restore_archive, "") << "nothing handed to the restore";
    tenant_restore.provide(nullptr);

    backup_start.provide(backup_stub);
    EXPECT_EQ(get("/rest/system/domains/a.test?cdr=true&size=true&password=p").status, 0);   // the job answers
    EXPECT_EQ(backup_tenant, a);
    EXPECT_EQ(s(backup_options[str("cdr")]), "true");
    EXPECT_EQ(s(backup_options[str("recs")]), "");
    EXPECT_EQ(s(backup_options[str("size")]), "true");
    downloads_allowed_set(false);
    EXPECT_EQ(get("/rest/system/domains/a.test").status, 403);
    EXPECT_EQ(get("/rest/system/domains/none.test").status, 404);

    // The upload goes to a file as it arrives for that route alone.
    struct {
        const char* method;
        const char* target;
        int64_t limit;
    } spooled[] = {{"PUT", "/rest/system/domains/a.test?password=x", tenant_restore_upload_limit},
                   {"PUT", "/rest/system/domains/a.test", tenant_restore_upload_limit},
                   {"GET", "/rest/system/domains/a.test", 0},
                   {"POST", "/rest/system/domains/a.test", 0},
                   {"PUT", "/rest/system/domains", 0},
                   {"PUT", "/rest/system/domains/", 0},
                   {"PUT", "/rest/system/domains/a.test/x", 0},
                   {"PUT", "/rest/system/config", 0}};
    for (auto& c : spooled)
        EXPECT_EQ(tenant_restore_spooled_limit(str(c.method), str(c.target)), c.limit) << c.method << " " << c.target;

    tenant_restore.provide(restore_stub);
    restore_answer = 400;
    rest_response refused = call("PUT", "/rest/system/domains/a.test", "tar-bytes");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"wrong_password\",\"field\":\"password\"}") << "the reason, as a refused body";
    EXPECT_EQ(restore_archive, "tar-bytes");
    restore_answer = 409;
    EXPECT_EQ(call("PUT", "/rest/system/domains/a.test", "tar-bytes").status, 409);
    restore_answer = 0;
    rest_response r = call("PUT", "/rest/system/domains/a.test?password=x", "tar-bytes");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(restore_tenant, a);
    // "Load tenant" is the restore's note, once it has written the archive.
    EXPECT_EQ(notes("Load tenant a.test"), 0);

    // An object asks the DNS script for a name; without the script 404, and so
    // when the script does not take the request: nothing else would ever
    // answer. The tenant of the name it answers is made, and the connection told.
    EXPECT_EQ(post("/rest/system/domains", "{\"x\":1}").status, 404);
    ctrl_write_setting(setting_sys_wildcard, str("*.pbx.test"));
    script_http_exists.provide(http_request_exists);
    script_http_json_ok.provide(http_request_json_ok_by_id);
    {
        global_script script(global_script::script_files{{"autodns.js",
                                                          "system.createDNS = function (r, answer) {"
                                                          "  system.dnsAsked = r.wildcard + ' ' + r.system;"
                                                          "  answer(r.id, 'dns.test');"
                                                          "};"}});
        EXPECT_EQ(post("/rest/system/domains", "{}").body, "{\"name\":\"dns.test\"}");
        EXPECT_EQ(script.eval("system.dnsAsked"), "*.pbx.test false");
        EXPECT_GT(domain_find_by_name_exact(str("dns.test")), 0);
    }
    EXPECT_EQ(post("/rest/system/domains", "\"text\"").status, 404);
    {
        global_script script(
            global_script::script_files{{"autodns.js", "system.createDNS = function () { throw new Error('down'); };"}});
        int tenants = domains::rows.size();
        EXPECT_EQ(post("/rest/system/domains", "{\"x\":1}").status, 404);
        EXPECT_EQ(domains::rows.size(), tenants);
    }
}

TEST_F(tenant_admin_test, config_read_and_columns) {
    int a = tenant("a.test");
    domains::rows.set(a, domains::max_extensions, str("10"), false, false);
    domains::rows.set(a, domains::cloud_provider_private, str("{\"key\":\"s3\"}"), true, false);
    int adm = admin("boss", a, "pw");
    admins::rows.set(adm, admins::email, str("boss@a.test"), true, false);
    sign_in(session_level_tenant, adm, a);
    EXPECT_EQ(get("/rest/domain/a.test/config").status, 403);   // tenant administrators never
    sign_in(session_level_root);
    rest_response r = get("/rest/domain/a.test/config");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("{\"primary\":\"a.test\",\"alias\":[\"a.test\"],\"admins\":[{\"display\":\"\","
                          "\"name\":\"boss\",\"email\":\"boss@a.test\",\"phone\":\"\",\"api\":\"\",\"adr\":\"\"}],"
                          "\"country_code\":\"\",\"display\":\"\",\"max_extensions\":\"10\""),
              0u)
        << r.body;
    EXPECT_EQ(r.body.find("cloud_provider_private"), std::string::npos);
    EXPECT_EQ(r.body.find("\"pw\""), std::string::npos);
    EXPECT_NE(r.body.find("\"voice2text\":\"false\""), std::string::npos);
    EXPECT_NE(r.body.find(",\"visible\":\"\"}"), std::string::npos);

    // One change: one note, the old and new values as JSON strings.
    // A value that is no string refuses the whole body.
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"country_code\":\"49\",\"max_hunts\":3}").body,
              "{\"error\":\"wrong_type\",\"field\":\"max_hunts\"}");
    EXPECT_EQ(s(domains::rows.get(a, domains::country_code)), "");
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"country_code\":\"49\",\"max_hunts\":\"3\"}").body, "\"ok\"");
    EXPECT_EQ(s(domains::rows.get(a, domains::country_code)), "49");
    EXPECT_EQ(s(domains::rows.get(a, domains::max_hunts)), "3");
    EXPECT_EQ(notes("Set \"country_code\" from \"\" to \"49\""), 1);
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"country_code\":\"49\"}").body, "\"ok\"");
    EXPECT_EQ(notes("Set \"country_code\" from \"\" to \"49\""), 1);
    post("/rest/domain/a.test/config", "{\"cloud_provider_private\":\"{}\",\"google_voice2text_key\":\"k1\"}");
    EXPECT_EQ(notes("Set \"cloud_provider_private\" from \"********\" to \"********\""), 1);
    EXPECT_EQ(notes("Set \"google_voice2text_key\" from \"********\" to \"********\""), 1);
    ctrl_write_setting(setting_google_voice2text_key, str("sys"));
    ctrl_write_setting(setting_google_voice2text_default, str("de"));
    EXPECT_NE(get("/rest/domain/a.test/config").body.find("\"voice2text\":\"de\""), std::string::npos);

    // Names: a refused list changes nothing else.
    r = post("/rest/domain/a.test/config", "{\"alias\":[\"bad name\"],\"display\":\"X\"}");
    EXPECT_EQ(r.body, "\"invalid\"");
    EXPECT_EQ(s(domains::rows.get(a, domains::display)), "");
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"alias\":[]}").body, "\"empty\"");
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"alias\":[\"A2.test\",\"b2.test\"]}").body, "\"ok\"");
    EXPECT_EQ(s(domain_name(a)), "a2.test");
    EXPECT_EQ(post("/rest/domain/a2.test/config", "not json").status, 400);
    // A value a member's form does not take refuses the whole body.
    r = post("/rest/domain/a2.test/config", "{\"display\":\"Y\",\"max_regs\":\"many\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"invalid_value\",\"field\":\"max_regs\"}");
    EXPECT_EQ(s(domains::rows.get(a, domains::display)), "");
    EXPECT_EQ(s(domains::rows.get(a, domains::max_regs)), "");
    EXPECT_EQ(call("DELETE", "/rest/domain/a2.test/config").status, 404);

    // A hidden tenant: only root and managers.
    domains::rows.set(a, domains::visible, str("false"), true, false);
    sign_in(session_level_admin, admin("plain", 0, "pw"));
    EXPECT_EQ(get("/rest/domain/a2.test/config").status, 403);
    sign_in(session_level_admin, admin("mgr", 0, "pw", "manager"));
    EXPECT_EQ(get("/rest/domain/a2.test/config").status, 200);
}

// Every /config member is the domains cell of its name, written and read
// (numbers, which every member's form takes, the limits and periods too).
TEST_F(tenant_admin_test, config_members_are_the_cells_of_their_names) {
    int a = tenant("a.test");
    sign_in(session_level_root);
    for (int i = 0; i < tenant_config_column_count; i++) {
        const char* member = tenant_config_columns[i].text;
        SCOPED_TRACE(member);
        std::string value = std::to_string(100 + i);
        EXPECT_EQ(post("/rest/domain/a.test/config", std::string("{\"") + member + "\":\"" + value + "\"}").body,
                  "\"ok\"");
        EXPECT_EQ(s(domains::rows.get(a, column_named(domains::rows, str(member)))), value);
        value = std::to_string(200 + i);
        domains::rows.set(a, column_named(domains::rows, str(member)), str(value.c_str()), true, false);
        std::string body = get("/rest/domain/a.test/config").body;
        bool shown = std::string(member) != "cloud_provider_private" && std::string(member) != "voice2text";
        if (shown) {
            EXPECT_NE(body.find(std::string("\"") + member + "\":\"" + value + "\""), std::string::npos) << body;
        }
    }
}

TEST_F(tenant_admin_test, config_administrators) {
    int a = tenant("a.test"), b = tenant("b.test");
    int keep = admin("keep", a, "old-pass");
    int drop = admin("drop", a, "pw");
    admin("other", b, "pw");
    admin("sys", 0, "pw");
    for (const char* factor : {"sms", "totp"}) {
        int token = apptokens::rows.new_row(false);
        apptokens::rows.set(token, apptokens::user, str(keep), false, false);
        apptokens::rows.set(token, apptokens::type, str("domain"), false, false);
        apptokens::rows.set(token, apptokens::factor, str(factor), true, false);
    }
    sign_in(session_level_root);
    std::string body = std::string("{\"admins\":[{\"name\":\"keep\",\"password\":\"new-pass\",\"email\":\"K@A.test\"},"
                                   "{\"name\":\"new1\",\"password\":\"") +
                       strong() + "\",\"api\":\"true\",\"adr\":\"10.0.0.0/8\"},"
                       "{\"name\":\"weak\",\"password\":\"abc\"},{\"name\":\"nopass\"},"
                       "{\"name\":\"other\",\"password\":\"" + strong() + "\"},"
                       "{\"name\":\"sys\",\"password\":\"" + strong() + "\"},{\"name\":\"\"}]}";
    EXPECT_EQ(post("/rest/domain/a.test/config", body).body, "\"ok\"");
    EXPECT_FALSE(admins::rows.exists(drop));
    EXPECT_EQ(s(admins::rows.get(keep, admins::password)), "new-pass");
    EXPECT_EQ(s(admins::rows.get(keep, admins::email)), "k@a.test");
    EXPECT_EQ(apptokens::rows.count(apptokens::user, str(keep)), 0);
    EXPECT_EQ(notes("Clear second factors for administrator keep"), 1);
    int fresh = admins::rows.find(admins::domain, str(a), admins::name, str("new1"));
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(s(admins::rows.get(fresh, admins::password)), strong());
    EXPECT_EQ(s(admins::rows.get(fresh, admins::adr)), "10.0.0.0/8");
    // Not created: a weak password, none, and names another administrator
    // has (ambiguous sign-in).
    for (const char* name : {"weak", "nopass"}) EXPECT_EQ(admins::rows.find(admins::name, str(name)), 0) << name;
    EXPECT_EQ(admins::rows.count(admins::name, str("other")), 1);
    EXPECT_EQ(admins::rows.count(admins::name, str("sys")), 1);
    EXPECT_EQ(admins::rows.find(admins::domain, str(b), admins::name, str("other")) > 0, true);
    // An empty array removes every administrator of the tenant, no other.
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"admins\":[]}").body, "\"ok\"");
    EXPECT_EQ(admins::rows.count(admins::domain, str(a)), 0);
    EXPECT_EQ(admins::rows.count(admins::domain, str(b)), 1);
}

TEST_F(tenant_admin_test, own_administrator_record) {
    int a = tenant("a.test");
    int me = admin("me", a, "pw");
    admin("taken", a, "pw");
    int token = apptokens::rows.new_row(false);
    apptokens::rows.set(token, apptokens::user, str(me), false, false);
    apptokens::rows.set(token, apptokens::type, str("domain"), false, false);
    apptokens::rows.set(token, apptokens::factor, str("sms"), true, false);
    EXPECT_EQ(get("/rest/domain/a.test/admin").status, 403);
    sign_in(session_level_tenant, me, a);
    EXPECT_EQ(get("/rest/domain/a.test/admin").body,
              "{\"display\":\"\",\"name\":\"me\",\"email\":\"\",\"phone\":\"\",\"api\":\"\",\"adr\":\"\"}");
    // A name taken elsewhere is kept out; the other fields apply. A password
    // change here keeps the second factors.
    EXPECT_EQ(post("/rest/domain/a.test/admin", "{\"name\":\"taken\",\"display\":\"Me\",\"email\":\"ME@A.TEST\","
                                                "\"password\":\"pw2\"}")
                  .body,
              "true");
    EXPECT_EQ(s(admins::rows.get(me, admins::name)), "me");
    EXPECT_EQ(s(admins::rows.get(me, admins::display)), "Me");
    EXPECT_EQ(s(admins::rows.get(me, admins::email)), "me@a.test");
    EXPECT_EQ(s(admins::rows.get(me, admins::password)), "pw2");
    EXPECT_TRUE(apptokens::rows.exists(token));
    EXPECT_EQ(post("/rest/domain/a.test/admin", "{\"name\":\"me2\"}").body, "true");
    EXPECT_EQ(s(admins::rows.get(me, admins::name)), "me2");
    EXPECT_EQ(post("/rest/domain/a.test/admin", "{\"display\":\"x\"}").status, 404);
    EXPECT_EQ(call("PUT", "/rest/domain/a.test/admin", "{\"name\":\"x\"}").status, 404);
    // By Basic credentials there is no own record: fields empty, no change.
    sign_out();
    ctrl_write_setting(setting_pw_user, str("root"));
    ctrl_write_setting(setting_pw_pass, md5_hex(str("rootpw")));
    ctrl_write_setting(setting_pw_api, str("true"));
    std::string basic = "Authorization: Basic " + s(base64_encode(str("root:rootpw"), -1)) + "\r\n";
    EXPECT_EQ(call("GET", "/rest/domain/a.test/admin", "", basic).body,
              "{\"display\":\"\",\"name\":\"\",\"email\":\"\",\"phone\":\"\",\"api\":\"\",\"adr\":\"\"}");
    EXPECT_EQ(call("POST", "/rest/domain/a.test/admin", "{\"name\":\"z\"}", basic).status, 404);
}

}  // namespace

}  // namespace tenant_admin_test
