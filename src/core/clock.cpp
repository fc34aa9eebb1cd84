#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <cstdio>
#include <sys/time.h>
#include <time.h>

int scheduler_tick = 10000;
int scheduler_precision = 0;

namespace {

// Written only by scheduler_clock_init during single-threaded start-up.
clockid_t scheduler_clock_id = CLOCK_MONOTONIC;

constexpr uint64_t usec_per_second = 1000000u;

int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Skips leading blanks, then reads decimal digits; at most max_digits are
// taken into the value, the rest only counted. Returns all digits seen.
int read_decimal(const str& text, int max_digits, uint64_t& value) {
    value = 0;
    int i = 0, n = text.length();
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    int seen = 0;
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; i++, seen++) {
        if (seen < max_digits) value = value * 10 + uint64_t(text.at(i) - '0');
    }
    return seen;
}

}  // namespace

usec_time usec_time::now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return usec_time(uint64_t(tv.tv_sec) * usec_per_second + uint64_t(tv.tv_usec));
}

usec_time usec_time::monotonic_now() {
    timespec ts;
    clock_gettime(scheduler_clock_id, &ts);
    return usec_time(uint64_t(ts.tv_sec) * usec_per_second + uint64_t(ts.tv_nsec) / 1000u);
}

namespace {
usec_time (*scheduler_test_source)() = nullptr;
}

usec_time scheduler_now() { return scheduler_test_source ? scheduler_test_source() : usec_time::monotonic_now(); }

void scheduler_set_test_source(usec_time (*now)()) { scheduler_test_source = now; }

void scheduler_clock_init() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC, &res) == 0) {
        scheduler_clock_id = CLOCK_MONOTONIC;
    } else {
        scheduler_clock_id = CLOCK_REALTIME;
        res = timespec{};
        clock_getres(CLOCK_REALTIME, &res);
    }
    scheduler_tick = 10000;
    scheduler_precision = int(res.tv_sec * 1000000 + res.tv_nsec / 1000);
}

void scheduler_log_precision() {
    if (!log_enabled(log_general, 8)) return;
    char line[64];
    int n = snprintf(line, sizeof line, "Scheduler precision is %d us", scheduler_precision);
    log_message(log_general, 8, 0, str(line, n), empty_str);
}

// Whole seconds, a dot and a fraction. The fraction is a decimal fraction of a
// second whatever its number of digits, so both stored forms "%d.%03d" and
// "%d.%06d" read back, and "1.5" is one and a half seconds. Digits beyond the
// sixth are below a microsecond and are dropped.
usec_time usec_time::from_seconds_text(const str& text) {
    int dot = -1;
    for (int i = 0; i < text.length(); i++) {
        if (text.at(i) != '.') continue;
        if (dot >= 0) return usec_time();   // more than two pieces
        dot = i;
    }
    if (dot < 0) return usec_time();
    uint64_t secs = 0, frac = 0;
    str whole = text.left(dot);
    str fraction = text.substr(dot + 1);
    // 13 digits of seconds (some 300,000 years) still fit in microseconds
    if (read_decimal(whole, 13, secs) > 13) return usec_time();
    int digits = read_decimal(fraction, 6, frac);
    for (int d = digits; d < 6; d++) frac *= 10;
    return usec_time(secs * usec_per_second + frac);
}

str usec_time::to_text() const {
    // Written backwards in place: call records and logs take this text several
    // times a call, and a formatting call cost ten times the digits.
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    unsigned fraction = static_cast<unsigned>(v % usec_per_second);
    for (int i = 0; i < 6; i++) {
        *--p = char('0' + fraction % 10);
        fraction /= 10;
    }
    *--p = '.';
    p = format_decimal_before(p, static_cast<int64_t>(v / usec_per_second));
    return str(p, int(end - p));
}

// Within the second, truncated so that it always fits three digits beside seconds().
int usec_time::ms_part() const { return int((v % usec_per_second) / 1000); }

usec_time usec_time::from_hex(const str& text) {
    // The 8 bytes of the value, least significant first; an odd last digit is ignored.
    if (text.length() / 2 != 8) return usec_time();
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) {
        int hi = hex_digit_value(text.at(2 * i)), lo = hex_digit_value(text.at(2 * i + 1));
        if (hi < 0 || lo < 0) return usec_time();
        value |= uint64_t(hi * 16 + lo) << (8 * i);
    }
    return usec_time(value);
}

str usec_time::to_hex() const {
    static const char digits[] = "0123456789abcdef";
    char buf[16];
    for (int i = 0; i < 8; i++) {
        unsigned b = unsigned(v >> (8 * i)) & 0xFF;
        buf[2 * i] = digits[b >> 4];
        buf[2 * i + 1] = digits[b & 15];
    }
    return str(buf, 16);
}
