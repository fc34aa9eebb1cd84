// The in-band keypad tone detector and the tone generator against spandsp's
// DTMF receiver and transmitter. The detectors read the same 8 kHz buffers
// (digits, speech-like noise, silence) in 20 ms pieces as a media port feeds
// them; the generators make the same amount of keypad audio.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "media/dtmf_tones.h"
#include <benchmark/benchmark.h>
#include <spandsp.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<int16_t> test_audio() {
    std::vector<int16_t> out;
    dtmf_tone_generator g;
    for (int key = 0; key < 12; key++) {
        for (int i = 0; i < 10; i++) {
            str t = dtmf_tone_generate(g, key);
            const int16_t* p = reinterpret_cast<const int16_t*>(t.data());
            out.insert(out.end(), p, p + dtmf_tone_samples);
        }
        out.insert(out.end(), 800, 0);
    }
    // Speech-like noise: a few drifting formants with random amplitude.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 600);
    for (int i = 0; i < 16000; i++) {
        double v = 3000 * std::sin(2 * M_PI * (300 + 80 * std::sin(i / 900.0)) * i / 8000.0) +
                   1500 * std::sin(2 * M_PI * (1200 + 200 * std::sin(i / 1300.0)) * i / 8000.0) + noise(random);
        out.push_back(int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v)))));
    }
    out.insert(out.end(), 8000, 0);
    return out;
}

void nothing(void*, const char*, int) {}

// The machine is shared: both sides are measured in turns, five times each,
// and each keeps its best rate.
template <class A, class B>
void best_of_turns(A&& ours, B&& peer, double& ours_rate, double& peer_rate) {
    ours_rate = peer_rate = 0;
    for (int turn = 0; turn < 5; turn++) {
        ours_rate = std::max(ours_rate, bench::ops_per_second(ours, 100));
        peer_rate = std::max(peer_rate, bench::ops_per_second(peer, 100));
    }
}

}  // namespace

int main() {
    std::vector<int16_t> audio = test_audio();
    const int piece = 160;
    std::vector<str> pieces;
    for (size_t at = 0; at + piece <= audio.size(); at += piece)
        pieces.push_back(str(reinterpret_cast<const char*>(audio.data() + at), piece * 2));
    const double samples = double(pieces.size()) * piece;

    dtmf_detector detector;
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nothing, nullptr);
    double ours = 0, peer = 0;
    best_of_turns(
        [&](long n) {
            for (long i = 0; i < n; i++) {
                for (const str& p : pieces) detector.feed(p);
                benchmark::DoNotOptimize(detector.take_digits());
            }
        },
        [&](long n) {
            for (long i = 0; i < n; i++)
                for (size_t at = 0; at + piece <= audio.size(); at += piece) dtmf_rx(rx, audio.data() + at, piece);
        },
        ours, peer);
    dtmf_rx_free(rx);
    bench::print_ratio("dtmf_detect", ours * samples, "spandsp", peer * samples, "samples/s", 1.0);

    // Generation: 12 keys of 100 ms each per round, in 10 ms pieces.
    int16_t buffer[dtmf_tone_samples];
    dtmf_tone_generator generator;
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_set_timing(tx, 100, 0);
    double ours_tx = 0, peer_tx = 0;
    best_of_turns(
        [&](long n) {
            for (long i = 0; i < n; i++)
                for (int key = 0; key < 12; key++)
                    for (int k = 0; k < 10; k++) {
                        dtmf_tone_generate_into(generator, key, buffer);
                        benchmark::DoNotOptimize(buffer);
                    }
        },
        [&](long n) {
            for (long i = 0; i < n; i++) {
                dtmf_tx_put(tx, "0123456789*#", 12);
                for (int k = 0; k < 120; k++) {
                    dtmf_tx(tx, buffer, dtmf_tone_samples);
                    benchmark::DoNotOptimize(buffer);
                }
            }
        },
        ours_tx, peer_tx);
    dtmf_tx_free(tx);
    bench::print_ratio("dtmf_generate", ours_tx * 9600, "spandsp", peer_tx * 9600, "samples/s", 1.0);
    return 0;
}
