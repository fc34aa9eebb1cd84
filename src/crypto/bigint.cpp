/*
 * Does signed big-integer arithmetic on numbers kept as a sign and a magnitude, up to modular
 * inverse and exponentiation. The arithmetic operators load a magnitude into a vector of 64-bit
 * limbs, least significant first, run unsigned limb routines on it, and come back through make and
 * store, which cut leading zeros. Between those two steps a limb vector may carry zero limbs at
 * its top, so the routines trim or resize where the length matters. Exponentiation with an odd
 * modulus runs in a montgomery context, whose multiplications share one scratch buffer; even
 * moduli use full divisions instead.
 */
#include "crypto/bigint.h"

#include <bit>
#include <cstring>
#include <vector>

// The magnitude's 32-bit words are stored little-endian, so on a little-endian
// host its bytes are also the 64-bit limbs the arithmetic below works on.
static_assert(std::endian::native == std::endian::little, "magnitudes are read as little-endian limbs");

const bignum bignum_zero;
const bignum bignum_one(1);

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;
using limbs = std::vector<u64>;

// Counts the limbs up to the highest non-zero one. The value zero gives 0, which is_zero and the
// division code rely on.
int trimmed(const u64* a, int n) {
    while (n > 0 && a[n - 1] == 0) n--;
    return n;
}

limbs load(const str& magnitude) {
    int bytes = magnitude.length();
    // Rounds up to whole limbs. A 4-byte magnitude fills only the low half of its last limb, and
    // the vector's zero fill supplies the rest.
    limbs out(static_cast<size_t>((bytes + 7) / 8));
    if (bytes > 0) std::memcpy(out.data(), magnitude.data(), size_t(bytes));
    return out;
}

// Writes the one canonical form: no bytes for zero, otherwise a multiple of 4 bytes whose top
// 32-bit word is not zero. The value 5 takes 4 bytes, and 2^32 takes 8. Equality and bit_length
// depend on this form.
str store(const u64* a, int n) {
    n = trimmed(a, n);
    if (n == 0) return str();
    int bytes = n * 8;
    if ((a[n - 1] >> 32) == 0) bytes -= 4;
    return str(reinterpret_cast<const char*>(a), bytes);
}

str store(const limbs& a) { return store(a.data(), int(a.size())); }

bignum make(const limbs& a, bool negative) {
    bignum r;
    r.magnitude = store(a);
    r.negative = negative;
    return r;
}

