// G.729A LP analysis of the encoder (window, autocorrelation, lag window,
// Levinson-Durbin, LP to LSP) and the LSP quantiser.
#include "media/g729a.h"
#include "media/g729a_ops.h"
#include "media/g729a_tables.h"

using namespace g729a_op;

// Writes lags 0 to order as high and low halves. All of them get the one shift that normalises lag
// 0, so their ratios survive. No lag exceeds lag 0 in magnitude, so that shift fits the others
// too.
void g729a_autocorrelation(const short* x, int order, short* r_high, short* r_low) {
    short y[240];
    for (int i = 0; i < 240; i++) y[i] = mult_r(x[i], g729a_window[i]);
    int32_t sum;
    for (;;) {
        // The terms are not negative: the sum saturates exactly when the
        // plain one passes 32 bits.
        int64_t energy = 1;
        // Starting at 1 keeps a silent window from giving zero: a sum of 1 is shifted by 30 to
        // 0x40000000, which g729a_levinson can still divide by. At most two scalings are needed:
        // the largest sum, 240 * 2 * 2^30, drops sixteenfold each time, to about 3.2e10 and then
        // 2.0e9.
        for (int i = 0; i < 240; i++) energy += 2 * int64_t(y[i]) * y[i];
        if (energy <= max_32) {
            sum = int32_t(energy);
            break;
        }
        g729a_overflow = 1;
        // Truncating division, so that small negative samples reach 0 and -1
        // the way a peer's divide does.
        for (short& v : y) v = short(v / 4);
    }
    short norm = norm_l(sum);
    sum = L_shl(sum, norm);
    L_Extract(sum, &r_high[0], &r_low[0]);
    for (int i = 1; i <= order; i++) {
        sum = product_sum(0, y, y + i, 240 - i);
        sum = L_shl(sum, norm);
        L_Extract(sum, &r_high[i], &r_low[i]);
    }
}

// Lag 0 is left as it is, so it stays normalised for the division in g729a_levinson. The tables
// begin at lag 1, hence i - 1.
void g729a_lag_window(int order, short* r_high, short* r_low) {
    for (int i = 1; i <= order; i++) {
        int32_t x = Mpy_32(r_high[i], r_low[i], g729a_lag_high[i - 1], g729a_lag_low[i - 1]);
        L_Extract(x, &r_high[i], &r_low[i]);
    }
}

// Fractional division through a reciprocal refined by one Newton step. The denominator must be
// normalised (high half at least 0x4000) and the numerator neither negative nor larger than it.
// For 0.25 / 0.5: approx is about 1.0, the correction 1 - 0.5 = 0.5, the reciprocal 0.5, the
// product 0.125, and the final shift by 2 gives 0.5.
int32_t g729a_divide_dpf(int32_t numerator, short denominator_high, short denominator_low) {
    short approx = div_s(0x3fff, denominator_high);
    int32_t t = Mpy_32_16(denominator_high, denominator_low, approx);
    t = L_sub(0x7fffffff, t);
    short hi, lo;
    L_Extract(t, &hi, &lo);
    t = Mpy_32_16(hi, lo, approx);
    L_Extract(t, &hi, &lo);
    short n_hi, n_lo;
    L_Extract(numerator, &n_hi, &n_lo);
    t = Mpy_32(n_hi, n_lo, hi, lo);
    return L_shl(t, 2);
}

