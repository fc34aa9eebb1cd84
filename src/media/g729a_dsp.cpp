// Signal-processing routines that the G.729A encoder and decoder share. They
// work only on their arguments and the constant tables.
#include "media/g729a.h"
#include "media/g729a_ops.h"
#include "media/g729a_tables.h"
#include <algorithm>

using namespace g729a_op;

// The factor 20861 is 2/pi in Q15, so pi in Q13 maps to 16384, or 64 steps of 256. A frequency of
// 8192 becomes 5215, which is table index 20 with offset 95.
void g729a_lsf_to_lsp(const short* lsf, short* lsp, int count) {
    for (int i = 0; i < count; i++) {
        short freq = mult(lsf[i], 20861);
        short index = shr(freq, 8);
        short offset = short(freq & 0x00ff);
        if (index > 63) index = 63;
        int32_t t = L_mult(g729a_cos_slope[index], offset);
        lsp[i] = add(g729a_cos_table[index], extract_l(L_shr(t, 13)));
    }
}

namespace {

// Multiplies five factors 1 - 2q z^-1 + z^-2, taking every second LSP as q. Coefficients are Q24,
// so f[0] is 1.0. Only six are formed because the product is symmetric.
void lsp_polynomial(const short* lsp, int32_t* f) {
    f[0] = L_mult(4096, 2048);
    f[1] = L_msu(0, lsp[0], 512);
    int32_t* p = f + 2;
    lsp += 2;
    for (int i = 2; i <= 5; i++) {
        *p = p[-2];
        // Works from the highest coefficient down, so p[-1] and p[-2] still hold the previous
        // stage.
        for (int j = 1; j < i; j++, p--) {
            short hi, lo;
            L_Extract(p[-1], &hi, &lo);
            int32_t t = Mpy_32_16(hi, lo, *lsp);
            t = L_shl(t, 1);
            *p = L_add(*p, p[-2]);
            *p = L_sub(*p, t);
        }
        *p = L_msu(*p, *lsp, 512);
        // The inner loop leaves p at f[1]; adding i moves it to the top coefficient of the next
        // stage.
        p += i;
        lsp += 2;
    }
}

}  // namespace

