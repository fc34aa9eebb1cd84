// The G.729A decoder and its adaptive post-filter, on the current block.
#include "media/g729a.h"
#include "media/g729a_ops.h"
#include "media/g729a_tables.h"
#include <cstring>

using namespace g729a_op;

// The seed sits outside g729a_state, so changing g729a_current_state does not change the sequence.
short g729a_random_seed = 21845;

// A linear congruential step modulo 65536. L_mult doubles the product, the shift by 1 undoes that,
// and extract_l keeps the low 16 bits. From 21845 the first result is 3242, the low half of 21845
// * 31821 + 13849 = 695143594.
short g729a_random() {
    g729a_random_seed = extract_l(L_add(L_shr(L_mult(g729a_random_seed, 31821), 1), 13849));
    return g729a_random_seed;
}

// Both branches push one vector into decoder_lsf_memory, so the predictor history advances once
// per frame even when the frame is lost.
void g729a_decode_lsp(const short* indices, short* lsp, short erasure) {
    g729a_state& s = *g729a_current_state;
    short lsf[10];
    if (erasure == 0) {
        // For example, indices[0] = 200 gives mode 1 and code0 72, and indices[1] = 67 gives code1
        // 2 and code2 3.
        short mode = short((indices[0] >> 7) & 1);
        short code0 = short(indices[0] & 127);
        short code1 = short((indices[1] >> 5) & 31);
        short code2 = short(indices[1] & 31);
        g729a_lsp_compose(g729a_lsp_codebook_1, g729a_lsp_codebook_2, code0, code1, code2,
                          g729a_ma_predictor[mode], s.decoder_lsf_memory, lsf, g729a_ma_predictor_sum[mode]);
        std::memcpy(s.decoder_previous_lsf, lsf, sizeof lsf);
        s.decoder_previous_mode = mode;
    } else {
        std::memcpy(lsf, s.decoder_previous_lsf, sizeof lsf);
        short buf[10];
        // Solves for the codebook vector that would have produced the repeated frequencies from
        // the present history, using the mode of the last good frame. Without it the next good
        // frame would be predicted from stale vectors.
        g729a_lsp_prev_extract(s.decoder_previous_lsf, buf, g729a_ma_predictor[s.decoder_previous_mode],
                               s.decoder_lsf_memory, g729a_ma_predictor_sum_inv[s.decoder_previous_mode]);
        g729a_lsp_prev_update(buf, s.decoder_lsf_memory);
    }
    g729a_lsf_to_lsp(lsf, lsp, 10);
}

// The first subframe carries an absolute delay. The second is relative, so on entry *delay must
// still hold the first subframe's delay. The fraction is -1, 0 or 1, in thirds of a sample.
void g729a_decode_pitch_delay(short index, short minimum, short maximum, int subframe, short* delay,
                              short* fraction) {
    if (subframe == 0) {
        // Below 197 the index counts thirds, and 10923 is 1/3 in Q15. Index 121 gives 123 / 3 + 19
        // = 60 and fraction 121 - 180 + 58 = -1. From 197 on, delays are whole: 197 gives 85.
        if (index < 197) {
            *delay = add(mult(add(index, 2), 10923), 19);
            short i = add(add(*delay, *delay), *delay);
            *fraction = add(sub(index, i), 58);
        } else {
            *delay = sub(index, 112);
            *fraction = 0;
        }
        return;
    }
    // This ten-delay window must be formed exactly as in g729a_encode_pitch_delay. A delay of 140
    // with maximum 143 gives 135 to 144, which slides down to 134 to 143.
    short t_min = sub(*delay, 5);
    if (t_min < minimum) t_min = minimum;
    short t_max = add(t_min, 9);
    if (t_max > maximum) {
        t_max = maximum;
        t_min = sub(t_max, 9);
    }
    // Index 0 gives i = -1 and fraction 1, a third above t_min - 1. Index 2 is t_min itself.
    short i = sub(mult(add(index, 2), 10923), 1);
    *delay = add(i, t_min);
    i = add(add(i, i), i);
    *fraction = sub(sub(index, 2), i);
}

