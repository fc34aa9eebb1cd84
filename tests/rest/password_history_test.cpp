// The password-history check by digest and pool.
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/password_policy.h"
#include "crypto/hash.h"
#include "util/encoding.h"
#include "rest/password_history.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <cctype>
#include <string>

namespace password_history_test {

namespace {

// What a client sends: the lower-case hex SHA-256 of the candidate password.
std::string client_hash(const char* password) { return s(hex_encode(sha256_digest(str(password)), false)); }
std::string entry(const char* password) { return s(password_history_digest(str(password))); }

class password_history_test : public rest_test {
protected:
    int t = 0, a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("p.test");
        a = account(t, "100");
        b = account(t, "101");
        account_set_setting(a, str("sip_hist"), str(entry("sip-1").c_str()));
        account_set_setting(a, str("web_hist"), str((entry("web-2") + "/1700000000.000000 " + entry("web-1")).c_str()));
        sign_in(session_level_user, a, t);
    }
};

TEST_F(password_history_test, digest_in_the_pool) {
    const std::string sip = client_hash("sip-1"), web = client_hash("web-2"), older = client_hash("web-1");
    std::string upper = sip;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    struct probe {
        std::string query;
        const char* answer;
    };
    const probe probes[] = {
        {"hash=" + sip + "&pool=sip", "true"},
        {"hash=" + sip + "&pool=http", "false"},
        {"hash=" + web + "&pool=http", "true"},   // the time after "/" does not count
        {"hash=" + older + "&pool=http", "true"},
        {"hash=" + upper + "&pool=sip", "false"},
        {"hash=" + entry("sip-1") + "&pool=sip", "false"},   // the stored entry itself is no password's hash
        {"hash=" + client_hash("sip-2") + "&pool=sip", "false"},
        {"hash=" + sip + "&pool=ldap", "false"},
        {"hash=" + sip, "false"},
        {"hash=&pool=sip", "false"},
        {"pool=http", "false"},
    };
    for (const probe& p : probes) EXPECT_EQ(get("/rest/user/self/pwhist?" + p.query).body, p.answer) << p.query;
    EXPECT_EQ(post("/rest/user/self/pwhist?pool=sip", "{}").status, 404);
    EXPECT_EQ(get("/rest/user/101@p.test/pwhist?hash=" + sip + "&pool=sip").status, 403);
    (void)b;
}

}  // namespace

}  // namespace password_history_test
