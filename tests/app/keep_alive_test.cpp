#include "app/keep_alive.h"
#include "app_test_util.h"
#include "storage/table.h"
#include "calls/call_records.h"

using app_test::logged_prefix;

namespace {

class keep_alive_test : public app_test::app_dir_test {};

TEST(keep_alive, delay_settles_on_the_quarter_minutes) {
    struct row {
        int64_t unix_seconds;
        int delay;
    } rows[] = {{1700000025, 15}, {45, 15}, {50, 10}, {51, 10}, {59, 10}, {60, 15}, {65, 10}, {66, 10}};
    for (auto& r : rows) EXPECT_EQ(keep_alive_delay(r.unix_seconds), r.delay) << r.unix_seconds;
}

TEST_F(keep_alive_test, keep_alive_run_and_the_forced_stop) {
    keep_alive_timer();
    EXPECT_TRUE(keep_alive_armed());
    EXPECT_TRUE(logged_prefix("Keep alive timer: next run in "));
    log_clear();
    // A forced stop that cannot go ahead yet: only the check, every second.
    int leg = legs.new_row();
    (void)leg;
    ctrl_write_setting(setting_reboot_event, str("force"));
    keep_alive_timer();
    EXPECT_FALSE(logged_prefix("Keep alive timer: next run in "));
    EXPECT_TRUE(keep_alive_armed());
}

}  // namespace
