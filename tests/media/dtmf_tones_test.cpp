// The in-band keypad tone detector and tone generator: the edge cases of their
// block and history logic, the generator's tone tables, results equal to plain
// 32-bit arithmetic where that does not overflow and no overflow where it would,
// and spandsp's DTMF receiver and transmitter as the outside check.
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "media/dtmf_tones.h"
#include "media/settings_media.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#if QUILM_HAVE_SPANDSP
// Only the DTMF part of spandsp: its whole header brings its G.711 routines,
// which have the names of ours (media/codecs.h) in the test program's units.
#include <stddef.h>
#include <stdint.h>
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/complex.h>
#include <spandsp/queue.h>
#include <spandsp/tone_detect.h>
#include <spandsp/tone_generate.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
#endif

namespace dtmf_tones_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

str pcm(const std::vector<int16_t>& samples) {
    return str(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2));
}

// Sine tones at the amplitude of each, for the count of samples.
std::vector<int16_t> tones(std::vector<double> freqs, int count, double amplitude = 6000) {
    std::vector<int16_t> out(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; i++) {
        double v = 0;
        for (double f : freqs) v += amplitude * std::sin(2 * M_PI * f * i / 8000.0);
        out[size_t(i)] = int16_t(std::lround(v));
    }
    return out;
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int16_t> silence(int count) { return std::vector<int16_t>(size_t(count), 0); }

class dtmf_test : public ::testing::Test {
protected:
    void SetUp() override {
        media_settings_clear();
        dtmf_gain_forget();
    }
    void TearDown() override {
        media_settings_clear();
        dtmf_gain_forget();
    }
};

TEST_F(dtmf_test, a_digit_is_reported_once_after_forty_milliseconds) {
    dtmf_detector d;
    std::vector<int16_t> one = tones({697, 1209}, 640);
    d.feed(pcm(std::vector<int16_t>(one.begin(), one.begin() + 160)));
    EXPECT_EQ(s(d.detected()), "");
    d.feed(pcm(std::vector<int16_t>(one.begin() + 160, one.begin() + 320)));
    EXPECT_EQ(s(d.detected()), "1");
    d.feed(pcm(std::vector<int16_t>(one.begin() + 320, one.end())));
    EXPECT_EQ(s(d.take_digits()), "1");
    EXPECT_EQ(s(d.detected()), "");
    EXPECT_EQ(d.steady_tone(), '1');
}

TEST_F(dtmf_test, silence_and_lone_tones) {
    struct row {
        const char* name;
        std::vector<int16_t> audio;
        const char* text;
    };
    std::vector<row> rows = {
        {"silence on a new detector", silence(320), " "},
        {"digit then two silent blocks", tones({941, 1336}, 320) + silence(320), "0 "},
        {"1100 Hz alone", tones({1100}, 320), "F"},
        {"697 Hz alone after silence", silence(320) + tones({697}, 320), " ?"},
        {"697 Hz alone on a new detector", tones({697}, 480), ""},
        {"two rows", tones({697, 852}, 320), ""},
        {"fax tone with a column", silence(320) + tones({1100, 1209}, 320), " ?"},
        {"column 4", tones({852, 1633}, 320), "C"},
    };
    for (const row& r : rows) {
        dtmf_detector d;
        d.feed(pcm(r.audio));
        EXPECT_EQ(s(d.detected()), r.text) << r.name;
    }
}

TEST_F(dtmf_test, zero_samples_have_no_energy) {
    dtmf_detector d;
    d.feed(pcm(silence(160)));
    for (int f = 0; f < dtmf_filter_count; f++) EXPECT_EQ(d.energy(f), 0) << f;
    EXPECT_EQ(d.history_count(' '), 1);
    EXPECT_EQ(d.history_count('?'), 2);
}

TEST_F(dtmf_test, gain_zero_makes_every_block_silent) {
    media_setting_apply(str("dtmf_gain"), str("0"));
    dtmf_detector d;
    d.feed(pcm(tones({697, 1209}, 480)));
    EXPECT_EQ(s(d.detected()), " ");
    EXPECT_EQ(d.steady_tone(), ' ');
}

TEST_F(dtmf_test, blocks_span_feeds_and_odd_bytes_are_ignored) {
    dtmf_detector d;
    d.feed(pcm(silence(100)));
    EXPECT_EQ(d.held_samples(), 100);
    d.feed(pcm(silence(100)));
    EXPECT_EQ(d.held_samples(), 40);
    EXPECT_EQ(d.history_count(' '), 1);

    dtmf_detector odd;
    odd.feed(str('\0', 321));
    EXPECT_EQ(odd.held_samples(), 0);
    EXPECT_EQ(odd.history_count(' '), 1);
}

TEST_F(dtmf_test, steady_tone_needs_three_equal_results) {
    dtmf_detector d;
    EXPECT_EQ(d.steady_tone(), '?');
    std::vector<int16_t> five = tones({770, 1336}, 480);
    d.feed(pcm(std::vector<int16_t>(five.begin(), five.begin() + 320)));
    EXPECT_EQ(d.steady_tone(), '?');
    EXPECT_EQ(d.history_count('5'), 2);
    d.feed(pcm(std::vector<int16_t>(five.begin() + 320, five.end())));
    EXPECT_EQ(d.steady_tone(), '5');
}

// The Part's arithmetic in plain 32 bits, for inputs where it cannot overflow.
std::vector<int32_t> energies_in_32_bits(const std::vector<int16_t>& block, int gain) {
    static const int32_t c[9] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
    std::vector<int32_t> out;
    for (int32_t k : c) {
        int32_t s1 = 0, s2 = 0;
        for (int16_t x16 : block) {
            int32_t x = int32_t(x16) * gain / 256;
            int32_t v = ((k * (s1 >> 8)) >> 7) + x - s2;
            s2 = s1;
            s1 = v;
        }
        int32_t a = s1 >> 8, b = s2 >> 8;
        out.push_back(((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * k) >> 15));
    }
    return out;
}

TEST_F(dtmf_test, energies_equal_plain_32_bit_arithmetic_where_it_does_not_overflow) {
    for (std::vector<double> f : std::vector<std::vector<double>>{{697, 1209}, {941, 1633}, {1100}, {300, 2500}}) {
        std::vector<int16_t> block = tones(f, 160, 3000);
        dtmf_detector d;
        d.feed(pcm(block));
        std::vector<int32_t> expected = energies_in_32_bits(block, 512);
        for (int i = 0; i < dtmf_filter_count; i++) EXPECT_EQ(d.energy(i), expected[size_t(i)]) << f[0] << " " << i;
    }
}

// The recursions in plain 64 bits, for any block.
std::vector<int64_t> energies_in_64_bits(const std::vector<int16_t>& block, int gain) {
    static const int64_t c[9] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
    std::vector<int64_t> out;
    for (int64_t k : c) {
        int64_t s1 = 0, s2 = 0;
        for (int16_t x16 : block) {
            int64_t v = ((k * (s1 >> 8)) >> 7) + int64_t(x16) * gain / 256 - s2;
            s2 = s1;
            s1 = v;
        }
        __int128 a = s1 >> 8, b = s2 >> 8;
        out.push_back(int64_t(((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * k) >> 15)));
    }
    return out;
}

// Blocks that drive each recursion as hard as a sample limit allows (the
// signs of its impulse response, read backwards), just below and above the
// level where the detector changes its arithmetic: the same energies.
TEST_F(dtmf_test, loud_blocks_give_the_energies_of_64_bit_arithmetic) {
    static const double c[9] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
    for (int16_t level : {int16_t(13000), int16_t(13001), int16_t(32767)}) {
        for (double k : c) {
            std::vector<double> u = {1, k / 32768};
            while (u.size() < 160) u.push_back(k / 32768 * u[u.size() - 1] - u[u.size() - 2]);
            std::vector<int16_t> block(160);
            for (size_t i = 0; i < 160; i++) block[i] = u[159 - i] >= 0 ? level : int16_t(-level);
            dtmf_detector d;
            d.feed(pcm(block));
            std::vector<int64_t> expected = energies_in_64_bits(block, 512);
            for (int f = 0; f < dtmf_filter_count; f++)
                EXPECT_EQ(d.energy(f), expected[size_t(f)]) << level << " " << k << " " << f;
        }
    }
}

// Run under the sanitizer build, any overflow of the block arithmetic ends the
// test; the results must still be the characters of the detector.
TEST_F(dtmf_test, full_scale_noise_at_any_gain_does_not_overflow) {
    std::mt19937 random(26);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const char* gain : {"100000", "2147483647", "-2147483648"}) {
        media_settings_clear();
        media_setting_apply(str("dtmf_gain"), str(gain));
        dtmf_gain_forget();
        std::vector<int16_t> noise(1600);
        for (int16_t& v : noise) v = int16_t(sample(random));
        noise[0] = -32768;
        noise[1] = 32767;
        dtmf_detector d;
        d.feed(pcm(noise));
        d.feed(pcm(silence(320)));
        d.feed(pcm(tones({852, 1477}, 320, 16000)));
        for (char c : s(d.detected())) EXPECT_NE(std::string(" ?F0123456789*#ABCD").find(c), std::string::npos) << gain;
        // Only a gain that keeps the scaled tone unclipped can still hear it.
        if (std::string(gain) == "100000") {
            EXPECT_NE(s(d.detected()).find('9'), std::string::npos);
        }
    }
}

