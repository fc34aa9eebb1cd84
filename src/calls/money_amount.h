// The one type for sums of money (prices, connect charges, running costs,
// credit, thresholds) and for exact decimal durations: a 64-bit mantissa with
// a count of decimal places. Amounts are stored only as decimal text, parsed
// for every computation and written back normalised, so a stored amount never
// ends in a zero decimal. Nothing divides or drops digits; a result that would
// not fit 64 bits (or more than 18 decimals) is refused and logged, never
// wrapped, since a wrapped credit could make calls free.
#pragma once
#include "core/str.h"
#include <cstdint>

class money_amount {
public:
    int64_t mantissa = 0;   // the value in units of 10^-decimals
    uint32_t decimals = 0;

    money_amount() = default;
    money_amount(int value) : mantissa(value) {}

    // The value of a decimal text; a text that does not fit (more digits than
    // 64 bits hold, more than 18 decimals) is logged and reads as 0.
    static money_amount parse(const str& text);
    // The same, false for a text that does not fit (out untouched).
    static bool parse_checked(const str& text, money_amount& out);
    str to_text() const;
    // 0.0 with more than 9 decimals.
    double to_double() const;

    // A result that would not fit is refused, logged, and the left operand
    // comes back unchanged; the _checked forms answer false instead.
    money_amount operator+(const money_amount& other) const;
    money_amount operator-(const money_amount& other) const;
    money_amount operator*(int n) const;
    bool add_checked(const money_amount& other, money_amount& out) const;
    bool subtract_checked(const money_amount& other, money_amount& out) const;
    bool multiply_checked(int n, money_amount& out) const;

    // Exact whatever the decimals; there is no not-equal (negate ==).
    bool operator<(const money_amount& other) const;
    bool operator<=(const money_amount& other) const;
    bool operator>(const money_amount& other) const;
    bool operator>=(const money_amount& other) const;
    bool operator==(const money_amount& other) const;

    void normalize();
    // Both get the larger count of decimals, values unchanged; false (both
    // untouched) when a mantissa would not fit.
    static bool align_decimals(money_amount& a, money_amount& b);
};
