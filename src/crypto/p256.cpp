#include "crypto/p256.h"

#include "core/log.h"

#include "util/random.h"
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

// Field and scalar arithmetic work on four 64-bit limbs in Montgomery form
// (a value a is held as a * 2^256 mod m). Everything that may touch a private
// scalar or a point derived from one runs the same instructions and memory
// accesses whatever the values: masks instead of branches, table look-ups that
// read every entry. Only the routines named "public" branch on their data.

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

struct fe {
    u64 v[4];
};

constexpr u64 prime[4] = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull, 0xFFFFFFFF00000001ull};
constexpr u64 order[4] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull};
constexpr u64 curve_b[4] = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull, 0x5AC635D8AA3A93E7ull};
constexpr u64 gen_x[4] = {0xF4A13945D898C296ull, 0x77037D812DEB33A0ull, 0xF8BCE6E563A440F2ull, 0x6B17D1F2E12C4247ull};
constexpr u64 gen_y[4] = {0xCBB6406837BF51F5ull, 0x2BCE33576B315ECEull, 0x8EE7EB4A7C0F9E16ull, 0x4FE342E2FE1A7F9Bull};

// Keeps the compiler from turning a mask back into a branch.
inline u64 barrier(u64 x) {
    asm("" : "+r"(x));
    return x;
}

// All ones when a == b, else 0.
inline u64 eq_mask(u64 a, u64 b) {
    u64 x = a ^ b;
    return barrier(((x | (0 - x)) >> 63) - 1);
}

inline u64 zero_mask(const fe& a) {
    u64 t = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    return barrier(((t | (0 - t)) >> 63) - 1);
}

inline void fe_cmov(fe& r, const fe& a, u64 mask) {
    for (int i = 0; i < 4; i++) r.v[i] = (a.v[i] & mask) | (r.v[i] & ~mask);
}

// ---- arithmetic modulo a 256-bit odd m ----

constexpr void add_mod(u64 r[4], const u64 a[4], const u64 b[4], const u64 m[4]) {
    u64 t[4] = {}, d[4] = {};
    u64 carry = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = u128(a[i]) + b[i] + carry;
        t[i] = u64(s);
        carry = u64(s >> 64);
    }
    u64 borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = u128(t[i]) - m[i] - borrow;
        d[i] = u64(s);
        borrow = u64(s >> 64) & 1;
    }
    // Keep the sum only when it did not overflow and subtracting m borrowed.
    u64 keep = 0 - (borrow & (carry ^ 1));
    for (int i = 0; i < 4; i++) r[i] = (t[i] & keep) | (d[i] & ~keep);
}

// r = a * b / 2^256 mod m (m0 = -m^-1 mod 2^64); r may alias a or b.
constexpr void mont_mul(u64 r[4], const u64 a[4], const u64 b[4], const u64 m[4], u64 m0) {
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (int i = 0; i < 4; i++) {
        u64 bi = b[i];
        u128 p = u128(a[0]) * bi + t0;
        u64 lo = u64(p);
        u64 c1 = u64(p >> 64);
        u64 mm = lo * m0;
        u128 q = u128(mm) * m[0] + lo;
        u64 c2 = u64(q >> 64);
        p = u128(a[1]) * bi + t1 + c1;
        c1 = u64(p >> 64);
        q = u128(mm) * m[1] + u64(p) + c2;
        c2 = u64(q >> 64);
        t0 = u64(q);
        p = u128(a[2]) * bi + t2 + c1;
        c1 = u64(p >> 64);
        q = u128(mm) * m[2] + u64(p) + c2;
        c2 = u64(q >> 64);
        t1 = u64(q);
        p = u128(a[3]) * bi + t3 + c1;
        c1 = u64(p >> 64);
        q = u128(mm) * m[3] + u64(p) + c2;
        c2 = u64(q >> 64);
        t2 = u64(q);
        u128 s = u128(t4) + c1 + c2;
        t3 = u64(s);
        t4 = u64(s >> 64);
    }
    u64 t[4] = {t0, t1, t2, t3}, d[4] = {};
    u64 borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = u128(t[i]) - m[i] - borrow;
        d[i] = u64(s);
        borrow = u64(s >> 64) & 1;
    }
    u64 keep = 0 - (borrow & (t4 ^ 1));   // t below m: no subtraction
    for (int i = 0; i < 4; i++) r[i] = (t[i] & keep) | (d[i] & ~keep);
}

constexpr u64 neg_inverse(u64 x) {
    u64 inv = x;
    for (int i = 0; i < 6; i++) inv *= 2 - x * inv;
    return 0 - inv;
}

struct mod_constants {
    u64 m0;
    fe one;   // 2^256 mod m
    fe rr;    // 2^512 mod m
};

