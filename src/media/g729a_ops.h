// The standard's saturating fixed-point operators, inline, for the G.729A
// units only. They set g729a_overflow exactly where the standard's do,
// because the codec tests that flag to rescale.
#pragma once
#include "media/g729a.h"
#include <cstdint>

namespace g729a_op {

constexpr int32_t max_32 = 0x7fffffff;
constexpr int32_t min_32 = INT32_MIN;

inline short sature(int32_t v) {
    if (v > 32767) {
        g729a_overflow = 1;
        return 32767;
    }
    if (v < -32768) {
        g729a_overflow = 1;
        return -32768;
    }
    g729a_overflow = 0;
    return short(v);
}
inline short add(short a, short b) { return sature(int32_t(a) + b); }
inline short sub(short a, short b) { return sature(int32_t(a) - b); }
inline short abs_s(short a) { return a == -32768 ? short(32767) : short(a < 0 ? -a : a); }
inline short negate(short a) { return a == -32768 ? short(32767) : short(-a); }
inline short extract_h(int32_t v) { return short(v >> 16); }
inline short extract_l(int32_t v) { return short(v); }
inline short mult(short a, short b) {
    int32_t p = (int32_t(a) * b) >> 15;
    return sature(p);
}
inline int32_t L_mult(short a, short b) {
    int32_t p = int32_t(a) * b;
    if (p == 0x40000000) {
        g729a_overflow = 1;
        return max_32;
    }
    return p * 2;
}
inline int32_t L_add(int32_t a, int32_t b) {
    int64_t s = int64_t(a) + b;
    if (s > max_32) {
        g729a_overflow = 1;
        return max_32;
    }
    if (s < min_32) {
        g729a_overflow = 1;
        return min_32;
    }
    return int32_t(s);
}
inline int32_t L_sub(int32_t a, int32_t b) {
    int64_t s = int64_t(a) - b;
    if (s > max_32) {
        g729a_overflow = 1;
        return max_32;
    }
    if (s < min_32) {
        g729a_overflow = 1;
        return min_32;
    }
    return int32_t(s);
}
inline int32_t L_mac(int32_t acc, short a, short b) { return L_add(acc, L_mult(a, b)); }
inline int32_t L_msu(int32_t acc, short a, short b) { return L_sub(acc, L_mult(a, b)); }
inline int32_t L_negate(int32_t a) { return a == min_32 ? max_32 : -a; }
inline int32_t L_abs(int32_t a) { return a == min_32 ? max_32 : (a < 0 ? -a : a); }
inline short round16(int32_t v) { return extract_h(L_add(v, 0x8000)); }
inline int32_t L_deposit_h(short a) { return int32_t(uint32_t(int32_t(a)) << 16); }
inline int32_t L_deposit_l(short a) { return a; }

inline int32_t L_shr(int32_t v, int n);
inline int32_t L_shl(int32_t v, int n) {
    if (n <= 0) return L_shr(v, -n);
    for (; n > 0; n--) {
        if (v > 0x3fffffff) {
            g729a_overflow = 1;
            return max_32;
        }
        if (v < int32_t(0xc0000000)) {
            g729a_overflow = 1;
            return min_32;
        }
        v *= 2;
    }
    return v;
}
inline int32_t L_shr(int32_t v, int n) {
    if (n < 0) return L_shl(v, -n);
    if (n >= 31) return v < 0 ? -1 : 0;
    return v >> n;
}
inline short shr(short v, int n);
inline short shl(short v, int n) {
    if (n < 0) return shr(v, -n);
    int32_t r = int32_t(v) * (int32_t(1) << (n > 16 ? 16 : n));
    if ((n > 15 && v != 0) || r != int32_t(short(r))) {
        g729a_overflow = 1;
        return v > 0 ? short(32767) : short(-32768);
    }
    return short(r);
}
inline short shr(short v, int n) {
    if (n < 0) return shl(v, -n);
    if (n >= 15) return v < 0 ? short(-1) : short(0);
    return short(v >> n);
}
inline short mult_r(short a, short b) {
    int32_t p = int32_t(a) * b + 0x4000;
    return sature(p >> 15);
}
inline int32_t L_shr_r(int32_t v, int n) {
    if (n > 31) return 0;
    int32_t r = L_shr(v, n);
    if (n > 0 && (v & (int32_t(1) << (n - 1)))) r++;
    return r;
}
inline short norm_s(short v) {
    if (v == 0) return 0;
    if (v == -1) return 15;
    if (v < 0) v = short(~v);
    short n = 0;
    while (v < 0x4000) {
        v = short(v << 1);
        n++;
    }
    return n;
}
inline short norm_l(int32_t v) {
    if (v == 0) return 0;
    if (v == -1) return 31;
    if (v < 0) v = ~v;
    short n = 0;
    while (v < 0x40000000) {
        v <<= 1;
        n++;
    }
    return n;
}
// Fractional division of 0 <= a <= b; 32767 when equal.
inline short div_s(short a, short b) {
    if (a == 0 || b <= 0 || a < 0) return 0;
    if (a >= b) return 32767;
    int32_t num = a, den = b;
    short out = 0;
    for (int i = 0; i < 15; i++) {
        out = short(out << 1);
        num <<= 1;
        if (num >= den) {
            num -= den;
            out = short(out + 1);
        }
    }
    return out;
}
inline void L_Extract(int32_t v, short* hi, short* lo) {
    *hi = extract_h(v);
    *lo = extract_l(L_msu(L_shr(v, 1), *hi, 16384));
}
inline int32_t L_Comp(short hi, short lo) { return L_mac(L_deposit_h(hi), lo, 1); }
inline int32_t Mpy_32(short hi1, short lo1, short hi2, short lo2) {
    int32_t r = L_mult(hi1, hi2);
    r = L_mac(r, mult(hi1, lo2), 1);
    return L_mac(r, mult(lo1, hi2), 1);
}
inline int32_t Mpy_32_16(short hi, short lo, short n) {
    return L_mac(L_mult(hi, n), mult(lo, n), 1);
}

// acc plus (or minus) the doubled products x[i] y[i] (x[-i] y[i] when x is
// read backwards), i = 0..n-1, taken in order with the standard's
// saturation. When the magnitudes of all terms together stay in 32 bits no
// partial sum can saturate and the plain sum is the same, so that case skips
// the per-term checks.
template <bool subtract = false, bool backwards = false>
inline int32_t product_sum(int32_t acc, const short* x, const short* y, int n) {
    int64_t sum = 0, size = 0;
    for (int i = 0; i < n; i++) {
        int32_t p = int32_t(backwards ? x[-i] : x[i]) * y[i];
        sum += p;
        size += p < 0 ? -int64_t(p) : p;
    }
    int64_t start = acc < 0 ? -int64_t(acc) : acc;
    if (start + 2 * size <= max_32) return int32_t(subtract ? acc - 2 * sum : acc + 2 * sum);
    int32_t r = acc;
    for (int i = 0; i < n; i++) {
        short xi = backwards ? x[-i] : x[i];
        r = subtract ? L_msu(r, xi, y[i]) : L_mac(r, xi, y[i]);
    }
    return r;
}

// acc plus the doubled products x[i s] y[i s] for i = 0..n-1 (stride s), with
// the standard's saturation, on the same plain-sum shortcut.
inline int32_t strided_product_sum(int32_t acc, const short* x, const short* y, int n, int s) {
    int64_t sum = 0, size = 0;
    for (int i = 0; i < n; i++) {
        int32_t p = int32_t(x[i * s]) * y[i * s];
        sum += p;
        size += p < 0 ? -int64_t(p) : p;
    }
    int64_t start = acc < 0 ? -int64_t(acc) : acc;
    if (start + 2 * size <= max_32) return int32_t(acc + 2 * sum);
    int32_t r = acc;
    for (int i = 0; i < n; i++) r = L_mac(r, x[i * s], y[i * s]);
    return r;
}

inline int32_t largest_magnitude(const short* x, int n) {
    int32_t m = 0;
    for (int i = 0; i < n; i++) {
        int32_t v = x[i] < 0 ? -int32_t(x[i]) : x[i];
        m = v > m ? v : m;
    }
    return m;
}

// Whether n doubled products of magnitudes up to a and b, plus start, stay
// within 32 bits: then no sum of them saturates.
inline bool sums_fit(int n, int32_t a, int32_t b, int32_t start = 0) {
    return start + 2 * int64_t(n) * a * b <= max_32;
}

}  // namespace g729a_op
