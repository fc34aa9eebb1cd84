// The password-history check by digest and pool.
#include "config/account_change.h"
#include "config/account_settings.h"
#include "rest/password_history.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace {

class password_history_test : public rest_test {
protected:
    int t = 0, a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("p.test");
        a = account(t, "100");
        b = account(t, "101");
        account_set_setting(a, str("sip_hist"), str(std::string(64, 'a').c_str()));
        account_set_setting(a, str("web_hist"),
                            str((std::string(64, 'b') + "/1700000000.000000 " + std::string(64, 'c')).c_str()));
        sign_in(session_level_user, a, t);
    }
};

TEST_F(password_history_test, digest_in_the_pool) {
    const std::string sip = std::string(64, 'a'), web = std::string(64, 'b'), older = std::string(64, 'c');
    struct probe {
        std::string query;
        const char* answer;
    };
    const probe probes[] = {
        {"hash=" + sip + "&pool=sip", "true"},
        {"hash=" + sip + "&pool=http", "false"},
        {"hash=" + web + "&pool=http", "true"},   // the time after "/" does not count
        {"hash=" + older + "&pool=http", "true"},
        {"hash=" + std::string(64, 'A') + "&pool=sip", "false"},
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
