// G.729 Annex A (8 kbit/s CS-ACELP) in the standard's bit-exact fixed point:
// the memory of one coding direction, the process-wide current block the
// routines work on, and the routines that codecs.cpp drives frame by frame.
#pragma once
#include <cstdint>

// The short* members point into buffers of the same object, so a plain copy of a block would still
// refer to the original's samples.
struct g729a_state {
    short lp_filters[22];            // decoded A(z) of both subframes, Q12
    short parameters[12];            // bad-frame flag, then the 11 frame parameters
    short pitch_delays[2];
    short synthesis[90];             // 10 samples of history, then the frame
    short bad_lsf;
    short encoder_parameters[11];
    // The current frame covers samples 120 to 199 and new input lands at 160 to 239, so coding
    // runs with 40 samples of lookahead.
    short speech_buffer[240];
    short* speech;                   // current frame (120)
    short* window;                   // LP analysis window (0)
    short* new_speech;               // where each frame's 80 samples go (160)
    // 223 is one 80-sample frame behind 143 past samples, the longest pitch delay.
    short weighted_speech_buffer[223];
    short* weighted_speech;
    // 234 is an 80-sample frame plus 154 of history: the longest delay, 143, and 11 more for the
    // fractional-delay interpolation.
    short encoder_excitation_buffer[234];
    short* encoder_excitation;
    short encoder_previous_lsp[10];
    short encoder_previous_quantised_lsp[10];
    short memory_weighting[10];
    short memory_error[10];
    short memory_zero[10];
    short encoder_sharpening;
    short decoder_excitation_buffer[234];
    short* decoder_excitation;
    short decoder_previous_lsp[10];
    short decoder_synthesis_memory[10];
    short decoder_sharpening;
    short decoder_previous_delay;
    short decoder_fixed_gain;
    short decoder_adaptive_gain;
    short previous_lp[11];
    short previous_reflection[2];
    short decoder_lsf_memory[4][10];
    short decoder_previous_mode;
    short decoder_previous_lsf[10];
    short output_y2_high, output_y2_low, output_y1_high, output_y1_low, output_x1, output_x2;
    // 143 past samples and one 40-sample subframe.
    short residual_buffer[183];
    short* residual;
    short scaled_residual_buffer[183];
    short* scaled_residual;
    short postfilter_memory[10];
    short tilt_memory;
    short previous_gain;
    short input_y2_high, input_y2_low, input_y1_high, input_y1_low, input_x1, input_x2;
    short decoder_past_energies[4];
    short encoder_past_energies[4];
    short encoder_lsf_memory[4][10];
    int32_t taming_errors[4];

    void init();
};

// The routines without a state argument reach their memory through this one pointer, so it must be
// set before they run and must not be switched to another block in mid-frame.
extern g729a_state* g729a_current_state;
// A global outlives the routine that sets it, so a check on one filter run has to clear it first
// and read it straight afterwards.
extern short g729a_overflow;
extern short g729a_carry;

// Resets of parts of the current block.
void g729a_decoder_reset();
void g729a_lsp_decoder_reset();
void g729a_postfilter_reset();
void g729a_postprocess_reset();
void g729a_preprocess_reset();
void g729a_encoder_reset();
void g729a_lsp_encoder_reset();
void g729a_taming_reset();

// Overwrites the samples and carries filter memory between calls, so each block goes through once
// and in order.
void g729a_preprocess(short* samples, int count);
void g729a_postprocess(short* samples, int count);
// The 11 parameters fill 80 bits, which is 8 kbit/s over a 10 ms frame, so bytes needs room for
// 10.
void g729a_pack_frame(const short* parameters, unsigned char* bytes);
void g729a_unpack_frame(const unsigned char* bytes, short* parameters);

// Operators that exist as routines of their own.
short g729a_shift_left(short value, short count);
short g729a_shift_right(short value, short count);
int32_t g729a_shift_right_32(int32_t value, short count);
// Counts the left shifts that normalise a value: 1000 gives 5, since 32000 still fits in 16 bits
// and 64000 does not.
short g729a_norm_16(short value);
short g729a_saturate(int32_t value);
short g729a_shift_right_round(short value, short count);
// The product is doubled, as for Q15 fractions, and the sum rounded to its upper half: with acc 0,
// 16384 times 16384 gives 8192.
short g729a_mac_round(int32_t acc, short a, short b);
short g729a_msu_round(int32_t acc, short a, short b);

// Shared signal processing (arguments only, no current block).
void g729a_lsf_to_lsp(const short* lsf, short* lsp, int count);
void g729a_lsp_to_lpc(const short* lsp, short* a);
// Fills 22 values, a filter of 11 for each subframe: the first from the mean of the two LSP sets,
// the second from the new set.
void g729a_interpolate_lpc(const short* previous_lsp, const short* new_lsp, short* a);
void g729a_weight_lpc(const short* a, short gamma, int order, short* out);
// Reads the ten samples before x, so the caller must keep history in front of the signal.
void g729a_residual_filter(const short* a, const short* x, short* y, int count);
// With update false the run is a trial that leaves memory as it was; true saves the last ten
// outputs for the next call.
void g729a_synthesis_filter(const short* a, const short* x, short* y, int count, short* memory, bool update);
// Extends the excitation in place. When the delay is shorter than count, later samples are built
// from ones this same call has just written.
void g729a_adaptive_codebook_vector(short* excitation, short delay, short fraction, int count);
void g729a_lsp_compose(const short (*first)[10], const short (*second)[10], short index1, short index2,
                       short index3, const short (*coefficients)[10], short (*memory)[10], short* lsf,
                       const short* sums);