constexpr mod_constants make_constants(const u64 m[4]) {
    mod_constants c{};
    c.m0 = neg_inverse(m[0]);
    // 2^256 - m, since m > 2^255
    u64 borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = u128(0) - m[i] - borrow;
        c.one.v[i] = u64(s);
        borrow = u64(s >> 64) & 1;
    }
    fe r = c.one;
    for (int i = 0; i < 256; i++) add_mod(r.v, r.v, r.v, m);
    c.rr = r;
    return c;
}

constexpr mod_constants field = make_constants(prime);
constexpr mod_constants scalar = make_constants(order);

// ---- the field modulo p ----

// Carry chains written out: GCC keeps these in registers, where the same
// arithmetic on 128-bit sums goes through the stack.
inline u64 mul_lo_hi(u64 a, u64 b, u64& hi) {
    u128 p = u128(a) * b;
    hi = u64(p >> 64);
    return u64(p);
}

#if defined(__x86_64__)
inline u64 addc(u64 a, u64 b, unsigned char& carry) {
    unsigned long long r;
    carry = _addcarry_u64(carry, a, b, &r);
    return r;
}
inline u64 subb(u64 a, u64 b, unsigned char& borrow) {
    unsigned long long r;
    borrow = _subborrow_u64(borrow, a, b, &r);
    return r;
}
#else
inline u64 addc(u64 a, u64 b, unsigned char& carry) {
    u128 s = u128(a) + b + carry;
    carry = (unsigned char)(s >> 64);
    return u64(s);
}
inline u64 subb(u64 a, u64 b, unsigned char& borrow) {
    u128 s = u128(a) - b - borrow;
    borrow = (unsigned char)((s >> 64) & 1);
    return u64(s);
}
#endif

// One Montgomery step for p = 2^256 - 2^224 + 2^192 + 2^96 - 1: since
// -p^-1 = 1 mod 2^64, it adds m * p with m = t0 and drops the zero limb.
// t0 + m (2^64 - 1) = m 2^64 carries m up; with m (2^32 - 1) at limb 1 that
// is m 2^32 there; limb 2 of p is 0; limb 3 is 2^64 - 2^32 + 1.
inline void reduce_step(u64& t0, u64& t1, u64& t2, u64& t3, u64& t4) {
    u64 m = t0, vh;
    u64 vl = mul_lo_hi(m, 0xFFFFFFFF00000001ull, vh);
    unsigned char c = 0;
    t0 = addc(t1, m << 32, c);
    t1 = addc(t2, m >> 32, c);
    t2 = addc(t3, vl, c);
    t3 = addc(t4, vh, c);
    t4 = c;
}

// r = t - p when t (with top as a fifth limb) is at least p, else t.
inline void final_subtract(fe& r, u64 t0, u64 t1, u64 t2, u64 t3, u64 top) {
    unsigned char b = 0;
    u64 d0 = subb(t0, prime[0], b);
    u64 d1 = subb(t1, prime[1], b);
    u64 d2 = subb(t2, 0, b);
    u64 d3 = subb(t3, prime[3], b);
    subb(top, 0, b);
    u64 keep = 0 - u64(b);
    r.v[0] = (t0 & keep) | (d0 & ~keep);
    r.v[1] = (t1 & keep) | (d1 & ~keep);
    r.v[2] = (t2 & keep) | (d2 & ~keep);
    r.v[3] = (t3 & keep) | (d3 & ~keep);
}

// r = a * b / 2^256 mod p, each row of the product followed by one step.
void fe_mul(fe& r, const fe& x, const fe& y) {
    const u64 a0 = x.v[0], a1 = x.v[1], a2 = x.v[2], a3 = x.v[3];
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        u64 bi = y.v[i], h0, h1, h2, h3;
        u64 l0 = mul_lo_hi(a0, bi, h0), l1 = mul_lo_hi(a1, bi, h1);
        u64 l2 = mul_lo_hi(a2, bi, h2), l3 = mul_lo_hi(a3, bi, h3);
        unsigned char c = 0;
        t0 = addc(t0, l0, c);
        t1 = addc(t1, l1, c);
        t2 = addc(t2, l2, c);
        t3 = addc(t3, l3, c);
        t4 = addc(t4, 0, c);
        u64 t5 = c;
        c = 0;
        t1 = addc(t1, h0, c);
        t2 = addc(t2, h1, c);
        t3 = addc(t3, h2, c);
        t4 = addc(t4, h3, c);
        t5 += c;
        reduce_step(t0, t1, t2, t3, t4);
        unsigned char c2 = 0;
        t4 = addc(t4, t5, c2);
    }
    final_subtract(r, t0, t1, t2, t3, t4);
}

