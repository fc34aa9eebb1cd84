// G.722 and G.726-32 through codec_encode and codec_decode, bit for bit
// against spandsp's coders on the same signals, and the payload layouts and
// state carry-over the media path relies on.
#include "core/str.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/g722.h"
#include "media/g726.h"
#include "media/wav_format.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if QUILM_HAVE_SPANDSP
// Only the two coders: spandsp's G.711 helpers share names with ours.
#include <spandsp/telephony.h>
#include <spandsp/bitstream.h>
#include <spandsp/g722.h>
#include <spandsp/g726.h>
#endif

namespace g7xx_codecs_test {

namespace {

using samples = std::vector<int16_t>;

constexpr int three_seconds = 24000;

str text_of(const samples& v) { return str(reinterpret_cast<const char*>(v.data()), int(v.size() * 2)); }

samples samples_of(const str& s) {
    samples v(size_t(s.length() / 2));
    std::memcpy(v.data(), s.data(), v.size() * 2);
    return v;
}

std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

// The test signals, 3 s at 8000 Hz each.
struct signal_case {
    const char* name;
    samples audio;
};

samples tone(double from_hz, double to_hz, double peak) {
    samples v(three_seconds);
    double phase = 0;
    for (int i = 0; i < three_seconds; i++) {
        double hz = from_hz + (to_hz - from_hz) * i / three_seconds;
        v[size_t(i)] = int16_t(std::lround(peak * std::sin(phase)));
        phase += 2 * M_PI * hz / 8000.0;
    }
    return v;
}

samples noise(double rms) {
    samples v(three_seconds);
    uint32_t seed = 12345;
    for (auto& s : v) {
        // Twelve uniform values give a near-normal one of variance 1.
        double sum = -6;
        for (int k = 0; k < 12; k++) {
            seed = seed * 1664525u + 1013904223u;
            sum += (seed >> 8) / double(1 << 24);
        }
        double x = rms * sum;
        s = int16_t(x > 32767 ? 32767 : x < -32768 ? -32768 : std::lround(x));
    }
    return v;
}

samples square() {
    samples v(three_seconds);
    for (int i = 0; i < three_seconds; i++) v[size_t(i)] = (i / 10) % 2 ? int16_t(-32768) : int16_t(32767);
    return v;
}

// tests/fixtures/audio/sentence_8k.wav, made once with
//   espeak-ng -w s.wav "The quick brown fox calls the front desk at seven."
//   sox s.wav -r 8000 -c 1 -b 16 -e signed sentence_8k.wav trim 0 3
samples sentence() {
    std::string file = read_file(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/audio/sentence_8k.wav");
    wav_info info = wav_parse(str(file.data(), int(file.size())));
    return samples_of(info.data);
}

std::vector<signal_case> signals() {
    return {
        {"silence", samples(three_seconds, 0)},
        {"1 kHz at -10 dBFS", tone(1000, 1000, 32767 * std::pow(10, -10 / 20.0))},
        {"sweep 100-3800 Hz", tone(100, 3800, 16000)},
        {"white noise at -20 dBFS", noise(32767 * std::pow(10, -20 / 20.0))},
        {"spoken sentence", sentence()},
        {"full-scale square wave", square()},
    };
}

// Through the dispatchers in 10 ms blocks, as the media path codes.
str encode_blocks(codec_state& state, int codec, const samples& audio) {
    str out;
    for (size_t at = 0; at + 80 <= audio.size(); at += 80)
        out += codec_encode(state, codec, text_of(samples(audio.begin() + long(at), audio.begin() + long(at + 80))));
    return out;
}

samples decode_blocks(codec_state& state, int codec, const str& payload, int bytes_per_block) {
    samples out;
    for (int at = 0; at < payload.length(); at += bytes_per_block) {
        samples part = samples_of(codec_decode(state, codec, payload.substr(at, bytes_per_block), false));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

#if QUILM_HAVE_SPANDSP
// The 16000 Hz sequence our encoder gives its filter, in spandsp's 16-bit
// scale: per sample x = s / 4 (p the previous x), 2 ((p + x) / 2) then 2 x.
samples wideband_pairs(const samples& audio) {
    samples out;
    int p = 0;
    for (int16_t s : audio) {
        int x = s / 4;
        out.push_back(int16_t(2 * ((p + x) / 2)));
        out.push_back(int16_t(2 * x));
        p = x;
    }
    return out;
}

str spandsp_g722_encode(const samples& audio) {
    samples wide = wideband_pairs(audio);
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> out(audio.size());
    int n = g722_encode(e, out.data(), wide.data(), int(wide.size()));
    g722_encode_free(e);
    return str(out.data(), n);
}

samples spandsp_g722_decode(const str& bytes) {
    g722_decode_state_t* d = g722_decode_init(nullptr, 64000, 0);
    samples out(size_t(2 * bytes.length()));
    int n = g722_decode(d, out.data(), bytes.udata(), bytes.length());
    g722_decode_free(d);
    out.resize(size_t(n));
    return out;
}

str spandsp_g726_encode(const samples& audio) {
    g726_state_t* e = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<uint8_t> out(audio.size());
    int n = g726_encode(e, out.data(), audio.data(), int(audio.size()));
    g726_free(e);
    return str(out.data(), n);
}

samples spandsp_g726_decode(const str& bytes) {
    g726_state_t* d = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    samples out(size_t(2 * bytes.length()));
    int n = g726_decode(d, out.data(), bytes.udata(), bytes.length());
    g726_free(d);
    out.resize(size_t(n));
    return out;
}

// Each of our samples is within 1 of the sum of spandsp's two for the byte;
// where that sum passes 16 bits ours sits at the limit. spandsp stores its
// 16 kHz samples with 16-bit wrap-around, not saturation: each of its two
// sample phases is unwrapped by continuity first. Gives the first failure,
// or "".
std::string g722_decoded_match(const samples& ours, const samples& wide) {
    if (wide.size() != 2 * ours.size())
        return "spandsp gave " + std::to_string(wide.size()) + " samples for " + std::to_string(ours.size());
    long previous[2] = {0, 0};
    for (size_t i = 0; i < ours.size(); i++) {
        long pair[2];
        for (int k = 0; k < 2; k++) {
            long v = wide[2 * i + size_t(k)], best = v;
            for (long m = -2; m <= 2; m++)
                if (std::labs(v + 65536 * m - previous[k]) < std::labs(best - previous[k])) best = v + 65536 * m;
            pair[k] = previous[k] = best;
        }
        long a = pair[0], b = pair[1];
        long sum = a + b;
        long want = sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum;
        bool ok = sum == want ? std::abs(ours[i] - sum) <= 1 : ours[i] == want;
        if (!ok)
            return "sample " + std::to_string(i) + ": ours " + std::to_string(ours[i]) + ", spandsp " +
                   std::to_string(a) + " + " + std::to_string(b);
    }
    return "";
}

size_t first_difference(const str& a, const str& b) {
    size_t n = size_t(std::min(a.length(), b.length()));
    for (size_t i = 0; i < n; i++)
        if (a.at(int(i)) != b.at(int(i))) return i;
    return n;
}
#endif

TEST(g7xx_codecs, g722_equals_spandsp) {
#if !QUILM_HAVE_SPANDSP
    FAIL() << "spandsp is missing: " << test_peer::install_hint("libspandsp-dev");
#else
    for (const signal_case& c : signals()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.audio.size(), size_t(three_seconds));
        codec_state state;
        str ours = encode_blocks(state, codec_g722, c.audio);
        str theirs = spandsp_g722_encode(c.audio);
        ASSERT_EQ(ours.length(), three_seconds);
        EXPECT_EQ(first_difference(ours, theirs), size_t(three_seconds));
        samples decoded = decode_blocks(state, codec_g722, ours, 80);
        EXPECT_EQ(g722_decoded_match(decoded, spandsp_g722_decode(ours)), "");
    }
#endif
}

// Hostile or broken streams: every constant byte value decoded for 1 s.
TEST(g7xx_codecs, g722_constant_bytes_decode_as_spandsp) {
#if !QUILM_HAVE_SPANDSP
    FAIL() << "spandsp is missing: " << test_peer::install_hint("libspandsp-dev");
#else
    for (int byte = 0; byte < 256; byte++) {
        SCOPED_TRACE(byte);
        str payload(static_cast<unsigned char>(byte), 8000);
        codec_state state;
        samples ours = decode_blocks(state, codec_g722, payload, 160);
        EXPECT_EQ(g722_decoded_match(ours, spandsp_g722_decode(payload)), "");
    }
#endif
}

TEST(g7xx_codecs, g726_equals_spandsp) {
#if !QUILM_HAVE_SPANDSP
    FAIL() << "spandsp is missing: " << test_peer::install_hint("libspandsp-dev");
#else
    for (const signal_case& c : signals()) {
        SCOPED_TRACE(c.name);
        codec_state state;
        str ours = encode_blocks(state, codec_g726_32, c.audio);
        str theirs = spandsp_g726_encode(c.audio);
        ASSERT_EQ(ours.length(), three_seconds / 2);
        EXPECT_EQ(first_difference(ours, theirs), size_t(three_seconds / 2));
        samples decoded = decode_blocks(state, codec_g726_32, ours, 40);
        samples want = spandsp_g726_decode(ours);
        ASSERT_EQ(decoded.size(), want.size());
        // spandsp's linear output wraps where the reconstructed signal passes
        // 14 bits; ours sits at the limit there.
        auto same = [](int ours, int theirs) {
            if (ours == theirs) return true;
            if (ours == 32764) return theirs < 0 && theirs + 65536 > 32764;
            if (ours == -32768) return theirs > 0 && theirs - 65536 < -32768;
            return false;
        };
        size_t i = 0;
        while (i < want.size() && same(decoded[i], want[i])) i++;
        EXPECT_EQ(i, want.size()) << "ours " << (i < want.size() ? decoded[i] : 0) << ", spandsp "
                                  << (i < want.size() ? want[i] : 0);
    }
#endif
}

// The payload layouts and the state a stream carries between payloads.
TEST(g7xx_codecs, payload_layouts_and_carry_over) {
    samples speech = tone(300, 3000, 12000);
    samples block(speech.begin(), speech.begin() + 80);
    samples first_half(block.begin(), block.begin() + 40), second_half(block.begin() + 40, block.end());
    struct layout {
        int codec;
        int bytes;
    };
    for (layout l : {layout{codec_g722, 80}, layout{codec_g726_32, 40}}) {
        SCOPED_TRACE(l.codec);
        codec_state one, two;
        str whole = codec_encode(one, l.codec, text_of(block));
        EXPECT_EQ(whole.length(), l.bytes);
        str parts = codec_encode(two, l.codec, text_of(first_half));
        parts += codec_encode(two, l.codec, text_of(second_half));
        EXPECT_EQ(parts, whole);
        EXPECT_EQ(codec_decode(one, l.codec, whole, false).length(), 160);
        EXPECT_TRUE(codec_encode(one, l.codec, str()).empty());
        EXPECT_TRUE(codec_decode(one, l.codec, str(), true).empty());
        // A talk-spurt restart and a codec change leave these coders as they were.
        codec_state plain, reset;
        codec_encode(reset, codec_pcmu, text_of(block));
        codec_encode(plain, l.codec, text_of(block));
        codec_encode(reset, l.codec, text_of(block));
        reset.reset_codec(l.codec);
        codec_encode(reset, codec_gsm, text_of(block));
        str after_reset = codec_encode(reset, l.codec, text_of(block));
        EXPECT_EQ(after_reset, codec_encode(plain, l.codec, text_of(block)));
        // A copied state starts afresh.
        codec_state copy(plain);
        codec_state fresh;
        str from_copy = codec_encode(copy, l.codec, text_of(block));
        EXPECT_EQ(from_copy, codec_encode(fresh, l.codec, text_of(block)));
    }
    // The first G.722 byte of a payload depends on the last sample before it.
    codec_state a, b;
    codec_encode(a, codec_g722, text_of(samples(80, 0)));
    codec_encode(b, codec_g722, text_of(samples(80, 0)));
    samples bumped(80, 0);
    bumped[79] = 20000;
    codec_encode(b, codec_g722, text_of(bumped));
    codec_encode(a, codec_g722, text_of(samples(80, 0)));
    samples next(80, 0);
    str after_silence = codec_encode(a, codec_g722, text_of(next));
    EXPECT_NE(after_silence.at(0), codec_encode(b, codec_g722, text_of(next)).at(0));
}

TEST(g7xx_codecs, g726_nibbles_and_sample_range) {
    // The first sample's code is in the upper half of the byte.
    samples pair = {8000, -8000};
    codec_state state;
    str byte = codec_encode(state, codec_g726_32, text_of(pair));
    g726_state direct;
    direct.init();
    int first = g726_encode(direct, 8000), second = g726_encode(direct, -8000);
    EXPECT_EQ(byte.at(0), (first << 4) | second);
    // 0x0F: the sample of code 0, then that of code 15.
    g726_state d;
    d.init();
    int code0 = g726_decode(d, 0), code15 = g726_decode(d, 15);
    codec_state fresh;
    EXPECT_EQ(samples_of(codec_decode(fresh, codec_g726_32, str(char(0x0F)), false)), (samples{int16_t(code0), int16_t(code15)}));
    // Every decoded sample of any bytes is a multiple of 4 in 16 bits.
    uint32_t seed = 7;
    for (int run = 0; run < 4; run++) {
        str bytes;
        char* w = bytes.writable(4000);
        for (int i = 0; i < 4000; i++) {
            seed = seed * 1103515245u + 12345u;
            w[i] = char(run == 0 ? 0x77 : run == 1 ? 0x88 : seed >> 16);
        }
        codec_state s;
        for (int16_t v : samples_of(codec_decode(s, codec_g726_32, bytes, false))) {
            ASSERT_EQ(v % 4, 0);
            ASSERT_LE(v, 32764);
        }
    }
}

}  // namespace

}  // namespace g7xx_codecs_test