// Order-recursive solution for ten coefficients. Reflection coefficients are held in Q31,
// predictor coefficients in Q27 so that they can reach almost 16 in magnitude, and the result is
// Q12. A successful run also saves what the fallback below needs.
void g729a_levinson(const short* rh, const short* rl, short* a, short* rc) {
    g729a_state& s = *g729a_current_state;
    short ah[11], al[11], anh[11], anl[11];
    short kh, kl, hi, lo, alp_h, alp_l;
    int32_t t1 = L_Comp(rh[1], rl[1]);
    int32_t t2 = L_abs(t1);
    int32_t t0 = g729a_divide_dpf(t2, rh[0], rl[0]);
    // The division takes magnitudes only, so the sign is put back here, inverted because the
    // reflection coefficient is minus the quotient.
    if (t1 > 0) t0 = L_negate(t0);
    L_Extract(t0, &kh, &kl);
    rc[0] = kh;
    t0 = L_shr(t0, 4);
    L_Extract(t0, &ah[1], &al[1]);
    t0 = Mpy_32(kh, kl, kh, kl);
    t0 = L_abs(t0);
    // The prediction error shrinks by 1 - k * k at each order. It is renormalised every time
    // because it is the next denominator, and alp_exp keeps the total shift.
    t0 = L_sub(0x7fffffff, t0);
    L_Extract(t0, &hi, &lo);
    t0 = Mpy_32(rh[0], rl[0], hi, lo);
    short alp_exp = norm_l(t0);
    t0 = L_shl(t0, alp_exp);
    L_Extract(t0, &alp_h, &alp_l);

    for (int i = 2; i <= 10; i++) {
        t0 = 0;
        for (int j = 1; j < i; j++) t0 = L_add(t0, Mpy_32(rh[j], rl[j], ah[i - j], al[i - j]));
        // Q31 times Q27 leaves the sum in Q27; the shift brings it to Q31 to match r[i].
        t0 = L_shl(t0, 4);
        t1 = L_Comp(rh[i], rl[i]);
        t0 = L_add(t0, t1);
        t1 = L_abs(t0);
        t2 = g729a_divide_dpf(t1, alp_h, alp_l);
        if (t0 > 0) t2 = L_negate(t2);
        // The denominator was scaled up by alp_exp, so the quotient is too small by the same power
        // of two. A result out of range saturates and is caught by the test below.
        t2 = L_shl(t2, alp_exp);
        L_Extract(t2, &kh, &kl);
        rc[i - 1] = kh;
        // A magnitude above about 0.9995 means a nearly unstable filter, so the last good one is
        // returned and the saved state stays unchanged. Only rc[0] and rc[1] are then replaced;
        // later entries are not meaningful. Entry 0 of previous_lp is copied although this
        // function never writes it, so it must come from the state's setup.
        if (abs_s(kh) > 32750) {
            for (int j = 0; j <= 10; j++) a[j] = s.previous_lp[j];
            rc[0] = s.previous_reflection[0];
            rc[1] = s.previous_reflection[1];
            return;
        }
        // Each new coefficient needs the old values at both j and i - j, so results go to a second
        // array and are copied back only after the pass.
        for (int j = 1; j < i; j++) {
            t0 = Mpy_32(kh, kl, ah[i - j], al[i - j]);
            t0 = L_add(t0, L_Comp(ah[j], al[j]));
            L_Extract(t0, &anh[j], &anl[j]);
        }
        t2 = L_shr(t2, 4);
        L_Extract(t2, &anh[i], &anl[i]);
        t0 = Mpy_32(kh, kl, kh, kl);
        t0 = L_abs(t0);
        t0 = L_sub(0x7fffffff, t0);
        L_Extract(t0, &hi, &lo);
        t0 = Mpy_32(alp_h, alp_l, hi, lo);
        short j = norm_l(t0);
        t0 = L_shl(t0, j);
        L_Extract(t0, &alp_h, &alp_l);
        alp_exp = add(alp_exp, j);
        for (int k = 1; k <= i; k++) {
            ah[k] = anh[k];
            al[k] = anl[k];
        }
    }
    a[0] = 4096;
    for (int i = 1; i <= 10; i++) {
        t0 = L_Comp(ah[i], al[i]);
        // Q27 doubled is Q28, whose rounded upper half is Q12: 1.0 goes from 0x08000000 to
        // 0x10000000 to 4096.
        s.previous_lp[i] = a[i] = round16(L_shl(t0, 1));
    }
    s.previous_reflection[0] = rc[0];
    s.previous_reflection[1] = rc[1];
}

namespace {

// Clenshaw evaluation of a fifth-degree Chebyshev series at x in Q15. The coefficients are Q11,
// the running terms Q24 and the result Q14. f[0] is never read: b2 starts at 256 in the high half,
// which is 1.0 in Q24, so the leading coefficient must be 1.0.
short chebyshev(short x, const short* f) {
    short b2_h = 256, b2_l = 0, b1_h, b1_l, b0_h, b0_l;
    int32_t t = L_mult(x, 512);
    t = L_mac(t, f[1], 4096);
    L_Extract(t, &b1_h, &b1_l);
    for (int i = 2; i < 5; i++) {
        t = Mpy_32_16(b1_h, b1_l, x);
        t = L_shl(t, 1);
        // These two steps subtract the split value b2: the high half times -32768 and the low half
        // times 1, both doubled by the fractional multiply.
        t = L_mac(t, b2_h, -32768);
        t = L_msu(t, b2_l, 1);
        t = L_mac(t, f[i], 4096);
        L_Extract(t, &b0_h, &b0_l);
        b2_l = b1_l;
        b2_h = b1_h;
        b1_l = b0_l;
        b1_h = b0_h;
    }
    t = Mpy_32_16(b1_h, b1_l, x);
    t = L_mac(t, b2_h, -32768);
    t = L_msu(t, b2_l, 1);
    // The closing step differs from the loop: x * b1 is not doubled and the last coefficient
    // counts half, hence 2048 instead of 4096.
    t = L_mac(t, f[5], 2048);
    t = L_shl(t, 6);
    return extract_h(t);
}

}  // namespace