// Gives 1, 0 or -1. Both lengths are trimmed first, so operands padded to different sizes still
// compare by value, and a longer trimmed number is the larger one.
int compare(const u64* a, int na, const u64* b, int nb) {
    na = trimmed(a, na);
    nb = trimmed(b, nb);
    if (na != nb) return na > nb ? 1 : -1;
    for (int i = na - 1; i >= 0; i--)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

int compare(const limbs& a, const limbs& b) { return compare(a.data(), int(a.size()), b.data(), int(b.size())); }

limbs add(const limbs& a, const limbs& b) {
    const limbs& l = a.size() >= b.size() ? a : b;
    const limbs& s = a.size() >= b.size() ? b : a;
    // One limb more than the longer operand holds the final carry; it is often zero and is cut
    // later by store.
    limbs r(l.size() + 1);
    u64 carry = 0;
    for (size_t i = 0; i < l.size(); i++) {
        u128 t = u128(l[i]) + (i < s.size() ? s[i] : 0) + carry;
        r[i] = u64(t);
        carry = u64(t >> 64);
    }
    r[l.size()] = carry;
    return r;
}

// a - b for a >= b, returns the borrow out of n limbs (b has at most n limbs).
u64 sub_in_place(u64* a, const u64* b, int n) {
    u64 borrow = 0;
    for (int i = 0; i < n; i++) {
        u64 x = a[i];
        u64 t = x - b[i];
        u64 b1 = x < b[i];
        u64 t2 = t - borrow;
        u64 b2 = t < borrow;
        a[i] = t2;
        // At most one of b1 and b2 can be set: if x < b[i], the wrapped difference t is at least
        // 1, so taking off a borrow of 1 cannot wrap again.
        borrow = b1 | b2;
    }
    return borrow;
}

// Needs a >= b, as the final borrow is dropped. The copy of b is brought to a's length because
// sub_in_place reads the same number of limbs from both.
limbs sub(const limbs& a, const limbs& b) {
    limbs r = a;
    limbs bb = b;
    bb.resize(a.size());
    sub_in_place(r.data(), bb.data(), int(r.size()));
    return r;
}

limbs mul(const u64* a, int na, const u64* b, int nb) {
    na = trimmed(a, na);
    nb = trimmed(b, nb);
    if (na == 0 || nb == 0) return limbs();
    limbs r(static_cast<size_t>(na + nb));
    for (int i = 0; i < na; i++) {
        u64 carry = 0;
        u64 ai = a[i];
        u64* row = r.data() + i;
        for (int j = 0; j < nb; j++) {
            // Cannot overflow 128 bits: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 - 1.
            u128 t = u128(ai) * b[j] + row[j] + carry;
            row[j] = u64(t);
            carry = u64(t >> 64);
        }
        // Plain assignment is enough, since no earlier row has reached this limb: row i is the
        // first to write position i + nb.
        row[nb] = carry;
    }
    return r;
}

limbs mul(const limbs& a, const limbs& b) { return mul(a.data(), int(a.size()), b.data(), int(b.size())); }

limbs shift_left(const limbs& a, int bits) {
    int n = trimmed(a.data(), int(a.size()));
    if (n == 0) return limbs();
    int words = bits / 64, rest = bits % 64;
    limbs r(static_cast<size_t>(n + words + 1));
    for (int i = 0; i < n; i++) {
        r[size_t(i + words)] |= a[size_t(i)] << rest;
        // The test for rest is needed because a shift of a 64-bit value by 64 is undefined in C++.
        // A shift by 70 gives words = 1 and rest = 6.
        if (rest) r[size_t(i + words + 1)] |= a[size_t(i)] >> (64 - rest);
    }
    return r;
}

limbs shift_right(const limbs& a, int bits) {
    int n = trimmed(a.data(), int(a.size()));
    int words = bits / 64, rest = bits % 64;
    // Everything is shifted out, and an empty vector stands for zero.
    if (words >= n) return limbs();
    limbs r(static_cast<size_t>(n - words));
    for (int i = 0; i < n - words; i++) {
        u64 lo = a[size_t(i + words)] >> rest;
        u64 hi = (rest && i + words + 1 < n) ? a[size_t(i + words + 1)] << (64 - rest) : 0;
        r[size_t(i)] = lo | hi;
    }
    return r;
}

// Quotient and remainder of a by b (b not zero), Knuth's algorithm D on
// 64-bit limbs. Either output may be null.
void divmod(const u64* a, int na, const u64* b, int nb, limbs* q, limbs* r) {
    na = trimmed(a, na);
    nb = trimmed(b, nb);
    // A dividend below the divisor is its own remainder. Handling it here also guarantees na >= nb
    // for the sizes computed further down.
    if (compare(a, na, b, nb) < 0) {
        if (q) q->clear();
        if (r) r->assign(a, a + na);
        return;
    }
    // The general loop reads the divisor's second-highest limb, so a one-limb divisor needs its
    // own path. As rem stays below d, each partial quotient fits in 64 bits.
    if (nb == 1) {
        u64 d = b[0];
        u64 rem = 0;
        limbs qv(static_cast<size_t>(na));
        for (int i = na - 1; i >= 0; i--) {
            u128 cur = (u128(rem) << 64) | a[i];
            qv[size_t(i)] = u64(cur / d);
            rem = u64(cur % d);
        }
        if (q) *q = std::move(qv);
        if (r) r->assign(1, rem);
        return;
    }
    // Shifts both operands left until the divisor's top bit is set, which keeps the quotient
    // estimates close to the true digits. The quotient is unchanged by this, and the remainder is
    // shifted back at the end. A top limb of 1 gives s = 63.
    int s = std::countl_zero(b[nb - 1]);
    limbs bn(static_cast<size_t>(nb)), an(static_cast<size_t>(na + 1));
    for (int i = nb - 1; i >= 0; i--)
        bn[size_t(i)] = (b[i] << s) | (s && i > 0 ? b[i - 1] >> (64 - s) : 0);
    // The dividend gets an extra top limb for the bits shifted out, and the first round reads it
    // even when s is 0.
    an[size_t(na)] = s ? a[na - 1] >> (64 - s) : 0;
    for (int i = na - 1; i >= 0; i--)
        an[size_t(i)] = (a[i] << s) | (s && i > 0 ? a[i - 1] >> (64 - s) : 0);
    limbs qv(static_cast<size_t>(na - nb + 1));
    u64 top = bn[size_t(nb - 1)], next = bn[size_t(nb - 2)];
    for (int j = na - nb; j >= 0; j--) {
        u128 num = (u128(an[size_t(j + nb)]) << 64) | an[size_t(j + nb - 1)];
        u128 qhat = num / top;
        u128 rhat = num % top;
        // Corrects the two-limb estimate with the next limb of each operand. Once rhat no longer
        // fits in 64 bits the test can no longer succeed, and rhat << 64 would lose bits, hence
        // the break. Afterwards qhat fits in one limb and is at most one too large.
        while ((qhat >> 64) != 0 || qhat * next > ((rhat << 64) | an[size_t(j + nb - 2)])) {
            qhat--;
            rhat += top;
            if ((rhat >> 64) != 0) break;
        }
        u64 qd = u64(qhat);
        // Subtracts qd times the divisor from the dividend window starting at limb j; carry
        // belongs to the product and borrow to the subtraction, so they are kept apart until the
        // top limb.
        u64 carry = 0, borrow = 0;
        for (int i = 0; i < nb; i++) {
            u128 p = u128(qd) * bn[size_t(i)] + carry;
            carry = u64(p >> 64);
            u64 plo = u64(p);
            u64 x = an[size_t(i + j)];
            u64 t = x - plo;
            u64 b1 = x < plo;
            u64 t2 = t - borrow;
            u64 b2 = t < borrow;
            an[size_t(i + j)] = t2;
            borrow = b1 | b2;
        }
        u64 x = an[size_t(j + nb)];
        u64 t = x - carry;
        u64 b1 = x < carry;
        u64 t2 = t - borrow;
        u64 b2 = t < borrow;
        an[size_t(j + nb)] = t2;
        if (b1 | b2) {
            // qhat was one too large: add the divisor back
            qd--;
            u64 c = 0;
            for (int i = 0; i < nb; i++) {
                u128 sum = u128(an[size_t(i + j)]) + bn[size_t(i)] + c;
                an[size_t(i + j)] = u64(sum);
                c = u64(sum >> 64);
            }
            // The carry of the addition cancels the borrow left in the top limb, so the
            // wrap-around here is intended.
            an[size_t(j + nb)] += c;
        }
        qv[size_t(j)] = qd;
    }
    if (q) *q = std::move(qv);
    if (r) {
        r->assign(static_cast<size_t>(nb), 0);
        for (int i = 0; i < nb; i++)
            (*r)[size_t(i)] = (an[size_t(i)] >> s) | (s ? an[size_t(i + 1)] << (64 - s) : 0);
    }
}

// The result has as many limbs as m, or fewer when a is already below m, so callers that need a
// fixed length must resize it. m must not be zero.
limbs mod(const limbs& a, const limbs& m) {
    limbs r;
    divmod(a.data(), int(a.size()), m.data(), int(m.size()), nullptr, &r);
    return r;
}

bool is_zero(const limbs& a) { return trimmed(a.data(), int(a.size())) == 0; }

// ---- Montgomery arithmetic modulo an odd n of k limbs, R = 2^(64k) ----

// t (k + 1 limbs) = a * b / R, below 2n: each row of the product followed by
// one reduction step. K is the limb count when fixed at compile time (the
// common key sizes, for which the inner loop unrolls), else 0 and k is used.
template <int K>
void mont_mul_rows(u64* __restrict t, const u64* __restrict a, const u64* __restrict b,
                   const u64* __restrict np, u64 n0, int k_any) {
    const int k = K ? K : k_any;
    for (int j = 0; j <= k; j++) t[j] = 0;
    for (int i = 0; i < k; i++) {
        u64 bi = b[i];
        u128 p = u128(a[0]) * bi + t[0];
        u64 c1 = u64(p >> 64);
        u64 lo = u64(p);
        // Chosen so that lo + m * np[0] is a multiple of 2^64, which follows from n0 being -n^-1
        // mod 2^64. That low limb is therefore zero and is not stored; only its carry c2 goes on.
        u64 m = lo * n0;
        u128 q = u128(m) * np[0] + lo;
        u64 c2 = u64(q >> 64);
#pragma GCC unroll 16
        for (int j = 1; j < k; j++) {
            p = u128(a[j]) * bi + t[j] + c1;
            c1 = u64(p >> 64);
            q = u128(m) * np[j] + u64(p) + c2;
            c2 = u64(q >> 64);
            // Writing one position lower performs the division by 2^64 for this row; k rows
            // together divide by R.
            t[j - 1] = u64(q);
        }
        u128 s = u128(t[k]) + c1 + c2;
        t[k - 1] = u64(s);
        t[k] = u64(s >> 64);
    }
}

// t (k + 1 limbs) = a^2 / R, below 2n: the cross products once and doubled,
// the squares added, then k reduction steps over the 2k-limb square (w).
template <int K>
void mont_sqr_rows(u64* __restrict t, const u64* __restrict a, const u64* __restrict np, u64 n0, int k_any,
                   u64* __restrict w) {
    const int k = K ? K : k_any;
    for (int j = 0; j < 2 * k; j++) w[j] = 0;
    // Adds each product a[i] * a[j] with i < j once, which takes about half the multiplications of
    // a general product.
    for (int i = 0; i < k; i++) {
        u64 c = 0, ai = a[i];
#pragma GCC unroll 16
        for (int j = i + 1; j < k; j++) {
            u128 p = u128(ai) * a[j] + w[i + j] + c;
            w[i + j] = u64(p);
            c = u64(p >> 64);
        }
        w[i + k] = c;
    }
    // Doubles the cross products. No bit is lost at the top, because twice their sum is at most
    // a^2, which fits in 2k limbs.
    u64 shifted_out = 0;
    for (int j = 0; j < 2 * k; j++) {
        u64 x = w[j];
        w[j] = (x << 1) | shifted_out;
        shifted_out = x >> 63;
    }
    u64 c = 0;
    for (int i = 0; i < k; i++) {
        u128 sq = u128(a[i]) * a[i];
        u128 s = u128(w[2 * i]) + u64(sq) + c;
        w[2 * i] = u64(s);
        s = u128(w[2 * i + 1]) + u64(sq >> 64) + u64(s >> 64);
        w[2 * i + 1] = u64(s);
        c = u64(s >> 64);
    }
    u64 top = 0;
    // Each round clears limb w[i] by adding a multiple of the modulus. The carry out of limb i + k
    // is kept in top and added one limb higher in the next round. The upper half that remains is
    // the square divided by R.
    for (int i = 0; i < k; i++) {
        u64 m = w[i] * n0, cc = 0;
#pragma GCC unroll 16
        for (int j = 0; j < k; j++) {
            u128 p = u128(m) * np[j] + w[i + j] + cc;
            w[i + j] = u64(p);
            cc = u64(p >> 64);
        }
        u128 s = u128(w[i + k]) + cc + top;
        w[i + k] = u64(s);
        top = u64(s >> 64);
    }
    for (int j = 0; j < k; j++) t[j] = w[k + j];
    t[k] = top;
}

using mul_rows_fn = void (*)(u64*, const u64*, const u64*, const u64*, u64, int);
using sqr_rows_fn = void (*)(u64*, const u64*, const u64*, u64, int, u64*);

// Holds what repeated multiplication modulo one odd number needs. Values in Montgomery form are x
// * R mod n in k limbs; mul and sqr keep that form, and to_form and from_form enter and leave it.
// Since mul and sqr both write scratch, one context cannot be used by two threads at once.
struct montgomery {
    int k = 0;
    limbs n;
    u64 n0 = 0;     // -n^-1 mod 2^64
    limbs rr;       // R^2 mod n
    limbs scratch;  // k + 1 limbs of result, then 2k of square
    mul_rows_fn mul_rows = mont_mul_rows<0>;
    sqr_rows_fn sqr_rows = mont_sqr_rows<0>;

    explicit montgomery(const limbs& modulus) {
        k = trimmed(modulus.data(), int(modulus.size()));
        n.assign(modulus.begin(), modulus.begin() + k);
        // An odd number is its own inverse modulo 8. With n[0] = 3 the start is 3, as 3 * 3 = 9;
        // one step gives 3 * (2 - 9) = -21, and 3 * -21 = -63 is 1 modulo 64. Six steps pass the
        // 64 bits needed.
        u64 inv = n[0];   // correct to 3 bits for odd n; each step doubles that
        for (int i = 0; i < 6; i++) inv *= 2 - n[0] * inv;
        n0 = 0 - inv;
        limbs r2(static_cast<size_t>(2 * k + 1));
        // Sets the single bit of R^2 = 2^(128k), so the reduction below yields the constant that
        // to_form multiplies by.
        r2[static_cast<size_t>(2 * k)] = 1;
        rr = mod(r2, n);
        rr.resize(static_cast<size_t>(k));
        scratch.resize(static_cast<size_t>(3 * k + 1));
        // RSA-1024 to RSA-4096 halves and moduli
        switch (k) {
        case 8: mul_rows = mont_mul_rows<8>; sqr_rows = mont_sqr_rows<8>; break;
        case 16: mul_rows = mont_mul_rows<16>; sqr_rows = mont_sqr_rows<16>; break;
        case 24: mul_rows = mont_mul_rows<24>; sqr_rows = mont_sqr_rows<24>; break;
        case 32: mul_rows = mont_mul_rows<32>; sqr_rows = mont_sqr_rows<32>; break;
        case 48: mul_rows = mont_mul_rows<48>; sqr_rows = mont_sqr_rows<48>; break;
        case 64: mul_rows = mont_mul_rows<64>; sqr_rows = mont_sqr_rows<64>; break;
        default: break;
        }
    }

    // r = a * b / R mod n for a, b below n; r may alias a or b. The same
    // instructions run whatever the values (the last subtraction is masked).
    void mul(u64* r, const u64* a, const u64* b) {
        mul_rows(scratch.data(), a, b, n.data(), n0, k);
        finish(r);
    }

    void sqr(u64* r, const u64* a) {
        sqr_rows(scratch.data(), a, n.data(), n0, k, scratch.data() + k + 1);
        finish(r);
    }

    // r = t - n unless t (below 2n) is already below n.
    void finish(u64* r) {
        const u64* t = scratch.data();
        const u64* np = n.data();
        u64 borrow = 0;
        for (int j = 0; j < k; j++) {
            u64 x = t[j];
            u64 d = x - np[j];
            u64 b1 = x < np[j];
            u64 d2 = d - borrow;
            u64 b2 = d < borrow;
            r[j] = d2;
            borrow = b1 | b2;
        }
        // A borrow larger than the extra limb t[k] means t was below n, so keep becomes all ones
        // and t is retained. If t[k] is 1, the borrow is paid by that limb and the difference is
        // right.
        u64 keep = 0 - u64(borrow > t[k]);
        for (int j = 0; j < k; j++) r[j] = (t[j] & keep) | (r[j] & ~keep);
    }

    // Computes a * R^2 / R = a * R mod n. The value must already be below n, because resizing to k
    // limbs would cut anything longer.
    limbs to_form(const limbs& a) {
        limbs x = a;
        x.resize(static_cast<size_t>(k));
        limbs r(static_cast<size_t>(k));
        mul(r.data(), x.data(), rr.data());
        return r;
    }

    // Multiplying by a plain 1 divides by R once and so removes the factor that the form carries.
    // The argument must have k limbs.
    limbs from_form(const limbs& a) {
        limbs one(static_cast<size_t>(k));
        one[0] = 1;
        limbs r(static_cast<size_t>(k));
        mul(r.data(), a.data(), one.data());
        return r;
    }
};

// Bits beyond the stored limbs read as 0, so windows may reach past the end of the exponent.
int bit_of(const limbs& e, int i) {
    size_t w = size_t(i / 64);
    return w < e.size() ? int((e[w] >> (i % 64)) & 1) : 0;
}

int bits_of(const limbs& e) {
    int n = trimmed(e.data(), int(e.size()));
    return n == 0 ? 0 : 64 * n - std::countl_zero(e[size_t(n - 1)]);
}

// Left-to-right sliding window over the odd powers; time depends on the exponent.
limbs mont_exp_public(const limbs& base, const limbs& e, const limbs& m) {
    montgomery ctx(m);
    int k = ctx.k;
    int bits = bits_of(e);
    // Longer exponents repay a larger table. 65537 has 17 bits, so w is 1 and the work is 16
    // squarings and one multiplication besides the conversions.
    int w = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
    // Entry i holds base^(2i + 1), each made from the previous one times the square of the base.
    // Even powers are not needed, since a window always ends in a set bit.
    std::vector<limbs> odd(static_cast<size_t>(1) << (w - 1));
    odd[0] = ctx.to_form(base);
    if (w > 1) {
        limbs sq(static_cast<size_t>(k));
        ctx.sqr(sq.data(), odd[0].data());
        for (size_t i = 1; i < odd.size(); i++) {
            odd[i].resize(static_cast<size_t>(k));
            ctx.mul(odd[i].data(), odd[i - 1].data(), sq.data());
        }
    }
    limbs acc;
    bool started = false;
    int i = bits - 1;
    while (i >= 0) {
        if (!bit_of(e, i)) {
            if (started) ctx.sqr(acc.data(), acc.data());
            i--;
            continue;
        }
        // Takes up to w bits from i downwards, then moves the lower end up to a set bit so that
        // value is odd. Bits 1011 give value 11 and table entry 5, which is base^11.
        int l = i - w + 1 < 0 ? 0 : i - w + 1;
        while (!bit_of(e, l)) l++;
        int value = 0;
        for (int j = i; j >= l; j--) value = (value << 1) | bit_of(e, j);
        if (started) {
            for (int j = i; j >= l; j--) ctx.sqr(acc.data(), acc.data());
            ctx.mul(acc.data(), acc.data(), odd[size_t(value >> 1)].data());
        } else {
            // Copies the entry, so that later squarings of acc leave the table intact. Starting
            // here also avoids squaring a leading 1.
            acc = odd[size_t(value >> 1)];
            started = true;
        }
        i = l - 1;
    }
    return ctx.from_form(acc);
}

// Fixed 5-bit windows over as many bits as the modulus has (or the exponent,
// if longer); each table look-up reads every entry and keeps one by mask.
limbs mont_exp_secret(const limbs& base, const limbs& e, const limbs& m) {
    montgomery ctx(m);
    size_t k = size_t(ctx.k);
    constexpr int w = 5;
    constexpr int entries = 1 << w;
    int bits = bits_of(m);
    int ebits = bits_of(e);
    if (ebits > bits) bits = ebits;
    limbs table(entries * k);
    limbs one(k);
    one[0] = 1;
    // R mod n, the number 1 in Montgomery form, is the table's entry 0. Entry i is base^i.
    limbs r1 = ctx.to_form(one);
    limbs b1 = ctx.to_form(base);
    std::memcpy(&table[0], r1.data(), k * sizeof(u64));
    std::memcpy(&table[k], b1.data(), k * sizeof(u64));
    for (int i = 2; i < entries; i++) ctx.mul(&table[size_t(i) * k], &table[size_t(i - 1) * k], b1.data());

    limbs acc(k), pick(k);
    auto select = [&](u64 index) {
        std::memset(pick.data(), 0, k * sizeof(u64));
        for (u64 i = 0; i < entries; i++) {
            u64 x = i ^ index;
            // For x = 0 the shift gives 0 and subtracting 1 gives all ones. For another x, either
            // x or 0 - x has its top bit set, so the shift gives 1 and the mask is 0.
            u64 mask = ((x | (0 - x)) >> 63) - 1;   // all ones when i == index
            const u64* row = &table[i * k];
            for (size_t j = 0; j < k; j++) pick[j] |= row[j] & mask;
        }
    };
    auto window = [&](int low) {
        u64 v = 0;
        for (int j = w - 1; j >= 0; j--) v = (v << 1) | u64(bit_of(e, low + j));
        return v;
    };
    // Rounds up, so 1024 bits make 205 windows. The topmost one covers bits 1020 to 1024, and
    // bit_of supplies 0 for the bit past the end.
    int windows = (bits + w - 1) / w;
    select(window((windows - 1) * w));
    acc = pick;
    // Each round turns acc into acc^32 times the selected power, consuming five more exponent
    // bits.
    for (int i = windows - 2; i >= 0; i--) {
        for (int j = 0; j < w; j++) ctx.sqr(acc.data(), acc.data());
        select(window(i * w));
        ctx.mul(acc.data(), acc.data(), pick.data());
    }
    return ctx.from_form(acc);
}

// Right-to-left square and multiply with full remainders, for even moduli.
limbs plain_exp(const limbs& base, const limbs& e, const limbs& m) {
    limbs result(1, 1);
    limbs b = base;
    int bits = bits_of(e);
    for (int i = 0; i < bits; i++) {
        if (bit_of(e, i)) result = mod(mul(result, b), m);
        // The square after the last exponent bit would not be used, so it is skipped.
        if (i + 1 < bits) b = mod(mul(b, b), m);
    }
    return mod(result, m);
}

}  // namespace