// r = a^2 / 2^256 mod p: the cross products once and doubled, the squares
// added, then four steps on the low half and the high half added.
void fe_sqr(fe& r, const fe& x) {
    const u64 a0 = x.v[0], a1 = x.v[1], a2 = x.v[2], a3 = x.v[3];
    u64 h01, h02, h03, h12, h13, h23;
    u64 l01 = mul_lo_hi(a0, a1, h01), l02 = mul_lo_hi(a0, a2, h02), l03 = mul_lo_hi(a0, a3, h03);
    u64 l12 = mul_lo_hi(a1, a2, h12), l13 = mul_lo_hi(a1, a3, h13), l23 = mul_lo_hi(a2, a3, h23);
    // cross sum at limbs 1 to 6
    unsigned char c = 0;
    u64 c1 = l01;
    u64 c2 = addc(h01, l02, c);
    u64 c3 = addc(h02, l03, c);
    u64 c4 = addc(h03, l13, c);
    u64 c5 = addc(h13, l23, c);
    u64 c6 = addc(h23, 0, c);
    c = 0;
    c3 = addc(c3, l12, c);
    c4 = addc(c4, h12, c);
    c5 = addc(c5, 0, c);
    c6 = addc(c6, 0, c);
    // doubled
    u64 c7 = c6 >> 63;
    c6 = (c6 << 1) | (c5 >> 63);
    c5 = (c5 << 1) | (c4 >> 63);
    c4 = (c4 << 1) | (c3 >> 63);
    c3 = (c3 << 1) | (c2 >> 63);
    c2 = (c2 << 1) | (c1 >> 63);
    c1 <<= 1;
    u64 s0h, s1h, s2h, s3h;
    u64 s0 = mul_lo_hi(a0, a0, s0h), s1 = mul_lo_hi(a1, a1, s1h);
    u64 s2 = mul_lo_hi(a2, a2, s2h), s3 = mul_lo_hi(a3, a3, s3h);
    c = 0;
    u64 t0 = s0;
    u64 t1 = addc(c1, s0h, c);
    u64 t2 = addc(c2, s1, c);
    u64 t3 = addc(c3, s1h, c);
    u64 t4 = addc(c4, s2, c);
    u64 t5 = addc(c5, s2h, c);
    u64 t6 = addc(c6, s3, c);
    u64 t7 = addc(c7, s3h, c);
    u64 z = 0;
    reduce_step(t0, t1, t2, t3, z);
    reduce_step(t0, t1, t2, t3, z);
    reduce_step(t0, t1, t2, t3, z);
    reduce_step(t0, t1, t2, t3, z);
    // below 2p after adding the high half (each half is at most p)
    c = 0;
    t0 = addc(t0, t4, c);
    t1 = addc(t1, t5, c);
    t2 = addc(t2, t6, c);
    t3 = addc(t3, t7, c);
    final_subtract(r, t0, t1, t2, t3, z + c);
}

inline void fe_add(fe& r, const fe& a, const fe& b) {
    unsigned char c = 0;
    u64 t0 = addc(a.v[0], b.v[0], c);
    u64 t1 = addc(a.v[1], b.v[1], c);
    u64 t2 = addc(a.v[2], b.v[2], c);
    u64 t3 = addc(a.v[3], b.v[3], c);
    final_subtract(r, t0, t1, t2, t3, c);
}

inline void fe_sub(fe& r, const fe& a, const fe& b) {
    unsigned char borrow = 0;
    u64 t0 = subb(a.v[0], b.v[0], borrow);
    u64 t1 = subb(a.v[1], b.v[1], borrow);
    u64 t2 = subb(a.v[2], b.v[2], borrow);
    u64 t3 = subb(a.v[3], b.v[3], borrow);
    // add p back when the difference went negative
    u64 mask = 0 - u64(borrow);
    unsigned char c = 0;
    r.v[0] = addc(t0, prime[0] & mask, c);
    r.v[1] = addc(t1, prime[1] & mask, c);
    r.v[2] = addc(t2, 0, c);
    r.v[3] = addc(t3, prime[3] & mask, c);
}

constexpr fe to_field(const u64 a[4]) {
    fe r{};
    mont_mul(r.v, a, field.rr.v, prime, field.m0);
    return r;
}

inline void from_field(u64 r[4], const fe& a) {
    const u64 one[4] = {1, 0, 0, 0};
    mont_mul(r, a.v, one, prime, field.m0);
}

constexpr fe field_b = to_field(curve_b);

inline void fe_sqr_n(fe& r, const fe& a, int n) {
    fe_sqr(r, a);
    for (int i = 1; i < n; i++) fe_sqr(r, r);
}