// Unpacks three 3-bit positions, then a track bit and a last 3-bit position, lowest bits first.
// 4042 gives positions 10, 6, 37 and 19.
void g729a_decode_fixed_codebook(short signs, short positions, short* code) {
    short pos[4];
    short i = short(positions & 7);
    pos[0] = short(i * 5);
    positions = shr(positions, 3);
    i = short(positions & 7);
    pos[1] = short(i * 5 + 1);
    positions = shr(positions, 3);
    i = short(positions & 7);
    pos[2] = short(i * 5 + 2);
    positions = shr(positions, 3);
    short j = short(positions & 1);
    positions = shr(positions, 1);
    i = short(positions & 7);
    pos[3] = short(i * 5 + 3 + j);
    for (int k = 0; k < 40; k++) code[k] = 0;
    for (int k = 0; k < 4; k++) {
        // These are plus and minus one in Q13, equal to what the encoder gets by shifting 32767
        // and -32768 right by 2. The four positions differ modulo 5, so no pulse overwrites
        // another.
        code[pos[k]] = (signs & 1) ? short(8191) : short(-8192);
        signs = shr(signs, 1);
    }
}

// Both gains are also inputs: on a bad frame the previous values are faded, by about 0.9 and 0.98.
// The adaptive gain is Q14 and the fixed gain Q1.
void g729a_decode_gains(short index, const short* code, int count, short bad_frame, short* adaptive_gain,
                        short* fixed_gain) {
    short* past = g729a_current_state->decoder_past_energies;
    if (bad_frame != 0) {
        *adaptive_gain = mult(*adaptive_gain, 29491);
        if (*adaptive_gain > 29491) *adaptive_gain = 29491;
        *fixed_gain = mult(*fixed_gain, 32111);
        // The energy history must move on for lost frames too, since the next prediction reads it.
        g729a_gain_update_erasure(past);
        return;
    }
    short index1 = g729a_gain_unmap_1[shr(index, 4)];
    short index2 = g729a_gain_unmap_2[index & 15];
    *adaptive_gain = add(g729a_gain_codebook_1[index1][0], g729a_gain_codebook_2[index2][0]);
    short gcode0, exp_gcode0;
    // The prediction has to read the history before g729a_gain_update shifts this subframe's
    // correction into it.
    g729a_gain_predict(past, code, count, &gcode0, &exp_gcode0);
    int32_t gbk12 = L_add(L_deposit_l(g729a_gain_codebook_1[index1][1]), L_deposit_l(g729a_gain_codebook_2[index2][1]));
    short t = extract_l(L_shr(gbk12, 1));
    int32_t acc = L_mult(t, gcode0);
    // The shift comes to 4 - exp_gcode0, which leaves Q1 in the high half. A predicted gain of 512
    // (16384 with exponent 5) and a correction of 1.0 (4096) give 1024, or 512 in Q1.
    acc = L_shl(acc, add(negate(exp_gcode0), -12 - 1 + 1 + 16));
    *fixed_gain = extract_h(acc);
    g729a_gain_update(past, gbk12);
}

void g729a_synthesis_filter_checked(const short* a, const short* x, short* y, int count, short* memory,
                                    bool update) {
    // The saturating filter already raises g729a_overflow on any clip.
    g729a_synthesis_filter(a, x, y, count, memory, update);
}

