// Time values in microseconds and the two clocks: the wall clock for records and
// what users see, the monotonic scheduler clock for timers, time-outs and locks.
// A value does not know its clock; the code that stores it keeps the kinds apart.
#pragma once
#include <cstdint>

class str;

class usec_time {
public:
    // Public because the lock code keeps raw counts; new code should use value().
    uint64_t v = 0;

    usec_time() = default;
    usec_time(const usec_time&) = default;
    usec_time& operator=(const usec_time&) = default;
    explicit usec_time(uint64_t us) : v(us) {}

    // clocks
    static usec_time now();                       // wall clock, since 1970
    static usec_time current() { return now(); }
    static usec_time monotonic_now();             // scheduler clock

    // construction and conversion
    static usec_time from_seconds(uint64_t s) { return usec_time(s * 1000000u); }
    static usec_time from_seconds_text(const str& text);
    static usec_time from_hex(const str& text);
    str to_text() const;
    str to_hex() const;

    // reading
    uint64_t value() const { return v; }
    bool is_zero() const { return v == 0; }
    void zero_u() { v = 0; }
    uint64_t seconds() const { return v / 1000000u; }
    uint64_t to_ms_rounded() const { return (v + 500) / 1000; }
    int ms_part() const;
    bool operator<(const usec_time& o) const { return v < o.v; }
    bool operator>(const usec_time& o) const { return v > o.v; }
    bool operator>=(const usec_time& o) const { return v >= o.v; }
    bool operator<=(const usec_time& o) const { return v <= o.v; }
    bool operator==(const usec_time& o) const { return v == o.v; }
    bool operator!=(const usec_time& o) const { return v != o.v; }

    // arithmetic
    void add_seconds(int32_t n) { v += uint64_t(int64_t(n) * 1000000); }
    void add_milliseconds(int32_t n) { v += uint64_t(int64_t(n) * 1000); }
    // Differences are signed; the rounding adds half the divisor and truncates
    // toward zero, so it rounds half up for non-negative differences.
    static int64_t diff_us(usec_time a, usec_time b) { return int64_t(a.v - b.v); }
    static int64_t diff_ms(usec_time a, usec_time b) { return (int64_t(a.v - b.v) + 500) / 1000; }
    static int64_t diff_seconds(usec_time a, usec_time b) { return (int64_t(a.v - b.v) + 500000) / 1000000; }
    static int64_t diff_ms_u(uint64_t a, usec_time b) { return diff_ms(usec_time(a), b); }
    static int64_t diff_seconds_u(uint64_t a, usec_time b) { return diff_seconds(usec_time(a), b); }
};

// The scheduler clock as timers and loops read it.
usec_time scheduler_now();
// Tests pin the scheduler clock, so that timers armed inside callbacks follow a
// controlled time; nullptr restores the real clock.
void scheduler_set_test_source(usec_time (*now)());
// Start-up: picks the scheduler clock (monotonic, else real time) and notes its
// resolution; runs once before the clock is first read and before threads exist.
void scheduler_clock_init();
void scheduler_log_precision();
extern int scheduler_tick;        // media processing step in microseconds
extern int scheduler_precision;   // scheduler clock resolution in microseconds

inline int64_t usec_from_seconds(int32_t s) { return int64_t(s) * 1000000; }
inline int64_t usec_from_ms(int32_t ms) { return int64_t(ms) * 1000; }
inline bool int64_is_zero(int64_t x) { return x == 0; }
inline uint64_t counter64_add(uint64_t& value, uint64_t other) { return value += other; }
inline uint64_t counter64_add(usec_time& value, int64_t other) { return value.v += uint64_t(other); }
