// The G.729A state block, its initialisation and resets, the standard's
// operators that exist as routines, the input and output filters and the
// frame packing.
#include "media/g729a.h"
#include "media/g729a_ops.h"
#include "media/g729a_tables.h"
#include <cstring>

using namespace g729a_op;

// The resets and filters below take no state argument and reach their block through this pointer,
// so it has to name the right block before one of them runs. init() points it at its own block.
g729a_state* g729a_current_state = nullptr;
// sature() clears this flag when its value fits, while the 32-bit operators set it and leave it
// set. A test over a run of 32-bit sums therefore needs the flag cleared beforehand.
short g729a_overflow = 0;
short g729a_carry = 0;

short g729a_saturate(int32_t value) { return sature(value); }
// A negative count shifts the other way: shl(5, -1) becomes shr(5, 1), which is 2.
short g729a_shift_left(short value, short count) { return shl(value, count); }
short g729a_shift_right(short value, short count) { return shr(value, count); }
int32_t g729a_shift_right_32(int32_t value, short count) { return L_shr(value, count); }
short g729a_norm_16(short value) { return norm_s(value); }

// Rounds by adding the last bit shifted out, so halves go upwards: 5 by 1 gives 2 plus 1, and -5
// by 1 gives -3 plus 1. A zero or negative count skips the rounding and behaves as
// g729a_shift_right().
short g729a_shift_right_round(short value, short count) {
    // This also covers negative values, for which shr() would settle at -1 instead of 0.
    if (count > 15) return 0;
    short r = shr(value, count);
    if (count > 0 && (value & (1 << (count - 1)))) r++;
    return r;
}
// Adds half of the low word before taking the high one. With acc 0 and both factors 16384 the sum
// is 0x20000000 and the result 8192.
short g729a_mac_round(int32_t acc, short a, short b) { return round16(L_mac(acc, a, b)); }
short g729a_msu_round(int32_t acc, short a, short b) { return round16(L_msu(acc, a, b)); }

void g729a_state::init() {
    // Must come first, because the resets called below work on the current block and not on this.
    g729a_current_state = this;
    // The encoder's vector has to be in place before g729a_encoder_reset(), which copies it into
    // the quantised one.
    std::memcpy(encoder_previous_lsp, g729a_initial_lsp, sizeof encoder_previous_lsp);
    std::memcpy(decoder_previous_lsp, g729a_initial_lsp, sizeof decoder_previous_lsp);
    for (int i = 0; i < 4; i++) decoder_past_energies[i] = encoder_past_energies[i] = -14336;
    previous_lp[0] = 4096;
    for (int i = 1; i < 11; i++) previous_lp[i] = 0;
    previous_reflection[0] = previous_reflection[1] = 0;
    tilt_memory = 0;
    previous_gain = 4096;
    for (short& s : synthesis) s = 0;
    bad_lsf = 0;
    g729a_decoder_reset();
    g729a_postfilter_reset();
    g729a_postprocess_reset();
    g729a_preprocess_reset();
    g729a_encoder_reset();
    for (short& p : encoder_parameters) p = 0;
}

// Clears the 154 samples in front of decoder_excitation, which are the past that negative indices
// on that pointer reach. What lies after the pointer is left as it was.
void g729a_decoder_reset() {
    g729a_state& s = *g729a_current_state;
    std::memset(s.decoder_excitation_buffer, 0, 154 * sizeof(short));
    s.decoder_excitation = s.decoder_excitation_buffer + 154;
    std::memset(s.decoder_synthesis_memory, 0, sizeof s.decoder_synthesis_memory);
    s.decoder_sharpening = 3277;
    s.decoder_previous_delay = 60;
    s.decoder_fixed_gain = 0;
    s.decoder_adaptive_gain = 0;
    g729a_lsp_decoder_reset();
}

void g729a_lsp_decoder_reset() {
    g729a_state& s = *g729a_current_state;
    // The same vector goes into every row, so prediction starts as if the past frames had all been
    // alike.
    for (auto& row : s.decoder_lsf_memory) std::memcpy(row, g729a_initial_lsf, sizeof row);
    std::memcpy(s.decoder_previous_lsf, g729a_initial_lsf, sizeof s.decoder_previous_lsf);
    s.decoder_previous_mode = 0;
}