// The tables as given: P periods in N samples, 2000·sin truncated toward
// zero and kept below 2000.
std::vector<int16_t> table(int n, int p) {
    std::vector<int16_t> t;
    for (int k = 0; k < n; k++) {
        int v = int(2000 * std::sin(2 * M_PI * p * k / n));
        t.push_back(int16_t(std::max(-1999, std::min(1999, v))));
    }
    return t;
}

TEST_F(dtmf_test, generator_plays_the_tone_tables_of_each_key) {
    struct tab {
        int n, p;
    };
    const tab t697{23, 2}, t770{52, 5}, t852{47, 5}, t941{17, 2}, t1209{53, 8}, t1336{6, 1}, t1477{65, 12};
    const tab rows[12] = {t941, t697, t697, t697, t770, t770, t770, t852, t852, t852, t941, t941};
    const tab cols[12] = {t1336, t1209, t1336, t1477, t1209, t1336, t1477, t1209, t1336, t1477, t1209, t1477};
    for (int key = 0; key < 12; key++) {
        std::vector<int16_t> r = table(rows[key].n, rows[key].p), c = table(cols[key].n, cols[key].p);
        dtmf_tone_generator g;
        for (int piece = 0; piece < 3; piece++) {
            str out = dtmf_tone_generate(g, key);
            ASSERT_EQ(out.length(), 160);
            for (int i = 0; i < dtmf_tone_samples; i++) {
                int k = piece * dtmf_tone_samples + i;
                int16_t v;
                std::memcpy(&v, out.data() + 2 * i, 2);
                ASSERT_EQ(v, r[size_t(k % rows[key].n)] + c[size_t(k % cols[key].n)]) << key << " " << k;
                ASSERT_LT(std::abs(v), 4000);
            }
        }
    }
}

