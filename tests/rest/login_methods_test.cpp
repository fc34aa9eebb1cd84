// The login resource's passkey, password reset and app token methods through
// the whole dispatch chain: a passkey of a P-256 key made here, assertions
// bent one piece at a time; reset tokens and app tokens used, reused and
// expired on a pinned clock.
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/domains.h"
#include "config/columns/weblogin.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "web/web_files.h"
#include "rest/token_store.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace login_methods_test {

namespace {

using test_log::logged;

// Checks sign-in by passkey, reset token and app token, the token request and the login history,
// by replies, log lines and table rows. The fixture pins the wall clock to 1700000000 and clears
// the log, so expiry times can be compared exactly. Its helpers play the browser's part: they
// fetch a challenge, build and sign the client's answer with one fixed key and post it. Later
// steps in a test often depend on earlier ones, such as a token already used or a clock already
// moved, so their order matters.
usec_time pinned_now;
// Reads the variable at each call, so a test moves time by assigning pinned_now without installing
// the clock again.
usec_time pinned() { return pinned_now; }

std::string hex(const str& bytes) { return s(hex_encode(bytes, false)); }

class login_methods_test : public rest_test {
protected:
    // Goes out with every login() call. Registration compares the body's origin with this header,
    // so the two must agree for a passkey to be accepted.
    const std::string origin = "Origin: http://127.0.0.1\r\n";
    // One key serves both sides: public_key_hex() derives the registered point from it and
    // assert_key() signs with it. Were they to differ, no assertion would verify.
    str private_key = hex_decode(str("c9a293c34be6be57c3a75dc1d94913f4a5d50efee38e74ddc832cdeb8799b990"));

    void SetUp() override {
        rest_test::SetUp();
        pinned_now = usec_time::from_seconds(1700000000);
        rest_set_wall_clock(pinned);
        log_clear();
    }
    void TearDown() override {
        rest_set_wall_clock(nullptr);
        rest_test::TearDown();
    }
    // All login methods share this one path; the "method" member of the body selects among them.
    rest_response login(const std::string& body, const std::string& extra = "") {
        return call("POST", "/rest/system/login", body, origin + extra);
    }
    static json_value json(const rest_response& r) { return json_value::from_text(str(r.body.data(), int(r.body.size()))); }
    static std::string member(const json_value& j, const char* name) { return s(j.get_string(str(name))); }

