#include "app/media_thread.h"
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include <gtest/gtest.h>

namespace media_thread_test {

namespace {

TEST(media_thread, thread_level_items) {
    apply_thread_level(str("ctrl=3 srv=2 bw=7"));
    EXPECT_EQ(ctrl_run_mutex.get_debug_level(), 3u);
    EXPECT_EQ(srv_run_mutex.get_debug_level(), 2u);
    apply_thread_level(str());
    EXPECT_EQ(ctrl_run_mutex.get_debug_level(), 0u);
    EXPECT_EQ(srv_run_mutex.get_debug_level(), 0u);
}

}  // namespace

}  // namespace media_thread_test