// Reads twelve values: the erasure flag, two LSP indices, five values for the first subframe and
// four for the second, which has no parity entry. The array must be writable, because erased
// frames overwrite its fixed-codebook entries.
void g729a_decode_frame(short* parameters, short* synthesis, short* lp_filters, short* pitch_delays) {
    g729a_state& s = *g729a_current_state;
    short* parm = parameters;
    short bfi = *parm++;
    short lsp_new[10];
    g729a_decode_lsp(parm, lsp_new, add(bfi, s.bad_lsf));
    parm += 2;
    // Must run before the copy below replaces the previous frame's LSPs.
    g729a_interpolate_lpc(s.decoder_previous_lsp, lsp_new, lp_filters);
    std::memcpy(s.decoder_previous_lsp, lsp_new, sizeof lsp_new);

    short* exc = s.decoder_excitation;
    short* az = lp_filters;
    short t0 = 0, t0_frac = 0;
    short code[40];
    for (int i_subfr = 0; i_subfr < 80; i_subfr += 40) {
        short index = *parm++;
        short bad = bfi;
        // A parity failure conceals only the delay; the codebook and gains still follow bfi.
        if (i_subfr == 0) bad = add(bfi, *parm++);
        if (bad == 0) {
            g729a_decode_pitch_delay(index, 20, 143, i_subfr, &t0, &t0_frac);
            s.decoder_previous_delay = t0;
        } else {
            // The stored delay grows by one after each use, up to 143. After a good delay of 60,
            // concealed subframes use 60, 61, 62 and so on.
            t0 = s.decoder_previous_delay;
            t0_frac = 0;
            s.decoder_previous_delay = add(s.decoder_previous_delay, 1);
            if (s.decoder_previous_delay > 143) s.decoder_previous_delay = 143;
        }
        *pitch_delays++ = t0;

        g729a_adaptive_codebook_vector(&exc[i_subfr], t0, t0_frac, 40);

        if (bfi != 0) {
            // Positions take 13 bits and signs 4. The order of the two draws fixes the sequence.
            parm[0] = short(g729a_random() & 0x1fff);
            parm[1] = short(g729a_random() & 0x000f);
        }
        g729a_decode_fixed_codebook(parm[1], parm[0], code);
        parm += 2;

        // Q14 to Q15. The value comes from the preceding subframe's gain, as decoder_sharpening is
        // updated only after the gains are decoded.
        short j = shl(s.decoder_sharpening, 1);
        if (t0 < 40)
            for (int i = t0; i < 40; i++) code[i] = add(code[i], mult(code[i - t0], j));

        index = *parm++;
        g729a_decode_gains(index, code, 40, bfi, &s.decoder_adaptive_gain, &s.decoder_fixed_gain);

        // Limits the factor to about 0.2 to 0.79. The encoder applies the same limits, so both
        // sharpen alike.
        short sharp = s.decoder_adaptive_gain;
        if (sharp > 13017) sharp = 13017;
        if (sharp < 3277) sharp = 3277;
        s.decoder_sharpening = sharp;

        for (int i = 0; i < 40; i++) {
            int32_t t = L_mult(exc[i + i_subfr], s.decoder_adaptive_gain);
            t = L_mac(t, code[i], s.decoder_fixed_gain);
            t = L_shl(t, 1);
            exc[i + i_subfr] = round16(t);
        }

        // The flag is sticky, so it is cleared first. The trial leaves the filter memory unchanged
        // so that the subframe can be filtered again.
        g729a_overflow = 0;
        g729a_synthesis_filter_checked(az, &exc[i_subfr], &synthesis[i_subfr], 40, s.decoder_synthesis_memory,
                                       false);
        if (g729a_overflow != 0) {
            // On a clip the whole excitation, history included, drops to a quarter, so that later
            // pitch prediction matches the rescaled subframe.
            for (short& e : s.decoder_excitation_buffer) e = shr(e, 2);
            g729a_synthesis_filter(az, &exc[i_subfr], &synthesis[i_subfr], 40, s.decoder_synthesis_memory, true);
        } else {
            std::memcpy(s.decoder_synthesis_memory, &synthesis[i_subfr + 30], 10 * sizeof(short));
        }
        az += 11;
    }
    // The newest 154 samples become history. A delay of 143 with fraction 1 reads back 153.
    std::memmove(s.decoder_excitation_buffer, s.decoder_excitation_buffer + 80, 154 * sizeof(short));
}

