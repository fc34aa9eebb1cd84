// The G.729A encoder on the current block: frame loop, pitch analysis,
// fixed-codebook search, gain quantisation and taming of the pitch gain.
#include "media/g729a.h"
#include "media/g729a_ops.h"
#include "media/g729a_tables.h"
#include <cstring>

using namespace g729a_op;

namespace {

// These limits must match the ones in g729a_decode_frame. Otherwise the two sides would sharpen
// the fixed codebook differently and their excitations would drift apart.
constexpr short sharp_min = 3277;
constexpr short sharp_max = 13017;

int32_t dot(const short* x, const short* y, int n) { return product_sum(0, x, y, n); }

// Finds the delay in from to to - 1 with the largest correlation, then divides that by the root of
// the delayed signal's energy so that sections can be compared. Every second sample is used, 40
// products in all.
short section_max_normalised(const short* sig, int from, int to, int step, short* best, bool plain) {
    int32_t max = min_32;
    short t = short(from);
    for (int i = from; i < to; i += step) {
        int32_t sum;
        if (plain) {
            sum = 0;
            for (int j = 0; j < 80; j += 2) sum += int32_t(sig[j]) * sig[j - i];
            sum *= 2;
        } else {
            sum = strided_product_sum(0, sig, sig - i, 40, 2);
        }
        // A strict comparison, so on a tie the shorter delay stays.
        if (L_sub(sum, max) > 0) {
            max = sum;
            t = short(i);
        }
    }
    // With step 2 only even offsets from the start were tried, so the two neighbours are tested
    // now. Both are taken around i, the winner before refinement, since t may change in between. A
    // winner of 142 tests 143, the longest delay.
    if (step == 2) {
        int i = t;
        int32_t sum = strided_product_sum(0, sig, sig - (i + 1), 40, 2);
        if (L_sub(sum, max) > 0) {
            max = sum;
            t = short(i + 1);
        }
        sum = strided_product_sum(0, sig, sig - (i - 1), 40, 2);
        if (L_sub(sum, max) > 0) {
            max = sum;
            t = short(i - 1);
        }
    }
    // The start value 1 keeps the energy above zero for an all-zero section.
    int32_t e = strided_product_sum(1, sig - t, sig - t, 40, 2);
    e = g729a_inv_sqrt(e);
    short max_h, max_l, e_h, e_l;
    L_Extract(max, &max_h, &max_l);
    L_Extract(e, &e_h, &e_l);
    *best = t;
    return extract_l(Mpy_32(max_h, max_l, e_h, e_l));
}

}  // namespace

// The signal needs pit_max samples of history. The local buffer allows a pit_max of up to 143 and
// a frame of up to 80.
short g729a_open_loop_pitch(const short* signal, int pit_max, int frame_length) {
    short scaled_buffer[80 + 143];
    short* scal = scaled_buffer + pit_max;
    // Clears the flag so that it reports only the energy sum below. An overflow there scales the
    // signal down by 8, and a sum under 2^20 scales it up by 8 for precision.
    g729a_overflow = 0;
    int32_t sum = 0;
    for (int i = -pit_max; i < frame_length; i += 2) sum = L_mac(sum, signal[i], signal[i]);
    if (g729a_overflow == 1) {
        for (int i = -pit_max; i < frame_length; i++) scal[i] = shr(signal[i], 3);
    } else if (L_sub(sum, 1048576) < 0) {
        for (int i = -pit_max; i < frame_length; i++) scal[i] = shl(signal[i], 3);
    } else {
        for (int i = -pit_max; i < frame_length; i++) scal[i] = signal[i];
    }
    short t1, t2, t3;
    int32_t m = largest_magnitude(scal - pit_max, pit_max + frame_length);
    // One bound over history and frame covers all three sections, so the choice of plain or
    // saturating sums is made once.
    bool plain = sums_fit(40, m, m, 1);
    // The sections are kept so that no delay in one is a multiple of another in it: 20 to 39, 40
    // to 79, and 80 to 143.
    short max1 = section_max_normalised(scal, 20, 40, 1, &t1, plain);
    short max2 = section_max_normalised(scal, 40, 80, 1, &t2, plain);
    short max3 = section_max_normalised(scal, 80, 143, 2, &t3, plain);

    // Favours shorter delays when a longer one is about twice or three times as long, as a
    // multiple of the true period correlates just as well. With t2 = 45 and t3 = 92, 2 * 45 - 92 =
    // -2 is within 4, so max2 gains a quarter of max3.
    short i = sub(shl(t2, 1), t3);
    if (sub(abs_s(i), 5) < 0) max2 = add(max2, shr(max3, 2));
    i = add(i, t2);
    if (sub(abs_s(i), 7) < 0) max2 = add(max2, shr(max3, 2));
    // Runs after max2 has been raised, so support from the third section can pass on to the first.
    // The share here is 0.2.
    i = sub(shl(t1, 1), t2);
    if (sub(abs_s(i), 5) < 0) max1 = add(max1, mult(max2, 6554));
    i = add(i, t1);
    if (sub(abs_s(i), 7) < 0) max1 = add(max1, mult(max2, 6554));
    if (max1 < max2) {
        max1 = max2;
        t1 = t2;
    }
    if (max1 < max3) t1 = t3;
    return t1;
}

// Computes d[i] as the sum of x[j] * h[j - i]. Correlating d with a candidate excitation then
// equals correlating x with the filtered candidate, so searches need not filter each one.
void g729a_target_correlation(const short* h, const short* x, short* d) {
    int32_t y32[40];
    int32_t max = 0;
    bool plain = sums_fit(40, largest_magnitude(x, 40), largest_magnitude(h, 40));
    for (int i = 0; i < 40; i++) {
        int32_t s;
        if (plain) {
            s = 0;
            for (int j = i; j < 40; j++) s += int32_t(x[j]) * h[j - i];
            s *= 2;
        } else {
            s = product_sum(0, x + i, h, 40 - i);
        }
        y32[i] = s;
        s = L_abs(s);
        if (L_sub(s, max) > 0) max = s;
    }
    // Unless j hits its cap of 16, the largest entry ends up between 4096 and about 8192. That
    // leaves two bits of headroom for the four entries that the fixed-codebook search adds
    // together.
    short j = norm_l(max);
    if (j > 16) j = 16;
    j = sub(18, j);
    for (int i = 0; i < 40; i++) d[i] = extract_l(L_shr(y32[i], j));
}