// a^(p-2): p - 2 is, from the top, 32 ones, 31 zeros, a one, 96 zeros, 94
// ones, a zero and a one. A fixed chain, so the same for every a; 0 gives 0.
void fe_invert(fe& r, const fe& a) {
    fe x2, x3, x6, x12, x15, x30, x32, t;
    fe_sqr(t, a);
    fe_mul(x2, t, a);
    fe_sqr(t, x2);
    fe_mul(x3, t, a);
    fe_sqr_n(t, x3, 3);
    fe_mul(x6, t, x3);
    fe_sqr_n(t, x6, 6);
    fe_mul(x12, t, x6);
    fe_sqr_n(t, x12, 3);
    fe_mul(x15, t, x3);
    fe_sqr_n(t, x15, 15);
    fe_mul(x30, t, x15);
    fe_sqr_n(t, x30, 2);
    fe_mul(x32, t, x2);
    fe_sqr_n(t, x32, 32);
    fe_mul(t, t, a);
    fe_sqr_n(t, t, 128);
    fe_mul(t, t, x32);
    fe_sqr_n(t, t, 32);
    fe_mul(t, t, x32);
    fe_sqr_n(t, t, 30);
    fe_mul(t, t, x30);
    fe_sqr_n(t, t, 2);
    fe_mul(r, t, a);
}

// ---- scalars modulo n ----

inline void sc_mul(fe& r, const fe& a, const fe& b) { mont_mul(r.v, a.v, b.v, order, scalar.m0); }

inline fe to_scalar_form(const fe& a) {
    fe r;
    mont_mul(r.v, a.v, scalar.rr.v, order, scalar.m0);
    return r;
}

inline fe from_scalar_form(const fe& a) {
    const u64 one[4] = {1, 0, 0, 0};
    fe r;
    mont_mul(r.v, a.v, one, order, scalar.m0);
    return r;
}

// a - m when a >= m, for a below 2m (every 256-bit number, for m = p or n).
void reduce_once(u64 a[4], const u64 m[4]) {
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = u128(a[i]) - m[i] - borrow;
        d[i] = u64(s);
        borrow = u64(s >> 64) & 1;
    }
    u64 keep = barrier(0 - borrow);
    for (int i = 0; i < 4; i++) a[i] = (a[i] & keep) | (d[i] & ~keep);
}

// a^(n-2) in Montgomery form: 4-bit windows over the fixed public exponent.
void sc_invert(fe& r, const fe& a) {
    u64 e[4] = {order[0] - 2, order[1], order[2], order[3]};
    fe table[16];
    table[0] = scalar.one;
    for (int i = 1; i < 16; i++) sc_mul(table[i], table[i - 1], a);
    fe acc = scalar.one;
    for (int i = 63; i >= 0; i--) {
        for (int j = 0; j < 4; j++) sc_mul(acc, acc, acc);
        int nibble = int((e[i / 16] >> (4 * (i % 16))) & 15);
        sc_mul(acc, acc, table[nibble]);
    }
    r = acc;
}

// ---- bytes ----

void limbs_from_bytes(u64 r[4], const unsigned char b[32]) {
    for (int i = 0; i < 4; i++) {
        u64 v = 0;
        for (int j = 0; j < 8; j++) v = (v << 8) | b[8 * (3 - i) + j];
        r[i] = v;
    }
}

void limbs_to_bytes(unsigned char b[32], const u64 a[4]) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++) b[8 * (3 - i) + j] = (unsigned char)(a[i] >> (56 - 8 * j));
}

// Up to 32 big-endian bytes; a longer text gives its last 32.
ec_field_element element_from_text(const str& text) {
    unsigned char b[32] = {};
    int n = text.length() < 32 ? text.length() : 32;
    std::memcpy(b + 32 - n, text.data() + text.length() - n, size_t(n));
    ec_field_element e;
    limbs_from_bytes(e.w, b);
    return e;
}

str element_text(const ec_field_element& e) {
    unsigned char b[32];
    limbs_to_bytes(b, e.w);
    return str(b, 32);
}

// a < m by the borrow of a - m, the same time for every a (keys are compared).
bool less_than(const u64 a[4], const u64 m[4]) {
    unsigned char borrow = 0;
    for (int i = 0; i < 4; i++) subb(a[i], m[i], borrow);
    return borrow != 0;
}

bool scalar_from_bignum(const bignum& k, u64 out[4]) {
    static const bignum n_number(p256_order_bytes());
    str bytes = (k % n_number).to_bytes(32);
    limbs_from_bytes(out, bytes.udata());
    return (out[0] | out[1] | out[2] | out[3]) != 0;
}

// ---- points ----

struct jac {
    fe x, y, z;
};

struct aff {
    fe x, y;
};

