/*
 * Keeps money as a 64-bit mantissa and a count of decimals, so that sums and comparisons are
 * exact. Arithmetic brings both amounts to the same decimals in 128 bits, and narrow then brings
 * the result back to 64 bits and strips trailing zeros. The checked methods report a result that
 * does not fit by returning false. The operators and parse build on them, log the overflow and
 * still return an amount.
 */
#include "calls/money_amount.h"
#include "core/format.h"
#include "core/log.h"
#include <cstring>

namespace {

// The 18th power is the largest power of ten that an int64_t holds, so the table ends there and
// decimals must be checked against this limit before they index it.
constexpr uint32_t most_decimals = 18;
constexpr int64_t powers_of_ten[most_decimals + 1] = {
    1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 1000000LL, 10000000LL, 100000000LL, 1000000000LL,
    10000000000LL, 100000000000LL, 1000000000000LL, 10000000000000LL, 100000000000000LL, 1000000000000000LL,
    10000000000000000LL, 100000000000000000LL, 1000000000000000000LL};

void overflow_log(const str& what) {
    LOG_AT(log_bill, 2, 0, format_text("Money amount overflow (%s)", {format_arg_str(what)}));
}

bool is_blank_tab(int c) { return c == ' ' || c == '\t'; }

// The integer rules of the text conversion (blanks and tabs, "+", "-",
// digits up to the first other byte, 0 without digits), in 64 bits; false
// when the digits do not fit.
bool read_integer(const char* p, int n, int64_t& value, bool& negative) {
    int i = 0;
    while (i < n && is_blank_tab(p[i])) i++;
    if (i < n && p[i] == '+') i++;
    negative = i < n && p[i] == '-';
    if (negative) i++;
    uint64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        // Magnitudes above INT64_MAX are refused, which keeps the negation below within range.
        if (__builtin_mul_overflow(v, uint64_t(10), &v) || __builtin_add_overflow(v, uint64_t(p[i] - '0'), &v) ||
            v > uint64_t(INT64_MAX))
            return false;
    }
    value = negative ? -int64_t(v) : int64_t(v);
    return true;
}

bool fits(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// The values of both amounts at their larger count of decimals, exact; false
// for an amount with more decimals than any parsed or computed one has.
bool aligned(const money_amount& a, const money_amount& b, __int128& x, __int128& y, uint32_t& decimals) {
    if (a.decimals > most_decimals || b.decimals > most_decimals) return false;
    decimals = a.decimals > b.decimals ? a.decimals : b.decimals;
    // 1.5 and 0.25 (mantissas 15 and 25) become 150 and 25 at two decimals. A 64-bit mantissa
    // times the 18th power of ten stays far inside 128 bits, so neither the products nor their sum
    // can overflow.
    x = __int128(a.mantissa) * powers_of_ten[decimals - a.decimals];
    y = __int128(b.mantissa) * powers_of_ten[decimals - b.decimals];
    return true;
}

// The normalised result of a wide mantissa; false when it does not fit.
bool narrow(__int128 v, uint32_t decimals, money_amount& out) {
    // Wide division is slow: the trailing zeros of a mantissa that fits go in
    // 64 bits.
    while (!fits(v) && decimals > 0 && v % 10 == 0) {
        v /= 10;
        decimals--;
    }
    // Only zeros were taken off, so a value that would need rounding to fit is refused, and out is
    // then left untouched.
    if (!fits(v)) return false;
    out.mantissa = int64_t(v);
    out.decimals = decimals;
    out.normalize();
    return true;
}

str operation_text(const money_amount& a, const char* op, const str& b) {
    return a.to_text() + " " + op + " " + b;
}

}  // namespace

// Reads "12.50" as 12 and 50 at two decimals, combines them to 1250 and normalises that to 125 at
// one decimal. An empty text gives 0. On failure out keeps its value.
bool money_amount::parse_checked(const str& text, money_amount& out) {
    const char* p = text.data();
    int n = text.length();
    const void* dot = n ? memchr(p, '.', size_t(n)) : nullptr;
    int point = dot ? int(static_cast<const char*>(dot) - p) : n;
    const char* fraction = p + point + 1;
    int fraction_length = 0;
    if (dot) {
        // A second dot ends the fraction: "1.5.9" is read as 1.5.
        const void* second = memchr(fraction, '.', size_t(n - point - 1));
        fraction_length = second ? int(static_cast<const char*>(second) - fraction) : n - point - 1;
    }
    if (uint32_t(fraction_length) > most_decimals) return false;
    uint32_t decimals = uint32_t(fraction_length);
    int64_t integer = 0, part = 0;
    bool negative = false, fraction_negative = false;
    if (!read_integer(p, point, integer, negative) || !read_integer(fraction, fraction_length, part, fraction_negative))
        return false;
    // The sign is carried apart from the integer, because "-0.5" has the integer 0 and would lose
    // it. The magnitude is built without a sign, here 5 at one decimal, and negated afterwards.
    __int128 magnitude = __int128(negative ? -integer : integer) * powers_of_ten[decimals] + part;
    money_amount m;
    if (!narrow(negative ? -magnitude : magnitude, decimals, m)) return false;
    out = m;
    return true;
}

