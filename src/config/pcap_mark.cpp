/*
 * Writes and reads the text mark of a switch that turns itself off. timed_switch_from_duration
 * puts the expiry in front of the given seconds, and timed_switch_is_on compares that expiry with
 * the wall clock in microseconds, so no timer is needed.
 */
#include "config/pcap_mark.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include <cstdint>

namespace {


// Digits only, at least one; the value saturates instead of wrapping.
bool read_digits(const str& text, uint64_t& value) {
    int n = text.length();
    if (n == 0) return false;
    value = 0;
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        if (c < '0' || c > '9') return false;
        // The bound leaves room for one more digit of up to 9, so the multiplication cannot wrap.
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + uint64_t(c - '0');
    }
    return true;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

bool timed_switch_is_on(const str& mark) {
    if (mark.equals(true_str)) return true;
    str expiry = mark.word(0, space_str);
    if (mark.word(1, space_str).empty()) return false;
    int point = expiry.find('.');
    if (point < 0 || expiry.find(str('.'), point + 1) >= 0) return false;
    uint64_t seconds = 0, fraction = 0;
    str fraction_text = expiry.substr(point + 1);
    if (!read_digits(expiry.left(point), seconds) || !read_digits(fraction_text, fraction)) return false;
    // "100.250 60" has a short fraction: 250 becomes 250000 and the expiry is 100250000
    // microseconds.
    if (fraction_text.length() <= 5) fraction = fraction * 1000;
    uint64_t whole = seconds > UINT64_MAX / 1000000 ? UINT64_MAX : seconds * 1000000;
    uint64_t at = saturating_add(whole, fraction);
    return at != 0 && at > usec_time::now().value();
}

str timed_switch_from_duration(const str& value) {
    if (!value.is_integer()) return value;
    int64_t now = int64_t(usec_time::now().value());
    int64_t delta = value.to_long();
    // A period beyond a century is as good as forever and must not wrap.
    const int64_t limit = int64_t(100) * 366 * 86400 * 1000000;
    // Clamped in seconds, before the multiplication below could overflow.
    if (delta > limit / 1000000) delta = limit / 1000000;
    if (delta < -limit / 1000000) delta = -limit / 1000000;
    int64_t at = now + delta * 1000000;
    // A negative period reaching back before the epoch ends at 0, which reads as off.
    if (at < 0) at = 0;
    str out;
    str_format_3(out, "%d.%06d %s", format_arg_long(long(at / 1000000)), format_arg_int(int(at % 1000000)),
                 format_arg_str(value));
    return out;
}
