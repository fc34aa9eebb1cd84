/*
 * Feeds strings of name=number words to mutex_debug_levels_set and reads the resulting levels back
 * from four mutexes. The address mutex belongs to the test, so it is handed over by pointer before
 * the first call and withdrawn near the end.
 */
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include <gtest/gtest.h>

namespace mutex_debug_levels_test {

namespace {
constinit named_mutex address_mutex;
}

TEST(mutex_debug_levels, words_set_the_four_levels) {
    mutex_debug_levels_set_ip_mutex(&address_mutex);
    struct {
        const char* text;
        unsigned ctrl, srv, ip, strm;
    } cases[] = {
        {"ctrl=3 srv=2", 3, 2, 0, 0},
        {"ip=4 str=1 ctrl=1", 1, 0, 4, 1},
        {"  srv=7\tbw=5 log=1 tls=2 other=9 noequals", 0, 7, 0, 0},
        {"ctrl=x srv=-3 ip=", 0, 0, 0, 0},
        {"ctrl=2 ctrl=6", 6, 0, 0, 0},   // the last word of a name counts
        {"", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Each call sets the levels afresh: ctrl=6 from the fifth row must be 0 again after the
        // empty text.
        mutex_debug_levels_set(str(c.text));
        EXPECT_EQ(ctrl_run_mutex.get_debug_level(), c.ctrl) << c.text;
        EXPECT_EQ(srv_run_mutex.get_debug_level(), c.srv) << c.text;
        EXPECT_EQ(address_mutex.get_debug_level(), c.ip) << c.text;
        EXPECT_EQ(str_mutex.get_debug_level(), c.strm) << c.text;
    }
    // Without an address mutex the ip word has nothing to set.
    mutex_debug_levels_set_ip_mutex(nullptr);
    mutex_debug_levels_set(str("ip=5 ctrl=1"));
    // Still 0 from the empty last row, not 5.
    EXPECT_EQ(address_mutex.get_debug_level(), 0u);
    EXPECT_EQ(ctrl_run_mutex.get_debug_level(), 1u);
    mutex_debug_levels_set(str());
}

}  // namespace mutex_debug_levels_test
