/*
 * Runs two tables of texts through the duration parser and the retention-period check built for
 * the same notation, printing the failing text in brackets so that blanks show.
 */
#include "config/settings_duration.h"
#include "core/str.h"
#include <cstdint>
#include <gtest/gtest.h>

namespace settings_duration_test {

// Units count in lower case only: "5M" gives 5, as "12x" gives 12, the number alone. Beyond 64
// bits the result stops at the nearest limit.
TEST(settings_duration, texts_to_seconds) {
    struct {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"90", 90},          {" 90 \t\r\n", 90},  {"90s", 90},       {"5m", 300},
        {"2h", 7200},        {"30d", 2592000},    {"1w", 604800},    {"5 m", 300},
        {"5M", 5},           {"d", 0},            {"", 0},           {"   ", 0},
        {"-1d", -86400},     {"abc", 0},          {"12x", 12},       {"4w", 2419200},
        // Beyond 32 bits: computed, not wrapped.
        {"4000w", 2419200000LL},
        {"100000000d", 8640000000000LL},
        {"99999999999999999999w", INT64_MAX},
        {"-99999999999999999999w", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_seconds(str(c.text)), c.seconds) << "[" << c.text << "]";
}

// Zero, negative and numberless texts are refused. "-99999999999w" must stay negative, not wrap to
// a positive period.
TEST(settings_duration, keep_periods_are_positive) {
    struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"4w", true}, {"1s", true}, {"30", true}, {"4000w", true},
        {"0", false}, {"0w", false}, {"-1d", false}, {"", false}, {"abc", false}, {"-99999999999w", false},
    };
    for (const auto& c : cases) EXPECT_EQ(keep_period_valid(str(c.text)), c.valid) << "[" << c.text << "]";
}

}  // namespace settings_duration_test