// ---- construction and conversion ----

bignum::bignum(int value) {
    // Negates in unsigned arithmetic, because -2147483648 has no positive int counterpart; here it
    // becomes 2147483648.
    uint32_t v = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    negative = value < 0;
    if (v) magnitude = str(reinterpret_cast<const char*>(&v), 4);
}

bignum::bignum(unsigned value) {
    if (value) magnitude = str(reinterpret_cast<const char*>(&value), 4);
}

bignum::bignum(const str& bytes) {
    int n = bytes.length();
    const unsigned char* p = bytes.udata();
    limbs a(static_cast<size_t>((n + 7) / 8));
    // The input is big-endian, so the last byte goes to the lowest position. Bytes 01 00 give 256,
    // and leading zero bytes vanish in store.
    for (int i = 0; i < n; i++) a[size_t(i / 8)] |= u64(p[n - 1 - i]) << (8 * (i % 8));
    magnitude = store(a);
}

// Gives big-endian bytes without the sign, padded with zeros in front up to width. width is a
// minimum: a longer number is not cut. 256 with width 4 gives 00 00 01 00, with width 1 it gives
// 01 00.
str bignum::to_bytes(int width) const {
    int n = magnitude.length();
    const unsigned char* p = magnitude.udata();
    int significant = n;
    while (significant > 0 && p[significant - 1] == 0) significant--;
    int out_len = significant > width ? significant : width;
    str out;
    if (out_len == 0) return out;
    char* w = out.writable(out_len);
    std::memset(w, 0, size_t(out_len));
    for (int i = 0; i < significant; i++) w[out_len - 1 - i] = char(p[i]);
    return out;
}