void g729a_lsp_to_lpc(const short* lsp, short* a) {
    int32_t f1[6], f2[6];
    lsp_polynomial(lsp, f1);
    lsp_polynomial(lsp + 1, f2);
    // Multiplies f1 by 1 + z^-1 and f2 by 1 - z^-1. It must run downwards, because each step needs
    // the old lower neighbour.
    for (int i = 5; i > 0; i--) {
        f1[i] = L_add(f1[i], f1[i - 1]);
        f2[i] = L_sub(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; i++, j--) {
        // The shift of 13 goes from Q24 to Q12 and halves the sum. The symmetry of f1 and
        // antisymmetry of f2 give the mirrored coefficient from the difference.
        a[i] = extract_l(L_shr_r(L_add(f1[i], f2[i]), 13));
        a[j] = extract_l(L_shr_r(L_sub(f1[i], f2[i]), 13));
    }
}

// Writes two filters of 11 values. The first uses the mean of the old and new LSPs, halved before
// adding so that the sum cannot overflow; the second uses the new LSPs alone.
void g729a_interpolate_lpc(const short* previous_lsp, const short* new_lsp, short* a) {
    short lsp[10];
    for (int i = 0; i < 10; i++) lsp[i] = add(shr(new_lsp[i], 1), shr(previous_lsp[i], 1));
    g729a_lsp_to_lpc(lsp, a);
    g729a_lsp_to_lpc(new_lsp, a + 11);
}

// Scales coefficient i by gamma to the power i. For gamma 24576 (0.75) the factors run 24576,
// 18432, 13824. The last coefficient is handled outside the loop, since no further power is
// needed.
void g729a_weight_lpc(const short* a, short gamma, int order, short* out) {
    out[0] = a[0];
    short f = gamma;
    for (int i = 1; i < order; i++) {
        out[i] = round16(L_mult(a[i], f));
        f = round16(L_mult(f, gamma));
    }
    out[order] = round16(L_mult(a[order], f));
}

namespace {

// Leaves out a[0], which both callers weigh separately.
int32_t coefficient_size(const short* a) {
    int32_t size = 0;
    for (int j = 1; j <= 10; j++) size += a[j] < 0 ? -a[j] : a[j];
    return size;
}

}  // namespace

// Reads x[-10] to x[count - 1], so ten samples of history must precede x. Coefficients are Q12.
void g729a_residual_filter(const short* a, const short* x, short* y, int count) {
    int32_t largest = 0;
    // The largest input times the sum of coefficient magnitudes bounds every partial sum, which
    // decides once per call whether saturating steps can be skipped.
    for (int i = -10; i < count; i++) largest = std::max(largest, int32_t(x[i] < 0 ? -x[i] : x[i]));
    int32_t a0 = a[0] < 0 ? -a[0] : a[0];
    if (2 * int64_t(largest) * (coefficient_size(a) + a0) <= max_32) {
        // No sum can saturate: plain sums.
        for (int i = 0; i < count; i++) {
            int32_t s = int32_t(x[i]) * a[0];
            for (int j = 1; j <= 10; j++) s += int32_t(a[j]) * x[i - j];
            // The factor 2 stands for the doubling in L_mult. This last shift may still saturate,
            // so it stays an L_shl.
            y[i] = round16(L_shl(2 * s, 3));
        }
        return;
    }
    for (int i = 0; i < count; i++) {
        int32_t s = product_sum<false, true>(L_mult(x[i], a[0]), &x[i - 1], &a[1], 10);
        y[i] = round16(L_shl(s, 3));
    }
}

// Works in a local buffer, so y may be x, and memory may lie inside y when update is false. Count
// is at most 80, and at least 10 when update is true.
void g729a_synthesis_filter(const short* a, const short* x, short* y, int count, short* memory, bool update) {
    short buffer[10 + 80];
    for (int i = 0; i < 10; i++) buffer[i] = memory[i];
    short* yy = buffer + 10;
    int32_t largest = 0;
    for (int i = 0; i < count; i++) largest = std::max(largest, int32_t(x[i] < 0 ? -x[i] : x[i]));
    // With an input peak of 32767 and a[0] = 4096, the other coefficients may total 28672, or 7.0
    // in Q12, before the saturating path is taken.
    int32_t a0 = a[0] < 0 ? -a[0] : a[0];
    // Outputs are 16-bit, so this bounds every partial sum.
    if (2 * (int64_t(largest) * a0 + int64_t(32768) * coefficient_size(a)) <= max_32) {
        // The sum is exact here, so its order is free: the older outputs' terms
        // first, and only the last term waits for the output just made.
        for (int i = 0; i < count; i++) {
            int32_t s = int32_t(x[i]) * a[0];
            for (int j = 10; j >= 2; j--) s -= int32_t(a[j]) * yy[i - j];
            s -= int32_t(a[1]) * yy[i - 1];
            yy[i] = round16(L_shl(2 * s, 3));
        }
    } else {
        for (int i = 0; i < count; i++) {
            int32_t s = product_sum<true, true>(L_mult(x[i], a[0]), &yy[i - 1], &a[1], 10);
            yy[i] = round16(L_shl(s, 3));
        }
    }
    for (int i = 0; i < count; i++) y[i] = yy[i];
    if (update)
        for (int i = 0; i < 10; i++) memory[i] = y[count - 10 + i];
}

// Writes into the excitation it reads from. A delay below count therefore reuses samples made
// earlier in the same call, and they must be produced in order. The taps reach ten samples past
// the delayed point, so the delay must exceed 10.
void g729a_adaptive_codebook_vector(short* excitation, short delay, short fraction, int count) {
    short* x0 = excitation - delay;
    short f = negate(fraction);
    // A positive fraction lies further back. Fraction 1 steps back one more sample and uses f = 2,
    // keeping f within 0 to 2.
    if (f < 0) {
        f = short(f + 3);
        x0--;
    }
    // c1 reversed as well: the exact sum may take the older taps in memory
    // order, two runs of ten neighbours that vector multiplies read whole.
    short c1[10], c2[10], c1_reversed[10];
    for (int i = 0; i < 10; i++) {
        c1[i] = g729a_interpolation_filter[f + 3 * i];
        c2[i] = g729a_interpolation_filter[3 - f + 3 * i];
        c1_reversed[9 - i] = c1[i];
    }
    int32_t coefficients = 0;
    for (int i = 0; i < 10; i++) coefficients += std::abs(int32_t(c1[i])) + std::abs(int32_t(c2[i]));
    // The largest magnitude the taps read: the past excitation, then also
    // what this vector wrote when the delay is short.
    int32_t largest = 0;
    for (const short* p = x0 - 9; p < excitation; p++) largest = std::max(largest, std::abs(int32_t(*p)));
    for (int j = 0; j < count; j++) {
        const short* x1 = x0++;
        const short* x2 = x0;
        int32_t s;
        // Tested for each sample, because largest can grow as new samples are written.
        if (2 * int64_t(largest) * coefficients <= max_32) {
            s = 0;
            const short* older = x1 - 9;
            for (int i = 0; i < 10; i++) s += int32_t(older[i]) * c1_reversed[i] + int32_t(x2[i]) * c2[i];
            s *= 2;
        } else {
            // The standard's order: both sides of each tap in turn.
            s = 0;
            for (int i = 0; i < 10; i++) {
                s = L_mac(s, x1[-i], c1[i]);
                s = L_mac(s, x2[i], c2[i]);
            }
        }
        excitation[j] = round16(s);
        largest = std::max(largest, std::abs(int32_t(excitation[j])));
    }
}

namespace {

// Pushes neighbours apart equally until they differ by gap. With gap 10, 1000 and 1004 become 997
// and 1007. A later pair can narrow an earlier gap again, so g729a_lsp_compose makes two passes.
void rearrange(short* buf, short gap) {
    for (int j = 1; j < 10; j++) {
        short diff = sub(buf[j - 1], buf[j]);
        short t = shr(add(diff, gap), 1);
        if (t > 0) {
            buf[j - 1] = sub(buf[j - 1], t);
            buf[j] = add(buf[j], t);
        }
    }
}

// Swaps neighbours in one pass, then enforces the floor, the spacing and the ceiling in that
// order. Starting with 100, 90, 500 it gives 90, 411, 732. Differences are taken in 32 bits so
// they cannot saturate.
void lsp_stability(short* buf) {
    for (int j = 0; j < 9; j++) {
        if (int32_t(buf[j + 1]) - buf[j] < 0) {
            short t = buf[j + 1];
            buf[j + 1] = buf[j];
            buf[j] = t;
        }
    }
    if (buf[0] < 40) buf[0] = 40;
    for (int j = 0; j < 9; j++)
        if (int32_t(buf[j + 1]) - buf[j] < 321) buf[j + 1] = add(buf[j], 321);
    if (buf[9] > 25681) buf[9] = 25681;
}

}  // namespace

// The first codebook covers all ten values; index2 refines the lower five and index3 the upper
// five. The result adds a weighted sum of the last four vectors.
void g729a_lsp_compose(const short (*first)[10], const short (*second)[10], short index1, short index2,
                       short index3, const short (*coefficients)[10], short (*memory)[10], short* lsf,
                       const short* sums) {
    short buf[10];
    for (int j = 0; j < 5; j++) buf[j] = add(first[index1][j], second[index2][j]);
    for (int j = 5; j < 10; j++) buf[j] = add(first[index1][j], second[index3][j]);
    rearrange(buf, 10);
    rearrange(buf, 5);
    for (int j = 0; j < 10; j++) {
        int32_t acc = L_mult(buf[j], sums[j]);
        for (int k = 0; k < 4; k++) acc = L_mac(acc, memory[k][j], coefficients[k][j]);
        lsf[j] = extract_h(acc);
    }
    // The history takes the codebook vector itself, not the predicted or stabilised frequencies,
    // as g729a_lsp_prev_extract assumes when it inverts the prediction.
    g729a_lsp_prev_update(buf, memory);
    lsp_stability(lsf);
}

// Inverts the prediction in g729a_lsp_compose: subtracts the history's share, then multiplies by
// the inverse weight in Q12.
void g729a_lsp_prev_extract(const short* lsf, short* out, const short (*coefficients)[10],
                            const short (*memory)[10], const short* inverse_sums) {
    for (int j = 0; j < 10; j++) {
        int32_t t = L_deposit_h(lsf[j]);
        for (int k = 0; k < 4; k++) t = L_msu(t, memory[k][j], coefficients[k][j]);
        short h = extract_h(t);
        t = L_mult(h, inverse_sums[j]);
        out[j] = extract_h(L_shl(t, 3));
    }
}

void g729a_lsp_prev_update(const short* vector, short (*memory)[10]) {
    // Goes from the oldest row down so that no row is overwritten before it is copied. Row 0 is
    // the newest.
    for (int k = 3; k > 0; k--)
        for (int j = 0; j < 10; j++) memory[k][j] = memory[k - 1][j];
    for (int j = 0; j < 10; j++) memory[0][j] = vector[j];
}

// Predicts the fixed gain from the energy of code and the last four corrections. The result is
// mantissa / 2^exponent: log2 of 9 gives a mantissa near 16384 and exponent 5, which is 512. Code
// must already be sharpened, as both callers pass it.
void g729a_gain_predict(const short* past_energies, const short* code, int count, short* mantissa,
                        short* exponent) {
    int32_t t = 0;
    for (int i = 0; i < count; i++) t = L_mac(t, code[i], code[i]);
    short e, f;
    g729a_log2(t, &e, &f);
    t = Mpy_32_16(e, f, -24660);
    t = L_mac(t, 32588, 32);
    t = L_shl(t, 10);
    for (int i = 0; i < 4; i++) t = L_mac(t, g729a_gain_prediction[i], past_energies[i]);
    short g = extract_h(t);
    // Turns decibels into a base-2 logarithm: 5439 is log2(10) / 20 in Q15.
    t = L_mult(g, 5439);
    t = L_shr(t, 8);
    L_Extract(t, &e, &f);
    *mantissa = extract_l(g729a_pow2(14, f));
    *exponent = sub(14, e);
}

// Stores the correction, Q13, as decibels in Q10. For 2.0 (16384) the logarithm is 1, t is 8192
// and the entry is 6165, or 6.02 dB.
void g729a_gain_update(short* past_energies, int32_t correction) {
    for (int i = 3; i > 0; i--) past_energies[i] = past_energies[i - 1];
    short e, f;
    g729a_log2(correction, &e, &f);
    int32_t acc = L_Comp(sub(e, 13), f);
    short t = extract_h(L_shl(acc, 13));
    past_energies[0] = mult(t, 24660);
}

// Enters the mean of the history less 4 dB, but no lower than -14 dB in Q10. The mean is taken
// before the shift drops the oldest value.
void g729a_gain_update_erasure(short* past_energies) {
    int32_t t = 0;
    for (int i = 0; i < 4; i++) t = L_add(t, L_deposit_l(past_energies[i]));
    short mean = extract_l(L_shr(t, 2));
    mean = sub(mean, 4096);
    if (mean < -14336) mean = -14336;
    for (int i = 3; i > 0; i--) past_energies[i] = past_energies[i - 1];
    past_energies[0] = mean;
}

// Splits log2 into an integer and a Q15 fraction. Values of zero or below give 0 and 0.
void g729a_log2(int32_t value, short* exponent, short* fraction) {
    if (value <= 0) {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    short n = norm_l(value);
    value = L_shl(value, n);
    *exponent = sub(30, n);
    value = L_shr(value, 9);
    short i = extract_h(value);
    value = L_shr(value, 1);
    short a = short(extract_l(value) & 0x7fff);
    // Normalised values have 32 to 63 in these bits, so the index runs 0 to 31. Entry i + 1 is
    // read as well, so the table needs 33 entries.
    i = sub(i, 32);
    int32_t y = L_deposit_h(g729a_tab_log[i]);
    short t = sub(g729a_tab_log[i], g729a_tab_log[i + 1]);
    y = L_msu(y, t, a);
    *fraction = extract_h(y);
}

// Computes 2^(exponent + fraction) with a rounded final shift. The top five bits of the fraction
// pick the table entry and the low ten interpolate: 16384 gives entry 16 and a = 0.
int32_t g729a_pow2(short exponent, short fraction) {
    int32_t x = L_mult(fraction, 32);
    short i = extract_h(x);
    x = L_shr(x, 1);
    short a = short(extract_l(x) & 0x7fff);
    x = L_deposit_h(g729a_tab_pow[i]);
    short t = sub(g729a_tab_pow[i], g729a_tab_pow[i + 1]);
    x = L_msu(x, t, a);
    return L_shr_r(x, sub(30, exponent));
}

// Returns 1/sqrt(value) in Q30, and the largest result for zero or below.
int32_t g729a_inv_sqrt(int32_t value) {
    if (value <= 0) return 0x3fffffff;
    short n = norm_l(value);
    value = L_shl(value, n);
    short e = sub(30, n);
    // Makes the remaining exponent even so that halving it is exact. Values 1 and 4 both reach
    // table entry 0, with final shifts 1 and 2, so 4 gives half the result of 1.
    if ((e & 1) == 0) value = L_shr(value, 1);
    e = shr(e, 1);
    e = add(e, 1);
    value = L_shr(value, 9);
    short i = extract_h(value);
    value = L_shr(value, 1);
    short a = short(extract_l(value) & 0x7fff);
    i = sub(i, 16);
    int32_t y = L_deposit_h(g729a_tab_sqrt[i]);
    short t = sub(g729a_tab_sqrt[i], g729a_tab_sqrt[i + 1]);
    y = L_msu(y, t, a);
    return L_shr(y, e);
}