// On entry exc holds the LP residual of the subframe. On return it holds the adaptive vector for
// the returned delay and fraction.
short g729a_closed_loop_pitch(short* exc, const short* xn, const short* h, short t0_min, short t0_max,
                              int subframe, short* fraction) {
    short dn[40], saved[40];
    g729a_target_correlation(h, xn, dn);
    int32_t max = min_32;
    short t0 = t0_min;
    // For delays below 40 this reads residual samples from the current subframe. The whole-sample
    // search must therefore finish before the vector is written into exc.
    for (short t = t0_min; t <= t0_max; t++) {
        int32_t corr = dot(dn, &exc[-t], 40);
        if (L_sub(corr, max) > 0) {
            max = corr;
            t0 = t;
        }
    }
    g729a_adaptive_codebook_vector(exc, t0, 0, 40);
    max = dot(dn, exc, 40);
    *fraction = 0;
    // The first subframe's index has no fractions for delays from 85 up, so none are tried. exc
    // already holds the whole-sample vector.
    if (subframe == 0 && t0 > 84) return t0;
    // Keeps the best vector so far, since each fractional trial overwrites exc. The trial at +1
    // comes last: it either stays in exc or is replaced by the saved one.
    std::memcpy(saved, exc, sizeof saved);
    g729a_adaptive_codebook_vector(exc, t0, -1, 40);
    int32_t corr = dot(dn, exc, 40);
    if (L_sub(corr, max) > 0) {
        max = corr;
        *fraction = -1;
        std::memcpy(saved, exc, sizeof saved);
    }
    g729a_adaptive_codebook_vector(exc, t0, 1, 40);
    corr = dot(dn, exc, 40);
    if (L_sub(corr, max) > 0) {
        *fraction = 1;
    } else {
        std::memcpy(exc, saved, sizeof saved);
    }
    return t0;
}

// The first subframe yields an absolute index and also sets the search window for the second. The
// second reads *t0_min from that call, so the calls must come in order.
short g729a_encode_pitch_delay(short t0, short t0_frac, short* t0_min, short* t0_max, short pit_min,
                               short pit_max, int subframe) {
    short index;
    if (subframe == 0) {
        // A delay of 60 with fraction -1 gives 180 - 58 - 1 = 121, and a delay of 100 gives 212.
        // At 85 both formulas give 197, which the decoder reads as a whole delay.
        if (t0 <= 85) index = add(sub(short(t0 * 3), 58), t0_frac);
        else index = add(t0, 112);
        *t0_min = sub(t0, 5);
        if (*t0_min < pit_min) *t0_min = pit_min;
        *t0_max = add(*t0_min, 9);
        if (*t0_max > pit_max) {
            *t0_max = pit_max;
            *t0_min = sub(*t0_max, 9);
        }
    } else {
        // Three steps per sample, offset by 2 so that fraction -1 below the next delay still fits.
        // A delay equal to *t0_min with fraction 0 gives 2.
        short i = sub(t0, *t0_min);
        index = add(add(short(i * 3), 2), t0_frac);
    }
    return index;
}

// Covers bits 2 to 7 of the index; an error in the two lowest bits goes unnoticed. The sum starts
// at 1, so 121, with four ones in those bits, gives 1.
short g729a_pitch_parity(short index) {
    short t = shr(index, 1);
    short sum = 1;
    for (int i = 0; i <= 5; i++) {
        t = shr(t, 1);
        sum = add(sum, short(t & 1));
    }
    return short(sum & 1);
}

// Returns the correlation of xn and y1 over the energy of y1, in Q14, limited to 1.2. The
// mantissas and exponents go into g_coeff for the later gain search.
short g729a_pitch_gain(const short* xn, const short* y1, short* g_coeff) {
    short scaled[40];
    for (int i = 0; i < 40; i++) scaled[i] = shr(y1[i], 2);
    // Each sum is tried at full precision first. The flag must be cleared before each try, because
    // it would otherwise still show an earlier clip.
    g729a_overflow = 0;
    int32_t s = 1;
    for (int i = 0; i < 40; i++) s = L_mac(s, y1[i], y1[i]);
    short exp_yy, yy, exp_xy, xy;
    if (g729a_overflow == 0) {
        exp_yy = norm_l(s);
        yy = round16(L_shl(s, exp_yy));
    } else {
        // On overflow the sum is redone with y1 at a quarter. The energy falls by 16, so the
        // exponent drops by 4; the correlation below uses one scaled factor and drops by 2.
        s = 1;
        for (int i = 0; i < 40; i++) s = L_mac(s, scaled[i], scaled[i]);
        exp_yy = norm_l(s);
        yy = round16(L_shl(s, exp_yy));
        exp_yy = sub(exp_yy, 4);
    }
    g729a_overflow = 0;
    s = 0;
    for (int i = 0; i < 40; i++) s = L_mac(s, xn[i], y1[i]);
    if (g729a_overflow == 0) {
        exp_xy = norm_l(s);
        xy = round16(L_shl(s, exp_xy));
    } else {
        s = 0;
        for (int i = 0; i < 40; i++) s = L_mac(s, xn[i], scaled[i]);
        exp_xy = norm_l(s);
        xy = round16(L_shl(s, exp_xy));
        exp_xy = sub(exp_xy, 2);
    }
    g_coeff[0] = yy;
    g_coeff[1] = sub(15, exp_yy);
    g_coeff[2] = xy;
    g_coeff[3] = sub(15, exp_xy);
    // A negative correlation still leaves its mantissa in g_coeff[2], while the gain becomes 0.
    if (xy <= 0) {
        g_coeff[3] = -15;
        return 0;
    }
    // Halving keeps the numerator below the denominator for div_s and turns the quotient into Q14.
    // Equal mantissas of 16384 give 8192 / 16384, which is 16384 or 1.0.
    xy = shr(xy, 1);
    short gain = div_s(xy, yy);
    // Corrects for the different normalisation shifts. A negative count shifts left, with
    // saturation.
    gain = shr(gain, sub(exp_xy, exp_yy));
    if (gain > 19661) gain = 19661;
    return gain;
}

