/*
 * Tests a signed big integer type: conversion from and to bytes, arithmetic, shifts, and modular
 * powers and inverses. Small tables pin down the conventions for signs, zero and invalid operands,
 * and seeded random rounds compare larger values with OpenSSL's BIGNUM. Values cross between the
 * two as big-endian magnitudes, with the sign carried separately. Where OpenSSL and this type may
 * differ over the sign of a zero, only the bytes are compared.
 */
#include "crypto/bigint.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstring>
#include <random>
#include <string>

namespace bigint_test {

namespace {

// The length is passed on explicitly, so zero bytes inside or at the start of the list are kept.
str bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return str(s.data(), int(s.size()));
}

std::string hex(const str& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); i++) {
        out.push_back(digits[s.at(i) >> 4]);
        out.push_back(digits[s.at(i) & 15]);
    }
    return out;
}

// A signed value from its text, e.g. "-7".
bignum num(long v) {
    // Built from the magnitude, which must fit 32 bits, and then negated. Zero skips the negation
    // and so never carries a sign.
    bignum r(unsigned(v < 0 ? -v : v));
    if (v < 0) r.negate();
    return r;
}

// ---- OpenSSL as the oracle for exact arithmetic ----

struct bn_holder {
    // Owned by the holder and freed at the end of its scope, also when a loop continues early.
    // Pass holders by reference, as to_bn does, to keep a single owner.
    BIGNUM* b;
    bn_holder() : b(BN_new()) {}
    ~bn_holder() { BN_free(b); }
};

void to_bn(const bignum& x, bn_holder& out) {
    // Width 0 gives the shortest form. Zero becomes an empty string, which BN_bin2bn reads as 0.
    str be = x.to_bytes(0);
    BN_bin2bn(be.udata(), be.length(), out.b);
    // OpenSSL doesn't keep a sign on zero, so a negative zero arrives there as plain 0.
    BN_set_negative(out.b, x.negative ? 1 : 0);
}

bignum from_bn(const BIGNUM* b) {
    // For zero BN_num_bytes is 0, the buffer stays empty and the result is zero again.
    std::string buf(size_t(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(buf.data()));
    bignum r(str(buf.data(), int(buf.size())));
    if (BN_is_negative(b)) r.negate();
    return r;
}

bignum random_number(std::mt19937_64& rng, int max_bits) {
    // Draws 1 to max_bits as the upper limit of the size. The top bit isn't forced, so the number
    // can be shorter or zero, and callers that divide by it have to check.
    int bits = 1 + int(rng() % unsigned(max_bits));
    std::string buf(size_t((bits + 7) / 8), '\0');
    for (auto& c : buf) c = char(rng());
    // Clears the surplus bits of the first byte. With 10 bits there are 2 bytes, and 0xff >> 6
    // leaves the lowest two bits of the first.
    buf[0] = char(buf[0] & (0xff >> (8 * buf.size() - size_t(bits))));
    return bignum(str(buf.data(), int(buf.size())));
}

}  // namespace

TEST(bignum, reads_big_endian_bytes) {
    EXPECT_TRUE(bignum(bytes({0, 0, 1, 0})) == 256);
    bignum two32(bytes({1, 0, 0, 0, 0}));
    // 2^32 is the smallest value that needs a second 32-bit word.
    EXPECT_EQ(two32.word_count(), 2);
    EXPECT_EQ(two32.bit_length(), 33);
    EXPECT_TRUE(bignum(str()).is_zero());
    EXPECT_TRUE(bignum(bytes({0, 0, 0})).is_zero());
    EXPECT_EQ(bignum(bytes({0x12, 0x34, 0x56, 0x78, 0x9a})).to_bytes(0), bytes({0x12, 0x34, 0x56, 0x78, 0x9a}));
}