// Builds the sum and difference polynomials with their fixed roots divided out, then finds their
// roots along a grid of cosines. The roots of the two interleave, so the search switches
// polynomial after each one. lsp and previous_lsp must not overlap, since roots are stored before
// it is known whether all ten exist.
void g729a_lp_to_lsp(const short* a, short* lsp, const short* previous_lsp) {
    short f1[6], f2[6];
    f1[0] = 2048;
    f2[0] = 2048;
    for (int i = 0; i < 5; i++) {
        int32_t t = L_mult(a[i + 1], 16384);
        t = L_mac(t, a[10 - i], 16384);
        // Multiplying by 16384 and keeping the upper half halves each Q12 coefficient, which is
        // the same value in Q11: -4096 becomes -2048.
        f1[i + 1] = sub(extract_h(t), f1[i]);
        t = L_mult(a[i + 1], 16384);
        t = L_msu(t, a[10 - i], 16384);
        f2[i + 1] = add(extract_h(t), f2[i]);
    }
    int nf = 0;
    bool second = false;
    const short* coef = f1;
    short xlow = g729a_grid[0];
    short ylow = chebyshev(xlow, coef);
    int j = 0;
    while (nf < 10 && j < 50) {
        j++;
        short xhigh = xlow, yhigh = ylow;
        xlow = g729a_grid[j];
        ylow = chebyshev(xlow, coef);
        if (L_mult(ylow, yhigh) <= 0) {
            for (int i = 0; i < 2; i++) {
                // Each end is halved before the addition so that the sum cannot overflow 16 bits.
                // Two bisections leave a quarter of the grid step.
                short xmid = add(shr(xlow, 1), shr(xhigh, 1));
                short ymid = chebyshev(xmid, coef);
                if (L_mult(ylow, ymid) <= 0) {
                    yhigh = ymid;
                    xhigh = xmid;
                } else {
                    ylow = ymid;
                    xlow = xmid;
                }
            }
            short x = sub(xhigh, xlow);
            short y = sub(yhigh, ylow);
            short xint;
            if (y == 0) {
                xint = xlow;
            } else {
                short sign = y;
                y = abs_s(y);
                short e = norm_s(y);
                y = shl(y, e);
                y = div_s(16383, y);
                // Linear interpolation with the slope in Q10. For x from 1000 to 1100 and y from
                // -50 to 50, e is 8, the reciprocal 20970 and the slope 1023; the correction is
                // then -50 and the root 1050.
                int32_t t = L_mult(x, y);
                t = L_shr(t, sub(20, e));
                y = extract_l(t);
                if (sign < 0) y = negate(y);
                t = L_mult(ylow, y);
                t = L_shr(t, 11);
                xint = sub(xlow, extract_l(t));
            }
            lsp[nf++] = xint;
            // The search goes on from this root with the other polynomial, up to the next grid
            // point, so a root in the same grid step is still found.
            xlow = xint;
            second = !second;
            coef = second ? f2 : f1;
            ylow = chebyshev(xlow, coef);
        }
    }
    // A partial set is useless, so the whole previous vector replaces it.
    if (nf < 10)
        for (int i = 0; i < 10; i++) lsp[i] = previous_lsp[i];
}

// Table lookup of the arc cosine with linear interpolation. It walks from the last value to the
// first and never resets index, so the input must be in descending order. The factor 25736 is pi
// in Q13: index 32 with no offset gives 16384, then 12868, which is pi / 2.
void g729a_lsp_to_lsf(const short* lsp, short* lsf, int count) {
    int index = 63;
    for (int i = count - 1; i >= 0; i--) {
        while (g729a_cos_table[index] < lsp[i]) {
            index--;
            if (index <= 0) break;
        }
        short offset = sub(lsp[i], g729a_cos_table[index]);
        int32_t t = L_mult(g729a_acos_slope[index], offset);
        short freq = add(shl(short(index), 9), extract_l(L_shr(t, 12)));
        lsf[i] = mult(freq, 25736);
    }
}