    std::string public_key_hex() { return hex(p256_public_point(private_key)); }
    // register-passkey after create-passkey, with the body's members.
    rest_response register_key(const std::string& credential, int algorithm = -7, int curve = 1, std::string key = "") {
        json_value options = json(login("{\"method\":\"create-passkey\"}"));
        if (key.empty()) key = public_key_hex();
        return login("{\"method\":\"register-passkey\",\"id\":\"" + member(options, "id") + "\",\"type\":2,\"algorithm\":" +
                     std::to_string(algorithm) + ",\"curve\":" + std::to_string(curve) +
                     ",\"origin\":\"http://127.0.0.1\",\"publicKey\":\"" + key + "\",\"passkey\":\"" + credential + "\"}");
    }
    // The defaults describe an assertion that is accepted; a test changes one member to see that
    // one check refuse. In flags, bit 0 means the user was present and bit 2 that the user was
    // verified.
    struct assertion_bend {
        std::string type = "webauthn.get";
        std::string rp_id = "127.0.0.1";
        unsigned char flags = 0x05;
        bool flip_signature = false;
        std::string challenge_id;   // non-empty: this challenge id in place of a fresh one
    };
    // get-passkey, then login-passkey with an assertion signed by the key.
    rest_response assert_key(const std::string& credential, const assertion_bend& b, std::string* used_id = nullptr) {
        // A fresh challenge is requested even when challenge_id is given. The client data then
        // carries the new challenge while the id names the old one.
        json_value challenge = json(login("{\"method\":\"get-passkey\"}"));
        std::string id = b.challenge_id.empty() ? member(challenge, "id") : b.challenge_id;
        if (used_id) *used_id = id;
        // WebAuthn client data holds the challenge in base64url without padding, so the string
        // received is encoded here before it is signed.
        str client_data = str("{\"type\":\"") + str(b.type.c_str()) + "\",\"challenge\":\"" +
                          base64url_encode(challenge.get_string(str("challenge")), -1, false) +
                          "\",\"origin\":\"http://127.0.0.1\"}";
        // Authenticator data is 37 bytes: the 32-byte hash of the relying party id, one flag byte
        // and a four-byte big-endian counter, here 1. The explicit length 4 is needed because the
        // counter starts with zero bytes, which would end a C string at once.
        str authenticator = sha256_digest(str(b.rp_id.c_str())) + str(reinterpret_cast<const char*>(&b.flags), 1) +
                            str("\0\0\0\1", 4);
        ec_key signer;
        signer.set_private_key(private_key);
        // WebAuthn signs the authenticator data followed by the hash of the client data.
        // sign_der() is handed the digest of that, so the outer hash is taken here.
        str der = signer.sign_der(sha256_digest(authenticator + sha256_digest(client_data)));
        // The last byte of the DER form belongs to the value of s. Flipping its lowest bit leaves
        // all lengths intact, so the signature still parses but no longer matches.
        if (b.flip_signature) der = der.left(der.length() - 1) + str(char(der.udata()[der.length() - 1] ^ 1));
        return login("{\"method\":\"login-passkey\",\"id\":\"" + id + "\",\"clientDataJSON\":\"" + hex(client_data) +
                     "\",\"authenticatorData\":\"" + hex(authenticator) + "\",\"signature\":\"" + hex(der) +
                     "\",\"passkey\":\"" + credential + "\"}");
    }
    static int session_count() { return web_session_count(); }
    // The newest reset token of the level.
    static std::string reset_token_of(const char* level) {
        // The highest row number counts as the newest token; with no row the result is an empty
        // string.
        int_set rows = apptokens::rows.find_all(apptokens::factor, str("reset"), apptokens::type, str(level));
        return rows.empty() ? std::string() : s(apptokens::rows.get(*rows.rbegin(), apptokens::token));
    }
};

TEST_F(login_methods_test, passkey_registration_refusals) {
    EXPECT_EQ(login("{\"method\":\"create-passkey\"}").status, 403);
    sign_in(session_level_root);
    // The right length for an uncompressed point, a 04 prefix and two 32-byte coordinates, so it
    // is the curve equation that fails and not the size.
    std::string off_curve = "04" + std::string(128, '1');
    // Order matters: the first three refusals must leave "cred-a" free for the fourth row, and the
    // fifth needs the fourth to have registered it.
    struct row {
        const char* credential;
        int algorithm, curve;
        std::string key;
        int status;
        const char* log;
    } rows[] = {
        {"cred-a", -257, 1, "", 404, "WebAuthn: Wrong type or algorithm"},
        {"cred-a", -7, 2, "", 404, "WebAuthn: Unsupported curve 2"},
        {"cred-a", -7, 1, off_curve, 404, "WebAuthn: Public key is not a point of P-256"},
        {"cred-a", -7, 1, "", 200, nullptr},
        {"cred-a", -7, 1, "", 404, "WebAuthn: Credential id already registered"},
    };
    for (const row& r : rows) {
        // Cleared per row, so that a line found below was written by this registration.
        log_clear();
        rest_response reply = register_key(r.credential, r.algorithm, r.curve, r.key);
        EXPECT_EQ(reply.status, r.status) << r.algorithm << " " << r.curve << " " << r.key;
        if (r.log) {
            EXPECT_TRUE(logged(r.log)) << r.log;
        }
    }
    EXPECT_EQ(int(apptokens::rows.find_all(apptokens::factor, str("passkey")).size()), 1);
    // A used challenge does not register a second credential.
    json_value options = json(login("{\"method\":\"create-passkey\"}"));
    std::string reg = "{\"method\":\"register-passkey\",\"id\":\"" + member(options, "id") +
                      "\",\"type\":2,\"algorithm\":-7,\"curve\":1,\"origin\":\"http://127.0.0.1\",\"publicKey\":\"" +
                      public_key_hex() + "\",\"passkey\":\"cred-b\"}";
    EXPECT_EQ(login(reg).status, 200);
    EXPECT_EQ(login(reg).status, 404);
    // The creation ceremony's origin must be the request's.
    options = json(login("{\"method\":\"create-passkey\"}"));
    std::string other = "{\"method\":\"register-passkey\",\"id\":\"" + member(options, "id") +
                        "\",\"type\":2,\"algorithm\":-7,\"curve\":1,\"origin\":\"http://evil.example\",\"publicKey\":\"" +
                        public_key_hex() + "\",\"passkey\":\"cred-c\"}";
    EXPECT_EQ(login(other).status, 404);
    // The line names the origin of the request header, not the one claimed in the body.
    EXPECT_TRUE(logged("WebAuthn: Origin mismatch http://127.0.0.1"));
}

TEST_F(login_methods_test, passkey_sign_in_and_its_refusals) {
    sign_in(session_level_root);
    ASSERT_EQ(register_key("cred-root").status, 200);
    // Signing out first means that the assertions below have to open a session by themselves.
    sign_out();
    std::string used;
    ASSERT_EQ(assert_key("cred-root", {}, &used).body, "{\"success\":true}");
    // Each of these differs from a good assertion in one member, except unknown, which stays at
    // the defaults because its row changes the credential name instead.
    assertion_bend create_type, wrong_rp, absent, flipped, reused, unknown;
    create_type.type = "webauthn.create";
    wrong_rp.rp_id = "evil.example";
    absent.flags = 0x04;
    flipped.flip_signature = true;
    reused.challenge_id = used;
    // A wrong type, a used challenge or an unknown credential answers 404. A wrong relying party,
    // a missing presence flag or a bad signature answers 403.
    struct row {
        const char* what;
        const char* credential;
        assertion_bend bend;
        int status;
    } rows[] = {
        {"creation type", "cred-root", create_type, 404}, {"used challenge", "cred-root", reused, 404},
        {"unknown credential", "nobody", unknown, 404},   {"other relying party", "cred-root", wrong_rp, 403},
        {"user not present", "cred-root", absent, 403},   {"changed signature", "cred-root", flipped, 403},
    };
    for (const row& r : rows) {
        // Counted before the attempt, since a refused assertion must not leave a session behind.
        int sessions = session_count();
        rest_response reply = assert_key(r.credential, r.bend);
        EXPECT_EQ(reply.status, r.status) << r.what;
        EXPECT_EQ(reply.body, r.status == 403 ? refused_permission : refused_not_found) << r.what;
        EXPECT_EQ(session_count(), sessions) << r.what;
    }
    EXPECT_TRUE(logged("WebAuthn: Expecting webauthn.get, not webauthn.create"));
    // The credential row notes its last use, also a failed one.
    int row = apptokens::rows.find(apptokens::token, str("cred-root"), apptokens::factor, str("passkey"));
    EXPECT_EQ(s(apptokens::rows.get(row, apptokens::ip)), "127.0.0.1");
}

TEST_F(login_methods_test, passkey_options_by_level_with_fallbacks) {
    int t = tenant("pbx.test");
    int a = account(t, "41");
    int shown = tenant("b.test");
    domains::rows.set(shown, domains::display, str("Shown"), true, false);
    int b = account(shown, "42");
    // For root, name and id come from the system settings, or else from a built-in name and the
    // request's host. For an account the system settings do not count, even when filled: the id is
    // the tenant's name, and the name is the tenant's display text or again the built-in one.
    struct row {
        int level, id, tenant;
        const char* sys_name;
        const char* sys_adr;
        const char* rp_name;
        const char* rp_id;
        const char* user;
    } rows[] = {
        {session_level_root, 0, 0, "", "", "Quilm PBX", "127.0.0.1", "admin"},
        {session_level_root, 0, 0, "Main", "pbx.main", "Main", "pbx.main", "admin"},
        {session_level_user, a, t, "Main", "pbx.main", "Quilm PBX", "pbx.test", "41"},
        {session_level_user, b, shown, "", "", "Shown", "b.test", "42"},
    };
    ctrl_write_setting(setting_pw_user, str("admin"));
    for (const row& r : rows) {
        // Both settings are written for every row, also when empty, so that no row inherits the
        // values of the one before.
        ctrl_write_setting(setting_sys_name, str(r.sys_name));
        ctrl_write_setting(setting_sys_adr, str(r.sys_adr));
        sign_in(r.level, r.id, r.tenant);
        json_value j = json(login("{\"method\":\"create-passkey\"}"));
        EXPECT_EQ(member(j, "id").size(), 16u);
        EXPECT_EQ(member(j, "challenge").size(), 32u);
        // WebAuthn timeouts are in milliseconds, so this is one minute.
        EXPECT_EQ(j.get_int(str("timeout")), 60000);
        const json_value& rp = j.get_object(str("rp"));
        const json_value& user = j.get_object(str("user"));
        EXPECT_EQ(member(rp, "name"), r.rp_name);
        EXPECT_EQ(member(rp, "id"), r.rp_id);
        EXPECT_EQ(member(user, "name"), r.user);
        EXPECT_EQ(member(user, "id"), r.user);
    }
}

TEST_F(login_methods_test, password_reset_by_mail) {
    int t = tenant("pbx.test");
    int a = account(t, "41");
    account_set_setting(a, str("email_address"), str(" Alice@Example.com ;bob@example.com"));
    account_set_setting(a, str("web_pass"), str("oldpass"));
    int sys = admin("sys", 0, "syspw");
    admins::rows.set(sys, admins::email, str("sys@example.com"), true, false);
    ctrl_write_setting(setting_recovery_duration, str("3600"));
    // The mail text comes from this built-in file, so the test supplies a small one with
    // placeholders.
    builtin_files()[str("email_pwreset.htm")] = str("<title>Reset</title>{password} {minutes}");
    // An unknown name gets the same "true" as a known one; the log line is what tells the cases
    // apart.
    EXPECT_EQ(login("{\"method\":\"reset-token\",\"username\":\"nobody\"}").body, "true");
    EXPECT_TRUE(logged("Could not identify user nobody for password reset"));
    // A leading at sign is a name, not an address.
    EXPECT_EQ(login("{\"method\":\"reset-token\",\"username\":\"@sys\"}").body, "true");
    EXPECT_TRUE(logged("Could not identify user @sys for password reset"));
    // The address matches regardless of case, and the log shows the stored spelling.
    EXPECT_EQ(login("{\"method\":\"reset-token\",\"username\":\"SYS@example.com\"}").body, "true");
    EXPECT_TRUE(logged("Sent password reset for administrator account to sys@example.com"));
    std::string admin_token = reset_token_of("admin");
    ASSERT_EQ(admin_token.size(), 16u);
    // The token signs its holder in, so no log line may contain it.
    for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find(admin_token), std::string::npos) << line;
    EXPECT_EQ(login("{\"method\":\"login-token\",\"token\":\"" + admin_token + "\"}").body, "{\"success\":true}");
    // Using the reset token empties the administrator's password. The token is spent as well: the
    // second login-token below answers 404.
    EXPECT_EQ(s(admins::rows.get(sys, admins::password)), "");
    EXPECT_EQ(login("{\"method\":\"login-token\",\"token\":\"" + admin_token + "\"}").status, 404);
    // The account by its name: its first address; the web password emptied
    // unless empty passwords are allowed.
    struct row {
        const char* allow;
        const char* left;
    } rows[] = {{"true", "oldpass"}, {"", ""}};
    for (const row& r : rows) {
        ctrl_write_setting(setting_allow_empty_passwords, str(r.allow));
        // Put back for each row, because a used reset token may have emptied it.
        account_set_setting(a, str("web_pass"), str("oldpass"));
        // The name 41 says nothing of its tenant, so the request is made under the tenant's own
        // host name.
        host = "pbx.test";
        EXPECT_EQ(login("{\"method\":\"reset-token\",\"username\":\"41\"}").body, "true");
        EXPECT_TRUE(logged("Password reset for 41"));
        std::string token = reset_token_of("user");
        int row = apptokens::rows.find(apptokens::token, str(token.c_str()), apptokens::factor, str("reset"));
        // The pinned 1700000000 plus the 3600 s of the recovery setting; v counts microseconds.
        EXPECT_EQ(rest_time_of(apptokens::rows.get(row, apptokens::expires)).v / 1000000u, 1700003600u);
        EXPECT_EQ(login("{\"method\":\"login-token\",\"token\":\"" + token + "\"}").status, 200) << r.allow;
        EXPECT_EQ(s(account_setting(a, str("web_pass"))), r.left) << r.allow;
    }
    // Past its lifetime the token is refused.
    host = "pbx.test";
    login("{\"method\":\"reset-token\",\"username\":\"41\"}");
    std::string late = reset_token_of("user");
    // One second beyond the 3600 s lifetime. The token has to be requested before the clock moves,
    // or its expiry would move along.
    pinned_now = usec_time::from_seconds(1700000000 + 3601);
    EXPECT_EQ(login("{\"method\":\"login-token\",\"token\":\"" + late + "\"}").status, 404);
}