void point_double(jac& r, const jac& p) {
    fe delta, gamma, beta, alpha, t1, t2, beta4;
    fe_sqr(delta, p.z);
    fe_sqr(gamma, p.y);
    fe_mul(beta, p.x, gamma);
    fe_sub(t1, p.x, delta);
    fe_add(t2, p.x, delta);
    fe_mul(alpha, t1, t2);
    fe_add(t1, alpha, alpha);
    fe_add(alpha, alpha, t1);   // 3 (x - z^2)(x + z^2), the slope for a = -3
    fe_add(t1, p.y, p.z);
    fe_sqr(t1, t1);
    fe_sub(t1, t1, gamma);
    fe_sub(r.z, t1, delta);   // 2yz
    fe_add(beta4, beta, beta);
    fe_add(beta4, beta4, beta4);
    fe_sqr(t1, alpha);
    fe_add(t2, beta4, beta4);
    fe_sub(r.x, t1, t2);
    fe_sub(t1, beta4, r.x);
    fe_mul(t1, alpha, t1);
    fe_sqr(t2, gamma);
    fe_add(t2, t2, t2);
    fe_add(t2, t2, t2);
    fe_add(t2, t2, t2);
    fe_sub(r.y, t1, t2);
}

// p + q for distinct, finite p and q; h and rr come back for the callers
// that must tell the equal and opposite cases apart.
void point_add_raw(jac& r, const jac& p, const jac& q, fe& h, fe& rr) {
    fe z1z1, z2z2, u1, u2, s1, s2, i, j, v, t;
    fe_sqr(z1z1, p.z);
    fe_sqr(z2z2, q.z);
    fe_mul(u1, p.x, z2z2);
    fe_mul(u2, q.x, z1z1);
    fe_mul(s1, p.y, q.z);
    fe_mul(s1, s1, z2z2);
    fe_mul(s2, q.y, p.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, u1);
    fe_add(i, h, h);
    fe_sqr(i, i);
    fe_mul(j, h, i);
    fe_sub(rr, s2, s1);
    fe_add(rr, rr, rr);
    fe_mul(v, u1, i);
    jac out;
    fe_sqr(out.x, rr);
    fe_sub(out.x, out.x, j);
    fe_sub(out.x, out.x, v);
    fe_sub(out.x, out.x, v);
    fe_sub(t, v, out.x);
    fe_mul(out.y, rr, t);
    fe_mul(t, s1, j);
    fe_add(t, t, t);
    fe_sub(out.y, out.y, t);
    fe_add(t, p.z, q.z);
    fe_sqr(t, t);
    fe_sub(t, t, z1z1);
    fe_sub(t, t, z2z2);
    fe_mul(out.z, t, h);
    r = out;
}

// p + q with q affine, same conditions as point_add_raw.
void point_add_mixed(jac& r, const jac& p, const aff& q) {
    fe z1z1, u2, s2, h, hh, i, j, rr, v, t;
    fe_sqr(z1z1, p.z);
    fe_mul(u2, q.x, z1z1);
    fe_mul(s2, q.y, p.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, p.x);
    fe_sqr(hh, h);
    fe_add(i, hh, hh);
    fe_add(i, i, i);
    fe_mul(j, h, i);
    fe_sub(rr, s2, p.y);
    fe_add(rr, rr, rr);
    fe_mul(v, p.x, i);
    jac out;
    fe_sqr(out.x, rr);
    fe_sub(out.x, out.x, j);
    fe_sub(out.x, out.x, v);
    fe_sub(out.x, out.x, v);
    fe_sub(t, v, out.x);
    fe_mul(out.y, rr, t);
    fe_mul(t, p.y, j);
    fe_add(t, t, t);
    fe_sub(out.y, out.y, t);
    fe_add(t, p.z, h);
    fe_sqr(t, t);
    fe_sub(t, t, z1z1);
    fe_sub(out.z, t, hh);
    r = out;
}

jac infinity() {
    jac r;
    r.x = field.one;
    r.y = field.one;
    r.z = fe{{0, 0, 0, 0}};
    return r;
}

// Any p + q, public values only: branches on the points.
void point_add_public(jac& r, const jac& p, const jac& q) {
    if (zero_mask(p.z)) {
        r = q;
        return;
    }
    if (zero_mask(q.z)) {
        r = p;
        return;
    }
    fe h, rr;
    jac sum;
    point_add_raw(sum, p, q, h, rr);
    if (zero_mask(h)) {
        if (zero_mask(rr))
            point_double(r, p);
        else
            r = infinity();
        return;
    }
    r = sum;
}

void to_affine_ct(fe& x, fe& y, const jac& p) {
    fe zinv, z2, z3;
    fe_invert(zinv, p.z);
    fe_sqr(z2, zinv);
    fe_mul(x, p.x, z2);
    fe_mul(z3, z2, zinv);
    fe_mul(y, p.y, z3);
}

void cond_negate(fe& y, u64 mask) {
    fe neg;
    const fe zero{{0, 0, 0, 0}};
    fe_sub(neg, zero, y);
    fe_cmov(y, neg, mask);
}

// Bits pos to pos + count - 1 of a five-limb number; positions are public.
u64 bits_at(const u64 s[5], int pos, int count) {
    int l = pos / 64, o = pos % 64;
    u64 v = s[l] >> o;
    if (o + count > 64 && l + 1 < 5) v |= s[l + 1] << (64 - o);
    return v & ((u64(1) << count) - 1);
}

