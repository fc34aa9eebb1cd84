// The call-progress tone detector on generated tones: a steady 425 Hz tone,
// the 480 + 620 Hz cadence, silence and a full-scale tone.
#include "media/tone_detector.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tone_detector_test {

namespace {

// Samples of the sum of the tones (Hz) at the amplitude each, from sample n on.
std::vector<int16_t> tone(std::vector<double> hz, double amplitude, int count, int from = 0) {
    std::vector<int16_t> out(size_t(count), 0);
    for (int i = 0; i < count; i++) {
        double v = 0;
        for (double f : hz) v += amplitude * std::sin(2 * M_PI * f * (from + i) / 8000.0);
        v = std::round(v);
        out[size_t(i)] = int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return out;
}

char class_of(const int16_t* samples) {
    tone_detector probe;
    for (int i = 0; i < tone_detector::block_samples; i++) probe.block[i] = samples[i];
    return probe.classify_block();
}

// Feeds 160-sample packets block by block; the block (1-based) at which the
// flag was set, or 0.
int detected_at(tone_detector& d, const std::vector<int16_t>& samples) {
    const int block = tone_detector::block_samples;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        for (int p = 0; p < block; p += 160) d.feed(samples.data() + at + p, 160);
        if (d.detected) return int(at / block) + 1;
    }
    return 0;
}

}  // namespace

TEST(tone_detector, steady_tones_fire_at_the_38th_block) {
    for (double amplitude : {4000.0, 32767.0}) {
        std::vector<int16_t> samples = tone({425}, amplitude, 640 * 60);
        EXPECT_EQ(class_of(samples.data()), '2') << amplitude;
        tone_detector d;
        EXPECT_EQ(detected_at(d, samples), 38) << amplitude;
    }
}

TEST(tone_detector, full_scale_powers_stay_exact) {
    // A full-scale tone drives the filter state far past 32 bits; the powers
    // must still rank the tone's own filter first.
    std::vector<int16_t> samples = tone({425}, 32767, 640);
    tone_detector probe;
    for (int i = 0; i < 640; i++) probe.block[i] = samples[size_t(i)];
    EXPECT_EQ(probe.classify_block(), '2');
    for (int f = 0; f < tone_detector::filter_count; f++) {
        EXPECT_GE(probe.power[f], 0) << f;
        if (f != 2) {
            EXPECT_LT(probe.power[f], probe.power[2] / 4) << f;
        }
    }
}

TEST(tone_detector, silence_never_fires) {
    std::vector<int16_t> samples(640 * 200, 0);
    EXPECT_EQ(class_of(samples.data()), 's');
    tone_detector d;
    EXPECT_EQ(detected_at(d, samples), 0);
}

TEST(tone_detector, busy_cadence_fires_at_the_sixth_change_from_silence_to_tone) {
    // 500 ms of 480 + 620 Hz, 500 ms of silence, over and over.
    std::vector<int16_t> samples;
    for (int cycle = 0; cycle < 12; cycle++) {
        std::vector<int16_t> on = tone({480, 620}, 3000, 4000, cycle * 8000);
        samples.insert(samples.end(), on.begin(), on.end());
        samples.insert(samples.end(), 4000, 0);
    }
    // Where the sixth change from a silent block to a two-tone block falls.
    int changes = 0, expected = 0;
    char last = 'n';
    for (size_t at = 0; at + 640 <= samples.size() && !expected; at += 640) {
        char c = class_of(samples.data() + at);
        ASSERT_TRUE(c == 'd' || c == 's') << c << " at block " << at / 640 + 1;
        if (last == 's' && c == 'd' && ++changes == 6) expected = int(at / 640) + 1;
        last = c;
    }
    ASSERT_GT(expected, 0);
    tone_detector d;
    EXPECT_EQ(detected_at(d, samples), expected);
}

TEST(tone_detector, a_long_run_resets_the_cadence) {
    // Twelve blocks of tone between the cadences: the count starts again, so
    // five more changes after it are not enough.
    std::vector<int16_t> samples;
    auto add = [&](int blocks, bool on) {
        std::vector<int16_t> part = on ? tone({480, 620}, 3000, 640 * blocks) : std::vector<int16_t>(size_t(640 * blocks), 0);
        samples.insert(samples.end(), part.begin(), part.end());
    };
    for (int i = 0; i < 5; i++) add(5, true), add(5, false);
    add(12, true);
    for (int i = 0; i < 5; i++) add(5, false), add(5, true);
    tone_detector d;
    EXPECT_EQ(detected_at(d, samples), 0);
    add(5, false);
    add(5, true);
    tone_detector again;
    EXPECT_GT(detected_at(again, samples), 0);
}

}  // namespace tone_detector_test
