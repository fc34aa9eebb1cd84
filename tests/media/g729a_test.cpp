// The G.729 Annex A coder: frame packing, the routines' edge cases, the codec
// dispatch, and the round trip against bcg729, an outside G.729A coder.
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/g729a.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef QUILM_HAVE_BCG729
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#endif

namespace g729a_test {

namespace {

using samples = std::vector<short>;

// Two bytes per sample in the machine's own byte order, so 80 samples become a str of 160 bytes.
str to_str(const samples& s) { return str(reinterpret_cast<const char*>(s.data()), int(s.size() * 2)); }

// An odd last byte is dropped by the division; the copy is by bytes, so the data of the str needs
// no alignment for short.
samples from_str(const str& s) {
    samples out(size_t(s.length() / 2));
    std::memcpy(out.data(), s.data(), out.size() * 2);
    return out;
}

// At 8000 samples a second this is 300 whole frames of 80, hence the 3000 coded bytes expected of
// each input below.
constexpr int three_seconds = 24000;

// Takes all that follows the first "data" tag and its four size bytes, without reading the size. A
// missing file or tag gives an empty result, which the length check in matches_bcg729 turns into a
// failure.
samples speech_fixture() {
    std::ifstream in(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/media/speech_8k.wav", std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples out;
    size_t at = wav.find("data");
    // Without the second test the unsigned subtraction below would wrap to a huge size when the
    // file ends inside the chunk header.
    if (at == std::string::npos || at + 8 > wav.size()) return out;
    out.resize((wav.size() - at - 8) / 2);
    std::memcpy(out.data(), wav.data() + at + 8, out.size() * 2);
    // Cuts a longer recording and fills a shorter one with zeros, so that the inputs have one
    // length.
    out.resize(three_seconds);
    return out;
}

struct input {
    const char* name;
    samples audio;
};

std::vector<input> inputs() {
    std::vector<input> all;
    samples silence(three_seconds, 0), tone(three_seconds), sweep(three_seconds), noise(three_seconds),
        square(three_seconds);
    // 10 dB below full scale, a peak of about 10362.
    const double amplitude = 32768 * std::pow(10.0, -10 / 20.0);
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(5);
    std::normal_distribution<double> white(0, 32768 * std::pow(10.0, -20 / 20.0));
    for (int i = 0; i < three_seconds; i++) {
        double t = i / 8000.0;
        tone[size_t(i)] = short(std::lround(amplitude * std::sin(2 * M_PI * 1000 * t)));
        // The frequency is the derivative of the phase, 100 + 3700 * t / 3 Hz: 100 Hz at the start
        // and 3800 Hz after three seconds, just below half the sample rate.
        sweep[size_t(i)] = short(std::lround(amplitude * std::sin(2 * M_PI * (100 * t + 3700 * t * t / 6))));
        // The normal distribution has no bounds, so a rare value beyond 16 bits must be clipped
        // before the cast. The L suffixes match the long of lround, since clamp needs one type for
        // its three arguments.
        noise[size_t(i)] = short(std::clamp(std::lround(white(random)), -32768L, 32767L));
        // The level changes every 20 samples, a 200 Hz square wave between the two extremes of a
        // sample.
        square[size_t(i)] = (i / 20) % 2 ? short(32767) : short(-32768);
    }
    all.push_back({"silence", silence});
    all.push_back({"tone", tone});
    all.push_back({"sweep", sweep});
    all.push_back({"noise", noise});
    all.push_back({"speech", speech_fixture()});
    all.push_back({"square", square});
    return all;
}

// Each frame through a fresh block pair, as a new stream would code it.
str encode_all(const samples& in) {
    codec_state state;
    return codec_encode(state, codec_g729, to_str(in));
}

// The new state on each call makes the result depend on the frames alone; the parity and channel
// checks compare such results with each other.
samples decode_all(const str& frames) {
    codec_state state;
    return from_str(codec_decode(state, codec_g729, frames, true));
}

// Mean of the per-frame SNRs (clipped to -10..35 dB) after the best delay of
// up to one frame: the codec delays and shifts the signal.
double segmental_snr(const samples& ref, const samples& test) {
    // Below the floor of -10 dB that a frame can score, so the first delay with a frame to measure
    // replaces it. It is returned as it is when the signals are too short.
    double best = -100;
    for (int delay = 0; delay <= 80; delay++) {
        double total = 0;
        int frames = 0;
        // The first two frames are left out of the score, and the bound on test includes the delay
        // so that the shifted index stays inside it.
        for (size_t f = 2; (f + 2) * 80 <= ref.size() && (f + 2) * 80 + size_t(delay) <= test.size(); f++) {
            double s = 0, e = 0;
            for (size_t i = f * 80; i < f * 80 + 80; i++) {
                double x = ref[i], y = test[i + size_t(delay)];
                s += x * x;
                e += (x - y) * (x - y);
            }
            // The added ones keep the logarithm finite when a frame is silent or reproduced
            // exactly. The limits stop a single frame from ruling the mean.
            total += std::clamp(10 * std::log10((s + 1) / (e + 1)), -10.0, 35.0);
            frames++;
        }
        // A mean and not a sum, because larger delays can leave fewer frames to count.
        if (frames) best = std::max(best, total / frames);
    }
    return best;
}

// Compares sample by sample with no search for a delay, so it suits two decodings of the same
// frames and not a decoding against its source.
double snr(const samples& ref, const samples& test) {
    double s = 0, e = 0;
    for (size_t i = 0; i < ref.size() && i < test.size(); i++) {
        s += double(ref[i]) * ref[i];
        // The cast comes before the product: a difference can reach 65535, and its square does not
        // fit in an int.
        e += double(ref[i] - test[i]) * (ref[i] - test[i]);
    }
    return 10 * std::log10((s + 1) / (e + 1));
}

}  // namespace

TEST(g729a, packing_round_trips_both_ways) {
    // The widths add up to 80 bits, exactly ten bytes, so each parameter set has one frame and
    // each frame one parameter set. That is why both directions can be checked.
    const int widths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
    std::mt19937 random(1);
    for (int trial = 0; trial < 2000; trial++) {
        short p[11], q[11];
        for (int i = 0; i < 11; i++) p[i] = short(random() & ((1u << widths[i]) - 1));
        unsigned char bytes[10], again[10];
        g729a_pack_frame(p, bytes);
        g729a_unpack_frame(bytes, q);
        for (int i = 0; i < 11; i++) ASSERT_EQ(q[i], p[i]) << "parameter " << i;
        // With no spare bits in the frame, random bytes must also come back unchanged.
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
        g729a_unpack_frame(bytes, q);
        g729a_pack_frame(q, again);
        ASSERT_EQ(std::memcmp(bytes, again, 10), 0);
    }
    // The first bit of the frame is the top bit of byte 0.
    short p[11] = {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    unsigned char bytes[10];
    g729a_pack_frame(p, bytes);
    // The fields before p[3] take 8 + 10 + 8 = 26 bits, so its single bit is the third from the
    // top of byte 3, 0x20. The last field ends at the lowest bit of byte 9.
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[3], 0x20);
    EXPECT_EQ(bytes[9], 0x01);
}

TEST(g729a, dispatch_cuts_whole_frames) {
    codec_state state;
    EXPECT_EQ(codec_encode(state, codec_g729, to_str(samples(120, 1000))).length(), 10);
    // The call before left 40 samples over. Had the state kept them, these 40 would complete a
    // frame, so the empty result also shows that a remainder is not carried on.
    EXPECT_TRUE(codec_encode(state, codec_g729, to_str(samples(40, 1000))).empty());
    EXPECT_TRUE(codec_decode(state, codec_g729, str("ab"), false).empty());
    // Ten zero bytes are an ordinary frame; 25 bytes are two frames.
    EXPECT_EQ(codec_decode(state, codec_g729, str('\0', 10), false).length(), 160);
    // Two frames of 80 samples at two bytes each make 320; the five bytes left over add nothing.
    EXPECT_EQ(codec_decode(state, codec_g729, str('\0', 25), true).length(), 320);
}

TEST(g729a, parity_bit_is_ignored_and_channels_are_independent) {
    samples tone(800);
    for (size_t i = 0; i < tone.size(); i++) tone[i] = short(8000 * std::sin(i * 0.3) + 3000 * std::sin(i * 0.05));
    str a = encode_all(tone);
    samples speechlike = tone;
    std::reverse(speechlike.begin(), speechlike.end());
    str b = encode_all(speechlike);
    std::string bytes(a.data(), size_t(a.length()));
    // Bit 0x20 of byte 3 is the parity field p[3], as the packing test shows.
    for (size_t f = 0; f < bytes.size() / 10; f++) bytes[10 * f + 3] = char(bytes[10 * f + 3] ^ 0x20);
    str flipped(bytes.data(), int(bytes.size()));
    // Makes sure the flip changed the frames; otherwise the next comparison would prove nothing.
    EXPECT_NE(flipped, a);
    EXPECT_EQ(decode_all(flipped), decode_all(a));
    codec_state one, two;
    samples alternate_a, alternate_b;
    // The two streams take turns frame by frame, so anything one decoder left in shared storage
    // would disturb the other and differ from decoding each stream in one go.
    for (int f = 0; f < a.length() / 10; f++) {
        samples x = from_str(codec_decode(one, codec_g729, a.substr(10 * f, 10), true));
        samples y = from_str(codec_decode(two, codec_g729, b.substr(10 * f, 10), true));
        alternate_a.insert(alternate_a.end(), x.begin(), x.end());
        alternate_b.insert(alternate_b.end(), y.begin(), y.end());
    }
    EXPECT_EQ(alternate_a, decode_all(a));
    EXPECT_EQ(alternate_b, decode_all(b));
}

TEST(g729a, reset_restarts_the_encoder) {
    samples tone(400);
    for (size_t i = 0; i < tone.size(); i++) tone[i] = short(9000 * std::sin(i * 0.2));
    codec_state state;
    codec_encode(state, codec_g729, to_str(tone));
    // The first pass has filled the coder's memories; only when the reset clears them can the
    // second pass equal that of a new state.
    state.reset_codec(codec_g729);
    EXPECT_EQ(codec_encode(state, codec_g729, to_str(tone)), encode_all(tone));
}

TEST(g729a, pitch_delay_rows) {
    // In subframe 0 the index alone gives the delay: thirds of a sample up to index 196, whole
    // samples from 197 on. In subframe 1 it counts from five below the first delay, with the
    // ten-wide window held inside 20 to 143: after 140 it would be 135 to 144 and so becomes 134
    // to 143.
    struct row {
        short index;
        int subframe;
        short first_delay;
        short delay, fraction;
    } rows[] = {
        {0, 0, 0, 19, 1},      {196, 0, 0, 85, -1},   {197, 0, 0, 85, 0},    {255, 0, 0, 143, 0},
        {2, 1, 22, 20, 0},     {29, 1, 22, 29, 0},    {2, 1, 19, 20, 0},     {29, 1, 25, 29, 0},
        {2, 1, 140, 134, 0},   {29, 1, 143, 143, 0},  {2, 1, 138, 133, 0},   {29, 1, 138, 142, 0},
    };
    for (const row& r : rows) {
        // The delay goes in as that of the first subframe and comes out as the decoded one. The 9
        // is no valid fraction, so an output left unwritten shows.
        short delay = r.first_delay, fraction = 9;
        g729a_decode_pitch_delay(r.index, 20, 143, r.subframe, &delay, &fraction);
        EXPECT_EQ(delay, r.delay) << r.index << " after " << r.first_delay;
        EXPECT_EQ(fraction, r.fraction) << r.index << " after " << r.first_delay;
    }
    // Both index rules meet at delay 85: 3 * 85 - 58 and 85 + 112 are each 197. The last two
    // columns are the search window for the second subframe, so 22 gives 20 to 29 and not 17 to
    // 26.
    struct code_row {
        short delay, fraction, index, low, high;
    } codes[] = {{85, 0, 197, 80, 89}, {86, 0, 198, 81, 90}, {143, 0, 255, 134, 143},
                 {84, 1, 195, 79, 88}, {140, 0, 252, 134, 143}, {22, 0, 8, 20, 29}};
    for (const code_row& c : codes) {
        short low = 0, high = 0;
        EXPECT_EQ(g729a_encode_pitch_delay(c.delay, c.fraction, &low, &high, 20, 143, 0), c.index) << c.delay;
        EXPECT_EQ(low, c.low) << c.delay;
        EXPECT_EQ(high, c.high) << c.delay;
    }
    // The two lowest bits of the index do not count: 3 gives the same parity as 0, while 4 sets
    // one counted bit and turns it over.
    EXPECT_EQ(g729a_pitch_parity(0), 1);
    EXPECT_EQ(g729a_pitch_parity(4), 0);
    EXPECT_EQ(g729a_pitch_parity(3), 1);
}

TEST(g729a, arithmetic_edges) {
    // Start values other than zero, so that the zeros expected below must have been written by the
    // call.
    short e = 5, f = 5;
    g729a_log2(0, &e, &f);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(f, 0);
    e = f = 5;
    g729a_log2(-7, &e, &f);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(f, 0);
    g729a_log2(1 << 20, &e, &f);
    EXPECT_EQ(e, 20);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(g729a_inv_sqrt(0), 1073741823);
    EXPECT_EQ(g729a_pow2(14, 0), 16384);
    // The new entry is the mean of the four less 4096, but not under -14336, where this history
    // already stands.
    short past[4] = {-14336, -14336, -14336, -14336};
    g729a_gain_update_erasure(past);
    EXPECT_EQ(past[0], -14336);
    short high[4] = {0, 1024, 2048, 4096};
    g729a_gain_update_erasure(high);
    // The mean is 7168 / 4 = 1792. The older entries move up one place, so the former first value,
    // 0, is now at index 1.
    EXPECT_EQ(high[0], 1792 - 4096);
    EXPECT_EQ(high[1], 0);
    // Shifts to the left saturate: 40000 does not fit in 16 bits and becomes 32767. A right shift
    // by more than the width keeps the sign.
    EXPECT_EQ(g729a_shift_left(20000, 1), 32767);
    EXPECT_EQ(g729a_shift_left(-20000, 1), -32768);
    EXPECT_EQ(g729a_shift_right(-1, 20), -1);
    EXPECT_EQ(g729a_norm_16(0), 0);
    EXPECT_EQ(g729a_norm_16(-1), 15);
}

TEST(g729a, lsf_spreading) {
    short lsf[10] = {100, 95, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
    g729a_spread_lsf_low(lsf, 10);
    // The pair is 15 short of a gap of 10, and half of that, rounded down to 7, moves each value:
    // 100 - 7 and 95 + 7. The gap becomes 9.
    EXPECT_EQ(lsf[0], 93);
    EXPECT_EQ(lsf[1], 102);
    short apart[10] = {100, 109, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
    g729a_spread_lsf_all(apart, 10);
    // A gap of 9 is short by one, and half of one rounds down to zero, so nothing moves.
    EXPECT_EQ(apart[0], 100);
    EXPECT_EQ(apart[1], 109);
    // The high form leaves the lower five alone.
    short high[10] = {100, 95, 3000, 4000, 5000, 5001, 7000, 8000, 9000, 10000};
    g729a_spread_lsf_high(high, 10);
    EXPECT_EQ(high[0], 100);
    EXPECT_EQ(high[1], 95);
    // The first pair of the high form is 4 and 5, so element 4 does move: short by 9, each side
    // shifts by 4.
    EXPECT_EQ(high[4], 4996);
    EXPECT_EQ(high[5], 5005);
}

TEST(g729a, lp_analysis_fallbacks) {
    g729a_state block;
    block.init();
    // r2 equal to r0 with r1 zero: the second reflection coefficient is -1.
    short rh[11] = {16384, 0, 16384}, rl[11] = {};
    for (short i = 1; i < 11; i++) block.previous_lp[i] = short(i * 100);
    // Values easy to tell from computed ones, so that finding them in rc shows the remembered set
    // was returned.
    block.previous_reflection[0] = 111;
    block.previous_reflection[1] = 222;
    short a[11], rc[10];
    // With r1 zero the first coefficient is 0 and the second -16384 / 16384 = -1, which leaves no
    // prediction error to divide by in the next step. The routine gets no block as argument, yet
    // must find the remembered values in this one.
    g729a_levinson(rh, rl, a, rc);
    for (int i = 0; i < 11; i++) EXPECT_EQ(a[i], block.previous_lp[i]);
    EXPECT_EQ(rc[0], 111);
    EXPECT_EQ(rc[1], 222);
    // A filter whose polynomials show fewer than ten roots on the grid.
    const short odd[11] = {4096, 5157, -7957, 3980, -3000, 7935, -7287, 2763, -379, -5297, -3136};
    const short previous[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    short lsp[10];
    g729a_lp_to_lsp(odd, lsp, previous);
    for (int i = 0; i < 10; i++) EXPECT_EQ(lsp[i], previous[i]);
    // Silence: r0 normalised, the rest zero, and the plain filter.
    short window[240] = {};
    g729a_autocorrelation(window, 10, rh, rl);
    EXPECT_EQ(rh[0], 16384);
    for (int i = 1; i < 11; i++) EXPECT_EQ(rh[i], 0);
    g729a_levinson(rh, rl, a, rc);
    // 4096 stands for 1.0 here, so the filter passes its input through unchanged.
    EXPECT_EQ(a[0], 4096);
    for (int i = 1; i < 11; i++) EXPECT_EQ(a[i], 0);
}

TEST(g729a, all_zero_first_frame) {
    codec_state state;
    str frame = codec_encode(state, codec_g729, to_str(samples(80, 0)));
    ASSERT_EQ(frame.length(), 10);
    short p[11];
    g729a_unpack_frame(frame.udata(), p);
    EXPECT_EQ(p[2], 2);     // delay 20, fraction 0
    // The delay index 2 has none of the bits that count for parity, so the parity bit is 1.
    EXPECT_EQ(p[3], 1);
    EXPECT_EQ(p[5], 15);    // four positive pulses
    EXPECT_EQ(p[9], 15);
    g729a_state block;
    block.init();
    // 143 samples of past and 80 of the present frame. The pointer passed below starts after the
    // past, so that the longest delay still reads inside the array.
    short weighted[223] = {};
    // In silence no delay is better than another, and the shortest must win.
    EXPECT_EQ(g729a_open_loop_pitch(weighted + 143, 143, 80), 20);
}

// A block's memory before init() leaves no trace: whatever the allocator
// handed out (fresh zeros, a sanitizer's fill byte, an earlier call's coder),
// the frames and samples of a stream are the same.
TEST(g729a, init_leaves_nothing_of_the_memory_before) {
    samples tone(8000);
    for (size_t i = 0; i < tone.size(); i++) tone[i] = short(std::lround(11585 * std::sin(2 * M_PI * 500 * double(i) / 8000)));
    // Codes and decodes the tone with two blocks laid in memory filled beforehand with one byte
    // value. It calls the coder's steps directly to control that memory.
    auto code = [&](unsigned char fill, str& frames, samples& decoded) {
        std::vector<unsigned char> memory(sizeof(g729a_state) * 2, fill);
        auto* block = reinterpret_cast<g729a_state*>(memory.data());
        block[0].init();
        block[1].init();
        frames = str();
        auto* w = reinterpret_cast<unsigned char*>(frames.writable(int(tone.size() / 80 * 10)));
        for (size_t f = 0; f < tone.size() / 80; f++) {
            // The steps that follow take no block argument and work on the one set here, so it
            // must be set before them. The input is filtered in place before the frame is coded
            // from it.
            g729a_current_state = &block[0];
            std::memcpy(block[0].new_speech, tone.data() + 80 * f, 160);
            g729a_preprocess(block[0].new_speech, 80);
            g729a_encode_frame(block[0].encoder_parameters);
            g729a_pack_frame(block[0].encoder_parameters, w + 10 * f);
        }
        decoded.assign(tone.size(), 0);
        g729a_state& d = block[1];
        for (size_t f = 0; f < tone.size() / 80; f++) {
            // The eleven fields go to slots 1 to 11, so the parity bit p[3] lands in slot 4. The
            // clearing of that slot must come after the unpacking, which would overwrite it.
            g729a_unpack_frame(frames.udata() + 10 * f, d.parameters + 1);
            d.parameters[0] = 0;
            d.parameters[4] = 0;
            g729a_current_state = &d;
            // Decoding fills the filters and pitch delays that the postfilter then reads, and each
            // step changes the samples in place, so the order matters and the copy comes last.
            g729a_decode_frame(d.parameters, d.synthesis + 10, d.lp_filters, d.pitch_delays);
            g729a_postfilter(d.synthesis + 10, d.lp_filters, d.pitch_delays);
            g729a_postprocess(d.synthesis + 10, 80);
            std::memcpy(decoded.data() + 80 * f, d.synthesis + 10, 160);
        }
    };
    str zero_frames;
    samples zero_samples;
    code(0, zero_frames, zero_samples);
    // Different patterns make leftover fields differ: 0xff turns each short into -1, 0x80 into
    // -32640. Any field that init() missed and the coder read could then change the output.
    for (unsigned char fill : {0xbe, 0xff, 0x5a, 0x80}) {
        SCOPED_TRACE(int(fill));
        str frames;
        samples decoded;
        code(fill, frames, decoded);
        EXPECT_TRUE(frames == zero_frames);
        EXPECT_TRUE(decoded == zero_samples);
    }
}

#ifdef QUILM_HAVE_BCG729

namespace {

samples bcg729_decode(const str& frames) {
    bcg729DecoderChannelContextStruct* d = initBcg729DecoderChannel();
    samples out(size_t(frames.length() / 10 * 80));
    for (int f = 0; f < frames.length() / 10; f++)
        bcg729Decoder(d, frames.udata() + 10 * f, 10, 0, 0, 0, out.data() + 80 * f);
    closeBcg729DecoderChannel(d);
    return out;
}

str bcg729_encode(const samples& in) {
    // The 0 turns voice activity detection off, so each frame has the full ten bytes and can be
    // written at a fixed offset.
    bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
    str out;
    unsigned char* w = reinterpret_cast<unsigned char*>(out.writable(int(in.size() / 80 * 10)));
    for (size_t f = 0; f < in.size() / 80; f++) {
        uint8_t length = 0;
        bcg729Encoder(e, in.data() + 80 * f, w + 10 * f, &length);
    }
    closeBcg729EncoderChannel(e);
    return out;
}

}  // namespace

// bcg729 approximates some of the standard's tabulated functions (the cosine
// of the LSF to LSP conversion among them) more finely, so neither its frames
// nor its samples are the standard's bit for bit: the two coders are held to
// the same quality instead.
TEST(g729a, matches_bcg729) {
    for (const input& in : inputs()) {
        SCOPED_TRACE(in.name);
        // Stops the test when the speech recording could not be read, before the frame counts are
        // relied on.
        ASSERT_EQ(in.audio.size(), size_t(three_seconds));
        str ours = encode_all(in.audio);
        str theirs = bcg729_encode(in.audio);
        ASSERT_EQ(ours.length(), 3000);
        samples our_round_trip = decode_all(ours);
        samples their_round_trip = bcg729_decode(theirs);
        bool square = std::string(in.name) == "square";
        // A ratio to a signal of no energy says nothing, so silence is held to an absolute limit,
        // for each pairing of the two encoders and decoders.
        if (std::string(in.name) == "silence") {
            // Silence stays within a few steps of zero on every side.
            for (const samples& s : {our_round_trip, their_round_trip, decode_all(theirs), bcg729_decode(ours)})
                for (short v : s) ASSERT_LE(std::abs(v), 8);
            continue;
        }
        // Both decoders give nearly the same samples for the same frames.
        if (!square) {
            // 25 dB allows the difference about 1/316 of the signal's energy.
            EXPECT_GT(snr(their_round_trip, decode_all(theirs)), 25.0);
            EXPECT_GT(snr(bcg729_decode(ours), our_round_trip), 25.0);
        }
        // Our round trip is as faithful as bcg729's.
        double ours_db = segmental_snr(in.audio, our_round_trip);
        double theirs_db = segmental_snr(in.audio, their_round_trip);
        // The margin is half a decibel, and two for the full-scale square wave, which is also left
        // out of the sample comparison above.
        EXPECT_GT(ours_db, theirs_db - (square ? 2.0 : 0.5)) << ours_db << " against " << theirs_db;
    }
}

#else

// Without the library the test fails under the same name, so the gap shows in the results.
TEST(g729a, matches_bcg729) { FAIL() << "bcg729 is missing: install libbcg729-dev"; }

#endif

}  // namespace g729a_test