TEST_F(login_methods_test, app_tokens) {
    // While the connection is not marked as TLS, all three methods answer 404, even to root. This
    // loop therefore has to run before tls_flag is set.
    struct row {
        const char* method;
    } plain[] = {{"create-app"}, {"login-app"}, {"delete-app"}};
    sign_in(session_level_root);
    for (const row& r : plain)
        EXPECT_EQ(login(std::string("{\"method\":\"") + r.method + "\",\"token\":\"x\"}").status, 404) << r.method;
    connection().tcp.tls_flag = 1;
    sign_out();
    EXPECT_EQ(login("{\"method\":\"create-app\"}").status, 403);
    // Neither the calls without TLS nor the one without a session may leave a token row.
    EXPECT_EQ(int(apptokens::rows.find_all(apptokens::factor, str("apptoken")).size()), 0);
    ctrl_write_setting(setting_cookie_duration, str("100"));
    sign_in(session_level_root);
    std::string token = member(json(login("{\"method\":\"create-app\"}")), "token");
    ASSERT_EQ(token.size(), 16u);
    // Signed out so that login-app has nothing but the token to go by.
    sign_out();
    std::string use = "{\"method\":\"login-app\",\"token\":\"" + token + "\"}";
    // Looked up once: a use updates the expiry in the same row, so the number stays good through
    // the loop.
    int row = apptokens::rows.find(apptokens::token, str(token.c_str()), apptokens::factor, str("apptoken"));
    for (int second : {50, 140}) {   // each use moves the expiry: 140 is past the first 100 s
        pinned_now = usec_time::from_seconds(1700000000 + second);
        EXPECT_EQ(login(use).body, "{\"success\":true}") << second;
        // Use time plus 100 s: the use at 50 moves the expiry to 1700000150, which lets the one at
        // 140 succeed and moves it to 1700000240.
        EXPECT_EQ(rest_time_of(apptokens::rows.get(row, apptokens::expires)).v / 1000000u, 1700000100u + second);
    }
    EXPECT_EQ(login("{\"method\":\"delete-app\",\"token\":\"" + token + "\"}").body, "{\"success\":true}");
    EXPECT_EQ(login(use).status, 404);
    // Without a lifetime the first use sets the expiry to that moment.
    ctrl_write_setting(setting_cookie_duration, str("0"));
    sign_in(session_level_root);
    token = member(json(login("{\"method\":\"create-app\"}")), "token");
    sign_out();
    use = "{\"method\":\"login-app\",\"token\":\"" + token + "\"}";
    EXPECT_EQ(login(use).status, 200);
    // A single microsecond is enough, as v counts microseconds and the expiry equals the moment of
    // the first use.
    pinned_now = usec_time(pinned_now.v + 1);
    EXPECT_EQ(login(use).status, 404);
}