// Reports whether the pitch gain must be held down because errors in the excitation could build up
// through feedback. It looks at the error estimates for every 40-sample zone that the delay and
// its interpolation taps can touch.
short g729a_taming_needed(short t0, short t0_frac) {
    short t1 = t0_frac > 0 ? add(t0, 1) : t0;
    short i = sub(t1, 50);
    // For t1 = 100 the zones are 50 / 40 = 1 to 108 / 40 = 2. A delay of 143 with fraction 1
    // reaches 152 / 40 = 3, the last entry.
    if (i < 0) i = 0;
    short zone1 = short(i / 40);
    short zone2 = short(add(t1, 8) / 40);
    int32_t maxloc = -1;
    for (int z = zone2; z >= zone1; z--)
        if (L_sub(g729a_current_state->taming_errors[z], maxloc) > 0) maxloc = g729a_current_state->taming_errors[z];
    // The estimates are Q14, so the limit 983040000 stands for 60000.
    return L_sub(maxloc, 983040000) > 0 ? short(1) : short(0);
}

// Moves the error estimates on by one subframe, with entry 0 the newest. It must be given the
// quantised pitch gain, which is the one the excitation is built with.
void g729a_taming_update(short gain_pit, short t0) {
    int32_t* err = g729a_current_state->taming_errors;
    int32_t worst = -1;
    short n = sub(t0, 40);
    short hi, lo;
    // Computes 1 + gain * error in Q14. With an error of 16384 and a gain of 1.0 the result is
    // 32768, or 2.0.
    auto candidate = [&](int32_t e) {
        L_Extract(e, &hi, &lo);
        int32_t t = Mpy_32_16(hi, lo, gain_pit);
        t = L_shl(t, 1);
        return L_add(0x00004000, t);
    };
    // A delay below 40 repeats samples within the subframe, so the gain can act twice on the same
    // error.
    if (n < 0) {
        int32_t t = candidate(err[0]);
        if (L_sub(t, worst) > 0) worst = t;
        t = candidate(t);
        if (L_sub(t, worst) > 0) worst = t;
    } else {
        // A delay of 100 draws on zones 60 / 40 = 1 to 99 / 40 = 2, and the worst of them counts.
        int zone1 = n / 40, zone2 = (t0 - 1) / 40;
        for (int z = zone1; z <= zone2; z++) {
            int32_t t = candidate(err[z]);
            if (L_sub(t, worst) > 0) worst = t;
        }
    }
    for (int i = 3; i >= 1; i--) err[i] = err[i - 1];
    err[0] = worst;
}