// Returns the low 32 bits with the sign applied; higher words are ignored.
int bignum::to_int() const {
    uint32_t w = 0;
    if (magnitude.length() >= 4) std::memcpy(&w, magnitude.data(), 4);
    return negative ? int(0u - w) : int(w);
}

bignum bignum::abs() const {
    bignum r = *this;
    r.negative = false;
    return r;
}

// ---- comparison ----

bool bignum::operator==(int v) const {
    if (v == 0) return is_zero();
    // A non-zero int always has a magnitude of exactly 4 bytes in canonical form, so any other
    // length settles the answer.
    if ((v < 0) != negative || magnitude.length() != 4) return false;
    uint32_t w;
    std::memcpy(&w, magnitude.data(), 4);
    return w == (v < 0 ? 0u - uint32_t(v) : uint32_t(v));
}

bool operator==(const bignum& a, const bignum& b) {
    // Comparing bytes is enough because equal values have identical canonical magnitudes.
    return a.negative == b.negative && a.magnitude == b.magnitude;
}

bool bignum::operator>(const bignum& o) const {
    // With different signs the non-negative side is greater; with two negative numbers the smaller
    // magnitude wins, which is why the result of compare is turned round below.
    if (negative != o.negative) return o.negative;
    int c = compare(load(magnitude), load(o.magnitude));
    return negative ? c < 0 : c > 0;
}

