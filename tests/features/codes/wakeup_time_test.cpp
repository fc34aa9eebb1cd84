#include "features/codes/wakeup_time.h"
#include "core/str.h"
#include <gtest/gtest.h>

namespace wakeup_time_test {

namespace {

struct wakeup_case {
    const char* digits;
    bool terminated;
    bool complete;
};

TEST(wakeup_time_complete, digits_form_a_time_of_day) {
    const wakeup_case cases[] = {
        {"730", false, true},    // no fourth digit can follow a 7
        {"130", false, false},   // 13:0x may follow
        {"130", true, true},     // "#" ends it as 1:30
        {"1330", false, true},
        {"2430", false, false},  // hours past 23
        {"1370", false, false},  // tens of minutes past 5
        {"2359", false, true},
        {"0000", false, true},
        {"030", false, false},
        {"960", true, false},
        {"12", true, false},
        {"12345", true, false},
        {"", true, false},
        {"73#", false, true},    // the last character may be anything
    };
    for (const auto& c : cases)
        EXPECT_EQ(wakeup_time_complete(str(c.digits), c.terminated), c.complete)
            << c.digits << " terminated=" << c.terminated;
}

}  // namespace

}  // namespace wakeup_time_test
