// Signed arbitrary-size integers for the public-key code: RSA keys and their
// modular exponentiation, scalars and inverses modulo the P-256 group order.
// Values are plain copies sharing a str buffer; no errors, no exceptions.
#pragma once
#include "core/str.h"

class bignum {
public:
    bool negative = false;
    // Absolute value as 32-bit words, least significant first, each stored
    // little-endian; never a zero top word, so zero is the empty text.
    str magnitude;

    bignum() = default;
    bignum(int value);
    bignum(unsigned value);
    // Unsigned big-endian bytes; leading zero bytes do not matter.
    explicit bignum(const str& bytes);

    // Unsigned big-endian bytes of the magnitude, zero-filled in front to at
    // least width bytes (width 0: minimal form, empty for zero); never cut.
    str to_bytes(int width) const;
    // The least significant word as an int, negated when negative.
    int to_int() const;

    bignum& operator+=(const bignum& o);
    bignum& operator-=(const bignum& o);
    void negate() { negative = !negative; }
    bignum abs() const;

    // Comparison with a small number: 0 matches either sign of zero.
    bool operator==(int v) const;
    bool operator!=(int v) const { return !(*this == v); }
    bool operator>(const bignum& o) const;
    bool operator>=(const bignum& o) const;

    bool is_zero() const { return magnitude.length() == 0; }
    bool is_even() const { return (magnitude.at(0) & 1) == 0; }
    bool is_odd() const { return !is_even(); }
    int bit(int i) const;
    int bit_length() const;
    int word_count() const { return magnitude.length() / 4; }
};

extern const bignum bignum_zero;
extern const bignum bignum_one;

// Same flag and identical magnitude (a negative zero is not bignum_zero).
bool operator==(const bignum& a, const bignum& b);
bool operator<(const bignum& a, const bignum& b);
bool operator<=(const bignum& a, const bignum& b);

bignum operator+(const bignum& a, const bignum& b);
bignum operator-(const bignum& a, const bignum& b);
// The sign of a product or quotient is the exclusive-or of the operands' signs,
// also when the result is zero.
bignum operator*(const bignum& a, const bignum& b);
// Truncates toward zero; a zero divisor gives 0.
bignum operator/(const bignum& a, const bignum& b);
bignum operator/(const bignum& a, int b);
// Never negative: |a| mod |b|, or |b| minus it when the signs differ.
// A zero divisor gives 0.
bignum operator%(const bignum& a, const bignum& b);
bignum operator>>(const bignum& a, int bits);
bignum operator<<(const bignum& a, int bits);

// The inverse of x modulo m in [0, m), negated when x is negative; zero when
// there is none, when m is not positive, and for x = 0.
bignum mod_inverse(const bignum& x, const bignum& m);
// base^exponent mod m (the exponent's sign is ignored); a zero exponent gives 1
// whatever m is, a zero modulus gives 0. Run time depends on the exponent: for
// public exponents only.
bignum mod_exp(const bignum& base, const bignum& exponent, const bignum& m);
// The same for secret exponents and an odd modulus: every exponent of up to the
// modulus' bit length takes the same sequence of operations and memory
// accesses (fixed window, every table entry read for each look-up).
bignum mod_exp_secret(const bignum& base, const bignum& exponent, const bignum& m);