bool bignum::operator>=(const bignum& o) const { return !(o > *this); }
bool operator<(const bignum& a, const bignum& b) { return b > a; }
bool operator<=(const bignum& a, const bignum& b) { return b >= a; }

int bignum::bit(int i) const {
    if (i < 0 || i / 8 >= magnitude.length()) return 0;
    return (magnitude.at(i / 8) >> (i % 8)) & 1;
}

int bignum::bit_length() const {
    int n = magnitude.length();
    if (n == 0) return 0;
    uint32_t top;
    std::memcpy(&top, magnitude.data() + n - 4, 4);
    // Relies on a length that is a multiple of 4 and on a non-zero top word. For 256 the top word
    // has 23 leading zeros, which gives 9.
    return 8 * (n - 4) + 32 - std::countl_zero(top);
}

// ---- arithmetic ----

bignum operator+(const bignum& a, const bignum& b) {
    if (a.negative == b.negative) {
        bignum r = make(add(load(a.magnitude), load(b.magnitude)), a.negative);
        if (r.is_zero()) r.negative = false;
        return r;
    }
    // Mixed signs become a subtraction of two non-negative numbers, so this and operator- do not
    // call each other in a circle.
    return a.negative ? b - a.abs() : a - b.abs();
}

bignum operator-(const bignum& a, const bignum& b) {
    limbs x = load(a.magnitude), y = load(b.magnitude);
    bignum r;
    if (a.negative != b.negative) {
        r = make(add(x, y), a.negative);
    } else if (compare(x, y) >= 0) {
        r = make(sub(x, y), a.negative);
    } else {
        // The larger magnitude must come first for sub, so the operands are swapped and the sign
        // flipped: 3 - 5 is computed as -(5 - 3).
        r = make(sub(y, x), !a.negative);
    }
    if (r.is_zero()) r.negative = false;
    return r;
}

