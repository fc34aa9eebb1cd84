// The constant tables of G.729 Annex A, shared by the G.729A units.
#pragma once
#include <cstdint>

extern const short g729a_window[240];
extern const short g729a_lsp_codebook_1[128][10];
extern const short g729a_lsp_codebook_2[32][10];
// Indexed by predictor mode, past frame and coefficient. The two sum tables below are derived from
// it, so the three have to change together.
extern const short g729a_ma_predictor[2][4][10];
extern const short g729a_ma_predictor_sum[2][10];
extern const short g729a_ma_predictor_sum_inv[2][10];
extern const short g729a_interpolation_filter[31];
extern const short g729a_grid[51];
// The high and low halves of one set of factors, in the split form that Mpy_32() takes.
extern const short g729a_lag_high[10];
extern const short g729a_lag_low[10];
extern const short g729a_cos_table[64];
extern const short g729a_cos_slope[64];
extern const short g729a_acos_slope[64];
extern const short g729a_gain_codebook_1[8][2];
extern const short g729a_gain_codebook_2[16][2];
// The unmap tables reverse these, so an index survives the trip from encoder to decoder.
extern const short g729a_gain_map_1[8];
extern const short g729a_gain_map_2[16];
extern const short g729a_gain_unmap_1[8];
extern const short g729a_gain_unmap_2[16];
extern const short g729a_gain_threshold_1[4];
extern const short g729a_gain_threshold_2[8];
extern const short g729a_gain_presel_coef[2][2];
extern const int32_t g729a_gain_presel_coef_32[2][2];
extern const short g729a_gain_prediction[4];
extern const short g729a_tab_pow[33];
extern const short g729a_tab_log[33];
extern const short g729a_tab_sqrt[49];
// Starting vectors in two domains, frequencies here and cosines below; they are not
// interchangeable.
extern const short g729a_initial_lsf[10];
extern const short g729a_initial_lsp[10];