namespace {

// Correlations of the impulse response, for any two positions, the way the
// standard forms its blocks (sums over the tail of h, high halves).
void correlation_matrix(const short* H, short (*rr)[40]) {
    short h[40];
    int32_t cor = 0;
    for (int i = 0; i < 40; i++) cor = L_mac(cor, H[i], H[i]);
    // Scales h for best precision. Energy grows with the square of the scale, so h moves by only
    // half of the spare bits.
    if (extract_h(cor) > 32000) {
        for (int i = 0; i < 40; i++) h[i] = shr(H[i], 1);
    } else {
        short k = shr(norm_l(cor), 1);
        for (int i = 0; i < 40; i++) h[i] = shl(H[i], k);
    }
    int64_t energy = 0;
    for (int i = 0; i < 40; i++) energy += 2 * int64_t(h[i]) * h[i];
    if (energy <= max_32) {
        // No partial sum can leave 32 bits (each is at most the energy), so
        // the saturating sums are plain ones, built up along each diagonal.
        for (int k = 0; k < 40; k++) {
            int32_t s = 0;
            // Entry p, p + k needs the products for n from 0 to 39 - k - p. Starting at the end of
            // the diagonal, each step adds a single product instead of forming the sum again.
            for (int p = 39 - k, n = 0; p >= 0; p--, n++) {
                s += 2 * int32_t(h[n]) * h[n + k];
                rr[p][p + k] = rr[p + k][p] = extract_h(s);
            }
        }
        return;
    }
    for (int p = 0; p < 40; p++)
        for (int q = p; q < 40; q++) {
            int32_t s = 0;
            // Keeps the order of additions, because with saturation the result can depend on it.
            for (int n = 0; n <= 39 - q; n++) s = L_mac(s, h[n], h[n + q - p]);
            rr[p][q] = rr[q][p] = extract_h(s);
        }
}

// Chooses one pulse on each of four tracks to maximise squared correlation over energy, then
// builds the codeword, its filtered form and the packed index. It overwrites dn with magnitudes
// and changes signs in rr, so neither can be reused by the caller.
short fixed_codebook_search_core(short* dn, short (*rr)[40], const short* h, short* cod, short* y, short* sign) {
    short sign_dn[40];
    // Fixes each position's sign in advance from its correlation. The search then only adds
    // magnitudes and never tries both signs.
    for (int i = 0; i < 40; i++) {
        if (dn[i] >= 0) {
            sign_dn[i] = 32767;
        } else {
            sign_dn[i] = -32768;
            dn[i] = negate(dn[i]);
        }
    }
    // Entries between pulses of different signs change sign; those of equal
    // signs stay as they are.
    unsigned char negative[40], track[40];
    for (int q = 0; q < 40; q++) {
        negative[q] = sign_dn[q] < 0;
        track[q] = static_cast<unsigned char>(q % 5);
    }
    for (int p = 0; p < 40; p++) {
        for (int q = 0; q < 40; q++) {
            // Moves the sign product of two pulses into the matrix, so the loops below need no
            // sign tests. Pairs on one track are left alone, as the search never combines two
            // different positions of one track.
            bool flip = (negative[q] != negative[p]) & (track[q] != track[p]);
            short v = rr[p][q];
            // Negating -32768 does not fit in 16 bits, so it becomes 32767.
            short n = v == -32768 ? short(32767) : short(-v);
            rr[p][q] = flip ? n : v;
        }
    }

    // Cross terms count twice in the energy and so get double the weight of diagonal ones. Two
    // pulses are summed at a quarter of full scale and four at a sixteenth, which keeps the sums
    // in range.
    constexpr short q1_2 = 16384, q1_4 = 8192, q1_8 = 4096, q1_16 = 2048;
    // A score of -1 over 1 loses to the first candidate with positive energy. The starting
    // positions are valid ones, one for each track.
    short psk = -1, alpk = 1;
    short ip0 = 0, ip1 = 1, ip2 = 2, ip3 = 3;
    // The last pulse may sit on track 3 or 4. Each is tried with two pairings, which makes four
    // partial searches in all instead of one over every combination.
    for (int track = 3; track < 5; track++) {
        // Search A: pulse 2 (two best), pulse 3; then pulses 0 and 1.
        for (int search = 0; search < 2; search++) {
            // ta: the track of the first fixed pulse, tb the second's; then
            // the two free tracks tc, td.
            int ta = search == 0 ? 2 : track;
            int tb = search == 0 ? track : 0;
            int tc = search == 0 ? 0 : 1;
            int td = search == 0 ? 1 : 2;
            short sq = -1, alp = 1, ps = 0;
            short ix = 0, iy = 0;
            short prev = -1, i0 = 0;
            // Takes the two strongest positions on the first track; prev keeps the second pass
            // from choosing the same one. Each is paired with all eight positions of the second
            // track.
            for (int k = 0; k < 2; k++) {
                short max = -1;
                for (int j = ta; j < 40; j += 5)
                    if (dn[j] > max && prev != j) {
                        max = dn[j];
                        i0 = short(j);
                    }
                prev = i0;
                short ps1 = dn[i0];
                int32_t alp1 = L_mult(rr[i0][i0], q1_4);
                for (int i1 = tb; i1 < 40; i1 += 5) {
                    short ps2 = add(ps1, dn[i1]);
                    int32_t alp2 = L_mac(alp1, rr[i0][i1], q1_2);
                    alp2 = L_mac(alp2, rr[i1][i1], q1_4);
                    short sq2 = mult(ps2, ps2);
                    short alp_16 = round16(alp2);
                    // Compares two fractions by cross-multiplying, which avoids a division. A
                    // candidate of 90 over 6 beats 100 over 8, since 8 * 90 = 720 exceeds 100 * 6
                    // = 600. The energies must be positive for this to hold.
                    if (L_msu(L_mult(alp, sq2), sq, alp_16) > 0) {
                        sq = sq2;
                        ps = ps2;
                        alp = alp_16;
                        ix = i0;
                        iy = short(i1);
                    }
                }
            }
            short a0 = ix, a1 = iy;
            short ps0 = ps;
            // Takes the pair's energy from a quarter to a sixteenth scale, to match the four-pulse
            // sums.
            int32_t alp0 = L_mult(alp, q1_4);
            sq = -1;
            alp = 1;
            short tmp[8];
            // These parts of the energy do not depend on i2, so they are formed once for the eight
            // positions. They are stored at twice the final scale and halved when used.
            for (int i3 = td, k = 0; i3 < 40; i3 += 5, k++) {
                int32_t s = L_mult(rr[i3][a0], q1_4);
                s = L_mac(s, rr[i3][a1], q1_4);
                s = L_mac(s, rr[i3][i3], q1_8);
                tmp[k] = round16(s);
            }
            for (int i2 = tc; i2 < 40; i2 += 5) {
                short ps1 = add(ps0, dn[i2]);
                int32_t alp1 = L_mac(alp0, rr[i2][a0], q1_8);
                alp1 = L_mac(alp1, rr[i2][a1], q1_8);
                alp1 = L_mac(alp1, rr[i2][i2], q1_16);
                for (int i3 = td, k = 0; i3 < 40; i3 += 5, k++) {
                    short ps2 = add(ps1, dn[i3]);
                    int32_t alp2 = L_mac(alp1, rr[i2][i3], q1_8);
                    alp2 = L_mac(alp2, tmp[k], q1_2);
                    short sq2 = mult(ps2, ps2);
                    short alp_16 = round16(alp2);
                    if (L_msu(L_mult(alp, sq2), sq, alp_16) > 0) {
                        sq = sq2;
                        alp = alp_16;
                        ix = short(i2);
                        iy = short(i3);
                    }
                }
            }
            // Keeps the best of the four partial searches. The two pairings visit the tracks in
            // different orders, so the positions are put back to pulse order 0 to 3 here.
            if (L_msu(L_mult(alpk, sq), psk, alp) > 0) {
                psk = sq;
                alpk = alp;
                if (search == 0) {
                    ip2 = a0;
                    ip3 = a1;
                    ip0 = ix;
                    ip1 = iy;
                } else {
                    ip3 = a0;
                    ip0 = a1;
                    ip1 = ix;
                    ip2 = iy;
                }
            }
        }
    }
    short s0 = sign_dn[ip0], s1 = sign_dn[ip1], s2 = sign_dn[ip2], s3 = sign_dn[ip3];
    for (int i = 0; i < 40; i++) cod[i] = 0;
    // Gives 8191 or -8192, the same values that g729a_decode_fixed_codebook writes.
    cod[ip0] = shr(s0, 2);
    cod[ip1] = shr(s1, 2);
    cod[ip2] = shr(s2, 2);
    cod[ip3] = shr(s3, 2);
    for (int i = 0; i < 40; i++) y[i] = 0;
    const short pos[4] = {ip0, ip1, ip2, ip3};
    const short sg[4] = {s0, s1, s2, s3};
    // Filtering a sparse codeword amounts to adding shifted copies of h. As the caller has already
    // sharpened h, y also includes the pitch sharpening.
    for (int k = 0; k < 4; k++) {
        if (sg[k] > 0)
            for (int i = pos[k], j = 0; i < 40; i++, j++) y[i] = add(y[i], h[j]);
        else
            for (int i = pos[k], j = 0; i < 40; i++, j++) y[i] = sub(y[i], h[j]);
    }
    short si = 0;
    // Bit k is set when pulse k is positive, as the decoder tests it.
    if (s0 > 0) si = short(si + 1);
    if (s1 > 0) si = short(si + 2);
    if (s2 > 0) si = short(si + 4);
    if (s3 > 0) si = short(si + 8);
    *sign = si;
    // Position 19 gives p3 = 3, j = 1 and p3i = 7, where j tells track 3 from track 4. Positions
    // 35, 16, 22 and 8 pack to 7 + 24 + 256 + 1024 = 1311.
    short p3 = short(ip3 / 5);
    short j = short(ip3 - (p3 * 5 + 3));
    short p3i = short(p3 * 2 + j);
    return short(ip0 / 5 + (ip1 / 5) * 8 + (ip2 / 5) * 64 + p3i * 512);
}

}  // namespace

