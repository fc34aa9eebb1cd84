#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <string>
#include <time.h>

namespace clock_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(clock, seconds_text_reads_fractions_of_a_second) {
    struct { const char* text; uint64_t us; } cases[] = {
        {"12.123", 12123000},              // the "%d.%03d" form
        {"12.123456", 12123456},           // the "%d.%06d" form
        {"1.5", 1500000},                  // one and a half seconds, not 1.005
        {"3.05", 3050000},
        {"0.000001", 1},
        {"1.1234567", 1123456},            // below a microsecond is dropped, never carried
        {".5", 500000},
        {"12.", 12000000},
        {" 7. 25", 7250000},               // leading blanks of each piece skipped
        {"4102444800.250", 4102444800250000ull},   // 2100-01-01: no 32-bit wrap
        {"", 0},
        {"12", 0},
        {"1.2.3", 0},
        {"abc.def", 0},
        {"99999999999999.0", 0},           // too many seconds for the value
    };
    for (const auto& c : cases)
        EXPECT_EQ(usec_time::from_seconds_text(str(c.text)).value(), c.us) << c.text;
}

TEST(clock, to_text_round_trips) {
    struct { uint64_t us; const char* text; } cases[] = {
        {1500000, "1.500000"},
        {0, "0.000000"},
        {999999, "0.999999"},
        {5000000000000001ull, "5000000000.000001"},   // beyond 2106, beyond 32 bits
    };
    for (const auto& c : cases) {
        usec_time t(c.us);
        EXPECT_EQ(s(t.to_text()), c.text);
        EXPECT_EQ(usec_time::from_seconds_text(t.to_text()).value(), c.us);
    }
    // The largest value is written whole; reading refuses that many seconds.
    EXPECT_EQ(s(usec_time(18446744073709551615ull).to_text()), "18446744073709.551615");
}

