#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/account_create.h"
#include "tests/common/loaded_dir.h"
#include "web/web_session.h"
#include <gtest/gtest.h>

namespace {

class web_session_test : public loaded_dir_test {};

TEST_F(web_session_test, a_new_session_is_signed_out) {
    web_session s;
    EXPECT_EQ(s.level, session_level_none);
    EXPECT_EQ(s.id, 0);
    EXPECT_TRUE(s.user.empty());
    EXPECT_TRUE(s.attributes.empty());
    EXPECT_TRUE(s.variables.empty());
    EXPECT_FALSE(s.expiry.is_armed());
    EXPECT_EQ(s.lifetime, 0u);
    EXPECT_TRUE(s.origin.empty());
    EXPECT_FALSE(is_system_admin_level(s.level));
}

TEST_F(web_session_test, reset_keeps_the_origin_and_empties_the_rest) {
    web_session s;
    s.level = session_level_admin;
    s.id = 7;
    s.user = str("u");
    s.origin = str("https://pbx.test");
    s.attributes[str("domain")] = str("3");
    s.variables[str("x")] = str("y");
    s.lifetime = 99;
    s.reset();
    EXPECT_EQ(s.level, session_level_none);
    EXPECT_EQ(s.id, 0);
    EXPECT_TRUE(s.user.empty());
    EXPECT_TRUE(s.attributes.empty());
    EXPECT_TRUE(s.variables.empty());
    EXPECT_EQ(s.lifetime, 0u);
    EXPECT_EQ(test_log::text(s.origin), "https://pbx.test");
}

TEST_F(web_session_test, expiry_is_the_longer_of_timeout_and_own_lifetime) {
    struct row {
        const char* timeout;
        uint32_t lifetime;
        int seconds;
    } rows[] = {
        {"600", 3000, 3000},
        {"600", 100, 600},
        {"0", 0, 3600},
        {"0", 7200, 7200},
        {"-5", 10, 3600},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.timeout);
        ASSERT_TRUE(settings_store_value(setting_session_timeout, str(r.timeout)));
        web_session s;
        s.lifetime = r.lifetime;
        EXPECT_EQ(web_session_expiry_seconds(s), r.seconds);
    }
}

}  // namespace