// Signed window digit of width w from the w + 1 bits that end one bit below
// the window: magnitude up to 2^(w-1) and a sign mask.
void recode(u64 v, int w, u64& magnitude, u64& sign) {
    u64 top = v >> w;
    u64 d = (v >> 1) + (v & 1);
    u64 mask = barrier(0 - top);
    magnitude = (d & ~mask) | (((u64(1) << w) - d) & mask);
    sign = mask;
}

void doubled_scalar(u64 s[5], const u64 k[4]) {
    s[0] = k[0] << 1;
    for (int i = 1; i < 4; i++) s[i] = (k[i] << 1) | (k[i - 1] >> 63);
    s[4] = k[3] >> 63;
}

// k * p for k in [0, n) and p on the curve: signed 5-bit windows over a table
// of 1p to 16p, constant time. For such k no addition meets equal or opposite
// points, since each partial sum stays between the window's digit range and n.
void multiply_ct(jac& out, const u64 k[4], const jac& p) {
    constexpr int w = 5, windows = 52;
    jac table[16];
    table[0] = p;
    for (int m = 2; m <= 16; m++) {
        fe h, rr;
        if (m % 2 == 0)
            point_double(table[m - 1], table[m / 2 - 1]);
        else
            point_add_raw(table[m - 1], table[m - 2], table[0], h, rr);
    }
    u64 s[5];
    doubled_scalar(s, k);
    jac r{};
    for (int i = windows - 1; i >= 0; i--) {
        if (i != windows - 1)
            for (int j = 0; j < w; j++) point_double(r, r);
        u64 magnitude, sign;
        recode(bits_at(s, w * i, w + 1), w, magnitude, sign);
        jac q{};
        for (u64 j = 0; j < 16; j++) {
            u64 mask = eq_mask(j + 1, magnitude);
            fe_cmov(q.x, table[j].x, mask);
            fe_cmov(q.y, table[j].y, mask);
            fe_cmov(q.z, table[j].z, mask);
        }
        cond_negate(q.y, sign);
        if (i == windows - 1) {
            r = q;
            continue;
        }
        jac sum;
        fe h, rr;
        point_add_raw(sum, r, q, h, rr);
        u64 r_inf = zero_mask(r.z), q_inf = eq_mask(magnitude, 0);
        fe_cmov(sum.x, q.x, r_inf);
        fe_cmov(sum.y, q.y, r_inf);
        fe_cmov(sum.z, q.z, r_inf);
        fe_cmov(sum.x, r.x, q_inf);
        fe_cmov(sum.y, r.y, q_inf);
        fe_cmov(sum.z, r.z, q_inf);
        r = sum;
    }
    out = r;
}

// Multiples of the generator for signed 6-bit windows: entry [i][j] is
// (j + 1) * 2^(6i) * G in affine form. Built once, on first use.
constexpr int comb_w = 6, comb_windows = 43, comb_entries = 32;

struct comb_table {
    aff t[comb_windows][comb_entries];
    comb_table() {
        std::vector<jac> all(size_t(comb_windows * comb_entries));
        jac base{to_field(gen_x), to_field(gen_y), field.one};
        for (int i = 0; i < comb_windows; i++) {
            jac* row = &all[size_t(i * comb_entries)];
            row[0] = base;
            for (int j = 1; j < comb_entries; j++) point_add_public(row[j], row[j - 1], base);
            for (int j = 0; j < comb_w; j++) point_double(base, base);
        }
        // One inversion for all: prefix products of z, then back again.
        size_t count = all.size();
        std::vector<fe> prefix(count);
        prefix[0] = all[0].z;
        for (size_t i = 1; i < count; i++) fe_mul(prefix[i], prefix[i - 1], all[i].z);
        fe inv;
        fe_invert(inv, prefix[count - 1]);
        for (size_t i = count; i-- > 0;) {
            fe zinv = inv;
            if (i > 0) {
                fe_mul(zinv, inv, prefix[i - 1]);
                fe_mul(inv, inv, all[i].z);
            }
            fe z2, z3;
            fe_sqr(z2, zinv);
            fe_mul(z3, z2, zinv);
            aff& a = t[i / comb_entries][i % comb_entries];
            fe_mul(a.x, all[i].x, z2);
            fe_mul(a.y, all[i].y, z3);
        }
    }
};

const comb_table& generator_table() {
    static const comb_table table;
    return table;
}