bignum& bignum::operator+=(const bignum& o) { return *this = *this + o; }
bignum& bignum::operator-=(const bignum& o) { return *this = *this - o; }

bignum operator*(const bignum& a, const bignum& b) {
    return make(mul(load(a.magnitude), load(b.magnitude)), a.negative != b.negative);
}

// Divides the magnitudes, so the quotient is cut towards zero: -7 / 2 gives -3. Division by zero
// gives zero.
bignum operator/(const bignum& a, const bignum& b) {
    if (b.is_zero()) return bignum();
    limbs x = load(a.magnitude), y = load(b.magnitude), q;
    divmod(x.data(), int(x.size()), y.data(), int(y.size()), &q, nullptr);
    return make(q, a.negative != b.negative);
}

bignum operator/(const bignum& a, int b) {
    if (b == 2) return a >> 1;
    return a / bignum(b);
}

bignum operator%(const bignum& a, const bignum& b) {
    if (b.is_zero()) return bignum();
    limbs y = load(b.magnitude);
    limbs r = mod(load(a.magnitude), y);
    // Operands of different sign get the complement, so the result is not negative: for -7 % 3 the
    // magnitudes leave 1, and 3 - 1 = 2. Modular code relies on this to bring negative values into
    // range.
    if (a.negative != b.negative && !is_zero(r)) r = sub(y, r);
    return make(r, false);
}