TEST(clock, hex_form_is_little_endian) {
    EXPECT_EQ(s(usec_time(1).to_hex()), "0100000000000000");
    EXPECT_EQ(s(usec_time(0x0123456789abcdefull).to_hex()), "efcdab8967452301");
    struct { const char* text; uint64_t us; } cases[] = {
        {"0100000000000000", 1},
        {"EFCDAB8967452301", 0x0123456789abcdefull},   // either case
        {"efcdab8967452301", 0x0123456789abcdefull},
        {"010000000000000", 0},                        // 15 digits
        {"01000000000000007", 1},                      // an odd last digit is ignored
        {"010000000000000000", 0},                     // 9 bytes
        {"01000000000000zz", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(usec_time::from_hex(str(c.text)).value(), c.us) << c.text;
}

TEST(clock, reading_parts) {
    EXPECT_EQ(usec_time(999999).seconds(), 0u);
    EXPECT_EQ(usec_time(1000000).seconds(), 1u);
    EXPECT_EQ(usec_time(1499).to_ms_rounded(), 1u);
    EXPECT_EQ(usec_time(1500).to_ms_rounded(), 2u);
    // milliseconds within the second stay 0 to 999, so seconds() and ms_part()
    // together never print "1.1000"
    struct { uint64_t us; int ms; } cases[] = {
        {1999600, 999}, {1999999, 999}, {1000000, 0}, {1000999, 0}, {1001000, 1}, {123456789, 456}};
    for (const auto& c : cases) EXPECT_EQ(usec_time(c.us).ms_part(), c.ms) << c.us;
    EXPECT_TRUE(usec_time().is_zero());
    usec_time t(5);
    t.zero_u();
    EXPECT_TRUE(t.is_zero());
    EXPECT_TRUE(int64_is_zero(0));
    EXPECT_FALSE(int64_is_zero(-1));
}

TEST(clock, differences_are_signed_and_rounded) {
    usec_time base(10000000);
    struct { int64_t delta; int64_t us, ms, secs; } cases[] = {
        {2500, 2500, 3, 0},
        {-2500, -2500, -2, 0},
        {-1499, -1499, 0, 0},
        {-1500, -1500, -1, 0},
        {1500000, 1500000, 1500, 2},
        {-1500000, -1500000, -1499, -1},
        {499999, 499999, 500, 0},
    };
    for (const auto& c : cases) {
        usec_time a(base.value() + uint64_t(c.delta));
        EXPECT_EQ(usec_time::diff_us(a, base), c.us) << c.delta;
        EXPECT_EQ(usec_time::diff_ms(a, base), c.ms) << c.delta;
        EXPECT_EQ(usec_time::diff_seconds(a, base), c.secs) << c.delta;
        EXPECT_EQ(usec_time::diff_ms_u(a.value(), base), c.ms) << c.delta;
        EXPECT_EQ(usec_time::diff_seconds_u(a.value(), base), c.secs) << c.delta;
    }
}

TEST(clock, comparisons_are_unsigned_and_arithmetic_is_64_bit) {
    EXPECT_TRUE(usec_time(~0ull) > usec_time(1));
    EXPECT_TRUE(usec_time(1) < usec_time(~0ull));
    EXPECT_TRUE(usec_time(3) >= usec_time(3));
    usec_time t = usec_time::from_seconds(5000000000ull);
    EXPECT_EQ(t.seconds(), 5000000000ull);
    t.add_seconds(-1);
    t.add_milliseconds(250);
    EXPECT_EQ(t.value(), 4999999999250000ull);
    EXPECT_EQ(usec_from_seconds(-3), -3000000);
    EXPECT_EQ(usec_from_ms(2147483647), 2147483647000ll);
    uint64_t counter = 1ull << 40;
    EXPECT_EQ(counter64_add(counter, 5), (1ull << 40) + 5);
    EXPECT_EQ(counter, (1ull << 40) + 5);
}

uint64_t clock_us(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// Each reading lies between two readings of the clock it claims to be, in
// microseconds: a wrong clock (wall time for the scheduler, which jumps with
// every clock change) or a wrong unit falls outside.
TEST(clock, readings_come_from_their_clocks) {
    scheduler_clock_init();
    struct {
        const char* name;
        clockid_t id;
        usec_time (*read)();
    } cases[] = {
        {"scheduler_now", CLOCK_MONOTONIC, scheduler_now},
        {"monotonic_now", CLOCK_MONOTONIC, usec_time::monotonic_now},
        {"now", CLOCK_REALTIME, usec_time::now},
        {"current", CLOCK_REALTIME, usec_time::current},
    };
    for (const auto& c : cases) {
        uint64_t before = clock_us(c.id);
        uint64_t got = c.read().value();
        uint64_t after = clock_us(c.id);
        EXPECT_LE(before, got) << c.name;
        EXPECT_LE(got, after) << c.name;
    }
}

// The precision is the monotonic clock's resolution in microseconds, and the
// start-up line says so at level 8 only.
TEST(clock, precision_is_the_resolution_of_the_scheduler_clock) {
    scheduler_precision = -1;
    scheduler_tick = 0;
    scheduler_clock_init();
    timespec res{};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC, &res), 0);
    EXPECT_EQ(scheduler_precision, int(res.tv_sec * 1000000 + res.tv_nsec / 1000));
    EXPECT_EQ(scheduler_tick, 10000);

    log_start();
    log_set_length(-1);
    log_set_stderr(false);
    log_set_filename(str());
    log_buffer& b = log_buffer_global();
    b.records.clear();
    b.last_text.clear();
    log_set_level(log_general, str("7"));
    scheduler_log_precision();
    size_t at_level_7 = b.records.size();
    log_set_level(log_general, str("8"));
    scheduler_log_precision();
    log_set_level(log_general, str("0"));
    ASSERT_EQ(b.records.size(), at_level_7 + 1);
    EXPECT_EQ(at_level_7, 0u);
    EXPECT_EQ(s(b.records.back().text), "Scheduler precision is " + std::to_string(scheduler_precision) + " us");
    b.records.clear();
    log_end();
}

}  // namespace

}  // namespace clock_test