// For delays below 40 the sharpening is built into h before the search, so the choice of pulses
// takes it into account. This changes the caller's h.
short g729a_fixed_codebook_search(const short* x, short* h, short t0, short pitch_sharp, short* code, short* y,
                                  short* signs) {
    short sharp = shl(pitch_sharp, 1);
    if (t0 < 40)
        for (int i = t0; i < 40; i++) h[i] = add(h[i], mult(h[i - t0], sharp));
    short rr[40][40];
    correlation_matrix(h, rr);
    short dn[40];
    g729a_target_correlation(h, x, dn);
    short index = fixed_codebook_search_core(dn, rr, h, code, y, signs);
    // The chosen codeword gets the same sharpening as in the decoder. The filtered vector y must
    // not get it again, since it was made with the sharpened h.
    if (t0 < 40)
        for (int i = t0; i < 40; i++) code[i] = add(code[i], mult(code[i - t0], sharp));
    return index;
}

// Fills entries 2 to 4: the energy of y2, minus twice its correlation with xn, and twice its
// correlation with y1. The caller sets entries 0 and 1. A value is its mantissa divided by 2 to
// its exponent.
void g729a_gain_correlations(const short* xn, const short* y1, const short* y2, short* g_coeff, short* exp_g) {
    short scaled[40];
    for (int i = 0; i < 40; i++) scaled[i] = shr(y2[i], 3);
    // Starting at 1 keeps the sum nonzero before it is normalised.
    int32_t acc = 1;
    for (int i = 0; i < 40; i++) acc = L_mac(acc, scaled[i], scaled[i]);
    short e = norm_l(acc);
    g_coeff[2] = round16(L_shl(acc, e));
    exp_g[2] = add(e, 19 - 16);
    acc = 1;
    for (int i = 0; i < 40; i++) acc = L_mac(acc, xn[i], scaled[i]);
    e = norm_l(acc);
    g_coeff[3] = negate(round16(L_shl(acc, e)));
    // The final -1 supplies the factor of two in this term, so the mantissa need not be doubled.
    exp_g[3] = sub(add(e, 10 - 16), 1);
    acc = 1;
    for (int i = 0; i < 40; i++) acc = L_mac(acc, y1[i], scaled[i]);
    e = norm_l(acc);
    g_coeff[4] = round16(L_shl(acc, e));
    exp_g[4] = sub(add(e, 10 - 16), 1);
}

namespace {

// Narrows the joint gain search. It turns the ideal gain pair into two coordinates and counts how
// many thresholds each one passes. The counts are the first entries of a window of 4 in the first
// codebook and 8 in the second.
void gain_preselect(const short* best_gain, short* cand1, short* cand2, short gcode0) {
    const auto& coef = g729a_gain_presel_coef;
    const auto& L_coef = g729a_gain_presel_coef_32;
    int32_t L_cfbg = L_mult(coef[0][0], best_gain[0]);
    int32_t acc = L_shr(L_coef[1][1], 15);
    acc = L_add(L_cfbg, acc);
    short acc_h = extract_h(acc);
    int32_t preg = L_mult(acc_h, gcode0);
    acc = L_shl(L_deposit_l(best_gain[1]), 7);
    acc = L_sub(acc, preg);
    acc_h = extract_h(L_shl(acc, 2));
    int32_t tmp_x = L_mult(acc_h, -17103);

    acc = L_shr(L_coef[0][1], 10);
    acc = L_sub(L_cfbg, acc);
    acc_h = extract_h(acc);
    acc_h = mult(acc_h, gcode0);
    int32_t tmp = L_mult(acc_h, coef[1][0]);
    preg = L_mult(coef[0][0], best_gain[1]);
    acc = L_sub(tmp, L_shr(preg, 3));
    acc_h = extract_h(L_shl(acc, 2));
    int32_t tmp_y = L_mult(acc_h, -17103);

    // These come to shifts of 3 and 5, which bring the products to the scale of tmp_y and tmp_x.
    const int sft_y = (14 + 4 + 1) - 16;
    const int sft_x = (15 + 4 + 1) - 15;
    *cand1 = 0;
    *cand2 = 0;
    // The thresholds are multiplied by the predicted gain rather than the coordinates divided by
    // it. A gain that is not positive reverses the comparisons, hence the second branch.
    if (gcode0 > 0) {
        do {
            if (L_sub(tmp_y, L_shr(L_mult(g729a_gain_threshold_1[*cand1], gcode0), sft_y)) > 0) (*cand1)++;
            else break;
        } while (*cand1 < 4);
        do {
            if (L_sub(tmp_x, L_shr(L_mult(g729a_gain_threshold_2[*cand2], gcode0), sft_x)) > 0) (*cand2)++;
            else break;
        } while (*cand2 < 8);
    } else {
        do {
            if (L_sub(tmp_y, L_shr(L_mult(g729a_gain_threshold_1[*cand1], gcode0), sft_y)) < 0) (*cand1)++;
            else break;
        } while (*cand1 < 4);
        do {
            if (L_sub(tmp_x, L_shr(L_mult(g729a_gain_threshold_2[*cand2], gcode0), sft_x)) < 0) (*cand2)++;
            else break;
        } while (*cand2 < 8);
    }
}

}  // namespace