bignum operator>>(const bignum& a, int bits) {
    if (bits <= 0) return a;
    // Shifts the magnitude and keeps the sign, so -5 >> 1 gives -2, unlike an arithmetic shift of
    // a machine integer, which gives -3.
    return make(shift_right(load(a.magnitude), bits), a.negative);
}

bignum operator<<(const bignum& a, int bits) {
    if (bits <= 0) return a;
    return make(shift_left(load(a.magnitude), bits), a.negative);
}

// ---- modular inverse and exponentiation ----

namespace {

// Binary extended gcd for an odd modulus, with both cofactors kept in [0, m):
// x1 * x = u and x2 * x = v (mod m) throughout.
limbs inverse_odd(const limbs& x, const limbs& m) {
    int k = trimmed(m.data(), int(m.size()));
    limbs u = mod(x, m), v(m.begin(), m.begin() + k);
    u.resize(static_cast<size_t>(k));
    if (is_zero(u)) return limbs();
    limbs x1(static_cast<size_t>(k)), x2(static_cast<size_t>(k));
    x1[0] = 1;
    auto halve = [&](limbs& a) {
        for (int i = 0; i < k; i++) a[size_t(i)] = (a[size_t(i)] >> 1) | (i + 1 < k ? a[size_t(i + 1)] << 63 : 0);
    };
    // a / 2 mod m: an odd a becomes (a + m) / 2, carrying the 65th bit in.
    auto halve_mod = [&](limbs& a) {
        u64 carry = 0;
        if (a[0] & 1) {
            for (int i = 0; i < k; i++) {
                u128 s = u128(a[size_t(i)]) + m[size_t(i)] + carry;
                a[size_t(i)] = u64(s);
                carry = u64(s >> 64);
            }
        }
        halve(a);
        // Puts back the bit that a + m carried out of the top limb. With m = 7 and a = 3 the sum
        // is 10 and the half is 5, which doubled is 3 again modulo 7.
        a[size_t(k - 1)] |= carry << 63;
    };
    auto sub_mod = [&](limbs& a, const limbs& b) {
        // A borrow means the difference went below zero; adding m once brings it back into [0, m),
        // and the carry out of that addition cancels the borrow.
        if (sub_in_place(a.data(), b.data(), k)) {
            u64 c = 0;
            for (int i = 0; i < k; i++) {
                u128 s = u128(a[size_t(i)]) + m[size_t(i)] + c;
                a[size_t(i)] = u64(s);
                c = u64(s >> 64);
            }
        }
    };
    for (;;) {
        if (is_zero(u)) break;
        while ((u[0] & 1) == 0) {
            halve(u);
            halve_mod(x1);
        }
        while ((v[0] & 1) == 0) {
            halve(v);
            halve_mod(x2);
        }
        // Both are odd here, so the difference is even and the next round halves it. v stays above
        // zero, because it is reduced only when u is smaller.
        if (compare(u, v) >= 0) {
            sub_in_place(u.data(), v.data(), k);
            sub_mod(x1, x2);
        } else {
            sub_in_place(v.data(), u.data(), k);
            sub_mod(x2, x1);
        }
    }
    // When u reaches zero, v is the greatest common divisor, and an inverse exists only if it is
    // 1.
    if (trimmed(v.data(), k) != 1 || v[0] != 1) return limbs();
    return x2;
}

// Binary extended gcd of the Handbook of Applied Cryptography (14.61), for
// even moduli, which no key operation uses; C * x = 1 (mod m) at the end.
bignum inverse_even(const bignum& x, const bignum& m) {
    // An even x shares the factor 2 with the even modulus and so has no inverse.
    if (x.is_even()) return bignum();
    // Keeps A * x + B * m = u and C * x + D * m = v. Adding m to A and taking x from B changes
    // nothing in the sum but makes both even, so the halvings below are exact. For x = 3, m = 8 it
    // ends with C = 3, D = -1: 9 - 8 = 1.
    bignum u = x, v = m, A = 1, B = 0, C = 0, D = 1;
    while (!u.is_zero()) {
        while (!u.is_zero() && u.is_even()) {
            u = u >> 1;
            if (A.is_odd() || B.is_odd()) {
                A += m;
                B -= x;
            }
            A = A / 2;
            B = B / 2;
        }
        while (!v.is_zero() && v.is_even()) {
            v = v >> 1;
            if (C.is_odd() || D.is_odd()) {
                C += m;
                D -= x;
            }
            C = C / 2;
            D = D / 2;
        }
        if (u >= v) {
            u -= v;
            A -= C;
            B -= D;
        } else {
            v -= u;
            C -= A;
            D -= B;
        }
    }
    if (!(v == 1)) return bignum();
    return C % m;
}

}  // namespace

