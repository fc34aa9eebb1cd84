// The trunk's timed capture switch is cleared once when it has run out.
#include "calls/timed_switch.h"
#include "config/catalogue.h"
#include "config/pcap_mark.h"
#include "core/clock.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>

namespace {

str at(int64_t seconds_from_now) {
    return usec_time(uint64_t(int64_t(usec_time::now().v) + seconds_from_now * 1000000)).to_text();
}

class trunk_capture_test : public loaded_dir_test {};

TEST_F(trunk_capture_test, an_expired_switch_is_cleared_once) {
    int timed = trunks.new_row(false);
    trunks.set(timed, str("pcap"), pcap_timed_value(str("3600")), false, false);
    EXPECT_TRUE(trunk_capture_is_on(timed));
    int on = trunks.new_row(false);
    trunks.set(on, str("pcap"), str("true"), false, false);
    int expired = trunks.new_row(false);
    trunks.set(expired, str("pcap"), at(-1) + str(" 60"), false, false);
    EXPECT_TRUE(trunk_capture_is_on(on));
    EXPECT_EQ(trunks.get(on, str("pcap")), "true");
    EXPECT_FALSE(trunk_capture_is_on(expired));
    EXPECT_EQ(trunks.get(expired, str("pcap")), "");
    EXPECT_FALSE(trunk_capture_is_on(expired));
}

}  // namespace