namespace {

// Pushes neighbours closer than gap apart by equal amounts, in one upward pass: 1000 and 1004 with
// gap 10 become 997 and 1007. It also changes lsf[first - 1], and a later move can narrow a pair
// already handled.
void spread(short* lsf, short gap, int first, int last) {
    for (int j = first; j <= last; j++) {
        short diff = sub(lsf[j - 1], lsf[j]);
        short t = shr(add(diff, gap), 1);
        if (t > 0) {
            lsf[j - 1] = sub(lsf[j - 1], t);
            lsf[j] = add(lsf[j], t);
        }
    }
}

// Gives more weight to a frequency whose neighbours lie close together, as around a spectral peak.
// Neighbours more than 1.0 apart (8192 in Q13) give the base weight 2048. Fixed limits replace the
// missing neighbour at both ends.
void lsf_weights(const short* f, short* w) {
    short buf[10];
    buf[0] = sub(f[1], 1029 + 8192);
    for (int i = 1; i < 9; i++) buf[i] = sub(sub(f[i + 1], f[i - 1]), 8192);
    buf[9] = sub(23677 - 8192, f[8]);
    for (int i = 0; i < 10; i++) {
        if (buf[i] > 0) {
            w[i] = 2048;
        } else {
            int32_t acc = L_mult(buf[i], buf[i]);
            short t = extract_h(L_shl(acc, 2));
            acc = L_mult(t, 10240);
            t = extract_h(L_shl(acc, 2));
            w[i] = add(t, 2048);
        }
    }
    // 19661 is 1.2 in Q14, so the two middle weights grow by a fifth: 2048 becomes 2457.
    w[4] = extract_h(L_shl(L_mult(w[4], 19661), 1));
    w[5] = extract_h(L_shl(L_mult(w[5], 19661), 1));
    short largest = 0;
    for (int i = 0; i < 10; i++)
        if (w[i] > largest) largest = w[i];
    // One common shift uses the full 16 bits yet keeps the ratios. largest is at least 2048 here,
    // never zero.
    short sft = norm_s(largest);
    for (int i = 0; i < 10; i++) w[i] = shl(w[i], sft);
}

// Weighted search over five coefficients starting at from; both halves use the same 32 rows, at
// different columns. On a tie the lower index wins.
short second_stage(const short* target, const short* first, const short* w, int from) {
    short buf[10];
    for (int j = from; j < from + 5; j++) buf[j] = sub(target[j], first[j]);
    short index = 0;
    int32_t dmin = max_32;
    for (int k = 0; k < 32; k++) {
        int32_t dist = 0;
        for (int j = from; j < from + 5; j++) {
            short t = sub(buf[j], g729a_lsp_codebook_2[k][j]);
            short t2 = mult(w[j], t);
            dist = L_mac(dist, t2, t);
        }
        if (L_sub(dist, dmin) < 0) {
            dmin = dist;
            index = short(k);
        }
    }
    return index;
}

}  // namespace

void g729a_spread_lsf_low(short* lsf, short gap) { spread(lsf, gap, 1, 4); }
void g729a_spread_lsf_high(short* lsf, short gap) { spread(lsf, gap, 5, 9); }
void g729a_spread_lsf_all(short* lsf, short gap) { spread(lsf, gap, 1, 9); }

namespace {

// The range of the first LSF codebook's entries: a residual within it, less
// 32767 below and plus 32767 above, gives differences that neither saturate
// nor reach -32768, whose square alone would.
struct codebook_range {
    short smallest, largest;
};

// The table is scanned once, on the first call, and the result is kept.
codebook_range first_codebook_range() {
    static const codebook_range range = [] {
        codebook_range r{g729a_lsp_codebook_1[0][0], g729a_lsp_codebook_1[0][0]};
        for (const auto& row : g729a_lsp_codebook_1)
            for (short v : row) {
                r.smallest = v < r.smallest ? v : r.smallest;
                r.largest = v > r.largest ? v : r.largest;
            }
        return r;
    }();
    return range;
}

bool first_stage_is_exact(const short* rbuf) {
    codebook_range r = first_codebook_range();
    int32_t low = int32_t(r.largest) - 32767, high = int32_t(r.smallest) + 32767;
    for (int j = 0; j < 10; j++)
        if (rbuf[j] < low || rbuf[j] > high) return false;
    return true;
}

}  // namespace

