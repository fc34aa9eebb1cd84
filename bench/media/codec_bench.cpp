// The system's own coders against their peers, on the same audio: 10 ms
// blocks through codec_encode and codec_decode as the media path codes them,
// the peer coding the same blocks. G.722 and G.726-32 against spandsp: 8 kHz
// samples encoded and decoded per CPU-second; for G.722 spandsp codes the
// 16 kHz sequence our encoder gives its filter.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
// Only the coders: spandsp's G.711 helpers share names with ours.
#include <spandsp/telephony.h>
#include <spandsp/bitstream.h>
#include <spandsp/g722.h>
#include <spandsp/g726.h>

namespace {

constexpr int block = 80;      // 10 ms at 8000 Hz
constexpr int blocks = 100;    // 1 s of audio, repeated

// A speech-like second: two drifting tones over low noise.
std::vector<int16_t> test_audio() {
    std::vector<int16_t> out(block * blocks);
    uint32_t seed = 1;
    for (size_t i = 0; i < out.size(); i++) {
        double t = double(i) / 8000.0;
        seed = seed * 1664525u + 1013904223u;
        double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 800;
        double v = 6000 * std::sin(2 * M_PI * (300 + 200 * std::sin(t * 3)) * t) +
                   3000 * std::sin(2 * M_PI * (1800 + 400 * std::sin(t * 5)) * t) + noise;
        out[i] = int16_t(std::lround(v));
    }
    return out;
}

std::vector<str> as_blocks(const std::vector<int16_t>& audio) {
    std::vector<str> out;
    for (int b = 0; b < blocks; b++)
        out.emplace_back(reinterpret_cast<const char*>(audio.data() + b * block), 2 * block);
    return out;
}

// Our round trip: every block encoded and the payload decoded; returns 8 kHz
// samples per CPU-second.
double ours(int codec, const std::vector<str>& input) {
    codec_state state;
    long sink = 0;
    double blocks_per_second = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            str payload = codec_encode(state, codec, input[size_t(i % blocks)]);
            sink += codec_decode(state, codec, payload, false).length();
        }
    });
    if (sink == 0) fprintf(stderr, "no samples decoded\n");
    return blocks_per_second * block;
}

// The 16 kHz sequence of our G.722 encoder's filter in spandsp's scale.
std::vector<int16_t> wideband(const std::vector<int16_t>& audio) {
    std::vector<int16_t> out;
    int p = 0;
    for (int16_t s : audio) {
        int x = s / 4;
        out.push_back(int16_t(2 * ((p + x) / 2)));
        out.push_back(int16_t(2 * x));
        p = x;
    }
    return out;
}

double spandsp_g722(const std::vector<int16_t>& audio) {
    std::vector<int16_t> wide = wideband(audio);
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* d = g722_decode_init(nullptr, 64000, 0);
    uint8_t payload[block];
    int16_t decoded[2 * block];
    long sink = 0;
    double blocks_per_second = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            int bytes = g722_encode(e, payload, wide.data() + (i % blocks) * 2 * block, 2 * block);
            sink += g722_decode(d, decoded, payload, bytes);
        }
    });
    if (sink == 0) fprintf(stderr, "spandsp decoded nothing\n");
    g722_encode_free(e);
    g722_decode_free(d);
    return blocks_per_second * block;
}

double spandsp_g726(const std::vector<int16_t>& audio) {
    g726_state_t* e = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    g726_state_t* d = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    uint8_t payload[block / 2];
    int16_t decoded[block];
    long sink = 0;
    double blocks_per_second = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            int bytes = g726_encode(e, payload, audio.data() + (i % blocks) * block, block);
            sink += g726_decode(d, decoded, payload, bytes);
        }
    });
    if (sink == 0) fprintf(stderr, "spandsp decoded nothing\n");
    g726_free(e);
    g726_free(d);
    return blocks_per_second * block;
}

}  // namespace

int main() {
    codec_registry_init();
    std::vector<int16_t> audio = test_audio();
    std::vector<str> input = as_blocks(audio);
    bench::print_ratio("g722_round_trip", ours(codec_g722, input), "spandsp", spandsp_g722(audio), "samples/s", 1.0);
    bench::print_ratio("g726_round_trip", ours(codec_g726_32, input), "spandsp", spandsp_g726(audio), "samples/s",
                       1.0);
    return 0;
}
