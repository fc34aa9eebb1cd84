#include "media/g722.h"
#include <cstring>

namespace {

// Transmit and receive QMF coefficients h(0) to h(23).
constexpr int qmf_coefficients[24] = {3,    -11,  -11,  53,   12,   -156, 32,   362, -210, -805, 951, 3876,
                                      3876, 951,  -805, -210, 362,  32,   -156, 12,  53,   -11,  -11, 3};
// Lower sub-band: decision levels of the 6-bit quantiser (in units of the
// scale factor / 4096), the codes of each interval by sign, and the inverse
// quantisers of 6 and 4 bits.
constexpr int q6[30] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650,
                        714,  786,  858,  940,  1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919};
constexpr int iln[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                         18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
constexpr int ilp[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                         46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
constexpr int qm6[64] = {-136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704, -14984, -13512, -12280,
                         -11192, -10232, -9360,  -8576,  -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
                         -4008,  -3576,  -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
                         21904,  19008,  16704,  14984,  13512,  12280,  11192,  10232,  9360,   8576,   7856,
                         7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,   3168,   2776,   2400,
                         2032,   1688,   1360,   1040,   728,    432,    136,    -432,   -136};
constexpr int qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                         20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
// Upper sub-band: codes by sign and magnitude, the 2-bit inverse quantiser
// and the log-scale-factor multipliers.
constexpr int ihn[3] = {0, 1, 0};
constexpr int ihp[3] = {0, 3, 2};
constexpr int qm2[4] = {-7408, -1616, 7408, 1616};
constexpr int rh2[4] = {2, 1, 2, 1};
constexpr int wh[3] = {0, -214, 798};
// Scale factors by the fraction of the log scale factor.
constexpr int ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                         2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                         3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

constexpr int low_nb_most = 18432;
constexpr int high_nb_most = 22528;

// The standard's 16-bit arithmetic saturates; without it a full-scale or
// hostile signal wraps to the opposite sign and the predictor drifts from a
// standard coder's.
inline int sat16(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }
inline int limit(int v, int low, int high) { return v > high ? high : v < low ? low : v; }

// The scale factor of a log scale factor; shift is 8 for the lower band and
// 10 for the upper.
inline int scale_factor(int nb, int shift) {
    int fraction = ilb[(nb >> 6) & 31];
    int wd = shift - (nb >> 11);
    return (wd < 0 ? fraction << -wd : fraction >> wd) << 2;
}

void band_reset(g722_band& b, int det) {
    std::memset(&b, 0, sizeof b);
    b.det = det;
}

// Predictor adaptation and the next signal estimate, from the quantised
// difference d (the 4-bit one in the lower band).
void adapt(g722_band& b, int d) {
    int r = sat16(b.s + d);
    int p = sat16(b.sz + d);
    bool n0 = p < 0, n1 = b.p[0] < 0, n2 = b.p[1] < 0;

    int term = sat16(b.a[0] * 4);
    term = n0 == n1 ? -term : term;
    if (term > 32767) term = 32767;
    int a2 = (term >> 7) + (n0 == n2 ? 128 : -128) + ((b.a[1] * 32512) >> 15);
    a2 = limit(a2, -12288, 12288);

    int a1 = (n0 == n1 ? 192 : -192) + ((b.a[0] * 32640) >> 15);
    int a1_most = 15360 - a2;
    a1 = limit(a1, -a1_most, a1_most);

    // Each zero coefficient moves by 128 towards the sign agreement of d and
    // its delayed difference (the sign of 0 counting as positive).
    int gain = d == 0 ? 0 : 128;
    int sz = 0;
    for (int i = 5; i >= 0; i--) {
        int differ = (b.d[i] ^ d) >> 31;
        int coefficient = ((gain ^ differ) - differ) + ((b.b[i] * 32640) >> 15);
        int delayed = i ? b.d[i - 1] : d;
        b.b[i] = coefficient;
        b.d[i] = delayed;
        sz += (coefficient * sat16(2 * delayed)) >> 15;
    }
    b.p[1] = b.p[0];
    b.p[0] = p;
    b.r[1] = b.r[0];
    b.r[0] = r;
    b.a[0] = a1;
    b.a[1] = a2;

    int sp = sat16(((a1 * sat16(2 * b.r[0])) >> 15) + ((a2 * sat16(2 * b.r[1])) >> 15));
    b.sz = sat16(sz);
    b.s = sat16(sp + b.sz);
}

void low_adapt_scale(g722_band& b, int ril) {
    b.nb = limit(((b.nb * 127) >> 7) + wl[rl42[ril]], 0, low_nb_most);
    b.det = scale_factor(b.nb, 8);
}

void high_adapt_scale(g722_band& b, int ih) {
    b.nb = limit(((b.nb * 127) >> 7) + wh[rh2[ih]], 0, high_nb_most);
    b.det = scale_factor(b.nb, 10);
}

// Shifts the pair in (older first) and gives the even- and odd-tap sums.
inline void qmf_step(int* line, int older, int newer, int& even, int& odd) {
    std::memmove(line + 2, line, 22 * sizeof(int));
    line[0] = newer;
    line[1] = older;
    even = 0;
    odd = 0;
    for (int i = 0; i < 24; i += 2) {
        even += line[i] * qmf_coefficients[i];
        odd += line[i + 1] * qmf_coefficients[i + 1];
    }
}

unsigned char encode_pair(g722_half& h, int older, int newer) {
    int even, odd;
    qmf_step(h.qmf, older, newer, even, odd);
    int xl = (even + odd) >> 13;
    int xh = (even - odd) >> 13;

    g722_band& low = h.low;
    int el = sat16(xl - low.s);
    int wd = el >= 0 ? el : -(el + 1);
    // The first decision level above wd (30 when none is): the levels rise
    // with the index, so a binary search finds it.
    int i = 1, end = 30;
    while (i < end) {
        int mid = (i + end) >> 1;
        if (wd < (q6[mid] * low.det) >> 12) end = mid;
        else i = mid + 1;
    }
    int ilow = el < 0 ? iln[i] : ilp[i];
    int ril = ilow >> 2;
    int dlow = (low.det * qm4[ril]) >> 15;
    low_adapt_scale(low, ril);
    adapt(low, dlow);

    g722_band& high = h.high;
    int eh = sat16(xh - high.s);
    wd = eh >= 0 ? eh : -(eh + 1);
    int mih = wd >= (564 * high.det) >> 12 ? 2 : 1;
    int ihigh = eh < 0 ? ihn[mih] : ihp[mih];
    int dhigh = (high.det * qm2[ihigh]) >> 15;
    high_adapt_scale(high, ihigh);
    adapt(high, dhigh);
    return static_cast<unsigned char>((ihigh << 6) | ilow);
}

int decode_byte(g722_half& h, unsigned char code) {
    int ilr = code & 63, ih = code >> 6;

    g722_band& low = h.low;
    int rl = limit(low.s + ((low.det * qm6[ilr]) >> 15), -16384, 16383);
    int ril = ilr >> 2;
    int dlt = (low.det * qm4[ril]) >> 15;
    low_adapt_scale(low, ril);
    adapt(low, dlt);

    g722_band& high = h.high;
    int dh = (high.det * qm2[ih]) >> 15;
    int rh = limit(high.s + dh, -16384, 16383);
    high_adapt_scale(high, ih);
    adapt(high, dh);

    int first, second;
    qmf_step(h.qmf, rl + rh, rl - rh, first, second);
    return sat16(((first >> 10) + (second >> 10)) / 2);
}

void half_reset(g722_half& h) {
    band_reset(h.low, 32);
    band_reset(h.high, 8);
    std::memset(h.qmf, 0, sizeof h.qmf);
}

}  // namespace

void g722_state::init() {
    half_reset(decoder);
    half_reset(encoder);
    previous = 0;
}

void g722_encode(g722_state& state, int count, const char* samples, unsigned char* bytes) {
    int p = state.previous;
    for (int n = 0; n < count; n++) {
        short s;
        std::memcpy(&s, samples + 2 * n, 2);
        int x = s / 4;
        bytes[n] = encode_pair(state.encoder, (p + x) / 2, x);
        p = x;
    }
    state.previous = static_cast<short>(p);
}

void g722_decode(g722_state& state, int count, const unsigned char* bytes, char* samples) {
    for (int n = 0; n < count; n++) {
        auto v = static_cast<short>(decode_byte(state.decoder, bytes[n]));
        std::memcpy(samples + 2 * n, &v, 2);
    }
}
