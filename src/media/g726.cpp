/*
 * Turns uniform samples into 4-bit codes and back. In both directions predict forms the signal
 * estimate and scale factor from the state, dequantise rebuilds the difference from the code
 * magnitude, and update adapts the state for the next sample. The encoder applies these steps to
 * its own code, so its state follows the decoder's as long as each code arrives once and in order.
 */
#include "media/g726.h"
#include <cstring>

namespace {

// 4-bit tables by code magnitude: quantiser decision levels, inverse
// quantiser log values, scale-factor multipliers and speed-control values.
constexpr int decision_levels[7] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int inverse_levels[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
constexpr int scale_multipliers[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};
constexpr int speed_values[8] = {0, 0, 0, 1, 1, 1, 3, 7};

constexpr int float_zero = 32;   // exponent 0, mantissa 1/2
// Subtracting 1024 leaves the low ten bits unchanged, so exponent and mantissa read alike for both
// signs: 100 becomes 498 and -100 becomes -526.
constexpr int float_negative = 1024;

inline int bit_length(int v) { return v ? 32 - __builtin_clz(unsigned(v)) : 0; }

// A magnitude in the floating format: sign, 4-bit exponent, 6-bit mantissa.
inline int to_float(bool negative, int magnitude) {
    int v = float_zero;
    if (magnitude) {
        int e = bit_length(magnitude);
        v = (e << 6) + ((magnitude << 6) >> e);
    }
    return negative ? v - float_negative : v;
}

// Coefficient (16-bit, given at 14 bits) times a floating-format value.
inline int float_multiply(int an, int fl) {
    int magnitude = an > 0 ? an : (-an) & 0x1FFF;
    int e = bit_length(magnitude) - 6;
    int mantissa = magnitude == 0 ? 32 : e >= 0 ? magnitude >> e : magnitude << -e;
    int we = e + ((fl >> 6) & 15) - 13;
    int wm = (mantissa * (fl & 63) + 48) >> 4;
    int r = we >= 0 ? (wm << we) & 0x7FFF : wm >> -we;
    return (an ^ fl) < 0 ? -r : r;
}

struct estimate {
    int se;    // signal estimate
    int sez;   // its zero section
    int y;     // scale factor
};

estimate predict(const g726_state& s) {
    int zeros = 0;
    for (int i = 0; i < 6; i++) zeros += float_multiply(s.b[i] >> 2, s.dq[i]);
    int all = zeros + float_multiply(s.a2 >> 2, s.sr2) + float_multiply(s.a1 >> 2, s.sr1);
    int y = s.yu;
    // From 256 up the fast factor is used alone; below that, ap >> 2 gives 0 to 63 sixty-fourths
    // of the distance from the slow factor.
    if (s.ap < 256) {
        int slow = s.yl >> 6;
        int difference = s.yu - slow;
        int al = s.ap >> 2;
        int product = ((difference < 0 ? -difference : difference) * al) >> 6;
        y = slow + (difference < 0 ? -product : product);
    }
    return {all >> 1, zeros >> 1, y};
}

// The inverse quantiser's magnitude of a code magnitude.
int dequantise(int magnitude_index, int y) {
    int dql = inverse_levels[magnitude_index] + (y >> 2);
    // Magnitude 0 ends here at any scale factor: -2048 plus at most 5120 >> 2 stays negative.
    if (dql < 0) return 0;
    // For magnitude 7 and y 544, dql is 425 + 136 = 561, dex 4 and dqt 177, so the result is 22656
    // >> 10 = 22.
    int dex = (dql >> 7) & 15;
    int dqt = 128 + (dql & 127);
    return (dqt << 7) >> (14 - dex);
}

void update(g726_state& s, const estimate& e, int magnitude_index, bool negative, int dq, int sr) {
    int dqsez = (negative ? -dq : dq) + e.sez;
    int pk0 = dqsez < 0;

    int ylint = s.yl >> 15;
    int ylfrac = (s.yl >> 10) & 31;
    // At the starting yl of 34816 the parts are 1 and 2 and thr is 68, so a transition needs td
    // set and dq above 51.
    int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
    bool transition = s.td && dq > (thr + (thr >> 1)) >> 1;

    int wi = scale_multipliers[magnitude_index] * 32;
    int yu = e.y + ((wi - e.y) >> 5);
    s.yu = yu < 544 ? 544 : yu > 5120 ? 5120 : yu;
    s.yl += s.yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (transition) {
        s.a1 = s.a2 = 0;
        for (int& b : s.b) b = 0;
    } else {
        int pks1 = pk0 ^ s.pk1;
        a2p = s.a2 - (s.a2 >> 7);
        if (dqsez != 0) {
            // Reads a1 before its own step; a1 is then limited by the new a2, which keeps the
            // predictor stable.
            int fa1 = pks1 ? s.a1 : -s.a1;
            fa1 = fa1 < -8192 ? -8192 : fa1 > 8191 ? 8191 : fa1;
            a2p += (fa1 >> 5) + ((pk0 ^ s.pk2) ? -128 : 128);
            a2p = a2p < -12288 ? -12288 : a2p > 12288 ? 12288 : a2p;
        }
        s.a2 = a2p;
        s.a1 -= s.a1 >> 8;
        if (dqsez != 0) s.a1 += pks1 ? -192 : 192;
        int a1_most = 15360 - a2p;
        s.a1 = s.a1 < -a1_most ? -a1_most : s.a1 > a1_most ? a1_most : s.a1;
        // Must run before the differences shift below, since each sign is compared with the old
        // entry; a zero difference only lets the coefficients decay.
        for (int i = 0; i < 6; i++) {
            s.b[i] -= s.b[i] >> 8;
            if (dq) s.b[i] += (s.dq[i] < 0) == negative ? 128 : -128;
        }
    }
    for (int i = 5; i > 0; i--) s.dq[i] = s.dq[i - 1];
    s.dq[0] = to_float(negative, dq);
    s.sr2 = s.sr1;
    s.sr1 = sr <= -32768 ? float_zero - float_negative : to_float(sr < 0, sr < 0 ? -sr : sr);
    s.pk2 = s.pk1;
    s.pk1 = pk0;
    s.td = !transition && a2p < -11776;

    int fi = speed_values[magnitude_index] * 512;
    s.dms += (fi - s.dms) >> 5;
    s.dml += ((fi << 2) - s.dml) >> 7;
    int spread = (s.dms << 2) - s.dml;
    if (spread < 0) spread = -spread;
    if (transition) s.ap = 256;
    else if (e.y < 1536 || s.td || spread >= s.dml >> 3) s.ap += (512 - s.ap) >> 4;
    else s.ap += (-s.ap) >> 4;
}

}  // namespace

void g726_state::init() {
    std::memset(this, 0, sizeof *this);
    code_bits = 4;
    // Zero in the floating format is 32, so the memset alone does not give a valid start.
    for (int& v : dq) v = float_zero;
    sr1 = sr2 = float_zero;
    yl = 34816;
    yu = 544;
}

int g726_encode(g726_state& s, int sample) {
    estimate e = predict(s);
    int d = (sample >> 2) - e.se;
    int dqm = d < 0 ? -d : d;
    int exponent = bit_length(dqm >> 1);
    // A base-2 logarithm with 7 fraction bits: 1000 has exponent 9 and fraction 122, giving 1274.
    // Subtracting y >> 2 then divides by the scale factor.
    int dl = (exponent << 7) + (((dqm << 7) >> exponent) & 127);
    int dln = dl - (e.y >> 2);
    int i = 0;
    while (i < 7 && dln >= decision_levels[i]) i++;
    // The magnitude 0 is sent with the sign bit set whatever the sign.
    int code = d < 0 ? 15 - i : i == 0 ? 15 : i;
    // Taken from the code and not from d: a small positive difference is sent as 15, and the state
    // must change as the decoder's will.
    bool negative = code & 8;
    int dq = dequantise(i, e.y);
    int sr = negative ? e.se - dq : e.se + dq;
    update(s, e, i, negative, dq, sr);
    return code;
}

int g726_decode(g726_state& s, int code) {
    code &= 15;
    estimate e = predict(s);
    bool negative = code & 8;
    int i = negative ? 15 - code : code;
    int dq = dequantise(i, e.y);
    int sr = negative ? e.se - dq : e.se + dq;
    update(s, e, i, negative, dq, sr);
    // Only the output is limited to 14 bits; the state has already been updated with the unlimited
    // sr.
    int out = sr < -8192 ? -8192 : sr > 8191 ? 8191 : sr;
    return out * 4;
}