TEST(bignum, to_bytes_widths) {
    EXPECT_EQ(bignum_zero.to_bytes(0).length(), 0);
    EXPECT_EQ(bignum_zero.to_bytes(4), bytes({0, 0, 0, 0}));
    bignum v(bytes({0x12, 0x34, 0x56}));
    // The width is a minimum: a longer value is written in full, and a shorter one gets zeros in
    // front.
    EXPECT_EQ(v.to_bytes(2), bytes({0x12, 0x34, 0x56}));
    EXPECT_EQ(v.to_bytes(5), bytes({0, 0, 0x12, 0x34, 0x56}));
}

TEST(bignum, small_values_and_int_comparison) {
    EXPECT_EQ(bignum(-5).to_int(), -5);
    EXPECT_TRUE(bignum(-5) == -5);
    EXPECT_FALSE(bignum(5) == -5);
    EXPECT_TRUE(bignum(0) == 0);
    // The most negative int has no positive counterpart in int, so its magnitude has to be formed
    // without negating it as an int.
    bignum most_negative(int(0x80000000u));
    EXPECT_TRUE(most_negative.negative);
    // The magnitude is held with the lowest byte first, the reverse of what to_bytes returns.
    EXPECT_EQ(most_negative.magnitude, bytes({0, 0, 0, 0x80}));
    EXPECT_TRUE(bignum(7u) == 7);
}

// Quotients round toward zero, so -7 / 2 is -3, and dividing by zero gives 0. The remainder starts
// from the magnitudes; if the signs differ and it isn't 0, it is taken from the divisor's
// magnitude. So 7 % -3 is 3 - 1 = 2, while -7 % -3 stays 1.
TEST(bignum, signed_arithmetic_table) {
    struct row {
        long a, b;
        char op;
        long expected;
    } rows[] = {
        {-5, 3, '+', -2}, {5, -3, '+', 2}, {-5, -3, '+', -8}, {-5, 5, '+', 0},
        {-5, -5, '-', 0}, {3, 5, '-', -2}, {-3, -5, '-', 2}, {-5, -3, '-', -2}, {5, -3, '-', 8}, {-5, 3, '-', -8},
        {-7, 2, '/', -3}, {7, 7, '/', 1}, {7, -2, '/', -3}, {123, 0, '/', 0},
        {-7, 3, '%', 2}, {7, -3, '%', 2}, {-7, -3, '%', 1}, {-6, 3, '%', 0}, {6, 6, '%', 0}, {7, 3, '%', 1},
        {-6, 7, '*', -42}, {-6, -7, '*', 42},
    };
    for (const row& r : rows) {
        bignum a = num(r.a), b = num(r.b), got;
        switch (r.op) {
            case '+': got = a + b; break;
            case '-': got = a - b; break;
            case '*': got = a * b; break;
            case '/': got = a / b; break;
            default: got = a % b; break;
        }
        EXPECT_TRUE(got == num(r.expected)) << r.a << r.op << r.b << " gave " << got.to_int();
        // Zero from a sum, difference or remainder must carry no sign. Quotients are left out of
        // this check.
        if (r.expected == 0 && r.op != '/') {
            EXPECT_FALSE(got.negative) << r.a << r.op << r.b;
        }
    }
}

TEST(bignum, negative_zero_from_product) {
    bignum z = num(-3) * bignum(0);
    EXPECT_TRUE(z.is_zero());
    EXPECT_TRUE(z == 0);
    // A product with zero keeps its sign. It equals the int 0 but not bignum_zero, so use is_zero
    // to test for zero.
    EXPECT_FALSE(z == bignum_zero);
    EXPECT_TRUE((num(-5) - num(-5)) == bignum_zero);
}

TEST(bignum, order) {
    EXPECT_FALSE(num(-5) > num(-5));
    EXPECT_TRUE(num(-5) >= num(-5));
    EXPECT_TRUE(num(-6) < num(-5));
    EXPECT_TRUE(num(0) > num(-1));
    EXPECT_TRUE(num(3) <= num(3));
    // 2^32 against 2^32 - 1: two words against one.
    EXPECT_TRUE(bignum(bytes({1, 0, 0, 0, 0})) > bignum(0xffffffffu));
}

