// The configuration area's registrations are in force in its tests as in the
// daemon; tests that replace one give the registered one back.
#include "config/accounts.h"
#include "config/config_start.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/syslog_client.h"
#include "crypto/tls.h"
#include "storage/storage_config.h"
#include <gtest/gtest.h>

namespace config_start_test {

namespace {

class config_start_environment : public ::testing::Environment {
public:
    void SetUp() override { config_start(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new config_start_environment);

}  // namespace

TEST(config_start, registers_what_the_configuration_provides) {
    EXPECT_EQ(storage_setting.current(), &settings_value_for_storage);
    EXPECT_EQ(syslog_domain_name.current(), &domain_name);
    EXPECT_EQ(syslog_domain_display_name.current(), &domain_display_name);
    EXPECT_EQ(tls_setting.current(), &setting_value_by_name);
    EXPECT_EQ(tls_server_name_known.current(), &domain_name_known);
    // The RTP thread's mirror is the media area's subscriber, not the configuration's.
    EXPECT_EQ(setting_written.subscriber_count(), 0);
}

}  // namespace config_start_test