TEST_F(dtmf_test, generator_silence_restart_and_star) {
    dtmf_tone_generator g;
    EXPECT_EQ(dtmf_tone_generate(g, 12), str('\0', 160));
    EXPECT_EQ(dtmf_tone_generate(g, -1), str('\0', 160));
    EXPECT_EQ(g.key, 0);

    // Two pieces of 5 continue; a change to 6 and back to 5 starts 5 again.
    dtmf_tone_generator a, b;
    str first = dtmf_tone_generate(a, 5);
    str second = dtmf_tone_generate(a, 5);
    EXPECT_NE(first, second);
    dtmf_tone_generate(a, 6);
    EXPECT_EQ(dtmf_tone_generate(a, 5), first);
    EXPECT_EQ(dtmf_tone_generate(b, 5), first);

    // Key 10 is 941 + 1209 Hz: the detector hears "*". The generator's level
    // sits at the detector's silence threshold at the default gain, so the
    // detector listens at twice that gain.
    media_setting_apply(str("dtmf_gain"), str("1024"));
    dtmf_tone_generator star;
    dtmf_detector d;
    for (int i = 0; i < 6; i++) d.feed(dtmf_tone_generate(star, 10));
    EXPECT_EQ(s(d.detected()), "*");
}

#if QUILM_HAVE_SPANDSP
void collect(void* user, const char* digits, int len) { static_cast<std::string*>(user)->append(digits, size_t(len)); }
#endif

TEST_F(dtmf_test, spandsp_decodes_our_tones_and_we_decode_spandsp) {
#if !QUILM_HAVE_SPANDSP
    FAIL() << "spandsp is missing: " << test_peer::install_hint("libspandsp-dev");
#else
    const std::string keys = "0123456789*#";
    // Ours to spandsp: 100 ms tone, 100 ms gap per key.
    std::vector<int16_t> audio;
    dtmf_tone_generator g;
    for (int key = 0; key < 12; key++) {
        for (int piece = 0; piece < 10; piece++) {
            str t = dtmf_tone_generate(g, key);
            const int16_t* p = reinterpret_cast<const int16_t*>(t.data());
            audio.insert(audio.end(), p, p + dtmf_tone_samples);
        }
        audio.insert(audio.end(), 800, 0);
    }
    std::string heard;
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, collect, &heard);
    ASSERT_NE(rx, nullptr);
    dtmf_rx(rx, audio.data(), int(audio.size()));
    dtmf_rx_free(rx);
    EXPECT_EQ(heard, keys);

    // spandsp's to ours.
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    ASSERT_NE(tx, nullptr);
    dtmf_tx_put(tx, keys.c_str(), int(keys.size()));
    std::vector<int16_t> sent;
    int16_t buffer[160];
    for (int n; (n = dtmf_tx(tx, buffer, 160)) > 0;) sent.insert(sent.end(), buffer, buffer + n);
    dtmf_tx_free(tx);
    sent.insert(sent.end(), 800, 0);
    dtmf_detector d;
    d.feed(pcm(sent));
    std::string ours;
    for (char c : s(d.detected()))
        if (c != ' ' && c != '?') ours += c;
    EXPECT_EQ(ours, keys);
#endif
}

}  // namespace

}  // namespace dtmf_tones_test