TEST(bignum, division_by_words) {
    bignum two64(bytes({1, 0, 0, 0, 0, 0, 0, 0, 0}));
    bignum two32(bytes({1, 0, 0, 0, 0}));
    EXPECT_TRUE(two64 / two32 == two32);
    EXPECT_TRUE((two64 % two32).is_zero());
    EXPECT_TRUE(two64 / 2 == (two64 >> 1));
    EXPECT_TRUE(num(-7) / 2 == num(-3));
}

TEST(bignum, shifts_and_bits) {
    bignum one = bignum_one;
    bignum big = one << 100;
    EXPECT_EQ(big.bit_length(), 101);
    EXPECT_EQ(big.bit(100), 1);
    EXPECT_EQ(big.bit(99), 0);
    // Positions below zero or beyond the number read as 0.
    EXPECT_EQ(big.bit(-1), 0);
    EXPECT_EQ(big.bit(5000), 0);
    EXPECT_TRUE((big >> 100) == 1);
    EXPECT_TRUE((big >> 0) == big);
    // A negative count leaves the value unchanged; it doesn't shift the other way.
    EXPECT_TRUE((big << -3) == big);
    EXPECT_TRUE((num(-8) >> 2) == num(-2));
    EXPECT_TRUE(bignum(6).is_even());
    EXPECT_TRUE(bignum(0).is_even());
    EXPECT_TRUE(bignum(7).is_odd());
}

// The result takes the sign of x, so -3 mod 7 gives -5, not 2. Zero stands for no result: a common
// factor as in 6 and 9, x of 0, a negative modulus, or modulus 1.
TEST(bignum, modular_inverse_table) {
    struct row {
        long x, m, expected;
    } rows[] = {
        {3, 7, 5}, {-3, 7, -5}, {6, 9, 0}, {0, 7, 0}, {3, -7, 0},
        {3, 8, 3}, {7, 10, 3}, {4, 10, 0}, {10, 7, 5}, {1, 1, 0},
    };
    for (const row& r : rows) {
        EXPECT_TRUE(mod_inverse(num(r.x), num(r.m)) == num(r.expected)) << r.x << " mod " << r.m;
    }
}

TEST(bignum, modular_exponent_table) {
    EXPECT_TRUE(mod_exp(bignum(4), bignum(13), bignum(497)) == 445);
    EXPECT_TRUE(mod_exp_secret(bignum(4), bignum(13), bignum(497)) == 445);
    // Exponent 0 gives 1 even for modulus 1, where a positive exponent gives 0.
    EXPECT_TRUE(mod_exp(bignum(12345), bignum(0), bignum(1)) == 1);
    EXPECT_TRUE(mod_exp(bignum(12345), bignum(0), bignum(77)) == 1);
    EXPECT_TRUE(mod_exp(bignum(12345), bignum(3), bignum(1)) == 0);
    EXPECT_TRUE(mod_exp(bignum(1), bignum(1000), bignum(77)) == 1);
    EXPECT_TRUE(mod_exp(bignum(3), bignum(5), bignum(100)) == 43);   // even modulus
    EXPECT_TRUE(mod_exp(num(-2), bignum(3), bignum(11)) == 3);       // -8 mod 11
    EXPECT_TRUE(mod_exp(bignum(5), bignum(3), bignum(0)) == 0);
}

TEST(bignum, remainder_paths_exact) {
    // Dividends one and two or more words longer than the divisor, and
    // divisors that make the quotient estimate overshoot.
    std::mt19937_64 rng(7);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 400; round++) {
        bignum b = random_number(rng, 64 + int(rng() % 400));
        if (b.is_zero()) continue;
        int extra_words = int(rng() % 4);
        bignum a = (b << (32 * extra_words + int(rng() % 32))) + random_number(rng, 500);
        // Done after the dividend was built from the old divisor. The new one is 2^64 - 1, 2^128 -
        // 1 and so on up to 256 bits.
        if (round % 5 == 0) b = (bignum_one << (64 * int(1 + rng() % 4))) - bignum_one;   // all-ones divisor
        bn_holder A, B, Q, R;
        to_bn(a, A);
        to_bn(b, B);
        BN_div(Q.b, R.b, A.b, B.b, ctx);
        // Both operands are non-negative, so the differing sign rules for remainders don't come
        // into play.
        EXPECT_TRUE(a / b == from_bn(Q.b));
        EXPECT_TRUE(a % b == from_bn(R.b));
    }
    BN_CTX_free(ctx);
}