void g729a_postfilter_reset() {
    g729a_state& s = *g729a_current_state;
    std::memset(s.residual_buffer, 0, sizeof s.residual_buffer);
    std::memset(s.scaled_residual_buffer, 0, sizeof s.scaled_residual_buffer);
    // The pointer sits 143 samples in, leaving that much history readable before it.
    s.residual = s.residual_buffer + 143;
    s.scaled_residual = s.scaled_residual_buffer + 143;
    std::memset(s.postfilter_memory, 0, sizeof s.postfilter_memory);
}

// Brings the output filter to rest: with past inputs and outputs at zero, zero samples give zero
// output.
void g729a_postprocess_reset() {
    g729a_state& s = *g729a_current_state;
    s.output_y2_high = s.output_y2_low = s.output_y1_high = s.output_y1_low = 0;
    s.output_x1 = s.output_x2 = 0;
}

void g729a_preprocess_reset() {
    g729a_state& s = *g729a_current_state;
    s.input_y2_high = s.input_y2_low = s.input_y1_high = s.input_y1_low = 0;
    s.input_x1 = s.input_x2 = 0;
}

// Expects encoder_previous_lsp to be filled already, since it is read here and not set.
void g729a_encoder_reset() {
    g729a_state& s = *g729a_current_state;
    // Three views into one buffer, at 0, 120 and 160, so new samples written at new_speech are
    // also seen through the other two.
    s.window = s.speech_buffer;
    s.speech = s.speech_buffer + 120;
    s.new_speech = s.speech_buffer + 160;
    std::memset(s.speech_buffer, 0, sizeof s.speech_buffer);
    std::memset(s.weighted_speech_buffer, 0, 143 * sizeof(short));
    s.weighted_speech = s.weighted_speech_buffer + 143;
    std::memset(s.encoder_excitation_buffer, 0, 154 * sizeof(short));
    s.encoder_excitation = s.encoder_excitation_buffer + 154;
    std::memset(s.memory_weighting, 0, sizeof s.memory_weighting);
    std::memset(s.memory_error, 0, sizeof s.memory_error);
    std::memset(s.memory_zero, 0, sizeof s.memory_zero);
    s.encoder_sharpening = 3277;
    std::memcpy(s.encoder_previous_quantised_lsp, s.encoder_previous_lsp, sizeof s.encoder_previous_lsp);
    g729a_lsp_encoder_reset();
    g729a_taming_reset();
}

void g729a_lsp_encoder_reset() {
    g729a_state& s = *g729a_current_state;
    for (auto& row : s.encoder_lsf_memory) std::memcpy(row, g729a_initial_lsf, sizeof row);
}

void g729a_taming_reset() {
    for (int32_t& e : g729a_current_state->taming_errors) e = 16384;
}

namespace {

// Second-order pole-zero filter of the standard's pre- and post-processing.
struct filter_memory {
    // References into the state block: although the struct is passed by value, pole_zero() writes
    // through them, and the next call carries on where this one stopped.
    short &y2_hi, &y2_lo, &y1_hi, &y1_lo, &x1, &x2;
};

// Filters in place. a[0] is not read but shows the scale: 4096 shifted by 3 and 8192 shifted by 2
// both give 32768, which is why the callers pass those shifts.
void pole_zero(short* x, int n, filter_memory m, const short* b, const short* a, int shift, bool doubled) {
    for (int i = 0; i < n; i++) {
        // Saved before x[i] is overwritten, because the filter memory needs the input and not the
        // result.
        short x0 = x[i];
        int32_t acc = Mpy_32_16(m.y1_hi, m.y1_lo, a[1]);
        acc = L_add(acc, Mpy_32_16(m.y2_hi, m.y2_lo, a[2]));
        acc = L_mac(acc, x0, b[0]);
        acc = L_mac(acc, m.x1, b[1]);
        acc = L_mac(acc, m.x2, b[2]);
        acc = L_shl(acc, shift);
        // The doubling touches the output sample alone. The feedback below takes acc undoubled, or
        // the poles would see the wrong scale.
        x[i] = doubled ? round16(L_shl(acc, 1)) : round16(acc);
        // The older value is replaced first; the other way round both memories would hold the
        // newest sample.
        m.x2 = m.x1;
        m.x1 = x0;
        m.y2_hi = m.y1_hi;
        m.y2_lo = m.y1_lo;
        // Keeps the output at 32-bit precision as two halves. For 100000 they are 1 and 17232, and
        // 65536 + 2 * 17232 gives 100000 back.
        L_Extract(acc, &m.y1_hi, &m.y1_lo);
    }
}

// Both b sets sum to zero (1899 - 3798 + 1899), so a constant offset in the samples dies away.
constexpr short b140[3] = {1899, -3798, 1899};
constexpr short a140[3] = {4096, 7807, -3733};
constexpr short b100[3] = {7699, -15398, 7699};
constexpr short a100[3] = {8192, 15836, -7667};

}  // namespace

