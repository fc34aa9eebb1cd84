// The G.729A encoder and decoder against bcg729's, frames per CPU-second on
// the same three seconds of speech-like audio (drifting formants and noise).
#include "bench/core/bench_ratio.h"
#include "media/g729a.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

// Synthesizes 24,000 samples and runs them through both encoders, then times both decoders on the
// frames bcg729's encoder left in peer_coded, so the encode comparison must come first. Each
// contender is a lambda that processes n frames and keeps its position in a captured index, so a
// later batch resumes where the previous one stopped. The g729a calls find their state through
// g729a_current_state, which each of our lambdas points at its own object.
constexpr int frames = 300;

std::vector<short> test_audio() {
    std::vector<short> out(frames * 80);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 600);
    for (size_t i = 0; i < out.size(); i++) {
        double v = 6000 * std::sin(2 * M_PI * (300 + 80 * std::sin(i / 900.0)) * i / 8000.0) +
                   2500 * std::sin(2 * M_PI * (1200 + 200 * std::sin(i / 1300.0)) * i / 8000.0) + noise(random);
        // Clamped before the cast because the Gaussian noise has no bound, and a value past 16
        // bits would wrap to the opposite sign.
        out[i] = short(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

template <class A, class B>
void best_of_turns(A&& ours, B&& peer, double& ours_rate, double& peer_rate) {
    // main passes these in uninitialised for encoding and reuses them for decoding; without the
    // reset, std::max could carry an encode rate into the decode result.
    ours_rate = peer_rate = 0;
    for (int turn = 0; turn < 5; turn++) {
        ours_rate = std::max(ours_rate, bench::ops_per_cpu_second(ours, 200));
        peer_rate = std::max(peer_rate, bench::ops_per_cpu_second(peer, 200));
    }
}

}  // namespace

int main() {
    std::vector<short> audio = test_audio();
    std::vector<unsigned char> coded(frames * 10);
    static g729a_state encoder, decoder;
    encoder.init();
    decoder.init();
    // Zero turns voice activity detection off, so every frame codes to 10 bytes, as the fixed
    // stride through peer_coded requires.
    bcg729EncoderChannelContextStruct* peer_encoder = initBcg729EncoderChannel(0);
    bcg729DecoderChannelContextStruct* peer_decoder = initBcg729DecoderChannel();

    int at = 0;
    auto ours_encode = [&](long n) {
        for (long i = 0; i < n; i++, at = (at + 1) % frames) {
            g729a_current_state = &encoder;
            // 80 samples of 2 bytes. Preprocessing is given this copy, so audio stays the same for
            // the next pass and for bcg729.
            std::memcpy(encoder.new_speech, &audio[size_t(at) * 80], 160);
            g729a_preprocess(encoder.new_speech, 80);
            g729a_encode_frame(encoder.encoder_parameters);
            g729a_pack_frame(encoder.encoder_parameters, &coded[size_t(at) * 10]);
        }
    };
    int peer_at = 0;
    std::vector<unsigned char> peer_coded(frames * 10);
    auto peer_encode = [&](long n) {
        for (long i = 0; i < n; i++, peer_at = (peer_at + 1) % frames) {
            uint8_t length = 0;
            bcg729Encoder(peer_encoder, &audio[size_t(peer_at) * 80], &peer_coded[size_t(peer_at) * 10], &length);
        }
    };
    double ours_rate, peer_rate;
    best_of_turns(ours_encode, peer_encode, ours_rate, peer_rate);
    bench::print_ratio("g729a_encode", ours_rate, "bcg729", peer_rate, "frames/cpu-s", 1.0);

    // Both decoders read the same frames (bcg729's, whose parity bits are set).
    short out[80];
    int d_at = 0;
    auto ours_decode = [&](long n) {
        for (long i = 0; i < n; i++, d_at = (d_at + 1) % frames) {
            g729a_unpack_frame(&peer_coded[size_t(d_at) * 10], decoder.parameters + 1);
            decoder.parameters[0] = 0;
            decoder.parameters[4] = 0;
            g729a_current_state = &decoder;
            // All three stages and the final copy use the same address, ten entries into
            // synthesis, so their order matters.
            g729a_decode_frame(decoder.parameters, decoder.synthesis + 10, decoder.lp_filters, decoder.pitch_delays);
            g729a_postfilter(decoder.synthesis + 10, decoder.lp_filters, decoder.pitch_delays);
            g729a_postprocess(decoder.synthesis + 10, 80);
            std::memcpy(out, decoder.synthesis + 10, sizeof out);
        }
    };
    int pd_at = 0;
    auto peer_decode = [&](long n) {
        // The zeros say the frame is not erased, not SID and not RFC 3389 comfort noise: ordinary
        // speech decoding.
        for (long i = 0; i < n; i++, pd_at = (pd_at + 1) % frames)
            bcg729Decoder(peer_decoder, &peer_coded[size_t(pd_at) * 10], 10, 0, 0, 0, out);
    };
    best_of_turns(ours_decode, peer_decode, ours_rate, peer_rate);
    bench::print_ratio("g729a_decode", ours_rate, "bcg729", peer_rate, "frames/cpu-s", 1.0);
    closeBcg729EncoderChannel(peer_encoder);
    closeBcg729DecoderChannel(peer_decoder);
    return 0;
}