// Gives zero when there is no inverse. The inverse is found for the magnitude of x and then takes
// x's sign, so -3 modulo 7 gives -5, and the product 15 is 1 modulo 7.
bignum mod_inverse(const bignum& x, const bignum& m) {
    if (m.negative || m.is_zero() || x.is_zero()) return bignum();
    bignum r;
    if (m.is_odd()) {
        r = make(inverse_odd(load(x.magnitude), load(m.magnitude)), false);
    } else {
        r = inverse_even(x.abs(), m);
    }
    if (!r.is_zero()) r.negative = x.negative;
    return r;
}

bignum mod_exp(const bignum& base, const bignum& exponent, const bignum& m) {
    // Answered before anything else, since mont_exp_public cannot take an exponent without a set
    // bit.
    if (exponent.is_zero()) return bignum_one;
    if (m.is_zero()) return bignum();
    bignum mm = m.abs();
    // The remainder puts the base into [0, m), as to_form requires; a base of -2 modulo 7 becomes
    // 5.
    limbs b = load((base % mm).magnitude), e = load(exponent.magnitude), n = load(mm.magnitude);
    if (mm == 1) return bignum();
    if (mm.is_even()) return make(plain_exp(b, e, n), false);
    return make(mont_exp_public(b, e, n), false);
}

bignum mod_exp_secret(const bignum& base, const bignum& exponent, const bignum& m) {
    if (exponent.is_zero()) return bignum_one;
    // Montgomery form needs an odd modulus, so zero, even and unit moduli are passed to mod_exp,
    // which handles each of them without mont_exp_secret.
    if (m.is_zero() || m.is_even() || m.abs() == 1) return mod_exp(base, exponent, m);
    bignum mm = m.abs();
    limbs b = load((base % mm).magnitude), e = load(exponent.magnitude), n = load(mm.magnitude);
    return make(mont_exp_secret(b, e, n), false);
}
