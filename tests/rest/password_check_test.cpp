// The shared credential checks: which level a name and presented password
// reach, second-factor codes of every kind, the whole password sign-in, the
// codes sent by e-mail and the settings a user may change.
#include "clients/email_template.h"
#include "clients/sms_hook.h"
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/email_index.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "rest/login_resource.h"
#include "rest/password_check.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "rest/rest_auth.h"
#include "rest/second_factor.h"
#include "rest/setting_permission.h"
#include "rest/token_store.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "util/json.h"
#include "web/web_files.h"
#include "web/http_connections.h"
#include "web/web_session.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace password_check_test {

namespace {

// A request to /rest/system/login as the route table hands it.
void post_login(http_request& c, const str& method, const str& body, const str& query) {
    const str none;
    rest_call request{c, method, none, body, none, none, query, {str("rest"), str("system"), str("login")}};
    rest_reply reply(c);
    login_resource(request, reply);
}

// The second-factor resource of one principal, as its route hands it a
// request with the method, body and query.
void second_factor(http_request& c, const str& user, const str& tenant, const str& type, const str& method,
                   const str& body, const str& query) {
    const str none;
    rest_call request{c, method, none, body, none, none, query, {}};
    rest_reply reply(c);
    rest_second_factor(request, reply, user, tenant, type);
}

// Whether a message to the address was handed to the mail queue (the queue
// logs it as scheduled, or as added behind the mail in progress).
bool mail_queued_to(const char* address) {
    std::string want = std::string(" email to  <") + address + ">";
    for (const std::string& line : test_log::texts())
        if (line.size() >= want.size() && line.compare(line.size() - want.size(), want.size(), want) == 0) return true;
    return false;
}

std::string t(const str& v) { return std::string(v.data(), size_t(v.length())); }

usec_time pinned_now;
usec_time pinned() { return pinned_now; }

void set_row(table& tb, int row, std::initializer_list<std::pair<const char*, const char*>> cells) {
    for (auto& [c, v] : cells) tb.set(row, column_named(tb, str(c)), str(v), false, false);
    tb.set(row, column_named(tb, str(cells.begin()->first)), str(cells.begin()->second), true, false);
}

int add_row(table& tb, std::initializer_list<std::pair<const char*, const char*>> cells) {
    int row = tb.new_row(false);
    set_row(tb, row, cells);
    return row;
}

// The web file store as the web server registers it for the e-mail templates.
str web_store_file(const str& name, int tenant) {
    str date;
    return get_file2(name, date, tenant, 0);
}

// Tenant 1 "pbx.example" with extension 41 (web permission, web_pass
// "webpw", app_pass "apppw") and extension 42 (no web permission), a system
// administrator "sys" and a tenant administrator "ta"; root "admin"/"rootpw".
class password_check_test : public loaded_dir_test {
protected:
    http_request* c = nullptr;
    int tenant = 0, a41 = 0, a42 = 0, sys = 0, ta = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        pinned_now = usec_time::from_seconds(1700000000);
        rest_set_wall_clock(pinned);
        http_requests_clear();
        web_sessions_clear();
        c = http_request_create();
        c->version = str("HTTP/1.1");
        c->internal_request = true;
        host("pbx.example");
        tenant = add_row(domains::rows, {{"name", "pbx.example"}});
        add_row(domain_alias::rows, {{"domain", "1"}, {"name", "pbx.example"}});
        a41 = extension("41");
        a42 = extension("42");
        int g = add_row(groups::rows, {{"name", "web"}, {"domain", "1"}, {"members", "{\"specific\":[\"41\"]}"}});
        add_row(group_permissions::rows, {{"ref", std::to_string(g).c_str()}, {"name", "web"}, {"scope", "\"public\""}});
        group_cache_rebuild(tenant);
        account_set_setting(a41, str("web_pass"), str("webpw"));
        account_set_setting(a41, str("app_pass"), str("apppw"));
        account_set_setting(a42, str("web_pass"), str("webpw"));
        sys = add_row(admins::rows, {{"name", "sys"}, {"domain", ""}, {"password", "syspw"}});
        ta = add_row(admins::rows, {{"name", "ta"}, {"domain", "1"}, {"password", "tapw"}});
        settings_set(setting_pw_user, str("admin"));
        settings_set(setting_pw_pass, md5_hex(str("rootpw")));
        domain_file_read.provide(web_store_file);
        log_clear();
    }
    void TearDown() override {
        domain_file_read.provide(nullptr);
        sms_send_hook.provide(nullptr);
        tenant_sms_sender_number.provide(nullptr);
        rest_set_wall_clock(nullptr);
        call_forward_permitted.provide(nullptr);
        http_requests_clear();
        web_sessions_clear();
        loaded_dir_test::TearDown();
    }
    void host(const char* h) { c->head = str("POST /rest/system/session HTTP/1.1\r\nHost: ") + str(h) + "\r\n\r\n"; }
    int extension(const char* name, const char* tenant_text = "1") {
        int ext = add_row(extensions::rows, {{"first_name", name}});
        int user = users::rows.new_row(false);
        str alias_row(user);
        set_row(users::rows, user, {{"type", "extensions"}, {"domain", tenant_text}, {"id", std::to_string(ext).c_str()},
                              {"alias", t(alias_row).c_str()}});
        add_row(user_alias::rows,
                {{"domain", tenant_text}, {"name", name}, {"user", std::to_string(user).c_str()}, {"type", "acc"}});
        return user;
    }
    static void settings_set(int index, const str& value) { ctrl_write_setting(index, value); }
    int factor(const char* type, const str& user, const str& tenant_text, const char* factor_word, const str& token) {
        int row = apptokens_find_or_add(user, tenant_text, str(type), str(factor_word), false);
        apptokens::rows.set(row, apptokens::token, token, true, false);
        return row;
    }
    std::string last_reply() { return t(c->last_reply_body); }
};