// Minimises c0 gp^2 + c1 gp + c2 gc^2 + c3 gc + c4 gp gc, with gp the pitch gain and gc the fixed
// gain. It solves for the unquantised optimum, uses it to pick a window in each codebook, and
// tries the 32 pairs there.
short g729a_quantize_gains(const short* code, const short* g_coeff, const short* exp_coeff, short tameflag,
                           short* gain_pit, short* gain_cod) {
    short* past = g729a_current_state->encoder_past_energies;
    short gcode0, exp_gcode0;
    g729a_gain_predict(past, code, 40, &gcode0, &exp_gcode0);

    // The common denominator is 4 c0 c2 - c4^2. The factor 4 appears as the -2 in exp1, and the +1
    // in each exponent accounts for the doubling in L_mult.
    int32_t L_tmp1 = L_mult(g_coeff[0], g_coeff[2]);
    short exp1 = add(add(exp_coeff[0], exp_coeff[2]), 1 - 2);
    int32_t L_tmp2 = L_mult(g_coeff[4], g_coeff[4]);
    short exp2 = add(add(exp_coeff[4], exp_coeff[4]), 1);
    int32_t L_tmp;
    short exp;
    // Brings both terms to the smaller exponent, so the adjustment shifts right and cannot
    // overflow.
    if (exp1 > exp2) {
        L_tmp = L_sub(L_shr(L_tmp1, sub(exp1, exp2)), L_tmp2);
        exp = exp2;
    } else {
        L_tmp = L_sub(L_tmp1, L_shr(L_tmp2, sub(exp2, exp1)));
        exp = exp1;
    }
    short sft = norm_l(L_tmp);
    short denom = extract_h(L_shl(L_tmp, sft));
    short exp_denom = sub(add(exp, sft), 16);
    short inv_denom = div_s(16384, denom);
    // The negative sign belongs to the solution of the two linear equations. It lets the
    // numerators below keep the form given in their comments.
    inv_denom = negate(inv_denom);
    short exp_inv_denom = sub(14 + 15, exp_denom);

    short best_gain[2];
    // best_gain[0] = (2 c2 c1 - c3 c4) * tmp
    L_tmp1 = L_mult(g_coeff[2], g_coeff[1]);
    exp1 = add(exp_coeff[2], exp_coeff[1]);
    L_tmp2 = L_mult(g_coeff[3], g_coeff[4]);
    exp2 = add(add(exp_coeff[3], exp_coeff[4]), 1);
    if (exp1 > exp2) {
        // Both terms move one more bit to the right, which leaves room for their difference. The
        // exponent is lowered by one to match.
        L_tmp = L_sub(L_shr(L_tmp1, add(sub(exp1, exp2), 1)), L_shr(L_tmp2, 1));
        exp = sub(exp2, 1);
    } else {
        L_tmp = L_sub(L_shr(L_tmp1, 1), L_shr(L_tmp2, add(sub(exp2, exp1), 1)));
        exp = sub(exp1, 1);
    }
    sft = norm_l(L_tmp);
    short nume = extract_h(L_shl(L_tmp, sft));
    short exp_nume = sub(add(exp, sft), 16);
    // Brings the pitch gain to Q9 in the high half, so the taming limit of 481 is about 0.94.
    sft = sub(add(exp_nume, exp_inv_denom), 9 + 16 - 1);
    int32_t L_acc = L_shr(L_mult(nume, inv_denom), sft);
    best_gain[0] = extract_h(L_acc);
    if (tameflag == 1 && best_gain[0] > 481) best_gain[0] = 481;

    // best_gain[1] = (2 c0 c3 - c1 c4) * tmp
    L_tmp1 = L_mult(g_coeff[0], g_coeff[3]);
    exp1 = add(exp_coeff[0], exp_coeff[3]);
    L_tmp2 = L_mult(g_coeff[1], g_coeff[4]);
    exp2 = add(add(exp_coeff[1], exp_coeff[4]), 1);
    if (exp1 > exp2) {
        L_tmp = L_sub(L_shr(L_tmp1, add(sub(exp1, exp2), 1)), L_shr(L_tmp2, 1));
        exp = sub(exp2, 1);
    } else {
        L_tmp = L_sub(L_shr(L_tmp1, 1), L_shr(L_tmp2, add(sub(exp2, exp1), 1)));
        exp = sub(exp1, 1);
    }
    sft = norm_l(L_tmp);
    nume = extract_h(L_shl(L_tmp, sft));
    exp_nume = sub(add(exp, sft), 16);
    // The same step as for the pitch gain, but the fixed gain ends up in Q2.
    sft = sub(add(exp_nume, exp_inv_denom), 2 + 16 - 1);
    L_acc = L_shr(L_mult(nume, inv_denom), sft);
    best_gain[1] = extract_h(L_acc);

    short gcode0_org;
    // Converts the predicted gain to Q4 for the preselection. A mantissa of 16384 with exponent 5
    // becomes 8192, which is 512 in Q4.
    if (exp_gcode0 >= 4) {
        gcode0_org = shr(gcode0, sub(exp_gcode0, 4));
    } else {
        L_acc = L_deposit_l(gcode0);
        L_acc = L_shl(L_acc, sub(4 + 16, exp_gcode0));
        gcode0_org = extract_h(L_acc);
    }
    short cand1, cand2;
    gain_preselect(best_gain, &cand1, &cand2, gcode0_org);

    short exp_min[5];
    // The exponent of each term in the error sum once its gain product is included: Q14 for the
    // pitch gain, Q13 for its square, and values that depend on exp_gcode0 where the fixed gain
    // takes part.
    exp_min[0] = add(exp_coeff[0], 13);
    exp_min[1] = add(exp_coeff[1], 14);
    exp_min[2] = add(exp_coeff[2], sub(shl(exp_gcode0, 1), 21));
    exp_min[3] = add(exp_coeff[3], sub(exp_gcode0, 3));
    exp_min[4] = add(exp_coeff[4], sub(exp_gcode0, 4));
    short e_min = exp_min[0];
    for (int i = 1; i < 5; i++)
        if (exp_min[i] < e_min) e_min = exp_min[i];
    short coeff[5], coeff_lsf[5];
    for (int i = 0; i < 5; i++) {
        // Shifts every coefficient right to the smallest exponent so that the five products can be
        // added directly.
        short j = sub(exp_min[i], e_min);
        L_tmp = L_deposit_h(g_coeff[i]);
        L_tmp = L_shr(L_tmp, j);
        L_Extract(L_tmp, &coeff[i], &coeff_lsf[i]);
    }
    int32_t dist_min = max_32;
    // If taming rejects every pair in the window, its first entries are used.
    short index1 = cand1, index2 = cand2;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 8; j++) {
            short g_pitch = add(g729a_gain_codebook_1[cand1 + i][0], g729a_gain_codebook_2[cand2 + j][0]);
            // With taming on, pitch gains from about 1.0 upwards are left out, so feedback cannot
            // sustain an error.
            if (tameflag == 1 && g_pitch >= 16383) continue;
            L_acc = L_deposit_l(g729a_gain_codebook_1[cand1 + i][1]);
            int32_t L_accb = L_deposit_l(g729a_gain_codebook_2[cand2 + j][1]);
            L_tmp = L_add(L_acc, L_accb);
            short tmp = extract_l(L_shr(L_tmp, 1));
            short g_code = mult(gcode0, tmp);
            short g2_pitch = mult(g_pitch, g_pitch);
            short g2_code = mult(g_code, g_code);
            short g_pit_cod = mult(g_code, g_pitch);
            L_tmp = Mpy_32_16(coeff[0], coeff_lsf[0], g2_pitch);
            L_tmp = L_add(L_tmp, Mpy_32_16(coeff[1], coeff_lsf[1], g_pitch));
            L_tmp = L_add(L_tmp, Mpy_32_16(coeff[2], coeff_lsf[2], g2_code));
            L_tmp = L_add(L_tmp, Mpy_32_16(coeff[3], coeff_lsf[3], g_code));
            L_tmp = L_add(L_tmp, Mpy_32_16(coeff[4], coeff_lsf[4], g_pit_cod));
            // On equal errors the earlier pair stays.
            if (L_sub(L_tmp, dist_min) < 0) {
                dist_min = L_tmp;
                index1 = short(cand1 + i);
                index2 = short(cand2 + j);
            }
        }
    }
    *gain_pit = add(g729a_gain_codebook_1[index1][0], g729a_gain_codebook_2[index2][0]);
    // Repeats the arithmetic of g729a_decode_gains step for step. Any difference in rounding would
    // make the two excitations diverge.
    int32_t gbk12 =
        L_add(L_deposit_l(g729a_gain_codebook_1[index1][1]), L_deposit_l(g729a_gain_codebook_2[index2][1]));
    short tmp = extract_l(L_shr(gbk12, 1));
    L_acc = L_mult(tmp, gcode0);
    L_acc = L_shl(L_acc, add(negate(exp_gcode0), -12 - 1 + 1 + 16));
    *gain_cod = extract_h(L_acc);
    // Comes after the last use of the prediction, as in the decoder, so both histories stay equal.
    g729a_gain_update(past, gbk12);
    // The decoder splits the index into its upper part and low four bits, and maps both back
    // through its own tables.
    return short(g729a_gain_map_1[index1] * 16 + g729a_gain_map_2[index2]);
}