// Both inputs need maximum samples of history in front. The delay is searched on the scaled copy,
// but the output is mixed from signal.
void g729a_pitch_postfilter(const short* signal, const short* scaled, short minimum, short maximum, int count,
                            short* out) {
    int32_t cor_max = min_32;
    short t0 = minimum;
    const short* deb = scaled - minimum;
    int32_t m = largest_magnitude(scaled - maximum, count + maximum);
    bool plain = sums_fit(count, m, m, 1);
    for (short i = minimum; i <= maximum; i++, deb--) {
        int32_t corr = 0;
        if (plain) {
            for (int j = 0; j < count; j++) corr += int32_t(scaled[j]) * deb[j];
            corr *= 2;
        } else {
            for (int j = 0; j < count; j++) corr = L_mac(corr, scaled[j], deb[j]);
        }
        if (L_sub(corr, cor_max) > 0) {
            cor_max = corr;
            t0 = i;
        }
    }
    // Starting the energies at 1 keeps them above zero.
    int32_t ener = product_sum(1, scaled - t0, scaled - t0, count);
    int32_t ener0 = product_sum(1, scaled, scaled, count);
    if (cor_max < 0) cor_max = 0;
    int32_t temp = cor_max;
    if (ener > temp) temp = ener;
    if (ener0 > temp) temp = ener0;
    // One common shift for all three values keeps their ratios.
    short j = norm_l(temp);
    short cmax = round16(L_shl(cor_max, j));
    short en = round16(L_shl(ener, j));
    short en0 = round16(L_shl(ener0, j));
    // Copies the input unless the squared correlation reaches half the product of the two
    // energies.
    temp = L_mult(cmax, cmax);
    temp = L_sub(temp, L_shr(L_mult(en, en0), 1));
    if (temp < 0) {
        for (int i = 0; i < count; i++) out[i] = signal[i];
        return;
    }
    short g0, gain;
    if (cmax > en) {
        g0 = 21845;
        gain = 10923;
    } else {
        // With r = cmax / en the delayed weight is r / (r + 2). At r = 1, 4096 / 12288 gives 10922
        // and g0 is 21845, which meets the fixed 1/3 and 2/3 weights used above r = 1.
        cmax = shr(mult(cmax, 16384), 1);
        en = shr(en, 1);
        short i = add(cmax, en);
        if (i > 0) {
            gain = div_s(cmax, i);
            g0 = sub(32767, gain);
        } else {
            g0 = 32767;
            gain = 0;
        }
    }
    for (int i = 0; i < count; i++) out[i] = add(mult(g0, signal[i]), mult(gain, signal[i - t0]));
}

// Runs from the end backwards so that each sample is reduced by its still unmodified predecessor.
// The last input sample is saved before it changes, for the next call.
void g729a_tilt_preemphasis(short* signal, short coefficient, int count) {
    g729a_state& s = *g729a_current_state;
    short* p1 = signal + count - 1;
    short* p2 = p1 - 1;
    short last = *p1;
    for (int i = 0; i <= count - 2; i++) {
        *p1 = sub(*p1, mult(coefficient, *p2--));
        p1--;
    }
    *p1 = sub(*p1, mult(coefficient, s.tilt_memory));
    s.tilt_memory = last;
}