void g729a_lsp_prev_extract(const short* lsf, short* out, const short (*coefficients)[10],
                            const short (*memory)[10], const short* inverse_sums);
void g729a_lsp_prev_update(const short* vector, short (*memory)[10]);
void g729a_gain_predict(const short* past_energies, const short* code, int count, short* mantissa,
                        short* exponent);
void g729a_gain_update(short* past_energies, int32_t correction);
void g729a_gain_update_erasure(short* past_energies);
// 1024 splits into exponent 10 and fraction 0; g729a_pow2 goes the other way.
void g729a_log2(int32_t value, short* exponent, short* fraction);
int32_t g729a_pow2(short exponent, short fraction);
int32_t g729a_inv_sqrt(int32_t value);

// Decoder and post-filter.
void g729a_decode_frame(short* parameters, short* synthesis, short* lp_filters, short* pitch_delays);
void g729a_postfilter(short* synthesis, const short* lp_filters, const short* pitch_delays);
// With erasure set the indices are not usable, and the previous frame's LSFs stand in for them.
void g729a_decode_lsp(const short* indices, short* lsp, short erasure);
// The second subframe's index is relative to the first's delay, so delay is read as well as
// written and subframes must be decoded in order.
void g729a_decode_pitch_delay(short index, short minimum, short maximum, int subframe, short* delay,
                              short* fraction);
void g729a_decode_fixed_codebook(short signs, short positions, short* code);
void g729a_decode_gains(short index, const short* code, int count, short bad_frame, short* adaptive_gain,
                        short* fixed_gain);
void g729a_synthesis_filter_checked(const short* a, const short* x, short* y, int count, short* memory,
                                    bool update);
short g729a_random();
void g729a_pitch_postfilter(const short* residual, const short* scaled_residual, short minimum,
                            short maximum, int count, short* out);
void g729a_tilt_preemphasis(short* signal, short coefficient, int count);
// Brings the filtered signal back to the level of the unfiltered one, moving the gain gradually
// from sample to sample to avoid steps.
void g729a_gain_control(const short* unfiltered, short* filtered, int count);
extern short g729a_random_seed;

// LP analysis and LSP quantiser.
void g729a_autocorrelation(const short* x, int order, short* r_high, short* r_low);
void g729a_lag_window(int order, short* r_high, short* r_low);
// Expects the correlations after g729a_lag_window, which itself follows g729a_autocorrelation.
void g729a_levinson(const short* r_high, const short* r_low, short* a, short* reflection);
int32_t g729a_divide_dpf(int32_t numerator, short denominator_high, short denominator_low);
// previous_lsp is the fallback when the search does not find all ten roots.
void g729a_lp_to_lsp(const short* a, short* lsp, const short* previous_lsp);
void g729a_quantize_lsp(const short* lsp, short* quantised_lsp, short* parameters);
void g729a_lsp_to_lsf(const short* lsp, short* lsf, int count);
void g729a_lsf_codebook_search(const short* lsf, const short* weights, short (*memory)[10],
                               short* quantised_lsf, short* parameters);
void g729a_spread_lsf_low(short* lsf, short gap);
void g729a_spread_lsf_high(short* lsf, short gap);
void g729a_spread_lsf_all(short* lsf, short gap);

// Encoder.
void g729a_encode_frame(short* parameters);
short g729a_open_loop_pitch(const short* weighted_speech, int maximum_delay, int frame_length);
short g729a_closed_loop_pitch(short* excitation, const short* target, const short* h, short minimum,
                              short maximum, int subframe, short* fraction);
void g729a_target_correlation(const short* h, const short* target, short* d);
// The first subframe sets minimum and maximum, and the second codes its delay inside that range,
// so both must be kept between the two calls.
short g729a_encode_pitch_delay(short delay, short fraction, short* minimum, short* maximum, short pitch_min,
                               short pitch_max, int subframe);
short g729a_pitch_parity(short index);
short g729a_pitch_gain(const short* target, const short* y, short* coefficients);
short g729a_taming_needed(short delay, short fraction);
// Follows gain quantisation, because the error it tracks depends on the gain chosen;
// g729a_taming_needed reads the result for the next subframe.
void g729a_taming_update(short gain, short delay);
short g729a_fixed_codebook_search(const short* target, short* h, short delay, short sharpening, short* code,
                                  short* filtered, short* signs);
void g729a_gain_correlations(const short* target, const short* y, const short* z, short* coefficients,
                             short* exponents);
// A nonzero taming restricts the pitch gain, so that errors in the decoder's past excitation
// cannot build up.
short g729a_quantize_gains(const short* code, const short* coefficients, const short* exponents,
                           short taming, short* pitch_gain, short* code_gain);