// k * G for k in [0, n), constant time: one mixed addition per 6-bit window,
// no doublings. The partial sums never meet the added multiple for such k.
void multiply_base_ct(jac& out, const u64 k[4]) {
    const comb_table& table = generator_table();
    u64 s[5];
    doubled_scalar(s, k);
    jac r{};
    for (int i = 0; i < comb_windows; i++) {
        u64 magnitude, sign;
        recode(bits_at(s, comb_w * i, comb_w + 1), comb_w, magnitude, sign);
        aff a{};
        for (u64 j = 0; j < comb_entries; j++) {
            u64 mask = eq_mask(j + 1, magnitude);
            fe_cmov(a.x, table.t[i][j].x, mask);
            fe_cmov(a.y, table.t[i][j].y, mask);
        }
        cond_negate(a.y, sign);
        jac sum;
        point_add_mixed(sum, r, a);
        u64 r_inf = zero_mask(r.z), a_inf = eq_mask(magnitude, 0);
        fe_cmov(sum.x, a.x, r_inf);
        fe_cmov(sum.y, a.y, r_inf);
        fe_cmov(sum.z, field.one, r_inf);
        fe_cmov(sum.x, r.x, a_inf);
        fe_cmov(sum.y, r.y, a_inf);
        fe_cmov(sum.z, r.z, a_inf);
        r = sum;
    }
    out = r;
}

// ---- conversions between the public point and the internal one ----

jac to_internal(const ec_curve_point& p) {
    return jac{to_field(p.x.w), to_field(p.y.w), to_field(p.z.w)};
}

ec_curve_point to_public(const jac& p) {
    ec_curve_point r;
    if (zero_mask(p.z)) {
        r.x.set_small(1);
        r.y.set_small(1);
        r.z.clear();
        return r;
    }
    from_field(r.x.w, p.x);
    from_field(r.y.w, p.y);
    from_field(r.z.w, p.z);
    return r;
}

ec_curve_point affine_public(const jac& p) {
    if (zero_mask(p.z)) return to_public(p);
    fe x, y;
    to_affine_ct(x, y, p);
    ec_curve_point r;
    from_field(r.x.w, x);
    from_field(r.y.w, y);
    return r;
}

bool is_generator(const ec_curve_point& p) {
    const u64 one[4] = {1, 0, 0, 0};
    return std::memcmp(p.x.w, gen_x, 32) == 0 && std::memcmp(p.y.w, gen_y, 32) == 0 && std::memcmp(p.z.w, one, 32) == 0;
}

void log_line(int level, const char* text) {
    LOG_AT(log_tls, level, 0, str(text), str());
}

}  // namespace

// ---- the key ----

void ec_key::set_private_key(const str& bytes) { signing_key = bignum(bytes); }

bool ec_key::generate() {
    curve.load(0);
    unsigned char b[32];
    u64 k[4];
    do {
        if (!os_random_fill(b, sizeof b)) {
            log_line(1, "No random bytes from the system");
            return false;
        }
        limbs_from_bytes(k, b);
    } while ((k[0] | k[1] | k[2] | k[3]) == 0 || !less_than(k, order));
    agreement_key = bignum(str(b, 32));
    jac r;
    multiply_base_ct(r, k);
    agreement_point = affine_public(r);
    std::memset(b, 0, sizeof b);
    return true;
}

str ec_key::public_key() const {
    return str(char(4)) + element_text(agreement_point.x) + element_text(agreement_point.y);
}

str ec_key::public_key_of(const str& scalar) const {
    if (scalar.length() > 32 || scalar.empty()) return str();
    unsigned char b[32] = {};
    std::memcpy(b + 32 - scalar.length(), scalar.data(), size_t(scalar.length()));
    u64 k[4];
    limbs_from_bytes(k, b);
    std::memset(b, 0, sizeof b);
    if ((k[0] | k[1] | k[2] | k[3]) == 0 || !less_than(k, order)) return str();
    jac r;
    multiply_base_ct(r, k);
    ec_curve_point a = affine_public(r);
    return str(char(4)) + element_text(a.x) + element_text(a.y);
}

void ec_key::public_coordinates(str& x, str& y) const {
    x = element_text(agreement_point.x);
    y = element_text(agreement_point.y);
}

void ec_key::private_bytes(str& out) const { out = agreement_key.to_bytes(32); }

bool ec_key::is_on_curve(const ec_curve_point& point) const {
    if (!less_than(point.x.w, prime) || !less_than(point.y.w, prime)) return false;
    fe x = to_field(point.x.w), y = to_field(point.y.w), lhs, rhs, t;
    fe_sqr(lhs, y);
    fe_sqr(rhs, x);
    fe_mul(rhs, rhs, x);
    fe_add(t, x, x);
    fe_add(t, t, x);
    fe_sub(rhs, rhs, t);
    fe_add(rhs, rhs, field_b);
    return std::memcmp(lhs.v, rhs.v, sizeof lhs.v) == 0;
}