// Leaves the signal at about half its level, which g729a_postprocess() makes up for by doubling.
// Block lengths may vary, as the memory lives in the current state.
void g729a_preprocess(short* samples, int count) {
    g729a_state& s = *g729a_current_state;
    pole_zero(samples, count, {s.input_y2_high, s.input_y2_low, s.input_y1_high, s.input_y1_low, s.input_x1, s.input_x2},
              b140, a140, 3, false);
}

void g729a_postprocess(short* samples, int count) {
    g729a_state& s = *g729a_current_state;
    pole_zero(samples, count,
              {s.output_y2_high, s.output_y2_low, s.output_y1_high, s.output_y1_low, s.output_x1, s.output_x2},
              b100, a100, 2, true);
}

// Packs eleven values of 8, 10, 8, 1, 13, 4, 7, 5, 13, 4 and 7 bits, 80 in all, highest bits
// first. Values must fit their widths: a p[7] of 32 would set the lowest bit of p[6].
void g729a_pack_frame(const short* p, unsigned char* b) {
    b[0] = static_cast<unsigned char>(p[0]);
    b[1] = static_cast<unsigned char>(p[1] >> 2);
    b[2] = static_cast<unsigned char>((p[1] << 6) | (p[2] >> 2));
    // Two bits of p[2], the single bit p[3] and the top five of p[4] fill this byte.
    b[3] = static_cast<unsigned char>((p[2] << 6) | (p[3] << 5) | (p[4] >> 8));
    b[4] = static_cast<unsigned char>(p[4]);
    b[5] = static_cast<unsigned char>((p[5] << 4) | (p[6] >> 3));
    b[6] = static_cast<unsigned char>((p[6] << 5) | p[7]);
    b[7] = static_cast<unsigned char>(p[8] >> 5);
    b[8] = static_cast<unsigned char>((p[8] << 3) | (p[9] >> 1));
    b[9] = static_cast<unsigned char>((p[9] << 7) | p[10]);
}

void g729a_unpack_frame(const unsigned char* b, short* p) {
    p[0] = short(b[0]);
    p[1] = short(((b[1] << 2) | (b[2] >> 6)) & 0x3FF);
    // The mask drops the two bits that belong to p[1]: bytes 0xFF and 0x40 give 0x3FD, cut to
    // 0xFD.
    p[2] = short(((b[2] << 2) | (b[3] >> 6)) & 0xFF);
    p[3] = short((b[3] >> 5) & 1);
    p[4] = short(((b[3] << 8) | b[4]) & 0x1FFF);
    p[5] = short(b[5] >> 4);
    p[6] = short(((b[5] << 3) | (b[6] >> 5)) & 0x7F);
    p[7] = short(b[6] & 0x1F);
    p[8] = short(((b[7] << 5) | (b[8] >> 3)) & 0x1FFF);
    p[9] = short(((b[8] << 1) | (b[9] >> 7)) & 0xF);
    p[10] = short(b[9] & 0x7F);
}