// Writes eleven values: two LSP indices, then delay, parity, positions, signs and gains, then the
// same without parity. Each subframe relies on state left by the one before, so their order is
// fixed.
void g729a_encode_frame(short* ana) {
    g729a_state& s = *g729a_current_state;
    short aq_t[22], ap_t[22];
    {
        short r_l[11], r_h[11], rc[10], lsp_new[10], lsp_new_q[10];
        g729a_autocorrelation(s.window, 10, r_h, r_l);
        g729a_lag_window(10, r_h, r_l);
        g729a_levinson(r_h, r_l, ap_t, rc);
        g729a_lp_to_lsp(ap_t, lsp_new, s.encoder_previous_lsp);
        g729a_quantize_lsp(lsp_new, lsp_new_q, ana);
        ana += 2;
        // Reads the previous quantised LSPs, so it must come before they are replaced below.
        g729a_interpolate_lpc(s.encoder_previous_quantised_lsp, lsp_new_q, aq_t);
        // Reuses ap_t, which held the unquantised filter until the LSPs were derived from it. From
        // here it holds the quantised filters weighted by 0.75.
        g729a_weight_lpc(&aq_t[0], 24576, 10, &ap_t[0]);
        g729a_weight_lpc(&aq_t[11], 24576, 10, &ap_t[11]);
        std::memcpy(s.encoder_previous_lsp, lsp_new, sizeof lsp_new);
        std::memcpy(s.encoder_previous_quantised_lsp, lsp_new_q, sizeof lsp_new_q);
    }
    short* exc = s.encoder_excitation;
    short* wsp = s.weighted_speech;
    g729a_residual_filter(&aq_t[0], &s.speech[0], &exc[0], 40);
    g729a_residual_filter(&aq_t[11], &s.speech[40], &exc[40], 40);
    for (int sf = 0; sf < 2; sf++) {
        short ap1[11];
        const short* ap = &ap_t[11 * sf];
        ap1[0] = 4096;
        // Multiplies the weighted filter by 1 - 0.7 z^-1, keeping ten coefficients. The synthesis
        // then also has a low-pass effect, which helps the open-loop pitch search.
        for (int i = 1; i <= 10; i++) ap1[i] = sub(ap[i], mult(ap[i - 1], 22938));
        g729a_synthesis_filter(ap1, &exc[40 * sf], &wsp[40 * sf], 40, s.memory_weighting, true);
    }
    short t_op = g729a_open_loop_pitch(wsp, 143, 80);
    // The first subframe searches seven delays around the open-loop result, kept within 20 to 143.
    // An estimate of 142 gives 137 to 143.
    short t0_min = sub(t_op, 3);
    if (t0_min < 20) t0_min = 20;
    short t0_max = add(t0_min, 6);
    if (t0_max > 143) {
        t0_max = 143;
        t0_min = sub(t0_max, 6);
    }
    const short* aq = aq_t;
    const short* ap = ap_t;
    for (int i_subfr = 0; i_subfr < 80; i_subfr += 40) {
        short h1[40], xn[40], xn2[40], code[40], y1[40], y2[40];
        short g_coeff[4], g_coeff_cs[5], exp_g_coeff_cs[5];
        h1[0] = 4096;
        for (int i = 1; i < 40; i++) h1[i] = 0;
        // Forms the impulse response in Q12. The zeros from h1[1] on double as the filter memory,
        // which the filter copies before it writes.
        g729a_synthesis_filter(ap, h1, h1, 40, &h1[1], false);
        // Must run before the pitch search replaces the residual in exc. The memory carries the
        // error left by the previous subframe, and it is renewed at the end of this loop rather
        // than by the filter.
        g729a_synthesis_filter(ap, &exc[i_subfr], xn, 40, s.memory_error, false);
        short t0_frac;
        short t0 = g729a_closed_loop_pitch(&exc[i_subfr], xn, h1, t0_min, t0_max, i_subfr, &t0_frac);
        short index = g729a_encode_pitch_delay(t0, t0_frac, &t0_min, &t0_max, 20, 143, i_subfr);
        *ana++ = index;
        if (i_subfr == 0) *ana++ = g729a_pitch_parity(index);
        // exc now holds the adaptive vector, so y1 is its contribution to the output. It is formed
        // before the fixed-codebook search changes h1.
        g729a_synthesis_filter(ap, &exc[i_subfr], y1, 40, s.memory_zero, false);
        short gain_pit = g729a_pitch_gain(xn, y1, g_coeff);
        short taming = g729a_taming_needed(t0, t0_frac);
        // Limits the gain to about 0.95 when errors could build up. The same flag later restricts
        // the quantiser.
        if (taming == 1 && gain_pit > 15564) gain_pit = 15564;
        for (int i = 0; i < 40; i++) {
            int32_t t = L_mult(y1[i], gain_pit);
            t = L_shl(t, 1);
            // Removes the pitch contribution, so the fixed codebook is matched to what remains.
            xn2[i] = sub(xn[i], extract_h(t));
        }
        short signs;
        index = g729a_fixed_codebook_search(xn2, h1, t0, s.encoder_sharpening, code, y2, &signs);
        *ana++ = index;
        *ana++ = signs;
        g_coeff_cs[0] = g_coeff[0];
        // g_coeff stores 15 minus the normalisation shift, so the sign is turned here. The extra 1
        // in the second term supplies the factor of 2 in -2 times the correlation.
        exp_g_coeff_cs[0] = negate(g_coeff[1]);
        g_coeff_cs[1] = negate(g_coeff[2]);
        exp_g_coeff_cs[1] = negate(add(g_coeff[3], 1));
        g729a_gain_correlations(xn, y1, y2, g_coeff_cs, exp_g_coeff_cs);
        short gain_code;
        *ana++ = g729a_quantize_gains(code, g_coeff_cs, exp_g_coeff_cs, taming, &gain_pit, &gain_code);
        // Updated only now, because the search above needed the preceding subframe's factor, just
        // as the decoder does.
        short sharp = gain_pit;
        if (sharp > sharp_max) sharp = sharp_max;
        if (sharp < sharp_min) sharp = sharp_min;
        s.encoder_sharpening = sharp;
        // Replaces the adaptive vector with the full excitation, using the same rounding as
        // g729a_decode_frame. Later subframes predict from it, so it must match the decoder's
        // exactly.
        for (int i = 0; i < 40; i++) {
            int32_t t = L_mult(exc[i + i_subfr], gain_pit);
            t = L_mac(t, code[i], gain_code);
            t = L_shl(t, 1);
            exc[i + i_subfr] = round16(t);
        }
        g729a_taming_update(gain_pit, t0);
        // Gets the filter memory without another filter pass: the last ten target samples minus
        // both scaled contributions. y2 is Q12 and its gain Q1, hence the shift of 2 where the
        // pitch part needs 1.
        for (int i = 30, j = 0; i < 40; i++, j++) {
            short temp = extract_h(L_shl(L_mult(y1[i], gain_pit), 1));
            short k = extract_h(L_shl(L_mult(y2[i], gain_code), 2));
            s.memory_error[j] = sub(xn[i], add(temp, k));
        }
        aq += 11;
        ap += 11;
    }
    (void)aq;
    // Moves each buffer on by one frame of 80 samples. The weighted speech keeps 143, the longest
    // open-loop delay, and the excitation keeps more because the interpolation reaches beyond the
    // delay.
    std::memmove(s.speech_buffer, s.speech_buffer + 80, 160 * sizeof(short));
    std::memmove(s.weighted_speech_buffer, s.weighted_speech_buffer + 80, 143 * sizeof(short));
    std::memmove(s.encoder_excitation_buffer, s.encoder_excitation_buffer + 80, 154 * sizeof(short));
}