money_amount money_amount::parse(const str& text) {
    money_amount m;
    if (!parse_checked(text, m)) overflow_log(text);
    return m;
}

str money_amount::to_text() const {
    // Negating in unsigned arithmetic also works for INT64_MIN, whose positive value no int64_t
    // holds.
    uint64_t magnitude = mantissa < 0 ? 0 - uint64_t(mantissa) : uint64_t(mantissa);
    // 20 digits, a sign, "0." and up to 18 zeros fit.
    char buffer[48];
    int end = sizeof buffer, at = end, digits = 0;
    do {
        // Digits are written from the right, and the dot goes in once all decimals are out and
        // another digit follows: 125 at two decimals gives "1.25".
        if (decimals > 0 && digits == int(decimals)) buffer[--at] = '.';
        buffer[--at] = char('0' + magnitude % 10);
        magnitude /= 10;
        digits++;
    } while (magnitude);
    // Amounts below one run out of digits before the dot: 5 at two decimals is padded to "05" and
    // then gets "0." in front, giving "0.05".
    if (decimals > 0 && digits <= int(decimals)) {
        while (digits < int(decimals)) {
            buffer[--at] = '0';
            digits++;
        }
        buffer[--at] = '.';
        buffer[--at] = '0';
    }
    if (mantissa < 0) buffer[--at] = '-';
    return str(buffer + at, end - at);
}

double money_amount::to_double() const {
    static const double powers[10] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0, 10000000.0,
                                      100000000.0, 1000000000.0};
    if (decimals > 9) return 0.0;
    return double(mantissa) / powers[decimals];
}

void money_amount::normalize() {
    // 150 at two decimals becomes 15 at one. Zero ends with no decimals, and zeros of a whole
    // number stay, since decimals never go below 0.
    while (decimals > 0 && mantissa % 10 == 0) {
        decimals--;
        mantissa /= 10;
    }
}

bool money_amount::align_decimals(money_amount& a, money_amount& b) {
    __int128 x, y;
    uint32_t decimals;
    // Both values are tested before either amount is changed, so a failure leaves the two as they
    // were.
    if (!aligned(a, b, x, y, decimals) || !fits(x) || !fits(y)) return false;
    a.mantissa = int64_t(x);
    b.mantissa = int64_t(y);
    a.decimals = b.decimals = decimals;
    return true;
}

bool money_amount::add_checked(const money_amount& other, money_amount& out) const {
    __int128 x, y;
    uint32_t decimals;
    // 0.75 + 0.25 is 75 + 25 = 100 at two decimals, which narrow turns into 1 without decimals.
    return aligned(*this, other, x, y, decimals) && narrow(x + y, decimals, out);
}

bool money_amount::subtract_checked(const money_amount& other, money_amount& out) const {
    __int128 x, y;
    uint32_t decimals;
    return aligned(*this, other, x, y, decimals) && narrow(x - y, decimals, out);
}

bool money_amount::multiply_checked(int n, money_amount& out) const {
    // The 128-bit product of a 64-bit mantissa and an int cannot overflow; only narrow can refuse
    // it.
    return narrow(__int128(mantissa) * n, decimals, out);
}

money_amount money_amount::operator+(const money_amount& other) const {
    money_amount out;
    if (add_checked(other, out)) return out;
    // On overflow the left operand comes back unchanged, so a running total keeps its last value;
    // the minus and times operators do the same.
    overflow_log(operation_text(*this, "+", other.to_text()));
    return *this;
}

money_amount money_amount::operator-(const money_amount& other) const {
    money_amount out;
    if (subtract_checked(other, out)) return out;
    overflow_log(operation_text(*this, "-", other.to_text()));
    return *this;
}

money_amount money_amount::operator*(int n) const {
    money_amount out;
    if (multiply_checked(n, out)) return out;
    overflow_log(operation_text(*this, "*", str(n)));
    return *this;
}

namespace {

// -1, 0 or 1; 2 when either amount has more decimals than any amount can, so
// that every comparison is false.
int order(const money_amount& a, const money_amount& b) {
    __int128 x, y;
    uint32_t decimals;
    if (!aligned(a, b, x, y, decimals)) return 2;
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

bool money_amount::operator<(const money_amount& other) const { return order(*this, other) == -1; }
bool money_amount::operator<=(const money_amount& other) const {
    int c = order(*this, other);
    return c == -1 || c == 0;
}
bool money_amount::operator>(const money_amount& other) const { return order(*this, other) == 1; }
bool money_amount::operator>=(const money_amount& other) const {
    int c = order(*this, other);
    return c == 1 || c == 0;
}
// Compares values, not their form: 150 at two decimals equals 15 at one.
bool money_amount::operator==(const money_amount& other) const { return order(*this, other) == 0; }