// A second token for the same account takes the place of the first, so one row is left and it
// holds the newer token. These rows have the factor "app", while those of create-app have
// "apptoken".
TEST_F(login_methods_test, one_app_token_row_per_account) {
    int t = tenant("pbx.test");
    int a = account(t, "41");
    str first = app_token_new(t, a, 600);
    str second = app_token_new(t, a, 600);
    EXPECT_NE(s(first), s(second));
    int_set rows = apptokens::rows.find_all(apptokens::factor, str("app"));
    ASSERT_EQ(int(rows.size()), 1);
    EXPECT_EQ(s(apptokens::rows.get(*rows.begin(), apptokens::token)), s(second));
}

TEST_F(login_methods_test, rest_token) {
    int t = tenant("pbx.test");
    int a = account(t, "41");
    str token = app_token_new(t, a, 60);
    std::string target = "/rest/system/token?token=" + s(token);
    // The session named here does not exist, yet the request succeeds: a good token is enough.
    rest_response first = get(target + "&session=nothing");
    json_value j = json(first);
    EXPECT_EQ(member(j, "domain"), "pbx.test");
    EXPECT_EQ(member(j, "username"), "41");
    std::string password = member(j, "password");
    EXPECT_EQ(password.size(), 16u);
    // The first request used the token up, so the same one is now unknown rather than expired.
    EXPECT_EQ(get(target).body, "{\"error\":\"notfound\"}");
    token = app_token_new(t, a, 60);
    // The token was issued at 1700000000 for 60 s, so it is one second over. The first request
    // says so and also removes it, which is why the next answers "notfound".
    pinned_now = usec_time::from_seconds(1700000000 + 61);
    EXPECT_EQ(get("/rest/system/token?token=" + s(token)).body, "{\"error\":\"expired\"}");
    EXPECT_EQ(get("/rest/system/token?token=" + s(token)).body, "{\"error\":\"notfound\"}");
    // With a lifetime of 0 the token is expired at once, without the clock moving.
    token = app_token_new(t, a, 0);
    EXPECT_EQ(get("/rest/system/token?token=" + s(token)).body, "{\"error\":\"expired\"}");
    // A session of the account hands the same password again.
    sign_in(session_level_user, a, t);
    connection().get_session();
    web_session* session = web_session_find(str(cookie.c_str()));
    ASSERT_NE(session, nullptr);
    // The resource finds the account through this attribute, so the test sets it by hand to the
    // account number. The assertion above guards the pointer.
    session->attributes[str("login_id")] = str(a);
    EXPECT_EQ(member(json(get("/rest/system/token?session=" + cookie)), "password"), password);
    // An unknown session answers "expired", where an unknown token answers "notfound".
    EXPECT_EQ(get("/rest/system/token?session=unknown").body, "{\"error\":\"expired\"}");
    // Neither a token nor a session: answered like an expired token, and
    // the line says so, whatever credentials came with it.
    EXPECT_EQ(get("/rest/system/token").body, "{\"error\":\"expired\"}");
    EXPECT_TRUE(test_log::logged(
        "REST: Token request names no token and no user's session in its query: answered \"expired\""));
    EXPECT_EQ(post("/rest/system/token", "{}").status, 404);
}