TEST_F(password_check_test, levels_by_name_and_presented_text) {
    const struct {
        const char* host;
        const char* name;
        std::string presented;
        const char* id, *tenant_text, *level;
    } cases[] = {
        {"pbx.example", "admin", t(md5_hex(str("rootpw"))), "admin", "", "root"},
        {"pbx.example", "admin", "rootpw", "", "", ""},   // the digest, not the password
        {"pbx.example", "admin", "", "", "", ""},
        {"pbx.example", "sys", t(md5_hex(str("syspw"))), "sys", "", "admin"},
        {"pbx.example", "ta", t(md5_hex(str("tapw"))), "ta", "1", "domain"},
        {"other.host", "TA@PBX.example", t(md5_hex(str("tapw"))), "ta", "1", "domain"},
        {"pbx.example", "41", t(md5_hex(str("webpw"))), "", "1", "user"},
        {"other.host", "41@pbx.example", t(md5_hex(str("webpw"))), "", "1", "user"},
        {"pbx.example", "41", "apppw", "", "1", "user"},   // the app password as stored
        {"pbx.example", "41", "webpw", "", "", ""},        // the plain web password is not taken
        {"other.host", "41", t(md5_hex(str("webpw"))), "", "", ""},   // no tenant by that host
        {"pbx.example", "42", t(md5_hex(str("webpw"))), "", "", ""},  // no web permission
        {"pbx.example", "nobody", t(md5_hex(str("x"))), "", "", ""},
    };
    for (const auto& k : cases) {
        host(k.host);
        str id, tenant_text, level;
        password_check(*c, str(k.name), str(k.presented.c_str()), id, tenant_text, level);
        std::string want_id = std::string(k.level) == "user" ? std::to_string(a41) : k.id;
        EXPECT_EQ(t(level), k.level) << k.name << " " << k.presented;
        EXPECT_EQ(t(id), want_id) << k.name;
        EXPECT_EQ(t(tenant_text), k.tenant_text) << k.name;
    }
}

TEST_F(password_check_test, names_without_password) {
    const struct {
        const char* host;
        const char* name;
        const char* level;
    } cases[] = {
        {"pbx.example:8080", "41", "user"},   // the Host's port does not hide the tenant
        {"other.host", "41@pbx.example", "user"},
        {"pbx.example", "42", ""},
        {"pbx.example", "admin", "root"},
        {"pbx.example", "sys", "admin"},
        {"pbx.example", "ta", "domain"},
        {"pbx.example", "", ""},
    };
    for (const auto& k : cases) {
        host(k.host);
        str level;
        int owner = -1, tenant_id = -1;
        login_name_identify(*c, str(k.name), level, owner, tenant_id);
        EXPECT_EQ(t(level), k.level) << k.host << " " << k.name;
    }
}

TEST_F(password_check_test, sign_in_by_email_address) {
    account_set_setting(a41, str("email_address"), str("u41@mail.example"));
    account_set_setting(a42, str("email_address"), str("u42@mail.example"));
    const std::string web = t(md5_hex(str("webpw")));
    const struct {
        const char* host;
        const char* name;
        std::string presented;
        bool signs_in;
    } cases[] = {
        {"pbx.example", "u41@mail.example", web, true},
        {"other.host", "U41@Mail.Example", web, true},     // the address is compared in lower case
        {"pbx.example:8080", "u41@mail.example", web, true},
        {"pbx.example", "u41@mail.example", "apppw", false},   // the web password only
        {"pbx.example", "u41@mail.example", "webpw", false},
        {"pbx.example", "u41@mail.example", t(md5_hex(str("other"))), false},
        {"pbx.example", "u42@mail.example", web, false},   // no web permission
        {"pbx.example", "nobody@mail.example", web, false},
    };
    for (const auto& k : cases) {
        host(k.host);
        str id, tenant_text, level;
        password_check(*c, str(k.name), str(k.presented.c_str()), id, tenant_text, level);
        EXPECT_EQ(t(level), k.signs_in ? "user" : "") << k.host << " " << k.name << " " << k.presented;
        EXPECT_EQ(t(id), k.signs_in ? std::to_string(a41) : "") << k.name;
        EXPECT_EQ(t(tenant_text), k.signs_in ? "1" : "") << k.name;
        str identified;
        int owner = 0, tenant_id = 0;
        login_name_identify(*c, str(k.name), identified, owner, tenant_id);
        bool known = std::string(k.name).rfind("u41", 0) == 0 || std::string(k.name).rfind("U41", 0) == 0;
        EXPECT_EQ(t(identified), known ? "user" : "") << k.name;
        EXPECT_EQ(owner, known ? a41 : 0) << k.name;
    }
    // A disabled account is nobody's address.
    users::rows.set(a41, users::disabled, str("true"), true, false);
    host("pbx.example");
    str id, tenant_text, level;
    password_check(*c, str("u41@mail.example"), str(web.c_str()), id, tenant_text, level);
    EXPECT_EQ(t(level), "");
}

