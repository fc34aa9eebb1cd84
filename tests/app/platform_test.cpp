// The platform operations every app test runs with: recorders, so that no test
// can restart the machine or change the kernel's settings, even as root.
#include "app/platform.h"
#include "app/planned_stop.h"
#include "app_test_util.h"
#include <gtest/gtest.h>

namespace platform_test {

namespace {

class recorders_everywhere : public ::testing::Environment {
public:
    void SetUp() override { app_test::install_recorders(); }
};

::testing::Environment* const recorders = ::testing::AddGlobalTestEnvironment(new recorders_everywhere);

TEST(platform, tests_run_with_recorders_not_the_machine) {
    EXPECT_NE(platform().reboot_machine, platform_real().reboot_machine);
    EXPECT_NE(platform().write_swappiness, platform_real().write_swappiness);
    EXPECT_NE(platform().end_process, platform_real().end_process);
    EXPECT_FALSE(platform().reboot_machine());
    EXPECT_EQ(app_test::record().reboots, 1);
}

TEST(platform, null_members_keep_the_real_operation) {
    platform_ops partial{};
    partial.reboot_machine = [] { return true; };
    platform_install(partial);
    EXPECT_EQ(platform().sleep_seconds, platform_real().sleep_seconds);
    EXPECT_TRUE(platform().reboot_machine());
    app_test::install_recorders();
}

}  // namespace

}  // namespace platform_test