TEST_F(login_methods_test, login_history) {
    int t = tenant("pbx.test");
    int other = tenant("other.test");
    // Even numbers become system logins with an empty domain and odd ones logins of the tenant, 15
    // of each. The stamps rise with i, so name28 and name29 are the newest of their kind.
    for (int i = 0; i < 30; i++) {
        int row = weblogin::rows.new_row(false);
        weblogin::rows.set(row, weblogin::account, str("name") + str(i), false);
        weblogin::rows.set(row, weblogin::domain, i % 2 ? str(t) : str(), false);
        weblogin::rows.set(row, weblogin::stamp, str(1700000000 + i) + ".250000", false);
        weblogin::rows.set(row, weblogin::failures, str(i % 3), false);
        weblogin::rows.set(row, weblogin::success, str(i % 2 ? "true" : ""), true);
    }
    sign_in(session_level_admin, admin("sys", 0, "x"));
    // The value -1 in entries marks a reply that is a plain count, for which no entries are
    // counted.
    struct row {
        std::string target;
        std::string body_start;
        int entries;
    } rows[] = {
        {"/rest/system/weblogin", "15", -1},
        {"/rest/system/weblogin?size=10", "[{\"account\":\"name28\",\"domain\":\"\",", 10},
        {"/rest/system/weblogin?page=2&size=10", "[{\"account\":\"name8\",", 5},
        {"/rest/system/weblogin?size=0", "[{\"account\":\"name28\",", 15},
        {"/rest/domain/pbx.test/weblogin", "15", -1},
        {"/rest/domain/pbx.test/weblogin?size=2",
         "[{\"account\":\"name29\",\"url\":\"\",\"address\":\"\",\"ua\":\"\",\"stamp\":1700000029,\"failures\":2,"
         "\"2nd\":\"true\",\"success\":\"true\"},",
         2},
    };
    for (const row& r : rows) {
        rest_response reply = get(r.target);
        EXPECT_EQ(reply.status, 200) << r.target;
        EXPECT_EQ(reply.body.substr(0, r.body_start.size()), r.body_start) << r.target << " " << reply.body;
        if (r.entries >= 0) {
            size_t n = 0;
            // Every entry has one "account" key, so counting the key counts the entries. Searching
            // on from at + 1 steps past the match just found.
            for (size_t at = reply.body.find("\"account\""); at != std::string::npos; at = reply.body.find("\"account\"", at + 1)) n++;
            EXPECT_EQ(int(n), r.entries) << r.target;
        }
    }
    EXPECT_EQ(call("PUT", "/rest/system/weblogin", "{}").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for system admins: PUT /rest/system/weblogin"));
    // A tenant administrator reads the history of the own domain, but is refused that of another
    // tenant and of the system.
    sign_in(session_level_tenant, admin("ta", t, "x"), t);
    EXPECT_EQ(get("/rest/domain/pbx.test/weblogin").body, "15");
    EXPECT_EQ(get("/rest/domain/other.test/weblogin").status, 403);
    EXPECT_EQ(get("/rest/system/weblogin").status, 403);
    (void)other;
}

}  // namespace

}  // namespace login_methods_test
