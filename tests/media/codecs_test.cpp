#include "media/codecs.h"
#include "media/codec_registry.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace codecs_test {

namespace {

str samples_of(const std::vector<short>& v) {
    return str(reinterpret_cast<const char*>(v.data()), int(v.size() * 2));
}

std::vector<short> to_vector(const str& s) {
    std::vector<short> v(size_t(s.length() / 2));
    std::memcpy(v.data(), s.data(), v.size() * 2);
    return v;
}

// count samples of a sine at the frequency, 8000 Hz.
std::vector<short> sine(int count, double frequency, double amplitude, int start = 0) {
    std::vector<short> v(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        v[size_t(i)] = short(std::lround(amplitude * std::sin(2 * M_PI * frequency * (start + i) / 8000.0)));
    return v;
}

// Power of one frequency (Goertzel) over the samples.
double goertzel(const std::vector<short>& v, size_t from, size_t count, double frequency) {
    double k = 2 * std::cos(2 * M_PI * frequency / 8000.0), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count && i < v.size(); i++) {
        double s0 = v[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The tone stands at least 20 dB above the other probe frequencies.
void expect_tone(const std::vector<short>& v, size_t from, size_t count, double frequency) {
    double tone = goertzel(v, from, count, frequency);
    EXPECT_GT(tone, 0);
    for (double other : {300.0, 500.0, 1500.0, 2000.0, 3000.0})
        EXPECT_GT(10 * std::log10(tone / (goertzel(v, from, count, other) + 1)), 20) << other;
}

struct encode_case {
    bool ulaw;
    int sample;
    int code;
};

TEST(codecs, g711_compression_of_edge_samples) {
    const encode_case cases[] = {
        {true, 0, 0xFF},      {true, -1, 0xFF},     {true, 2, 0xFE},      {true, -3, 0x7F},
        {true, 32767, 0x80},  {true, -32768, 0x00}, {true, -31612, 0x01}, {true, 32766, 0x80},
        {false, 0, 0xD5},     {false, -8, 0xD5},    {false, 8, 0xD4},     {false, -9, 0x55},
        {false, 32767, 0xAA}, {false, -32768, 0x2A}, {false, 32760, 0xAA},
    };
    for (const encode_case& c : cases) {
        str in = samples_of({short(c.sample)});
        str out = c.ulaw ? ulaw_encode(in) : alaw_encode(in);
        ASSERT_EQ(out.length(), 1);
        EXPECT_EQ(out.at(0), c.code) << (c.ulaw ? "ulaw " : "alaw ") << c.sample;
    }
    // An odd final byte is not a sample.
    str odd = samples_of({0, 0});
    odd += char(5);
    EXPECT_EQ(ulaw_encode(odd).length(), 2);
    EXPECT_EQ(alaw_encode(odd).length(), 2);
}

struct decode_case {
    bool ulaw;
    int code;
    int sample;
};

TEST(codecs, g711_expansion_follows_the_standard_values) {
    // mu-law 14-bit values times 4, A-law 13-bit values times 8.
    const decode_case cases[] = {
        {true, 0x00, -32124}, {true, 0x80, 32124}, {true, 0x7F, 0},       {true, 0xFF, 0},
        {true, 0x0F, -16764}, {true, 0xFE, 8},     {true, 0x70, -120},    {false, 0x55, -8},
        {false, 0xD5, 8},     {false, 0x2A, -32256}, {false, 0xAA, 32256}, {false, 0x80, 5504},
    };
    for (const decode_case& c : cases) {
        str in(char(c.code));
        std::vector<short> out = to_vector(c.ulaw ? ulaw_decode(in) : alaw_decode(in));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.sample) << (c.ulaw ? "ulaw " : "alaw ") << c.code;
    }
}

TEST(codecs, g711_codes_survive_expansion_and_compression) {
    // Positive mu-law values come back as their code. Rounding before the
    // compression and the one's complement of negative values may move a value
    // onto the neighbouring code, whose value is at most one step away.
    for (int c = 0; c < 256; c++) {
        auto code = static_cast<unsigned char>(c);
        int u = ulaw_to_linear(code);
        int a = alaw_to_linear(code);
        if (u > 0) {
            EXPECT_EQ(linear_to_ulaw(u), c) << c;
        }
        EXPECT_LE(std::abs(ulaw_to_linear(linear_to_ulaw(u)) - u), 1024) << c;
        EXPECT_LE(std::abs(alaw_to_linear(linear_to_alaw(a)) - a), 1024) << c;
    }
    // mu-law has two zeros; both compress to the positive one.
    EXPECT_EQ(linear_to_ulaw(ulaw_to_linear(0x7F)), 0xFF);
}

// Short texts keep their bytes inside the value, at any alignment: decoding a
// few codes must still give every sample (the sanitizer build checks how).
TEST(codecs, g711_decoding_of_short_texts) {
    for (int n = 1; n <= 9; n++) {
        str codes;
        for (int i = 0; i < n; i++) codes += str(char(0x10 * i + 3), 1);
        str u = ulaw_decode(codes), a = alaw_decode(codes);
        ASSERT_EQ(u.length(), 2 * n);
        ASSERT_EQ(a.length(), 2 * n);
        for (int i = 0; i < n; i++) {
            short su, sa;
            memcpy(&su, u.data() + 2 * i, 2);
            memcpy(&sa, a.data() + 2 * i, 2);
            EXPECT_EQ(su, ulaw_to_linear(codes.udata()[i])) << n << " " << i;
            EXPECT_EQ(sa, alaw_to_linear(codes.udata()[i])) << n << " " << i;
        }
    }
}

TEST(codecs, linear_formats_and_dispatch) {
    codec_registry_init();
    codec_state state;
    str in = samples_of({0x0102, -2});
    EXPECT_EQ(codec_encode(state, codec_internal, in), in);
    str big = codec_encode(state, codec_l16, in);
    ASSERT_EQ(big.length(), 4);
    EXPECT_EQ(big.at(0), 0x01);
    EXPECT_EQ(big.at(1), 0x02);
    EXPECT_EQ(big.at(2), 0xFF);
    EXPECT_EQ(big.at(3), 0xFE);
    EXPECT_EQ(codec_encode(state, codec_l16b, in), big);
    str little = codec_encode(state, codec_l16l, in);
    EXPECT_EQ(little.at(0), 0x02);
    EXPECT_EQ(little.at(1), 0x01);
    for (int codec : {codec_l16, codec_l16l, codec_l16b})
        EXPECT_EQ(codec_decode(state, codec, codec_encode(state, codec, in), false), in);
    // Comfort noise carries no audio; telephone events and unknown ids are mu-law.
    EXPECT_TRUE(codec_encode(state, codec_cn_8000, in).empty());
    EXPECT_TRUE(codec_decode(state, codec_cn_48000, str("abc"), false).empty());
    EXPECT_EQ(codec_decode(state, codec_telephone_event_8000, str(char(0x80)), false),
              ulaw_decode(str(char(0x80))));
    EXPECT_EQ(codec_encode(state, 99, in), ulaw_encode(in));
    EXPECT_EQ(codec_encode(state, codec_pcmu, str()), str());
    // Every codec of the registry is coded: 10 ms of a tone give a payload
    // that decodes to 10 ms again.
    str block = samples_of(sine(80, 1000, 8000));
    for (int codec : {codec_pcmu, codec_pcma, codec_g722, codec_g726_32, codec_g729}) {
        codec_state fresh;
        str payload = codec_encode(fresh, codec, block);
        EXPECT_FALSE(payload.empty()) << codec;
        EXPECT_EQ(codec_decode(fresh, codec, payload, true).length(), 160) << codec;
    }
}

TEST(codecs, conceal_gives_silence_except_for_opus) {
    codec_state state;
    for (int codec : {codec_pcmu, codec_pcma, codec_gsm}) EXPECT_EQ(codec_conceal_10ms(state, codec), str('\0', 160));
    // Opus conceals after it has decoded something.
    std::vector<short> tone = sine(160, 1000, 8000);
    str packet;
    packet = codec_encode(state, codec_opus, samples_of(std::vector<short>(tone.begin(), tone.begin() + 80)));
    packet = codec_encode(state, codec_opus, samples_of(std::vector<short>(tone.begin() + 80, tone.end())));
    ASSERT_FALSE(packet.empty());
    codec_decode(state, codec_opus, packet, true);
    EXPECT_EQ(codec_conceal_10ms(state, codec_opus).length(), 160);
}

TEST(codecs, gsm_frames_every_20_ms_and_round_trips) {
    codec_state state;
    std::vector<short> tone = sine(8000, 1000, 8000);
    std::vector<short> decoded;
    for (int block = 0; block < 100; block++) {
        std::vector<short> part(tone.begin() + block * 80, tone.begin() + block * 80 + 80);
        str frame = codec_encode(state, codec_gsm, samples_of(part));
        // Empty, a 33-byte frame, empty, a frame...
        ASSERT_EQ(frame.length(), block % 2 ? 33 : 0) << block;
        if (frame.empty()) continue;
        str first = codec_decode(state, codec_gsm, frame, false);
        EXPECT_EQ(first.length(), 160);
        EXPECT_EQ(state.decoded_pending.length(), 160);
        str second = state.next_10ms();
        EXPECT_EQ(second.length(), 160);
        EXPECT_TRUE(state.decoded_pending.empty());
        for (short v : to_vector(first + second)) decoded.push_back(v);
    }
    ASSERT_EQ(decoded.size(), 8000u);
    expect_tone(decoded, 1600, 6400, 1000);
}

TEST(codecs, gsm_payload_layouts) {
    codec_state coder;
    std::vector<short> tone = sine(640, 1000, 8000);
    str frames = codec_encode(coder, codec_gsm, samples_of(tone));
    ASSERT_EQ(frames.length(), 4 * 33);
    codec_state state;
    // 66 bytes are two plain frames; whole hands out everything.
    EXPECT_EQ(codec_decode(state, codec_gsm, frames.left(66), true).length(), 640);
    EXPECT_TRUE(state.decoded_pending.empty());
    // 65 bytes are one WAV49 pair of two halves.
    EXPECT_EQ(codec_decode(state, codec_gsm, frames.left(65), true).length(), 640);
    // A new payload drops what was not taken of the last one.
    codec_decode(state, codec_gsm, frames.left(66), false);
    EXPECT_EQ(state.decoded_pending.length(), 480);
    EXPECT_EQ(codec_decode(state, codec_gsm, frames.left(33), true).length(), 320);
    // Short of a pair: nothing.
    EXPECT_TRUE(codec_decode(state, codec_gsm, frames.left(40), true).empty());
    // Another codec drops the pending GSM input.
    codec_encode(coder, codec_gsm, samples_of(std::vector<short>(80)));
    EXPECT_EQ(coder.gsm_pending.length(), 160);
    codec_encode(coder, codec_pcmu, samples_of(std::vector<short>(80)));
    EXPECT_TRUE(coder.gsm_pending.empty());
}

TEST(codecs, opus_packets_every_20_ms_and_round_trip) {
    codec_state state;
    codec_state far_end;
    std::vector<short> tone = sine(16000, 1000, 8000);
    std::vector<short> decoded;
    int packets = 0;
    for (int block = 0; block < 200; block++) {
        std::vector<short> part(tone.begin() + block * 80, tone.begin() + block * 80 + 80);
        str packet = codec_encode(state, codec_opus, samples_of(part));
        if (block % 2 == 0) {
            ASSERT_TRUE(packet.empty()) << block;
            continue;
        }
        if (packet.empty()) continue;   // libopus made fewer than 3 bytes
        packets++;
        EXPECT_LE(packet.length(), 512);
        EXPECT_EQ(opus_coder::frame_samples(packet), 160);
        str out = codec_decode(far_end, codec_opus, packet, true);
        EXPECT_EQ(out.length(), 320);
        for (short v : to_vector(out)) decoded.push_back(v);
    }
    EXPECT_GT(packets, 90);
    ASSERT_GT(decoded.size(), 12000u);
    expect_tone(decoded, 4000, 8000, 1000);
    EXPECT_EQ(opus_coder::frame_samples(str()), 0);
    // Garbage decodes to nothing; a reset keeps the coder usable.
    EXPECT_TRUE(codec_decode(far_end, codec_opus, str("\xff\xff\xff\xff"), true).empty());
    far_end.reset_codec(codec_opus);
}

TEST(codecs, opus_coder_copies_share_one_body) {
    std::vector<short> tone = sine(320, 1000, 8000);
    auto part = [&](int block) {
        return samples_of(std::vector<short>(tone.begin() + block * 80, tone.begin() + block * 80 + 80));
    };
    opus_coder a;
    {
        opus_coder b(a);
        opus_coder c;
        c = b;
        // The pending input belongs to the shared body: half a frame through
        // one copy and half through another make one packet.
        EXPECT_TRUE(b.encode(part(0)).empty());
        EXPECT_FALSE(c.encode(part(1)).empty());
    }
    // The last copies went; the first still codes.
    EXPECT_TRUE(a.encode(part(2)).empty());
    EXPECT_FALSE(a.encode(part(3)).empty());
}

}  // namespace

namespace {

// The coders are made on first use: whichever call comes first, and a reset
// before any use, leave a working coder.
TEST(codecs, opus_coder_made_on_first_use) {
    std::vector<short> tone = sine(160, 1000, 8000);
    str frame = samples_of(tone);
    {
        opus_coder fresh;
        EXPECT_EQ(fresh.conceal(80).length(), 160);
    }
    opus_coder sender;
    sender.reset();
    sender.reset_decoder();
    str packet = sender.encode(frame);
    ASSERT_FALSE(packet.empty());
    opus_coder receiver;
    EXPECT_EQ(receiver.decode(packet).length(), 320);
}

}  // namespace

}  // namespace codecs_test