// Handles at most 40 samples. A silent filtered block returns untouched and clears the smoothed
// gain.
void g729a_gain_control(const short* unfiltered, short* filtered, int count) {
    g729a_state& s = *g729a_current_state;
    short signal[40];
    for (int i = 0; i < count; i++) signal[i] = shr(filtered[i], 2);
    int32_t e = 0;
    for (int i = 0; i < count; i++) e = L_mac(e, signal[i], signal[i]);
    if (e == 0) {
        s.previous_gain = 0;
        return;
    }
    // One bit less than full normalisation keeps gain_out at or below gain_in, as div_s requires.
    short exp = sub(norm_l(e), 1);
    short gain_out = round16(L_shl(e, exp));
    for (int i = 0; i < count; i++) signal[i] = shr(unfiltered[i], 2);
    e = 0;
    for (int i = 0; i < count; i++) e = L_mac(e, signal[i], signal[i]);
    short g0;
    if (e == 0) {
        g0 = 0;
    } else {
        short i = norm_l(e);
        short gain_in = round16(L_shl(e, i));
        exp = sub(exp, i);
        // Takes the square root of input energy over output energy, in Q12, then a tenth of it.
        // Equal energies give about 4096, so g0 is about 409 and the gain below settles near 1.0.
        e = L_deposit_l(div_s(gain_out, gain_in));
        e = L_shl(e, 7);
        e = L_shr(e, exp);
        e = g729a_inv_sqrt(e);
        i = round16(L_shl(e, 9));
        g0 = mult(i, 3276);
    }
    short gain = s.previous_gain;
    for (int i = 0; i < count; i++) {
        gain = mult(gain, 29491);
        gain = add(gain, g0);
        filtered[i] = extract_h(L_shl(L_mult(filtered[i], gain), 3));
    }
    s.previous_gain = gain;
}

// Filters in place, and needs the ten samples before synthesis as history. Results wait in syn_pst
// because the second subframe still reads unfiltered speech.
void g729a_postfilter(short* synthesis, const short* lp_filters, const short* pitch_delays) {
    g729a_state& s = *g729a_current_state;
    short res2_pst[40];
    short syn_pst[80];
    short ap3[11], ap4[11];
    short h[22];
    const short* az = lp_filters;
    for (int i_subfr = 0; i_subfr < 80; i_subfr += 40) {
        short t0_min = sub(*pitch_delays++, 3);
        short t0_max = add(t0_min, 6);
        if (t0_max > 143) {
            t0_max = 143;
            t0_min = sub(t0_max, 6);
        }
        g729a_weight_lpc(az, 18022, 10, ap3);
        g729a_weight_lpc(az, 22938, 10, ap4);
        g729a_residual_filter(ap3, &synthesis[i_subfr], s.residual, 40);
        for (int j = 0; j < 40; j++) s.scaled_residual[j] = shr(s.residual[j], 2);
        g729a_pitch_postfilter(s.residual, s.scaled_residual, t0_min, t0_max, 40, res2_pst);

        std::memcpy(h, ap3, sizeof ap3);
        for (int i = 11; i < 22; i++) h[i] = 0;
        // The 11 zeros behind ap3 serve as both zero input and zero filter memory. The filter
        // copies its memory before writing, so the overlap does no harm.
        g729a_synthesis_filter(ap4, h, h, 22, &h[11], false);
        int32_t t = L_mult(h[0], h[0]);
        for (int i = 1; i < 22; i++) t = L_mac(t, h[i], h[i]);
        short temp1 = extract_h(t);
        t = L_mult(h[0], h[1]);
        for (int i = 1; i < 21; i++) t = L_mac(t, h[i], h[i + 1]);
        short temp2 = extract_h(t);
        if (temp2 <= 0) {
            temp2 = 0;
        } else {
            // The tilt factor is 0.8 times the first normalised autocorrelation: 3000 and 5000
            // give 2399 and then 15722, about 0.48.
            temp2 = mult(temp2, 26214);
            temp2 = div_s(temp2, temp1);
        }
        g729a_tilt_preemphasis(res2_pst, temp2, 40);
        g729a_synthesis_filter(ap4, res2_pst, &syn_pst[i_subfr], 40, s.postfilter_memory, true);
        g729a_gain_control(&synthesis[i_subfr], &syn_pst[i_subfr], 40);

        std::memmove(s.residual_buffer, s.residual_buffer + 40, 143 * sizeof(short));
        std::memmove(s.scaled_residual_buffer, s.scaled_residual_buffer + 40, 143 * sizeof(short));
        az += 11;
    }
    // The unfiltered tail must be saved before the next line overwrites it.
    std::memcpy(&synthesis[-10], &synthesis[70], 10 * sizeof(short));
    std::memcpy(synthesis, syn_pst, sizeof syn_pst);
}