// Runs the whole search once for each of the two predictors, then keeps the one with the smaller
// weighted error. The composition comes after that choice, with the winner's indices alone.
void g729a_lsf_codebook_search(const short* lsf, const short* w, short (*memory)[10], short* quantised_lsf,
                               short* parameters) {
    short cand[2], index1[2], index2[2];
    int32_t tdist[2];
    for (int mode = 0; mode < 2; mode++) {
        short rbuf[10], buf[10];
        g729a_lsp_prev_extract(lsf, rbuf, g729a_ma_predictor[mode], memory, g729a_ma_predictor_sum_inv[mode]);
        short best = 0;
        int32_t dmin = max_32;
        if (first_stage_is_exact(rbuf)) {
            // No difference saturates and every term is a square, so the
            // saturating sum is the plain sum held at the largest value.
            for (int i = 0; i < 128; i++) {
                const short* row = g729a_lsp_codebook_1[i];
                int64_t d = 0;
                for (int j = 0; j < 10; j++) {
                    int32_t t = int32_t(rbuf[j]) - row[j];
                    d += int64_t(t * t);
                }
                d *= 2;
                // Held at the ceiling, a row cannot beat the initial dmin, so best stays 0 if all
                // rows are that far away, just as in the saturating loop.
                if (d > max_32) d = max_32;
                if (d < dmin) {
                    dmin = int32_t(d);
                    best = short(i);
                }
            }
        } else {
            for (int i = 0; i < 128; i++) {
                int32_t d = 0;
                for (int j = 0; j < 10; j++) {
                    short t = sub(rbuf[j], g729a_lsp_codebook_1[i][j]);
                    d = L_mac(d, t, t);
                }
                if (L_sub(d, dmin) < 0) {
                    dmin = d;
                    best = short(i);
                }
            }
        }
        cand[mode] = best;
        const short* row = g729a_lsp_codebook_1[best];
        index1[mode] = second_stage(rbuf, row, w, 0);
        for (int j = 0; j < 5; j++) buf[j] = add(row[j], g729a_lsp_codebook_2[index1[mode]][j]);
        // Only entries 0 to 4 are filled at this point, so the low spread must not reach further.
        // The high one starts at the pair 4 and 5 and may move entry 4 again; the last pass covers
        // the joined vector with a smaller gap.
        g729a_spread_lsf_low(buf, 10);
        index2[mode] = second_stage(rbuf, row, w, 5);
        for (int j = 5; j < 10; j++) buf[j] = add(row[j], g729a_lsp_codebook_2[index2[mode]][j]);
        g729a_spread_lsf_high(buf, 10);
        g729a_spread_lsf_all(buf, 5);
        int32_t dist = 0;
        for (int j = 0; j < 10; j++) {
            short t = sub(buf[j], rbuf[j]);
            // The targets were divided by each predictor's own gain. Multiplying by it puts both
            // errors back on the LSF scale, without which the two totals could not be compared.
            t = mult(t, g729a_ma_predictor_sum[mode][j]);
            int32_t acc = L_mult(w[j], t);
            short t2 = extract_h(L_shl(acc, 4));
            dist = L_mac(dist, t2, t);
        }
        tdist[mode] = dist;
    }
    short mode = L_sub(tdist[1], tdist[0]) < 0 ? short(1) : short(0);
    // The predictor bit sits above the 7-bit first index, and the two 5-bit indices share the
    // second word: mode 1 with candidate 5 gives 133, and indices 3 and 7 give 103.
    parameters[0] = short((mode << 7) | cand[mode]);
    parameters[1] = short((index1[mode] << 5) | index2[mode]);
    g729a_lsp_compose(g729a_lsp_codebook_1, g729a_lsp_codebook_2, cand[mode], index1[mode], index2[mode],
                      g729a_ma_predictor[mode], memory, quantised_lsf, g729a_ma_predictor_sum[mode]);
}

// The weights come from the unquantised frequencies. g729a_current_state must be set, as its
// encoder_lsf_memory supplies the prediction.
void g729a_quantize_lsp(const short* lsp, short* quantised_lsp, short* parameters) {
    short lsf[10], lsf_q[10], w[10];
    g729a_lsp_to_lsf(lsp, lsf, 10);
    lsf_weights(lsf, w);
    g729a_lsf_codebook_search(lsf, w, g729a_current_state->encoder_lsf_memory, lsf_q, parameters);
    g729a_lsf_to_lsp(lsf_q, quantised_lsp, 10);
}