str ec_key::shared_secret(const str& peer_point) const {
    // A point off the curve would let a peer learn the private key from the
    // result (invalid-curve attack), so only valid uncompressed points count.
    ec_curve_point q = ec_point_from_bytes(peer_point);
    if (peer_point.length() != 65 || peer_point.at(0) != 4 || !is_on_curve(q)) {
        log_line(3, "Peer's EC point is not on the curve");
        return str();
    }
    u64 k[4];
    if (!scalar_from_bignum(agreement_key, k)) return str();
    jac r;
    multiply_ct(r, k, to_internal(q));
    ec_curve_point a = affine_public(r);
    if ((a.z.w[0] | a.z.w[1] | a.z.w[2] | a.z.w[3]) == 0) return str();
    return element_text(a.x);
}

ec_curve_point ec_key::multiply(const bignum& k, const ec_curve_point& point) const {
    u64 s[4];
    scalar_from_bignum(k, s);
    jac r;
    if (is_generator(point))
        multiply_base_ct(r, s);
    else
        multiply_ct(r, s, to_internal(point));
    return affine_public(r);
}

ec_curve_point ec_key::point_add(const ec_curve_point& a, const ec_curve_point& b) const {
    jac r;
    point_add_public(r, to_internal(a), to_internal(b));
    return to_public(r);
}

ec_curve_point ec_key::point_double(const ec_curve_point& a) const {
    jac r;
    ::point_double(r, to_internal(a));
    return to_public(r);
}

void ec_key::to_affine(ec_curve_point& point) const {
    if ((point.z.w[0] | point.z.w[1] | point.z.w[2] | point.z.w[3]) == 0) {
        log_line(3, "Cannot affinify the point at infinity\n");
        return;
    }
    point = affine_public(to_internal(point));
}

ec_curve_point ec_point_from_bytes(const str& bytes) {
    ec_curve_point p;
    p.x = element_from_text(bytes.substr(1, 32));
    p.y = element_from_text(bytes.substr(33, 32));
    return p;
}

str p256_order_bytes() {
    unsigned char b[32];
    limbs_to_bytes(b, order);
    return str(b, 32);
}

// ---- ECDSA arithmetic ----

bool p256_ecdsa_sign(const unsigned char d[32], const unsigned char k[32], const unsigned char e[32],
                     unsigned char r[32], unsigned char s[32]) {
    fe kk, dd, ee, rr;
    limbs_from_bytes(kk.v, k);
    reduce_once(kk.v, order);
    if ((kk.v[0] | kk.v[1] | kk.v[2] | kk.v[3]) == 0) return false;
    jac point;
    multiply_base_ct(point, kk.v);
    fe x, y;
    to_affine_ct(x, y, point);
    from_field(rr.v, x);
    reduce_once(rr.v, order);
    if ((rr.v[0] | rr.v[1] | rr.v[2] | rr.v[3]) == 0) return false;
    limbs_from_bytes(dd.v, d);
    reduce_once(dd.v, order);
    limbs_from_bytes(ee.v, e);
    reduce_once(ee.v, order);
    fe k_m = to_scalar_form(kk), kinv, t;
    sc_invert(kinv, k_m);
    sc_mul(t, to_scalar_form(rr), to_scalar_form(dd));
    add_mod(t.v, t.v, to_scalar_form(ee).v, order);
    sc_mul(t, t, kinv);
    fe ss = from_scalar_form(t);
    if ((ss.v[0] | ss.v[1] | ss.v[2] | ss.v[3]) == 0) return false;
    limbs_to_bytes(r, rr.v);
    limbs_to_bytes(s, ss.v);
    return true;
}

bool p256_ecdsa_verify_value(const ec_curve_point& q, const unsigned char r[32], const unsigned char s[32],
                             const unsigned char e[32], unsigned char v[32]) {
    fe rr, ss, ee, w, u1, u2;
    limbs_from_bytes(rr.v, r);
    limbs_from_bytes(ss.v, s);
    limbs_from_bytes(ee.v, e);
    reduce_once(ee.v, order);
    sc_invert(w, to_scalar_form(ss));
    sc_mul(u1, to_scalar_form(ee), w);
    sc_mul(u2, to_scalar_form(rr), w);
    u1 = from_scalar_form(u1);
    u2 = from_scalar_form(u2);
    jac a, b, sum;
    multiply_base_ct(a, u1.v);
    multiply_ct(b, u2.v, to_internal(q));
    point_add_public(sum, a, b);
    if (zero_mask(sum.z)) {
        log_line(3, "Cannot affinify the point at infinity\n");
        return false;
    }
    fe x, y, xv;
    to_affine_ct(x, y, sum);
    from_field(xv.v, x);
    reduce_once(xv.v, order);
    limbs_to_bytes(v, xv.v);
    return true;
}

str p256_public_point(const str& scalar) {
    u64 k[4];
    if (!scalar_from_bignum(bignum(scalar), k) || (k[0] | k[1] | k[2] | k[3]) == 0) return str();
    jac r;
    multiply_base_ct(r, k);
    ec_curve_point a = affine_public(r);
    std::memset(k, 0, sizeof k);
    return str(char(4)) + element_text(a.x) + element_text(a.y);
}