TEST(bignum, random_against_openssl) {
    std::mt19937_64 rng(11);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 300; round++) {
        bignum a = random_number(rng, 700), b = random_number(rng, 700);
        if (rng() & 1) a.negate();
        if (rng() & 1) b.negate();
        bn_holder A, B, S, D, P;
        to_bn(a, A);
        to_bn(b, B);
        BN_add(S.b, A.b, B.b);
        BN_sub(D.b, A.b, B.b);
        BN_mul(P.b, A.b, B.b, ctx);
        EXPECT_TRUE(a + b == from_bn(S.b));
        EXPECT_TRUE(a - b == from_bn(D.b));
        bignum prod = a * b;
        // Compared as bytes, because a zero product may have a sign that == would count as a
        // difference.
        EXPECT_EQ(prod.to_bytes(0), from_bn(P.b).to_bytes(0));
        int n = int(rng() % 200);
        bn_holder L, Rt;
        BN_lshift(L.b, A.b, n);
        BN_rshift(Rt.b, A.b, n);
        EXPECT_EQ((a << n).to_bytes(0), from_bn(L.b).to_bytes(0));
        EXPECT_EQ((a >> n).to_bytes(0), from_bn(Rt.b).to_bytes(0));
    }
    BN_CTX_free(ctx);
}

TEST(bignum, modular_exponent_against_openssl) {
    std::mt19937_64 rng(13);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 60; round++) {
        bignum m = random_number(rng, 1100);
        // Makes the modulus odd in the even rounds; the others keep what was drawn, so both kinds
        // occur.
        if (round % 2 == 0 && m.is_even()) m += bignum_one;
        if (m.is_zero()) continue;
        bignum base = random_number(rng, 1200), e = random_number(rng, round % 4 == 0 ? 20 : 1100);
        bn_holder M, B, E, R;
        to_bn(m, M);
        to_bn(base, B);
        to_bn(e, E);
        BN_mod_exp(R.b, B.b, E.b, M.b, ctx);
        bignum expected = from_bn(R.b);
        EXPECT_EQ(hex(mod_exp(base, e, m).to_bytes(0)), hex(expected.to_bytes(0))) << "round " << round;
        // The secret variant is compared for odd moduli only.
        if (m.is_odd()) {
            EXPECT_EQ(hex(mod_exp_secret(base, e, m).to_bytes(0)), hex(expected.to_bytes(0))) << "round " << round;
        }
    }
    BN_CTX_free(ctx);
}

TEST(bignum, modular_inverse_against_openssl) {
    std::mt19937_64 rng(17);
    BN_CTX* ctx = BN_CTX_new();
    int found = 0;
    for (int round = 0; round < 200; round++) {
        bignum m = random_number(rng, 600), x = random_number(rng, 700);
        // These cases have fixed answers in the table test above and are skipped here.
        if (m.is_zero() || m == 1 || x.is_zero()) continue;
        bn_holder M, X, R;
        to_bn(m, M);
        to_bn(x, X);
        bignum got = mod_inverse(x, m);
        if (BN_mod_inverse(R.b, X.b, M.b, ctx) == nullptr) {
            // A missing inverse leaves an entry in OpenSSL's error queue, which would otherwise
            // still be there for later calls.
            ERR_clear_error();
            EXPECT_TRUE(got.is_zero());
        } else {
            found++;
            EXPECT_TRUE(got == from_bn(R.b)) << "round " << round;
        }
    }
    // Makes sure that enough rounds had an inverse, so the test can't pass on zero results alone.
    EXPECT_GT(found, 50);
    BN_CTX_free(ctx);
}

}  // namespace bigint_test
