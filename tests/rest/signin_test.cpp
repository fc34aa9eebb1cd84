// Sign-in pieces: TOTP against the RFC 6238 vectors, query arguments and
// paging, the strong-password rule, the token store, the REST access checks
// by session and Basic credentials, and the session cookie.
#include "config/account_settings.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/settings_catalogue.h"
#include "config/strong_login.h"
#include "crypto/hash.h"
#include "rest/login_sessions.h"
#include "rest/password_check.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/token_store.h"
#include "storage/disk_table.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "web/http_connections.h"
#include "web/request_preamble.h"
#include "web/request_statistics.h"
#include "web/web_session.h"
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace signin_test {

namespace {

// Copies by length, not up to a NUL, and gives a type that the test macros can compare and print.
std::string t(const str& v) { return std::string(v.data(), size_t(v.length())); }

// RFC 6238 appendix B, SHA-1: the ASCII key "12345678901234567890"; the six
// low digits of the eight-digit codes.
TEST(totp, rfc6238_sha1_vectors) {
    // totp_value takes the key as raw bytes. The Base32 form of the same key is used in
    // check_edges, where totp_check decodes it.
    const str key("12345678901234567890");
    struct row {
        uint64_t time;
        uint32_t code;
    } rows[] = {{59, 287082}, {1111111109, 81804}, {1111111111, 50471},
                {1234567890, 5924}, {2000000000, 279037}, {20000000000ull, 353130}};
    // Time becomes a step by whole division, so 59 lies in step 1. Codes are compared as numbers:
    // 81804 stands for the six digits 081804.
    for (const row& r : rows) EXPECT_EQ(totp_value(key, r.time / 30), r.code) << r.time;
}

// Acceptance covers the current step and the one before it, and a step must be later than the last
// one used. The text must be one to six plain digits, so signs, letters and a seventh digit are
// refused.
TEST(totp, check_edges) {
    const str secret("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");   // Base32 of the same key
    uint64_t step = 0;
    // 1111111111 lies in step 37037037; the previous step's code is 07081804.
    struct row {
        const char* code;
        // The last step already used. With 37037036 here the previous step's code is refused,
        // because its own step is not greater than that.
        uint64_t last;
        bool ok;
    } rows[] = {
        {"050471", 0, true},          // current step
        {"50471", 0, true},           // the same number without leading zero
        {"081804", 0, true},          // previous step
        {"050471", 37037037, false},  // already used: replay
        {"081804", 37037036, false},  // previous step already used
        {"", 0, false},
        {"+50471", 0, false},
        {"-50471", 0, false},
        {"0050471", 0, false},        // seven digits
        {"05047a", 0, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(totp_check(secret, str(r.code), 1111111111, r.last, step), r.ok) << r.code << " " << r.last;
    // The next step's code is not accepted.
    str key = base32_decode(secret);
    // Made from a number, this text has no leading zeros. The row "50471" shows that such a form
    // is acceptable, so the refusal below is due to the step alone.
    str next(long(totp_value(key, 1111111111 / 30 + 1)));
    EXPECT_FALSE(totp_check(secret, next, 1111111111, 0, step));
    ASSERT_TRUE(totp_check(secret, str("050471"), 1111111111, 0, step));
    // On success the matched step is handed back. It is the same number that makes the replay row
    // above fail when passed as the last step.
    EXPECT_EQ(step, 37037037u);
}

// The last of several equal names wins, a plus sign stays a plus sign, and a value ends at a
// second equals sign unless that sign is percent-encoded. A broken percent sequence is left as it
// stands.
TEST(query_args, table) {
    struct row {
        const char* query;
        const char* name;
        const char* before;
        const char* value;
        bool found;
    } rows[] = {
        {"", "a", "keep", "keep", false},
        {"a=1&a=2", "a", "", "2", true},
        {"a=x%20y+z", "a", "", "x y+z", true},
        {"a=b=c", "a", "", "b", true},
        {"a=b%3Dc", "a", "", "b=c", true},
        {"&&a=1", "a", "", "1", true},
        {"=a", "a", "x", "", true},
        {"b=1", "a", "keep", "keep", false},
        {"a=1%2", "a", "", "1%2", true},
    };
    for (const row& r : rows) {
        // The output starts with a known text, since a name that is not found must leave it
        // untouched while a found but empty value must clear it.
        str v(r.before);
        // Starting from the opposite of the expected result proves that the function writes the
        // flag in both cases.
        bool f = !r.found;
        query_args_found1(str(r.query), r.name, v, f);
        EXPECT_EQ(t(v), r.value) << r.query;
        EXPECT_EQ(f, r.found) << r.query;
    }
}

// Page and size fall back to 1 and 25 when they are missing, not numbers or below 1, and the
// filter is lowered to small letters. The skip is (page - 1) * size, so page 3 of size 10 skips
// 20.
TEST(list_paging, table) {
    struct row {
        const char* query;
        int page, size;
        const char* filter;
        int64_t skip;
    } rows[] = {
        {"", 1, 25, "", 0},
        {"page=0&size=x", 1, 25, "", 0},
        {"page=-3&size=10", 1, 10, "", 0},
        {"page=3&size=10&filter=ABC", 3, 10, "abc", 20},
        {"page=2147483647&size=2147483647", 2147483647, 2147483647, "", int64_t(2147483646) * 2147483647},
    };
    for (const row& r : rows) {
        list_paging p;
        list_paging::parse(p, str(r.query));
        EXPECT_EQ(p.page, r.page) << r.query;
        EXPECT_EQ(p.size, r.size) << r.query;
        EXPECT_EQ(t(p.filter), r.filter) << r.query;
        // The last row's product is far beyond 32 bits, so the multiplication has to be done in 64
        // bits.
        EXPECT_EQ(p.skip(), r.skip) << r.query;
    }
}

// The rule as the rows show it: exactly 16 characters, at least 9 of them different, with no blank
// and no at sign. Upper and lower case count as different, which is why eight letters in both
// cases pass.
TEST(strong_login, password_rule) {
    struct row {
        const char* password;
        bool strong;
    } rows[] = {
        {"", false},
        {"abcdefghABCDEFGH", true},
        {"abcdefghabcdefgh", false},          // 8 different characters
        {"abcdefghiabcdefg", true},           // 9 different
        {"abcdefghi bcdefg", false},          // a blank
        {"abcdefghi@bcdefg", false},          // an at sign
        {"abcdefghiABCDEF", false},           // 15 characters
        {"abcdefghiABCDEFGH", false},         // 17 characters
        {"!$+#*_-abcdefghi", true},
    };
    for (const row& r : rows) EXPECT_EQ(web_password_is_strong(str(r.password)), r.strong) << r.password;
}

// Decides by the path's text alone. A name without an extension still counts as possible
// provisioning, while pages, styles, scripts, images, assets and REST paths do not.
TEST(request_statistics, provisioning_paths) {
    struct row {
        const char* path;
        bool maybe;
    } rows[] = {
        {"prov/x.cfg", true},   {"", false},          {"welcome.htm", false}, {"dom_x.htm", false},
        {"img/a.png", false},   {"a/b.js", false},    {"assets/x", false},    {"000413ab12cd.cfg", true},
        {"pagename", true},     {"x.css", false},     {"x.js.map", false},    {"rest/system/login", false},
    };
    for (const row& r : rows) EXPECT_EQ(may_be_provisioning_path(str(r.path)), r.maybe) << r.path;
}

TEST(request_statistics, eleven_equal_paths_list_the_first_ten_in_reverse_order) {
    // The counts outlive a test, so they are cleared before and after; otherwise paths counted
    // elsewhere would mix into the list.
    http_uri_statistics_clear();
    // Eleven paths from a to k are counted once each. The list has room for ten, and with equal
    // counts the latecomer k is the one left out.
    for (char ch = 'a'; ch <= 'k'; ch++) count_http_uri(str(ch == 'k' ? "k" : std::string(1, ch).c_str()));
    std::vector<str> lines = http_uri_top_lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(t(lines.front()), "1: j");
    EXPECT_EQ(t(lines.back()), "1: a");
    http_uri_statistics_clear();
}

TEST(preamble, cookie_and_origin_texts) {
    // The key ends at the hyphen, so "abc-def" yields "abc". In the next line a semicolon inside
    // quotes does not start a new cookie, and after that "sessions" does not pass for "session".
    EXPECT_EQ(t(session_key_of_cookie(str("a=1; session=abc-def; b=2"))), "abc");
    EXPECT_EQ(t(session_key_of_cookie(str("x=\"a;session=no\"; session=\"q\""))), "q");
    EXPECT_EQ(t(session_key_of_cookie(str("sessions=1"))), "");
    // The host is lowered and loses its scheme and port. An IPv6 address also loses its brackets,
    // and a text without a scheme comes back as it is.
    EXPECT_EQ(t(origin_host(str("https://PBX.Example:8443"))), "pbx.example");
    EXPECT_EQ(t(origin_host(str("http://[::1]:80"))), "::1");
    EXPECT_EQ(t(origin_host(str("null"))), "null");
}

// The time returned to the REST code through pinned(). Tests move it forward by hand, in
// microseconds, to let tokens expire or to space sign-ins apart.
usec_time pinned_now;
usec_time pinned() { return pinned_now; }

// Runs the sign-in code against tables in a loaded directory with one hand-made request. The
// request and session stores are shared by the process, so they are emptied on the way in and on
// the way out.
class signin_table_test : public loaded_dir_test {
protected:
    // Created by http_request_create and not deleted here; TearDown drops it through
    // http_requests_clear.
    http_request* c = nullptr;
    void SetUp() override {
        loaded_dir_test::SetUp();
        pinned_now = usec_time::from_seconds(1700000000);
        rest_set_wall_clock(pinned);
        http_requests_clear();
        web_sessions_clear();
        c = http_request_create();
        c->version = str("HTTP/1.1");
        c->internal_request = true;
    }
    void TearDown() override {
        rest_set_wall_clock(nullptr);
        http_requests_clear();
        web_sessions_clear();
        loaded_dir_test::TearDown();
    }
    // Replaces the whole request head but leaves the session id alone, so a session started
    // earlier in the test would still be in force.
    void basic(const char* user_colon_pass) {
        c->head = str("GET /rest/system/2nd HTTP/1.1\r\nAuthorization: Basic ") + base64_encode(str(user_colon_pass), -1) +
                  "\r\n\r\n";
    }
    // The tenant is the text of a tenant's row number, empty for a system administrator. The api
    // cell decides whether the account may use Basic credentials.
    int admin(const char* name, const char* tenant, const char* password, const char* api, const char* type = "") {
        int row = admins::rows.new_row(false);
        admins::rows.set(row, admins::name, str(name), false, false);
        admins::rows.set(row, admins::domain, str(tenant), false, false);
        admins::rows.set(row, admins::password, str(password), false, false);
        admins::rows.set(row, admins::api, str(api), false, false);
        // The final cell is the one set with the save flag, so the row is saved once, when it is
        // complete.
        admins::rows.set(row, admins::type, str(type), true, false);
        return row;
    }
    // Starts a session on the request and then replaces the head, so Basic credentials from an
    // earlier basic() call cannot help a later check to pass.
    void session(int level, int owner, const char* tenant) {
        web_session s;
        s.level = level;
        s.id = owner;
        if (*tenant) s.attributes[str("domain")] = str(tenant);
        c->start_session(s, web_session_new_key());
        c->head = str("GET / HTTP/1.1\r\n\r\n");
    }
};

TEST_F(signin_table_test, token_store) {
    token_create(str("root"), 0, 0, str("ch1"), 60, str("get-password"), str("challenge"), str("ua"), str("ip"));
    str type, adr;
    int user = -1, tenant = -1;
    // The return value is 0 even for this good check, because a password token is removed once it
    // is used. Success shows in the filled type and address.
    EXPECT_EQ(token_check(str("ch1"), str("get-password"), str(), str(), type, user, tenant, adr), 0);
    EXPECT_EQ(t(type), "root");
    EXPECT_EQ(t(adr), "challenge");
    // Cleared so that "root" left over from the first check cannot be taken for an answer of the
    // second.
    type.clear();
    EXPECT_EQ(token_check(str("ch1"), str("get-password"), str(), str(), type, user, tenant, adr), 0);
    EXPECT_EQ(t(type), "");   // used up: the second check finds nothing
    // Expired after its lifetime.
    token_create(str("user"), 7, 2, str("ch2"), 60, str("get-password"), str(), str(), str());
    // 61 seconds in microseconds, one more than the token's lifetime of 60.
    pinned_now = usec_time(pinned_now.v + 61000000u);
    EXPECT_EQ(token_check(str("ch2"), str("get-password"), str(), str(), type, user, tenant, adr), 0);
    EXPECT_EQ(t(type), "");
    EXPECT_TRUE(test_log::logged("Password token user expired"));
    // Lifetime 0: no expiry for the checks, invalid for token_row_valid.
    token_create(str("user"), 7, 2, str("app1"), 0, str("apptoken"), str(), str(), str());
    // Unlike a password token, an app token survives its check: the row number comes back and the
    // row takes on the address of the caller. It was made without an expiry, so the text found
    // below was written by this check.
    int row = token_check(str("app1"), str("apptoken"), str("1.2.3.4"), str("agent"), type, user, tenant, adr);
    ASSERT_GT(row, 0);
    EXPECT_EQ(t(apptokens::rows.get(row, apptokens::ip)), "1.2.3.4");
    EXPECT_FALSE(apptokens::rows.get(row, apptokens::expires).empty());   // slides by cookie_duration
    // A row with a type but no expiry. token_row_valid not only refuses it but deletes it as well.
    int keep = apptokens::rows.new_row(false);
    apptokens::rows.set(keep, apptokens::type, str("user"), true, false);
    EXPECT_FALSE(token_row_valid(keep));
    EXPECT_FALSE(apptokens::rows.exists(keep));
}

// The values include fractions that need leading zeros, such as 1 and 1700000000000001
// microseconds, and one close to the upper end of 64 bits. The malformed texts must be read just
// as the general parser reads them.
TEST(token_store, time_texts_are_the_clock_forms) {
    // The direct forms give exactly what usec_time's own text forms give.
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(999999), uint64_t(1000000), uint64_t(1700000000123456),
                       uint64_t(1700000000000001), uint64_t(9999999999999999999u)})
        EXPECT_EQ(t(rest_time_text(usec_time(v))), t(usec_time(v).to_text())) << v;
    for (const char* text : {"1700000000.123456", "0.000000", "1.000001", "9999999999999.999999", "1700000000.5",
                             "1700000000", "", ".123456", "1.2.3456", "12345678901234.000000", " 1700000000.000001",
                             "1700000000.00000a", "+1.000000", "1700000000.1234567", "x700000000.000000"})
        EXPECT_EQ(rest_time_of(str(text)).v, usec_time::from_seconds_text(str(text)).v) << text;
}

TEST_F(signin_table_test, purge_keeps_the_rows_the_parsed_expiry_keeps) {
    // now is 1700000000.000000; texts of its length in the common form are
    // compared as text, every other form as the clock reads it.
    const char* texts[] = {"1700000000.000000", "1700000000.000001", "1699999999.999999", "1700000001.000000",
                           "0700000000.000000", "2700000000.000000", "1700000000.00000a", "17000000000000000",
                           "1700000000,000001", "x700000000.000001", "1700000000.5",      "170000000.999999",
                           "17000000000.000000", "1700000001",       "1.2.3456",          " 1700000000.00001",
                           "9999999999.999999", "0000000000.000000"};
    std::vector<int> rows;
    for (const char* text : texts) {
        int row = apptokens::rows.new_row(false);
        // User 9 and type "user" match the purge call below, so the expiry text alone decides
        // which rows go.
        apptokens::rows.set(row, apptokens::user, str("9"), false, false);
        apptokens::rows.set(row, apptokens::type, str("user"), false, false);
        apptokens::rows.set(row, apptokens::expires, str(text), true, false);
        rows.push_back(row);
    }
    token_purge_expired(9, str("user"), pinned_now);
    // The expectation is computed with the parser. The comparison is strict, so a row that expires
    // exactly now, as the first one does, is removed.
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(apptokens::rows.exists(rows[i]), pinned_now < rest_time_of(str(texts[i]))) << texts[i];
}

TEST_F(signin_table_test, root_checks) {
    ctrl_write_setting(setting_pw_user, str("admin"));
    // The setting holds the MD5 text while the Basic header carries the plain password, so the
    // check has to hash what it receives.
    ctrl_write_setting(setting_pw_pass, md5_hex(str("secret")));
    ctrl_write_setting(setting_pw_api, str("true"));
    struct row {
        const char* credentials;
        bool root;
    } rows[] = {{"admin:secret", true}, {"admin:wrong", false}, {"other:secret", false}, {"admin:", false}};
    for (const row& r : rows) {
        basic(r.credentials);
        EXPECT_EQ(rest_check_root(*c, true), r.root) << r.credentials;
        EXPECT_EQ(rest_check_system_admin(*c, str()), r.root) << r.credentials;
    }
    basic("admin:secret");
    EXPECT_TRUE(rest_check_system_admin(*c, str("manager")));   // root Basic passes a typed check
    ctrl_write_setting(setting_pw_api, str("false"));
    // The head still carries the right credentials; turning pw_api off is enough to refuse them.
    EXPECT_FALSE(rest_check_root(*c, true));
    session(session_level_root, 0, "");
    // A root session does not depend on pw_api, which is still off here.
    EXPECT_TRUE(rest_check_root(*c, true));
    EXPECT_FALSE(rest_check_system_admin(*c, str("manager")));   // a root session fails a typed check
    ctrl_write_setting(setting_pw_pass, str());
    // With an empty root password the second argument matters: true refuses even the root session,
    // false lets it through.
    EXPECT_FALSE(rest_check_root(*c, true));
    EXPECT_TRUE(rest_check_root(*c, false));
}

// Tells which token rows count as a second factor. The factor must be totp, sms or email in
// exactly that spelling, and kind and user must fit too: a "domain" row for 3 leaves administrator
// 3 unaffected.
TEST_F(signin_table_test, second_factor_rows_by_kind_user_and_factor) {
    struct token_row {
        const char* type;
        const char* user;
        const char* factor;
    };
    struct case_row {
        std::vector<token_row> tokens;
        // True means that no second factor is registered for that identity, in line with the names
        // of the functions checked below.
        bool root, admin3, admin4, domain5;
    } cases[] = {
        {{}, true, true, true, true},
        {{{"root", "", "cookie"}, {"admin", "3", ""}, {"user", "", "totp"}}, true, true, true, true},
        {{{"root", "", "totp"}}, false, true, true, true},
        {{{"root", "", "sms"}, {"root", "", "email"}}, false, true, true, true},
        {{{"admin", "3", "sms"}}, true, false, true, true},
        {{{"admin", "3", "email"}, {"admin", "4", "cookie"}}, true, false, true, true},
        {{{"admin", "4", "totp"}, {"domain", "3", "totp"}}, true, true, false, true},
        {{{"domain", "5", "email"}, {"root", "5", "none"}}, true, true, true, false},
        {{{"domain", "6", "sms"}, {"domain", "5", "SMS"}}, true, true, true, true},
    };
    for (const case_row& c : cases) {
        // Each case starts from an empty table, since a row left by the case before would count as
        // a factor here.
        apptokens::rows.delete_all_rows();
        for (const token_row& r : c.tokens) {
            int row = apptokens::rows.new_row(false);
            apptokens::rows.set(row, apptokens::user, str(r.user), false, false);
            apptokens::rows.set(row, apptokens::factor, str(r.factor), false, false);
            apptokens::rows.set(row, apptokens::type, str(r.type), true, false);
        }
        SCOPED_TRACE(c.tokens.size());
        EXPECT_EQ(no_second_factor_root(), c.root);
        EXPECT_EQ(no_second_factor_admin(3), c.admin3);
        EXPECT_EQ(no_second_factor_admin(4), c.admin4);
        EXPECT_EQ(no_second_factor_domain(5), c.domain5);
    }
    apptokens::rows.delete_all_rows();
}

TEST_F(signin_table_test, admin_checks) {
    // The password contains colons, so the credentials must be split at the first colon only.
    int sys = admin("ops", "", "pw:with:colons", "true");
    int ten = admin("boss", "5", "pw5", "true");
    admin("quiet", "", "pw", "false");
    basic("ops:pw:with:colons");
    EXPECT_TRUE(rest_check_system_admin(*c, str()));
    // A system administrator passes for a tenant that the account is not tied to.
    EXPECT_TRUE(rest_check_tenant_admin(*c, 6));
    basic("quiet:pw");
    // The password is right, but the account's api cell is "false".
    EXPECT_FALSE(rest_check_system_admin(*c, str()));
    basic("boss:pw5");
    EXPECT_TRUE(rest_check_tenant_admin(*c, 5));
    EXPECT_FALSE(rest_check_tenant_admin(*c, 6));
    // A registered second factor refuses Basic credentials but not a session.
    int f = apptokens::rows.new_row(false);
    // The factor row refers to the administrator by row number and by the type "admin"; both are
    // needed for it to be found.
    apptokens::rows.set(f, apptokens::user, str(sys), false, false);
    apptokens::rows.set(f, apptokens::factor, str("totp"), false, false);
    apptokens::rows.set(f, apptokens::type, str("admin"), true, false);
    basic("ops:pw:with:colons");
    EXPECT_FALSE(rest_check_system_admin(*c, str()));
    session(session_level_admin, sys, "");
    EXPECT_TRUE(rest_check_system_admin(*c, str()));
    session(session_level_tenant, ten, "5");
    EXPECT_TRUE(rest_check_tenant_admin(*c, 5));
    EXPECT_FALSE(rest_check_tenant_admin(*c, 6));
    // Tenant 0 is not a wildcard: a tenant administrator is refused there just as for tenant 6.
    EXPECT_FALSE(rest_check_tenant_admin(*c, 0));
    EXPECT_FALSE(rest_check_user(*c, 0));
}

// Levels 0 and 1 reach tenant 0 without a domain attribute. Level 2 reaches the tenant in its
// attribute and no other, while levels 3 and 4 are refused even for their own.
TEST_F(signin_table_test, may_access_tenant) {
    struct row {
        int level;
        const char* domain;
        int tenant;
        bool may;
    } rows[] = {{0, "", 0, true}, {1, "", 0, true}, {2, "5", 5, true}, {2, "5", 6, false},
                {2, "5", 0, false}, {3, "5", 5, false}, {4, "5", 5, false}};
    for (const row& r : rows) {
        web_session s;
        s.level = r.level;
        if (*r.domain) s.attributes[str("domain")] = str(r.domain);
        EXPECT_EQ(s.may_access_tenant(r.tenant), r.may) << r.level << " " << r.tenant;
    }
}

// A name typed into the web sign-in form: left alone with a tenant or empty,
// a long number names the account that has it in the first tenant that does,
// anything else takes the request's host as its tenant.
TEST_F(signin_table_test, user_address_for_login) {
    // Fills a row by column name, so one helper serves tables with different columns. The cells
    // are set without saving.
    auto add = [](table& t, std::initializer_list<std::pair<const char*, const char*>> cells) {
        int row = t.new_row(false);
        for (const auto& [name, value] : cells) t.set(row, column_named(t, str(name)), str(value), false, false);
        return row;
    };
    // Created first and without the number, so the search has to go past this tenant to reach
    // two.example.
    int one = add(domains::rows, {{"name", "one.example"}});
    int two = add(domains::rows, {{"name", "two.example"}});
    int ext = add(extensions::rows, {});
    // The std::to_string temporaries live until the end of this whole statement, so the pointers
    // into them stay valid while add() runs.
    int account = add(users::rows, {{"alias", "1"}, {"domain", std::to_string(two).c_str()},
                              {"id", std::to_string(ext).c_str()}, {"type", "extensions"}});
    add(user_alias::rows, {{"domain", std::to_string(two).c_str()}, {"name", "41"}, {"type", "acc"},
                     {"user", std::to_string(account).c_str()}});
    // The number is a second alias of the same account. The lookup finds the account by it, but
    // the resulting address is built from the "acc" alias 41.
    add(user_alias::rows, {{"domain", std::to_string(two).c_str()}, {"name", "+4930123456"}, {"type", "did"},
                     {"user", std::to_string(account).c_str()}});
    (void)one;
    struct row {
        const char* name;
        const char* host;
        const char* address;
    } rows[] = {{"", "pbx.example", ""},
                {"41@two.example", "pbx.example", "41@two.example"},
                {"40", "pbx.example", "40@pbx.example"},
                {"+4930123456", "pbx.example", "41@two.example"},
                {"+49 30 123456", "pbx.example", "41@two.example"},   // separators go
                {"+4930999999", "pbx.example", "+4930999999@pbx.example"},
                {"12345", "pbx.example", "12345@pbx.example"}};      // too short to be a number
    for (const row& r : rows)
        EXPECT_EQ(t(user_address_for_login(str(r.name), str(r.host))), r.address) << r.name;
}

// A system administrator's web sign-in: the client is white-listed for the
// session's time, the level and row follow the admins row (0 the built-in
// one), the language falls back to the system's, and the next page is the
// session's own.
TEST_F(signin_table_test, admin_login_session) {
    ctrl_write_setting(setting_session_timeout, str("600"));
    // The api cell is "false", which would refuse Basic credentials; the web sign-in below goes
    // through all the same.
    int row = admin("boss", "", "x", "false");
    struct rowcase {
        int row;
        const char* language;
        int level;
        const char* lang;
    } rows[] = {{row, "de", session_level_admin, "de"}, {0, "uk", session_level_root, "en"}};
    for (const rowcase& r : rows) {
        web_session s;
        s.attributes[str("reg_link")] = str("/reg/next.htm");
        // The method hands back the page stored in reg_link while it fills in the session's level,
        // row and language.
        EXPECT_EQ(t(c->admin_login_session(s, str(r.language), r.row)), "/reg/next.htm");
        EXPECT_EQ(s.level, r.level);
        EXPECT_EQ(s.id, r.row);
        EXPECT_EQ(t(s.attribute(str("lang"))), r.lang);
    }
    web_session s;
    // Neither a language nor a next page is given: the language is then chosen from the system's
    // setting, and reg_link stays empty.
    c->admin_login_session(s, str(), row);
    EXPECT_EQ(t(s.attribute(str("lang"))), t(web_language_choose(system_web_language())));
    EXPECT_TRUE(s.attribute(str("reg_link")).empty());
}

TEST_F(signin_table_test, session_cookie_and_store) {
    session(session_level_root, 0, "");
    ASSERT_EQ(c->cookies.size(), 1u);
    std::string cookie = t(c->cookies[0]);
    // Searching backwards from position 0 can match at the start only, so this is a test for a
    // prefix.
    EXPECT_EQ(cookie.rfind("session=", 0), 0u);
    // On a connection without TLS the cookie gets SameSite=Lax and no Secure mark, which browsers
    // would not accept from a plain page.
    EXPECT_NE(cookie.find("; Path=/; HttpOnly; SameSite=Lax"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);
    str key = c->session_id;
    EXPECT_EQ(key.length(), 20);
    // The store is indexed by a digest of the key, never the key itself.
    EXPECT_EQ(web_sessions().count(key), 0u);
    // Callers still pass the plain key; the lookup forms the digest itself.
    EXPECT_NE(web_session_find(key), nullptr);
    c->tcp.tls_flag = 1;
    // add_session_cookie appends to the list, so the old cookie has to go for cookies[0] to be the
    // new one.
    c->cookies.clear();
    // Over TLS the SameSite value depends on this header: with Sec-Fetch-Site the cookie gets
    // None, without it, as further down, Strict.
    c->head = str("GET / HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\n\r\n");
    c->add_session_cookie();
    EXPECT_NE(t(c->cookies[0]).find("SameSite=None; Secure"), std::string::npos);
    c->cookies.clear();
    c->head = str("GET / HTTP/1.1\r\n\r\n");
    c->add_session_cookie();
    EXPECT_NE(t(c->cookies[0]).find("SameSite=Strict; Secure"), std::string::npos);
}

// The connection's session follows its session id, whatever sets it: the
// sign-in, the cookie of the next request, or a stage that drops it.
TEST_F(signin_table_test, session_follows_the_id) {
    web_session root, user;
    root.level = session_level_root;
    user.level = session_level_user;
    user.attributes[str("id")] = str("7");
    user.attributes[str("domain")] = str("3");
    c->start_session(root, web_session_new_key());
    str root_key = c->session_id;
    // Starting a second session moves the connection to the new key but leaves the first in the
    // store, so the rows below can switch back to it.
    c->start_session(user, web_session_new_key());
    str user_key = c->session_id;
    // The order matters: the root session has no account, so after the user session the
    // connection's account must fall from 7 to 0 and not linger.
    struct row {
        const str* key;
        bool has;
        int level;
        int account;
    } rows[] = {{&user_key, true, session_level_user, 7}, {&root_key, true, session_level_root, 0},
                {&user_key, true, session_level_user, 7}, {nullptr, false, session_level_none, 0}};
    for (const row& r : rows) {
        c->set_session(r.key ? *r.key : str());
        EXPECT_EQ(c->has_session(), r.has);
        EXPECT_EQ(c->get_session().level, r.level);
        EXPECT_EQ(c->tcp.account_id, r.account);
    }
    c->set_session(root_key);
    // The id is cleared directly, without set_session. The session must be looked up by the id at
    // each question, or the old one would still answer.
    c->session_id.clear();
    EXPECT_FALSE(c->has_session());
    EXPECT_FALSE(c->is_system_admin());
    c->session_id = root_key;
    EXPECT_TRUE(c->is_system_admin());
    // Here the id stays and the session disappears from the store. The connection must then report
    // level none and not hold on to what it had.
    web_session_remove(root_key);
    EXPECT_FALSE(c->has_session());
    EXPECT_EQ(c->get_session().level, session_level_none);
}

TEST_F(signin_table_test, many_sessions_each_found_by_its_key) {
    // Enough sessions for the store to grow several times while keys come and go.
    std::vector<str> keys;
    for (int i = 0; i < 3000; i++) {
        web_session s;
        // Even numbers become administrators and odd numbers users, so the level of a session also
        // tells whether it should survive the removal below.
        s.level = i % 2 ? session_level_user : session_level_admin;
        s.attributes[str("id")] = str(i);
        c->start_session(s, web_session_new_key());
        keys.push_back(c->session_id);
    }
    EXPECT_EQ(web_session_count(), 3000);
    // Steps of two remove the even half, 1500 of 3000, and leave gaps all through the store.
    for (size_t i = 0; i < keys.size(); i += 2) web_session_remove(keys[i]);
    EXPECT_EQ(web_session_count(), 1500);
    for (size_t i = 0; i < keys.size(); i++) {
        web_session* s = web_session_find(keys[i]);
        // Both directions are checked: a removed key finds nothing, and a kept key finds the
        // session with its own number.
        ASSERT_EQ(s != nullptr, i % 2 == 1) << i;
        if (!s) continue;
        EXPECT_EQ(s->attribute(str("id")).to_int(), int(i));
        EXPECT_EQ(s->level, session_level_user);
        // The first sessions' timers are re-armed after all that growth.
        c->set_session(keys[i]);
        // Refreshing works on the connection's current session, so set_session has to select it
        // first.
        c->refresh_session();
    }
    EXPECT_EQ(web_session_find(str("not a key")), nullptr);
}

// A timeout that is zero, negative or empty counts as 3600. After that the longer of timeout and
// session lifetime applies: 3600 against 2592000 gives 2592000, and 7200 against 60 gives 7200.
TEST_F(signin_table_test, session_expiry_seconds) {
    web_session s;
    struct row {
        const char* timeout;
        uint32_t lifetime;
        int seconds;
    } rows[] = {{"0", 0, 3600}, {"", 0, 3600}, {"-5", 0, 3600}, {"3600", 2592000, 2592000}, {"7200", 60, 7200}};
    for (const row& r : rows) {
        ctrl_write_setting(setting_session_timeout, str(r.timeout));
        s.lifetime = r.lifetime;
        EXPECT_EQ(web_session_expiry_seconds(s), r.seconds) << r.timeout;
    }
}

TEST_F(signin_table_test, weblogin_records) {
    web_session s;
    s.attributes[str("login_name")] = str("ops");
    c->head = str("POST /rest/system/login HTTP/1.1\r\nHost: pbx.example\r\nUser-Agent: ua1\r\n\r\n");
    // Repeated failures of the same client share one row and raise its counter, so three attempts
    // leave one row with "3".
    for (int i = 0; i < 3; i++) weblogin_record(*c, s, false);
    EXPECT_EQ(weblogin::rows.row_count(), 1);
    int row = weblogin::rows.last();
    EXPECT_EQ(t(weblogin::rows.get(row, weblogin::failures)), "3");
    weblogin_record(*c, s, true);
    // Ten minutes later the second success takes the place of the first: the row count stays at 2
    // while the counter, named failures, goes up for successes too.
    pinned_now = usec_time(pinned_now.v + 600000000u);
    weblogin_record(*c, s, true);
    EXPECT_EQ(weblogin::rows.row_count(), 2);
    // Asked for again, because the replacement is a new row with a new number.
    row = weblogin::rows.last();
    EXPECT_EQ(t(weblogin::rows.get(row, weblogin::failures)), "2");
    EXPECT_EQ(t(weblogin::rows.get(row, weblogin::success)), "true");
    weblogin_record(*c, s, false);
    EXPECT_EQ(weblogin::rows.row_count(), 3);   // a success in between starts a new failure row
    ctrl_write_setting(setting_login_storage_duration, str("0"));
    weblogin_record(*c, s, false);
    // With a storage duration of 0 nothing is recorded, yet the three rows already there remain.
    EXPECT_EQ(weblogin::rows.row_count(), 3);
}

// A sign-in record leaves the row files, index file and next id that a new
// row with its cells set one by one leaves: a failure, a success, and a
// success replacing the one before.
TEST_F(signin_table_test, weblogin_record_files_match_cells_set_one_by_one) {
    // A second table filled cell by cell serves as the model. Its columns are declared by the same
    // names, with the indexed flag on account and domain, so that the files can be compared byte
    // for byte.
    disk_table twin;
    for (const char* name : {"account", "domain", "url", "address", "stamp", "failures", "success", "ua"})
        twin.declare_column(str(name), std::string(name) == "account" || std::string(name) == "domain");
    twin.open(str("weblogin_twin"));
    // Writes one sign-in the slow way. The success cell is left out for a failure instead of being
    // set to "false", and the last cell is the one that saves the row.
    auto add = [&](const char* failures, bool success) {
        int id = twin.new_row(false);
        twin.set(id, column_named(twin, str("account")), str("ops"), false);
        twin.set(id, column_named(twin, str("domain")), str("4"), false);
        twin.set(id, column_named(twin, str("url")), str("http://pbx.example/"), false);
        twin.set(id, column_named(twin, str("address")), str("127.0.0.1:5060"), false);
        twin.set(id, column_named(twin, str("stamp")), rest_time_text(pinned_now), false);
        twin.set(id, column_named(twin, str("ua")), str("ua1"), false);
        if (success) twin.set(id, column_named(twin, str("success")), str("true"), false);
        twin.set(id, column_named(twin, str("failures")), str(failures), true);
        return id;
    };
    web_session s;
    s.attributes[str("login_name")] = str("ops");
    s.attributes[str("login_domain")] = str("4");
    s.attributes[str("ip")] = str("127.0.0.1:5060");
    c->head = str("POST /rest/system/login HTTP/1.1\r\nHost: pbx.example\r\nUser-Agent: ua1\r\n\r\n");
    weblogin_record(*c, s, false);
    add("1", false);
    weblogin_record(*c, s, true);
    add("1", true);
    pinned_now = usec_time(pinned_now.v + 60000000u);
    weblogin_record(*c, s, true);
    // The new row gets number 3 and the one before it, number 2, is then deleted: the successor is
    // written first and the old success removed after it.
    twin.delete_row(add("2", true) - 1);
    // Rows reach their files through the save log, so it has to settle before the files are read.
    save_log_settle();
    // A file that cannot be opened reads as an empty string, so two missing files would compare as
    // equal.
    auto file = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string ours = t(weblogin::rows.directory()) + "/", theirs = t(twin.directory()) + "/";
    for (const char* name : {"1.xml", "2.xml", "3.xml", "index/0.bin", "index.txt"})
        EXPECT_EQ(file(ours + name), file(theirs + name)) << name;
    // Rules out that empty match for the final row. The next line shows that the replaced row 2
    // has no content left.
    EXPECT_FALSE(file(ours + "3.xml").empty());
    EXPECT_TRUE(file(ours + "2.xml").empty());
}

// The challenge and app-token rows made whole leave the row files and next id
// that new rows with their cells set one by one leave (the token's cipher text
// aside: each write draws its own IV), and hold the same cells in the indexes.
TEST_F(signin_table_test, token_rows_match_cells_set_one_by_one) {
    table twin(true);
    // The columns are taken over from the real table with their encryption marks, so that both
    // store the token as cipher text.
    for (const str& name : apptokens::rows.column_names()) twin.declare_column(name, true, apptokens::rows.is_encrypted(column_named(apptokens::rows, name)));
    twin.open(str("apptokens_twin"));
    // Rows are matched by number further down, so both tables have to start counting at the same
    // place.
    ASSERT_EQ(apptokens::rows.next_id(), twin.next_id());
    struct row {
        const char* type;
        int user, tenant;
        const char* token;
        int lifetime;
        const char* factor;
        const char* adr;
        const char* ua;
        const char* ip;
    } rows[] = {
        {"root", 0, 0, "ch1", 60, "get-password", "challenge", "agent", "127.0.0.1"},
        {"user", 7, 2, "ch2", 60, "get-password", "c2", "", ""},
        {"domain", 3, 9, "app1", 0, "apptoken", "", "agent/2", "::1"},
        {"admin", -4, 0, "ch4", 1, "get-password", "c4", "", "10.0.0.1"},
    };
    std::vector<int> ids;
    for (const row& r : rows) {
        token_create(str(r.type), r.user, r.tenant, str(r.token), r.lifetime, str(r.factor), str(r.adr), str(r.ua),
                     str(r.ip));
        int id = twin.new_row(false);
        str stamp = rest_time_text(pinned_now);
        twin.set(id, column_named(twin, str("token")), str(r.token), false, false);
        // User and tenant 0 mean none and leave the cell unset, while a negative user such as -4
        // is written like any other number.
        if (r.user) twin.set(id, column_named(twin, str("user")), str(r.user), false, false);
        if (r.tenant) twin.set(id, column_named(twin, str("domain")), str(r.tenant), false, false);
        twin.set(id, column_named(twin, str("begins")), stamp, false, false);
        twin.set(id, column_named(twin, str("last")), stamp, false, false);
        // A lifetime of 0 leaves the expiry cell unset. Otherwise it is now plus the lifetime in
        // microseconds.
        if (r.lifetime > 0)
            twin.set(id, column_named(twin, str("expires")), rest_time_text(usec_time(pinned_now.v + uint64_t(r.lifetime) * 1000000u)),
                     false, false);
        twin.set(id, column_named(twin, str("ua")), str(r.ua), false, false);
        twin.set(id, column_named(twin, str("ip")), str(r.ip), false, false);
        twin.set(id, column_named(twin, str("factor")), str(r.factor), false, false);
        twin.set(id, column_named(twin, str("adr")), str(r.adr), false, false);
        twin.set(id, column_named(twin, str("type")), str(r.type), true, false);
        ids.push_back(id);
    }
    // The second factor's rows: found again, or added and saved when asked.
    struct found_row {
        const char* user;
        const char* tenant;
        const char* type;
        const char* factor;
        bool save;
    } found[] = {{"7", "2", "user", "totp", true}, {"", "", "root", "email", false}, {"7", "2", "user", "totp", true}};
    for (const found_row& f : found) {
        int made = apptokens_find_or_add(str(f.user), str(f.tenant), str(f.type), str(f.factor), f.save);
        // Repeats by hand what apptokens_find_or_add has to do: look for user, type and factor,
        // then accept the row only if its tenant agrees too.
        int id = twin.find_first(column_named(twin, str("user")), str(f.user), column_named(twin, str("type")), str(f.type), column_named(twin, str("factor")), str(f.factor));
        if (id <= 0 || twin.get(id, column_named(twin, str("domain"))) != str(f.tenant)) {
            id = twin.new_row(false);
            twin.set(id, column_named(twin, str("user")), str(f.user), false, false);
            twin.set(id, column_named(twin, str("domain")), str(f.tenant), false, false);
            twin.set(id, column_named(twin, str("factor")), str(f.factor), false, false);
            twin.set(id, column_named(twin, str("type")), str(f.type), f.save, false);
        }
        EXPECT_EQ(made, id) << f.factor;
        // The third request finds the row of the first, so its number is not listed twice. That
        // leaves the unsaved email row as the last entry, which the check on ids.back() relies on.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    save_log_settle();
    auto file = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The token element's content is its IV and cipher text.
    auto without_token = [](std::string text) {
        // Cuts out what stands between the opening and closing token tags, and leaves a text
        // without such an element unchanged.
        size_t at = text.find("<token");
        if (at == std::string::npos) return text;
        size_t open = text.find('>', at) + 1, close = text.find("</token>", open);
        return text.erase(open, close - open);
    };
    const std::string ours = t(apptokens::rows.directory()) + "/", theirs = t(twin.directory()) + "/";
    for (int id : ids) {
        std::string name = std::to_string(id) + ".xml";
        std::string mine = file(ours + name);
        EXPECT_EQ(without_token(mine), without_token(file(theirs + name))) << name;
        // With the cipher text cut from the comparison above, the token is checked here by reading
        // the cell back from both files.
        EXPECT_EQ(t(apptokens::rows.read_file_cell(id, apptokens::token)), t(twin.read_file_cell(id, str("token")))) << name;
        std::map<str, str> a, b;
        apptokens::rows.get_row(id, a);
        twin.get_row(id, b);
        EXPECT_EQ(a, b) << name;
    }
    EXPECT_FALSE(file(ours + std::to_string(ids.front()) + ".xml").empty());
    EXPECT_TRUE(file(ours + std::to_string(ids.back()) + ".xml").empty());   // added unsaved
    EXPECT_EQ(file(ours + "index.txt"), file(theirs + "index.txt"));
    for (const row& r : rows) {
        // A user of 0 was never written, so it has to be searched for as an empty text and not as
        // "0".
        EXPECT_EQ(apptokens::rows.find_all(apptokens::user, str(r.user ? str(r.user) : str()), apptokens::type, str(r.type)),
                  twin.find_all(column_named(twin, str("user")), str(r.user ? str(r.user) : str()), column_named(twin, str("type")), str(r.type)))
            << r.token;
        EXPECT_EQ(apptokens::rows.find(apptokens::token, str(r.token), apptokens::factor, str(r.factor)),
                  twin.find(column_named(twin, str("token")), str(r.token), column_named(twin, str("factor")), str(r.factor)))
            << r.token;
    }
    // Looks up the totp row by kind and user number; it is the one the first found row added for
    // user 7.
    EXPECT_EQ(totp_token_row(str("user"), 7), twin.find_first(column_named(twin, str("type")), str("user"), column_named(twin, str("user")), str("7"),
                                                              column_named(twin, str("factor")), str("totp")));
}

// Purging visits a tenant's rows from the oldest and stops at the first
// young one, even when an older-looking row follows; other tenants keep theirs.
TEST_F(signin_table_test, weblogin_purge_stops_at_the_first_young_row) {
    // Seconds a record is kept. Tenant 5's rows aged 5000 and 1001 go, the one aged 999 stops the
    // purge, and the row aged 4000 behind it therefore stays.
    const int64_t keep = 1000;
    struct row {
        const char* tenant;
        int64_t age;
        bool stays;
    } rows[] = {{"5", 5000, false}, {"6", 5000, true}, {"5", 1001, false}, {"5", 999, true},
                {"5", 4000, true},  {"", 3000, true}};
    std::vector<int> ids;
    for (const row& r : rows) {
        int id = weblogin::rows.new_row(false);
        weblogin::rows.set(id, weblogin::account, str("ops"), false);
        weblogin::rows.set(id, weblogin::domain, str(r.tenant), false);
        // The age is turned into microseconds before it is taken from the pinned time.
        weblogin::rows.set(id, weblogin::stamp, rest_time_text(usec_time(pinned_now.v - uint64_t(r.age) * 1000000u)), true);
        ids.push_back(id);
    }
    weblogin_purge(str("5"), keep, pinned_now);
    for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(weblogin::rows.exists(ids[i]), rows[i].stays) << i;
    weblogin_purge(str("7"), keep, pinned_now);   // no rows: nothing happens
    // Six rows less the two removed for tenant 5.
    EXPECT_EQ(weblogin::rows.row_count(), 4);
}

// A success row replaced while it is the only row of its index block: the
// table read again from its files holds the successor alone, with the count.
TEST_F(signin_table_test, weblogin_replaced_sole_row_survives_a_reopen) {
    web_session s;
    s.attributes[str("login_name")] = str("ops");
    c->head = str("POST /rest/system/login HTTP/1.1\r\nHost: pbx.example\r\nUser-Agent: ua1\r\n\r\n");
    // Each success replaces the one a minute before it, so the table holds a single row throughout
    // while the counter climbs to 3.
    for (int i = 0; i < 3; i++) {
        weblogin_record(*c, s, true);
        pinned_now = usec_time(pinned_now.v + 60000000u);
    }
    // Noted before the table is read again, to show that the row keeps its number.
    int row = weblogin::rows.last();
    ASSERT_FALSE(weblogin::rows.directory().empty());
    weblogin::rows.open(weblogin::rows.directory());
    EXPECT_EQ(weblogin::rows.row_count(), 1);
    EXPECT_EQ(weblogin::rows.last(), row);
    EXPECT_EQ(t(weblogin::rows.get(row, weblogin::failures)), "3");
    // Searching by account and domain goes beyond the row count: it shows that the lookup finds
    // the row once after the reopen, with no trace of those it replaced.
    EXPECT_EQ(weblogin::rows.find_all(weblogin::account, str("ops"), weblogin::domain, str()).size(), 1u);
}

}  // namespace

// An administrator's address filter matches the client's address itself, in
// each form of entry.
TEST(address_filters, match_the_client_address) {
    const str v4("\x0a\x01\x02\x03", 4);
    const str other("\xc0\xa8\x01\x01", 4);
    const str mapped("\0\0\0\0\0\0\0\0\0\0\xff\xff\x0a\x01\x02\x03", 16);
    struct case_row {
        // An empty list allows any address. Otherwise one matching entry is enough, whether a
        // network, a single address or one of several separated by blanks.
        const char* list;
        const str& adr;
        bool allowed;
    } rows[] = {
        {"", other, true},         {"10.0.0.0/8", v4, true},   {"10.0.0.0/8", other, false},
        {"10.1.2.3", v4, true},    {"10.0.0.0/8", mapped, true}, {"192.168.1.1 10.1.2.3", v4, true},
        {"localhost", other, false},
    };
    for (const case_row& r : rows) EXPECT_EQ(address_list_allows(str(r.list), r.adr), r.allowed) << r.list;
}

}  // namespace signin_test