TEST_F(password_check_test, email_lookup_prefers_the_host_tenant) {
    int second = add_row(domains::rows, {{"name", "two.example"}});
    add_row(domain_alias::rows, {{"domain", std::to_string(second).c_str()}, {"name", "two.example"}});
    int other = extension("43", std::to_string(second).c_str());
    int g = add_row(groups::rows, {{"name", "web2"}, {"domain", std::to_string(second).c_str()},
                             {"members", "{\"specific\":[\"43\"]}"}});
    add_row(group_permissions::rows, {{"ref", std::to_string(g).c_str()}, {"name", "web"}, {"scope", "\"public\""}});
    group_cache_rebuild(second);
    account_set_setting(a41, str("email_address"), str("shared@mail.example"));
    account_set_setting(other, str("email_address"), str("shared@mail.example"));
    account_set_setting(a42, str("email_address"), str("only42@mail.example"));
    const struct {
        const char* email;
        const char* host;
        int want;
    } cases[] = {
        {"shared@mail.example", "pbx.example", a41},
        {"shared@mail.example", "two.example", other},
        {"shared@mail.example", "", std::max(a41, other)},   // no tenant: the highest id of any
        {"SHARED@mail.example", "pbx.example", a41},
        {"only42@mail.example", "pbx.example", 0},   // the tenant has it, but without "web"
        {"", "pbx.example", 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(account_find_by_email_for_web(str(k.email), str(k.host)), k.want) << k.email << " " << k.host;
}

// Each address of a stored list finds the account in any letter case, and the
// index follows every change of the value and the account's reset.
TEST_F(password_check_test, email_index_follows_the_stored_list) {
    const struct {
        const char* stored;       // a41's email_address after this step; "-" resets the extension
        const char* email;
        int want;
    } steps[] = {
        {"A@X.com;b@y.com", "a@x.com", a41},
        {"A@X.com;b@y.com", "B@Y.COM", a41},
        {"A@X.com;b@y.com", "a@x.com;b@y.com", 0},   // the list itself is no address
        {" c@x.com ; \"Dee\" <D@x.com>;", "d@x.com", a41},
        {" c@x.com ; \"Dee\" <D@x.com>;", "c@x.com", a41},
        {" c@x.com ; \"Dee\" <D@x.com>;", "dee", 0},
        {" c@x.com ; \"Dee\" <D@x.com>;", "a@x.com", 0},   // the old list left the index
        {"c@x.com;broken;@x.com", "c@x.com", a41},          // entries without user or host skipped
        {"", "c@x.com", 0},
        {"e@x.com", "e@x.com", a41},
        {"-", "e@x.com", 0},
    };
    for (const auto& k : steps) {
        if (std::string(k.stored) == "-") extension_reset(a41, event_origin(), false, false);
        else account_set_setting(a41, str("email_address"), str(k.stored));
        EXPECT_EQ(account_find_by_email_for_web(str(k.email), str("pbx.example")), k.want) << k.stored << " " << k.email;
    }
    // A row rewritten behind the index's back does not answer for an address it left.
    account_set_setting(a41, str("email_address"), str("f@x.com"));
    extensions::rows.set(users::rows.get(a41, users::id).to_int(), extensions::email_address, str("g@x.com"), false, false);
    EXPECT_EQ(account_find_by_email_for_web(str("f@x.com"), str("pbx.example")), 0);
    // The start-up fill reads the stored lists.
    email_index_rebuild();
    EXPECT_EQ(account_find_by_email_for_web(str("G@x.com"), str("pbx.example")), a41);
    // A deleted account leaves every address of its list.
    account_set_setting(a41, str("email_address"), str("h@x.com;i@x.com"));
    account_delete(a41);
    EXPECT_TRUE(email_index_accounts(0, str("h@x.com")).empty());
    EXPECT_TRUE(email_index_accounts(0, str("i@x.com")).empty());
}

TEST_F(password_check_test, recovery_password_fetch) {
    recovery_credentials_set({str("rescue")}, {str("https://vault.example/pw")});
    // The entry is emptied and fetched; the challenge waits for the fetch
    // (its answer is the callback below).
    post_login(*c, str("POST"), str("{\"method\":\"get-password\",\"username\":\"rescue\"}"), str());
    EXPECT_EQ(webclient_pending_count(), 1);
    EXPECT_EQ(last_reply().find("\"algorithm\""), std::string::npos) << last_reply();
    EXPECT_TRUE(test_log::logged("Loading recovery password from https://vault.example/pw"));
    EXPECT_EQ(t(recovery_passwords()[0]), "");
    webclient_reset_all();
    const struct {
        int status;
        bool connection_open;
        const char* stored;
    } cases[] = {
        {200, true, "fetched"},
        {299, false, "fetched"},   // a closed connection: stored, nobody answered
        {404, true, ""},
        {0, true, ""},             // refused or unreachable
        {300, true, ""},
    };
    for (const auto& k : cases) {
        recovery_passwords()[0] = str();
        c->last_reply_body = str();
        int id = k.connection_open ? c->id : c->id + 1000;
        recovery_password_callback(format_text("{\"id\":%d,\"recover\":0,\"body\":\"held\"}", {format_arg_int(id)}),
                                   str(), str(), k.status, str("fetched"), http_headers());
        EXPECT_EQ(t(recovery_passwords()[0]), k.stored) << k.status;
        EXPECT_EQ(last_reply(), k.connection_open ? "held" : "") << k.status;
    }
    // An index out of range changes nothing.
    recovery_password_callback(format_text("{\"id\":%d,\"recover\":5,\"body\":\"held\"}", {format_arg_int(c->id)}),
                               str(), str(), 200, str("fetched"), http_headers());
    EXPECT_EQ(recovery_passwords().size(), 1u);
    recovery_credentials_set({}, {});
}

// The answer to a challenge for the stored password text (a digest for root)
// through the login resource; whether a session was issued, and the reply.
struct login_outcome {
    bool signed_in;
    std::string reply;
};

login_outcome sign_in(http_request& c, const char* name, const str& stored) {
    c.session_id.clear();
    c.last_reply_body.clear();
    post_login(c, str("POST"), str("{\"method\":\"get-password\",\"username\":\"") + name + "\"}", str());
    json_value ch = json_value::from_text(c.last_reply_body);
    str hash = hex_encode(sha256_digest(str(name) + ":" + stored + ":" + ch.get_string(str("challenge"))), false);
    c.last_reply_body.clear();
    post_login(c, str("POST"),
                   str("{\"method\":\"login-password\",\"id\":\"") + ch.get_string(str("id")) +
                       "\",\"username\":\"" + name + "\",\"hash\":\"" + hash + "\"}",
                   str());
    return {!c.session_id.empty(), t(c.last_reply_body)};
}

bool is_md5_hex(const str& v) {
    std::string text = t(v);
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A start draws the system administrator's password only while there is
// neither a password nor a passkey; pw_pass then holds its digest, saved, and
// the characters appear in no log line and not in the settings file. The
// password drawn signs in, and the next start draws none.
TEST_F(password_check_test, first_start_draws_a_password_only_when_there_is_none) {
    const struct {
        const char* label;
        bool password_set;
        bool passkey;
        bool drawn;
    } cases[] = {
        {"password set", true, false, false},
        {"passkey only", false, true, false},
        {"neither", false, false, true},
    };
    for (const auto& k : cases) {
        settings_set(setting_pw_pass, k.password_set ? md5_hex(str("rootpw")) : str());
        apptokens::rows.delete_rows(apptokens::type, str("root"));
        if (k.passkey) apptokens_find_or_add(str(), str(), str("root"), str("passkey"), true);
        log_clear();
        str before = setting_value(setting_pw_pass);
        str password = root_password_first_start();
        if (!k.drawn) {
            EXPECT_TRUE(password.empty()) << k.label;
            EXPECT_EQ(t(setting_value(setting_pw_pass)), t(before)) << k.label;
            continue;
        }
        std::string clear = t(password);
        ASSERT_EQ(clear.size(), 16u) << k.label;
        EXPECT_EQ(clear.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << clear;
        EXPECT_EQ(t(setting_value(setting_pw_pass)), t(md5_hex(password))) << k.label;
        for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find(clear), std::string::npos) << line;
        std::ifstream file(dir + "/pbx.xml");
        std::stringstream saved;
        saved << file.rdbuf();
        EXPECT_EQ(saved.str().find(clear), std::string::npos) << k.label;
        // What was saved is what a restart reads: the digest, and no new password.
        settings_clear();
        settings_load();
        EXPECT_EQ(t(setting_value(setting_pw_pass)), t(md5_hex(password))) << k.label;
        EXPECT_TRUE(root_password_first_start().empty()) << k.label;
        settings_set(setting_pw_user, str("admin"));
        login_outcome o = sign_in(*c, "admin", md5_hex(password));
        EXPECT_TRUE(o.signed_in) << o.reply;
        EXPECT_EQ(o.reply, "{\"success\":true}");
        for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find(clear), std::string::npos) << line;
    }
}

// The recovery credentials sign in once. Finding no password of its own, the
// sign-in leaves the digest of one nobody knows in pw_pass (never the
// characters) and tells the client to choose one; an existing password stays.
TEST_F(password_check_test, recovery_sign_in_without_a_password_asks_for_one) {
    const struct {
        const char* label;
        bool password_set;
        const char* reply;
    } cases[] = {
        {"no password", false, "{\"success\":true,\"changepw\":true}"},
        {"password set", true, "{\"success\":true}"},
    };
    for (const auto& k : cases) {
        login_challenges_clear();
        settings_set(setting_pw_pass, k.password_set ? md5_hex(str("rootpw")) : str());
        recovery_credentials_set({str("rescue")}, {str("rescuepw")});
        login_outcome o = sign_in(*c, "rescue", md5_hex(str("rescuepw")));
        EXPECT_TRUE(o.signed_in) << k.label;
        EXPECT_EQ(o.reply, k.reply) << k.label;
        str stored = setting_value(setting_pw_pass);
        if (k.password_set) {
            EXPECT_EQ(t(stored), t(md5_hex(str("rootpw")))) << k.label;
        } else {
            EXPECT_TRUE(is_md5_hex(stored)) << t(stored);
        }
        EXPECT_TRUE(recovery_names().empty()) << k.label;
        // Spent: the same credentials no longer sign in.
        EXPECT_FALSE(sign_in(*c, "rescue", md5_hex(str("rescuepw"))).signed_in) << k.label;
    }
    recovery_credentials_set({}, {});
}

// While pw_pass is empty nothing signs the system administrator in: not the
// challenge answered for an empty password, not an empty or digest-of-empty
// password, not Basic credentials without a password.
TEST_F(password_check_test, an_empty_pw_pass_signs_nobody_in) {
    settings_set(setting_pw_pass, str());
    settings_set(setting_pw_api, str("true"));
    login_challenges_clear();
    log_clear();
    login_outcome o = sign_in(*c, "admin", str());
    EXPECT_FALSE(o.signed_in);
    EXPECT_EQ(o.reply, "");
    EXPECT_TRUE(test_log::logged("Password for system administrator not set"));
    for (const str& presented : {str(), md5_hex(str())}) {
        str id, tenant_text, level;
        password_check(*c, str("admin"), presented, id, tenant_text, level);
        EXPECT_EQ(t(level), "") << t(presented);
    }
    for (const char* credentials : {"admin:", "admin:x"}) {
        c->head = str("GET /rest/system/x HTTP/1.1\r\nHost: pbx.example\r\nAuthorization: Basic ") +
                  base64_encode(str(credentials), 76) + "\r\n\r\n";
        EXPECT_FALSE(rest_check_root(*c, false)) << credentials;
        EXPECT_FALSE(rest_check_system_admin(*c, str())) << credentials;
    }
    host("pbx.example");
}

TEST_F(password_check_test, reset_token_works_once) {
    int row = factor("user", str(a41), str(tenant), "reset", str("resettoken123456"));
    apptokens::rows.set(row, apptokens::expires, rest_time_text(usec_time::from_seconds(1700000600)), true, false);
    str id, tenant_text, level;
    password_check(*c, str("41"), md5_hex(str("resettoken123456")), id, tenant_text, level);
    EXPECT_EQ(t(level), "user");
    EXPECT_TRUE(test_log::logged("Using reset token for user 41"));
    EXPECT_EQ(t(apptokens::rows.get(row, apptokens::token)), "");
    password_check(*c, str("41"), md5_hex(str("resettoken123456")), id, tenant_text, level);
    EXPECT_EQ(t(level), "");
}

TEST_F(password_check_test, second_factor_codes) {
    str user(a41), tn(tenant);
    int sms = factor("user", user, tn, "sms", str("123456"));
    int email = factor("user", user, tn, "email", str("654321"));
    apptokens::rows.set(email, apptokens::begins, rest_time_text(usec_time::from_seconds(1700000002)), true, false);
    int s1 = factor("user", user, tn, "session", str("device-token-one"));
    int s2 = apptokens::rows.new_row(false);
    set_row(apptokens::rows, s2, {{"user", t(user).c_str()}, {"domain", t(tn).c_str()}, {"type", "user"},
                            {"factor", "session"}, {"token", "device-token-two"}});
    int_set rows;
    for (int r : {sms, email, s1, s2}) rows.insert(r);
    const std::string all = "sms email session session";
    EXPECT_EQ(t(second_factor_check(rows, str(), str())), all);
    EXPECT_EQ(t(second_factor_check(rows, str("sms"), str("000000"))), all);
    EXPECT_EQ(t(apptokens::rows.get(sms, apptokens::token)), "123456");   // a wrong code leaves it
    EXPECT_EQ(t(second_factor_check(rows, str("sms"), str("123456"))), "");
    EXPECT_EQ(t(second_factor_check(rows, str("sms"), str("123456"))), all);   // used once
    // Not yet valid: the e-mail code counts from its begins on.
    EXPECT_EQ(t(second_factor_check(rows, str("email"), str("654321"))), all);
    pinned_now = usec_time::from_seconds(1700000002);
    EXPECT_EQ(t(second_factor_check(rows, str("email"), str("654321"))), "");
    // The second remembered device is tried when the first does not match.
    EXPECT_EQ(t(second_factor_check(rows, str("session"), str("device-token-two"))), "");
    EXPECT_EQ(t(second_factor_check(rows, str("session"), str("device-token-two"))), "");
    EXPECT_EQ(t(second_factor_check(rows, str("session"), str("device-token"))), all);
    // Expired rows take no part.
    apptokens::rows.set(s2, apptokens::expires, rest_time_text(usec_time::from_seconds(1700000001)), true, false);
    EXPECT_EQ(t(second_factor_check(rows, str("session"), str("device-token-two"))), all);
}

TEST_F(password_check_test, totp_factor_refuses_a_replayed_code) {
    // RFC 6238's SHA-1 key in Base32.
    const str secret("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    int row = factor("user", str(a41), str(tenant), "totp", secret);
    int_set rows(row);
    str code = format_text("%06d", {format_arg_int(int(totp_value(base32_decode(secret), 1700000000 / 30)))});
    EXPECT_EQ(t(second_factor_check(rows, str("totp"), str("1"))), "totp");
    EXPECT_EQ(t(second_factor_check(rows, str("totp"), code)), "");
    EXPECT_EQ(t(second_factor_check(rows, str("totp"), code)), "totp");
}

TEST_F(password_check_test, sign_in_with_and_without_second_factor) {
    ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.example>"));
    str digest = md5_hex(str("webpw"));
    EXPECT_EQ(t(password_sign_in(*c, str("41"), digest, str(), str(), str("pbx.example"))), "true");
    EXPECT_FALSE(c->session_id.empty());
    EXPECT_EQ(c->get_session().level, session_level_user);
    EXPECT_EQ(c->get_session().id, a41);
    c->session_id.clear();
    int row = factor("user", str(a41), str(tenant), "email", str());
    apptokens::rows.set(row, apptokens::adr, str("u41@pbx.example"), true, false);
    // Registered but no code sent: the factor is offered, nothing is issued.
    EXPECT_EQ(t(password_sign_in(*c, str("41"), digest, str(), str(), str("pbx.example"))), "email");
    EXPECT_TRUE(c->session_id.empty());
    send_second_factor_code(*c, str(a41), str(tenant), str("user"), str("email"));
    EXPECT_EQ(last_reply(), "true");
    str code = apptokens::rows.get(row, apptokens::token);
    ASSERT_EQ(code.length(), 6);
    EXPECT_TRUE(mail_queued_to("u41@pbx.example"));
    for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find(t(code)), std::string::npos) << line;
    EXPECT_EQ(t(password_sign_in(*c, str("41"), digest, str("email"), str("000000"), str("pbx.example"))), "email");
    // pw_min_wait: the code counts two seconds after it was sent.
    EXPECT_EQ(t(password_sign_in(*c, str("41"), digest, str("email"), code, str("pbx.example"))), "email");
    pinned_now = usec_time::from_seconds(1700000002);
    EXPECT_EQ(t(password_sign_in(*c, str("41"), digest, str("email"), code, str("pbx.example"))), "true");
    EXPECT_EQ(c->get_session().level, session_level_user);
}

// The challenge answer in full: a 16-character id and a 32-character
// challenge of 0-9 and a-z, the algorithm by level and whether a TOTP row
// exists; a name that is nobody's gets the same form.
TEST_F(password_check_test, challenge_reply_text) {
    login_challenges_clear();
    struct row {
        const char* name;
        bool add_totp;
        const char* tail;
    } rows[] = {
        {"admin", false, "\",\"timeout\":60000,\"algorithm\":\"2x\",\"totp\":false}"},
        {"nobody", false, "\",\"timeout\":60000,\"algorithm\":\"1x\",\"totp\":false}"},
        {"admin", true, "\",\"timeout\":60000,\"algorithm\":\"2x\",\"totp\":true}"},
    };
    for (const row& r : rows) {
        if (r.add_totp) apptokens_find_or_add(str(), str(), str("root"), str("totp"), true);
        c->last_reply_body.clear();
        post_login(*c, str("POST"), str("{\"method\":\"get-password\",\"username\":\"") + r.name + "\"}", str());
        json_value j = json_value::from_text(c->last_reply_body);
        std::string id = t(j.get_string(str("id"))), challenge = t(j.get_string(str("challenge")));
        EXPECT_EQ(id.size(), 16u) << r.name;
        EXPECT_EQ(challenge.size(), 32u) << r.name;
        EXPECT_EQ((id + challenge).find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
        EXPECT_EQ(t(c->last_reply_body), "{\"id\":\"" + id + "\",\"challenge\":\"" + challenge + r.tail) << r.name;
    }
}

TEST_F(password_check_test, live_challenges_of_an_address_are_bounded) {
    login_challenges_clear();
    struct challenge {
        std::string id, text;
    };
    auto get = [&](const char* name) {
        post_login(*c, str("POST"), str("{\"method\":\"get-password\",\"username\":\"") + name + "\"}", str());
        json_value j = json_value::from_text(c->last_reply_body);
        return challenge{t(j.get_string(str("id"))), t(j.get_string(str("challenge")))};
    };
    // Whether the answer signed in.
    auto answer = [&](const challenge& ch, const char* name = "admin") {
        c->session_id.clear();
        log_clear();
        str hash = hex_encode(sha256_digest(str(name) + ":" + md5_hex(str("rootpw")) + ":" + str(ch.text.c_str())), false);
        post_login(*c, str("POST"),
                       str(("{\"method\":\"login-password\",\"id\":\"" + ch.id + "\",\"username\":\"" + name +
                            "\",\"hash\":\"").c_str()) +
                           hash + "\"}",
                       str());
        return !c->session_id.empty();
    };
    // Answered challenges leave the count at once: many sign-ins in a row
    // never push out the one in hand.
    for (int i = 0; i < 40; i++) EXPECT_TRUE(answer(get("admin"))) << i;
    // A live decoy fails as a wrong password does.
    EXPECT_FALSE(answer(get("nobody"), "nobody"));
    EXPECT_TRUE(test_log::logged("Password for nobody does not match"));
    // A decoy counts like any other challenge: sixteen more push it out, and
    // its answer then finds no challenge at all.
    challenge decoy = get("nobody");
    std::vector<challenge> live;
    for (size_t i = 0; i < login_challenges_per_address; i++) live.push_back(get("admin"));
    EXPECT_FALSE(answer(decoy, "nobody"));
    EXPECT_FALSE(test_log::logged("Password for nobody does not match"));
    challenge extra = get("admin");   // now the oldest real one goes
    EXPECT_FALSE(answer(live[0]));
    for (size_t i = 1; i < live.size(); i++) EXPECT_TRUE(answer(live[i])) << i;
    EXPECT_TRUE(answer(extra));
    // A used challenge is not taken twice.
    EXPECT_FALSE(answer(extra));
}

// A decoy challenge lives in memory only: a table row per unknown name would
// let anyone grow the token table (and its file) by asking. A known name's
// challenge is a row, as its answer is checked against the table.
TEST_F(password_check_test, only_a_known_name_gets_a_challenge_row) {
    login_challenges_clear();
    struct row {
        const char* name;
        bool stored;
    } rows[] = {{"nobody", false}, {"41", true}, {"admin", true}, {"someone-else", false}};
    for (const row& r : rows) {
        uint64_t before = apptokens::rows.all_ids().size();
        c->last_reply_body.clear();
        post_login(*c, str("POST"), str("{\"method\":\"get-password\",\"username\":\"") + r.name + "\"}", str());
        json_value j = json_value::from_text(c->last_reply_body);
        str id = j.get_string(str("id"));
        ASSERT_EQ(id.length(), 16) << r.name;
        EXPECT_EQ(apptokens::rows.all_ids().size(), before + (r.stored ? 1 : 0)) << r.name;
        EXPECT_EQ(apptokens::rows.find(apptokens::token, id, apptokens::factor, str("get-password")) > 0, r.stored) << r.name;
        if (r.stored) continue;
        // The decoy is still live: its answer fails as a wrong password, not
        // as an unknown challenge.
        log_clear();
        post_login(*c, str("POST"),
                       str("{\"method\":\"login-password\",\"id\":\"") + id + "\",\"username\":\"" + r.name +
                           "\",\"hash\":\"00\"}",
                       str());
        EXPECT_TRUE(c->session_id.empty()) << r.name;
        EXPECT_TRUE(test_log::logged(std::string("Password for ") + r.name + " does not match")) << r.name;
    }
}

// Short TOTP keys and remembered-device tokens are guessable: they are
// refused with the logged "unsupported" answer (a 404) and nothing is stored.
TEST_F(password_check_test, second_factor_registration_refuses_short_secrets) {
    struct row {
        const char* factor;
        const char* token;
        int key_bytes;   // the Base32 decoding's length, for TOTP
        bool accepted;
    } rows[] = {
        {"totp", "GEZDGNBVGY3TQOI=", 9, false},    // "123456789"
        {"totp", "GEZDGNBVGY3TQOJQ", 10, true},    // "1234567890"
        {"totp", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 20, true},
        {"totp", "", 0, false},
        {"session", "abcdefghijklmno", 0, false},  // 15 characters
        {"session", "abcdefghijklmnop", 0, true},  // 16 characters
    };
    for (const row& r : rows) {
        if (std::strcmp(r.factor, "totp") == 0) {
            ASSERT_EQ(base32_decode(str(r.token)).length(), r.key_bytes) << r.token;
        }
        apptokens::rows.delete_rows(apptokens::type, str("domain"));
        // The log folds a repeat of the previous line into a count: a line of
        // the case's own comes first so each refusal is a record of its own.
        log_message(log_general, 1, 0, str("case ") + r.factor + " " + r.token);
        log_clear();
        log_limit_clear();   // the test's connection has not signed in: its refusals are limited
        c->last_reply_body.clear();
        second_factor(*c, str(ta), str(tenant), str("domain"), str("POST"),
                      str("{\"factor\":\"") + r.factor + "\",\"token\":\"" + r.token + "\"}", str());
        int stored = apptokens::rows.find(apptokens::type, str("domain"), apptokens::factor, str(r.factor));
        EXPECT_EQ(test_log::logged("REST: Unsupported call for 2nd factor"), !r.accepted) << r.factor << " " << r.token;
        if (r.accepted) {
            EXPECT_EQ(last_reply(), "true") << r.token;
            ASSERT_GT(stored, 0) << r.token;
            EXPECT_EQ(t(apptokens::rows.get(stored, apptokens::token)), r.token);
            EXPECT_EQ(t(apptokens::rows.get(stored, apptokens::user)), std::to_string(ta));
        } else {
            EXPECT_EQ(last_reply(), "") << r.token;   // no 2xx answer went out
            EXPECT_EQ(stored, 0) << r.token;
        }
    }
}

TEST_F(password_check_test, sign_in_failure_is_logged_and_recorded) {
    EXPECT_EQ(t(password_sign_in(*c, str("sys"), md5_hex(str("wrong")), str(), str(), str("pbx.example"))), "false");
    EXPECT_TRUE(test_log::logged("Login failed for sys"));
    EXPECT_TRUE(c->session_id.empty());
    int row = weblogin::rows.last();
    ASSERT_GT(row, 0);
    EXPECT_EQ(t(weblogin::rows.get(row, weblogin::account)), "sys");
    EXPECT_EQ(t(weblogin::rows.get(row, weblogin::domain)), "1");   // the Host names the tenant
    EXPECT_NE(t(weblogin::rows.get(row, weblogin::success)), "true");
}

TEST_F(password_check_test, second_factor_code_failures) {
    const struct {
        const char* method;
        bool registered;
        const char* address;
        const char* log;
    } cases[] = {
        {"voice", false, "", "No entry for two-step authentication method voice"},
        {"email", false, "", "No entry for two-step authentication method email"},
        {"email", true, "", "No address for two-step authentication method email"},
        {"sms", true, "+15551234567", "No SMS ANI available for two-step authentication to +15551234567"},
    };
    for (const auto& k : cases) {
        apptokens::rows.delete_rows(apptokens::type, str("domain"));
        if (k.registered) {
            int row = apptokens_find_or_add(str(ta), str(tenant), str("domain"), str(k.method), false);
            apptokens::rows.set(row, apptokens::adr, str(k.address), true, false);
        }
        log_clear();
        send_second_factor_code(*c, str(ta), str(tenant), str("domain"), str(k.method));
        EXPECT_EQ(last_reply(), "false") << k.method;
        EXPECT_TRUE(test_log::logged(k.log)) << k.log;
    }
}

TEST_F(password_check_test, message_variables_by_level) {
    settings_set(setting_sys_name, str("Quilm Test"));
    settings_set(setting_email_list_performance, str("ops@system.example"));
    admins::rows.set(ta, admins::display, str("Tenant Admin"), false, false);
    admins::rows.set(ta, admins::email, str("ta@pbx.example"), true, false);
    admins::rows.set(sys, admins::display, str("System Admin"), false, false);
    admins::rows.set(sys, admins::email, str("sys@system.example"), true, false);
    extensions::rows.set(users::rows.get(a41, users::id).to_int(), extensions::first_name, str("Forty One"), true, false);
    account_set_setting(a41, str("email_address"), str("u41@pbx.example"));
    const struct {
        const char* type;
        std::string user, tenant_text;
        const char* expected;   // name|domain|email, "-" for absent
    } cases[] = {
        {"user", std::to_string(a41), "1", "Forty One|pbx.example|u41@pbx.example"},
        {"domain", std::to_string(ta), "1", "Tenant Admin|pbx.example|ta@pbx.example"},
        {"domain", std::to_string(sys), "1", "-|-|-"},   // a system administrator is no tenant's
        {"admin", std::to_string(sys), "", "System Admin|-|sys@system.example"},
        {"admin", std::to_string(ta), "", "-|-|-"},
        {"root", "admin", "", "Quilm Test|-|ops@system.example"},
    };
    for (const auto& k : cases) {
        std::map<str, str> v;
        second_factor_mail_variables(v, str(k.user.c_str()), str(k.tenant_text.c_str()), str(k.type));
        auto get = [&](const char* n) { return v.count(str(n)) ? t(v[str(n)]) : std::string("-"); };
        EXPECT_EQ(get("user"), k.user) << k.type;
        EXPECT_EQ(get("name") + "|" + get("domain") + "|" + get("email"), k.expected) << k.type << " " << k.user;
        if (std::string(k.expected) != "-|-|-") {
            EXPECT_EQ(get("lang"), "en") << k.type;
        }
    }
}

str sms_number(int) { return str("+15550001111"); }

TEST_F(password_check_test, code_and_reset_messages) {
    ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.example>"));
    // The tenant's template: the code reaches the body, the title the subject.
    builtin_files()[str("email_twofactor.htm")] = str("<title>Code</title>{secret} for {name}");
    builtin_files()[str("email_pwreset.htm")] = str("<title>Reset</title>{password} {minutes}");
    admins::rows.set(ta, admins::email, str("ta@pbx.example"), true, false);
    int row = apptokens_find_or_add(str(ta), str(tenant), str("domain"), str("email"), false);
    apptokens::rows.set(row, apptokens::adr, str("second@pbx.example"), true, false);
    send_second_factor_code(*c, str(ta), str(tenant), str("domain"), str("email"));
    EXPECT_EQ(last_reply(), "true");
    EXPECT_TRUE(mail_queued_to("second@pbx.example"));
    // An SMS sender number alone sends nothing: the text comes from the
    // template's header lines.
    int sms = apptokens_find_or_add(str(ta), str(tenant), str("domain"), str("sms"), false);
    apptokens::rows.set(sms, apptokens::adr, str("+15552223333"), true, false);
    tenant_sms_sender_number.provide(sms_number);
    log_clear();
    send_second_factor_code(*c, str(ta), str(tenant), str("domain"), str("sms"));
    EXPECT_EQ(last_reply(), "false");
    EXPECT_FALSE(test_log::logged("No SMS ANI available for two-step authentication to +15552223333"));
    EXPECT_EQ(apptokens::rows.get(sms, apptokens::token).length(), 6);
    tenant_sms_sender_number.provide(nullptr);
    send_second_factor_code(*c, str(ta), str(tenant), str("domain"), str("sms"));
    EXPECT_TRUE(test_log::logged("No SMS ANI available for two-step authentication to +15552223333"));
    // The reset message goes to the administrator's address of record.
    log_clear();
    second_factor(*c, str(ta), str(tenant), str("domain"), str("POST"), str("{\"factor\":\"reset\"}"), str());
    EXPECT_EQ(last_reply(), "true");
    int reset = apptokens::rows.find(apptokens::factor, str("reset"), apptokens::type, str("domain"));
    ASSERT_GT(reset, 0);
    str token = apptokens::rows.get(reset, apptokens::token);
    EXPECT_EQ(token.length(), 16);
    EXPECT_TRUE(mail_queued_to("ta@pbx.example"));
    for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find(t(token)), std::string::npos) << line;
    builtin_files().erase(str("email_twofactor.htm"));
    builtin_files().erase(str("email_pwreset.htm"));
}

std::vector<std::string> sms_sent;
void sms_to_gateway(int tenant, const str& from, const str& name, const str& to, const str& text) {
    sms_sent.push_back(std::to_string(tenant) + "|" + t(from) + "|" + t(name) + "|" + t(to) + "|" + t(text));
}

std::string shipped_file(const char* name) {
    std::ifstream in(std::string(QUILM_SOURCE_DIR) + "/web/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST_F(password_check_test, code_by_sms_from_the_template_header) {
    const std::string shipped = shipped_file("email_twofactor.htm");
    ASSERT_FALSE(shipped.empty());
    const struct {
        std::string template_text;
        bool hook;
        const char* reply;
        const char* sms;   // "{}" stands for the code; empty: nothing sent
    } cases[] = {
        {shipped, true, "true", "Your sign-in code is {}. It is valid for a few minutes and only once."},
        // The first "sms" header with a value counts.
        {"<title>C</title>{ssi header sms}{ssi header}{ssi header sms}Code {ssi variable secret}{ssi header}"
         "{ssi header sms}second{ssi header}",
         true, "true", "Code {}"},
        {"<title>C</title>{ssi header Subject}Code {ssi variable secret}{ssi header}", true, "false", ""},
        // Without the script hook the reply is the same; the log says nothing went out.
        {shipped, false, "true", ""},
    };
    int row = apptokens_find_or_add(str(a41), str(tenant), str("user"), str("sms"), false);
    apptokens::rows.set(row, apptokens::adr, str("+15552223333"), true, false);
    tenant_sms_sender_number.provide(sms_number);
    for (const auto& k : cases) {
        builtin_files()[str("email_twofactor.htm")] = str(k.template_text.c_str());
        sms_send_hook.provide(k.hook ? sms_to_gateway : nullptr);
        sms_sent.clear();
        // A line of its own, so that the lines of the case before are not
        // folded into a repeat count.
        log_message(log_email, 5, 0, str(k.template_text.c_str()));
        log_clear();
        send_second_factor_code(*c, str(a41), str(tenant), str("user"), str("sms"));
        EXPECT_EQ(last_reply(), k.reply) << k.template_text;
        std::string code = t(apptokens::rows.get(row, apptokens::token));
        ASSERT_EQ(code.size(), 6u);
        std::string want = k.sms;
        if (!want.empty()) {
            want.replace(want.find("{}"), 2, code);
            EXPECT_EQ(sms_sent, std::vector<std::string>{"1|+15550001111||+15552223333|" + want}) << k.template_text;
        } else {
            EXPECT_TRUE(sms_sent.empty()) << k.template_text;
        }
        EXPECT_EQ(test_log::logged("Sent two-step authentication SMS to +15552223333"), std::string(k.reply) == "true");
        if (!k.hook) {
            EXPECT_TRUE(test_log::logged("Send SMS to +15552223333: the SMS script hook is not built, nothing done"));
        }
        // The code reaches the telephone only: no log line or its detail (the
        // rendered variables included) holds it.
        EXPECT_TRUE(test_log::logged("Generating email from file email_twofactor.htm with the following variables:"))
            << k.template_text;
        for (const log_record& r : log_buffer_global().records) {
            for (std::string line : {t(r.text), t(r.attachment)}) {
                for (const char* number : {"+15552223333", "+15550001111"})
                    for (size_t at; (at = line.find(number)) != std::string::npos;) line.erase(at, strlen(number));
                EXPECT_EQ(line.find(code), std::string::npos) << line;
            }
        }
    }
    builtin_files().erase(str("email_twofactor.htm"));
}

TEST_F(password_check_test, code_template_modified_for_the_tenant_or_the_system) {
    builtin_files()[str("email_twofactor.htm")] = str("{ssi header sms}Built-in {ssi variable secret}{ssi header}");
    add_row(webpages::rows, {{"name", "email_twofactor.htm"}, {"domain", ""}, {"user", ""},
                       {"content", "\xEF\xBB\xBF{ssi header sms}System {ssi variable secret}{ssi header}"}});
    add_row(webpages::rows, {{"name", "email_twofactor.htm"}, {"domain", "1"}, {"user", ""},
                       {"content", "{ssi header sms}Tenant {ssi variable secret}{ssi header}"}});
    tenant_sms_sender_number.provide(sms_number);
    sms_send_hook.provide(sms_to_gateway);
    const struct {
        const char* type;
        std::string user, tenant_text;
        const char* text;
    } cases[] = {
        {"domain", std::to_string(ta), "1", "Tenant "},
        // Root's and the system administrators' codes take the system's copy.
        {"root", "admin", "", "System "},
        {"admin", std::to_string(sys), "", "System "},
    };
    for (const auto& k : cases) {
        int row = apptokens_find_or_add(str(k.user.c_str()), str(k.tenant_text.c_str()), str(k.type), str("sms"), false);
        apptokens::rows.set(row, apptokens::adr, str("+15552223333"), true, false);
        sms_sent.clear();
        send_second_factor_code(*c, str(k.user.c_str()), str(k.tenant_text.c_str()), str(k.type), str("sms"));
        EXPECT_EQ(last_reply(), "true") << k.type;
        std::string code = t(apptokens::rows.get(row, apptokens::token));
        ASSERT_EQ(sms_sent.size(), 1u) << k.type;
        EXPECT_EQ(sms_sent[0], std::string(k.tenant_text.empty() ? "0" : k.tenant_text) +
                                   "|+15550001111||+15552223333|" + k.text + code)
            << k.type;
    }
    builtin_files().erase(str("email_twofactor.htm"));
}

bool forward_only_to_100(int, int, const str& number) { return number == "100"; }

TEST_F(password_check_test, user_settings_by_policy) {
    domains::rows.set(tenant, domains::ani, str("+4930123 office:+4930999"), true, false);
    users::rows.set(a42, users::ani, str("+4930555"), true, false);
    users::rows.set(a41, users::ani, str("main:+4930777 a:b:+4930888"), true, false);
    const struct {
        const char* policy;
        const char* value;
        bool allowed;
    } ani[] = {
        {"ani", "+999", true},           {"nanpa", "+12125551234", true}, {"nanpa", "+121255512345", false},
        {"nanpa", "+442075551234", false}, {"domain", "+4930999", true},  {"domain", "+4930555", true},
        {"domain", "+4930444", false},   {"own", "+4930777", true},      {"own", "+4930888", false},
        {"", "+4930777", false},         {"other", "+4930777", false},
    };
    for (const auto& k : ani) {
        domains::rows.set(tenant, domains::anipolicy, str(k.policy), true, false);
        EXPECT_EQ(user_setting_permitted(tenant, a41, str("ani"), str(k.value)), k.allowed) << k.policy << k.value;
    }
    EXPECT_FALSE(user_setting_permitted(tenant, a41, str("euse"), str("")));
    EXPECT_TRUE(user_setting_permitted(tenant, a41, str("display"), str("anything")));
    // Without a forwarding policy no forward is allowed.
    EXPECT_FALSE(user_setting_permitted(tenant, a41, str("cfa"), str("100")));
    call_forward_permitted.provide(forward_only_to_100);
    for (const char* s : {"cfa", "cfb", "cfn", "cfd", "dnd_forward"}) {
        EXPECT_TRUE(user_setting_permitted(tenant, a41, str(s), str("100"))) << s;
        EXPECT_FALSE(user_setting_permitted(tenant, a41, str(s), str("+19005550000"))) << s;
    }
}

}  // namespace

}  // namespace password_check_test
