/*
 * Feeds blocks of 8 kHz samples into the audio streams of an RTP port and checks what gathers in
 * their buffers and when it is reported. Streams are set up by media_stream commands through the
 * loop harness, while the samples go in by direct calls of stream_audio. Reports come back as
 * stream_audio events, which the fixture collects after pumping the loop. The first test works on
 * the upsampler and a bare stream, without a port.
 */
#include "media/audio_streams.h"
#include "media/media_port.h"
#include "media/wav_format.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include <gtest/gtest.h>

namespace audio_streams_test {

using namespace media_harness;

namespace {

// Low byte first, as the streams hold linear samples: -32768 becomes the bytes 00 80.
str le16(int v) {
    str out;
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
    return out;
}

str constant(int value, int samples) {
    str out;
    for (int i = 0; i < samples; i++) out += le16(value);
    return out;
}

// Joins the two bytes unsigned and converts to int16_t last, so 00 80 reads as -32768 and not as
// 32768.
int sample(const str& text, int i) { return int16_t(uint16_t(text.at(2 * i) | (text.at(2 * i + 1) << 8))); }

TEST(upsampler, constant_ramp_and_full_scale) {
    upsampler u;
    for (int i = 0; i < 4; i++) u.push(0.25f);
    EXPECT_FLOAT_EQ(u.next(0.5f), 0.25f);
    EXPECT_FLOAT_EQ(u.next(0.5f), 0.25f);
    upsampler r;
    // Four pushes fill the window 0, 0.1, 0.2, 0.3. Output starts at the second sample and moves a
    // quarter of the way to the third with every call: 0.1, 0.125, 0.15.
    for (int i = 0; i < 4; i++) r.push(0.1f * float(i));
    EXPECT_NEAR(r.next(0.25f), 0.1f, 1e-6);
    EXPECT_NEAR(r.next(0.25f), 0.125f, 1e-6);
    EXPECT_NEAR(r.next(0.25f), 0.15f, 1e-6);
    audio_stream s;
    s.rate = 16000;
    str loud;
    // Jumps between the two extremes make interpolation overshoot the most. The 40 samples double
    // to 80 at 16 kHz, which is 160 bytes, and -32768 itself must come out as no less than -32767.
    for (int i = 0; i < 40; i++) loud += le16(i % 2 ? 32767 : -32768);
    s.append(loud);
    ASSERT_EQ(s.buffer.length(), 160);
    for (int i = 0; i < 80; i++) {
        EXPECT_LE(sample(s.buffer, i), 32767);
        EXPECT_GE(sample(s.buffer, i), -32767);
    }
}

class audio_streams_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
        h.send(C::create_port, port_field(1));
    }
    void TearDown() override {
        h.close();
        media_dir_test::TearDown();
    }
    rtp_port& p() { return *media_port_at(1); }
    std::vector<event_seen> chunks() {
        h.pump();
        std::vector<event_seen> out;
        for (const event_seen& e : h.events())
            if (e.tag == int(E::stream_audio)) out.push_back(e);
        return out;
    }
};

TEST_F(audio_streams_test, formats_and_reports) {
    // Codec 7 stores one byte a sample, so 80 samples give 80 bytes. Codec 1 at 16000 Hz stores
    // two bytes a sample at twice the rate, 320 bytes.
    h.send(C::media_stream, port_field(1) + field(F::stream_name, "ts") + field(F::codec, 7));
    h.send(C::media_stream, port_field(1) + field(F::stream_name, "js") + field(F::codec, 1) +
                                field(F::stream_sample_rate, 16000));
    stream_audio(p(), constant(1000, 80));
    EXPECT_EQ(p().streams().streams[str("ts")].buffer.length(), 80);
    EXPECT_EQ(p().streams().streams[str("js")].buffer.length(), 320);
    // Four blocks give js 1280 bytes, past the 1000 that trigger a report, and ts only 320, which
    // stay in the buffer.
    for (int i = 0; i < 3; i++) stream_audio(p(), constant(1000, 80));
    std::vector<event_seen> seen = chunks();
    ASSERT_EQ(seen.size(), 1u) << "the 16 kHz stream passed 1000 bytes";
    EXPECT_EQ(media_test::s(seen[0].fields().text(F::stream_kind)), "js");
    // The same parameters keep the buffer; codec 255 removes the stream.
    h.send(C::media_stream, port_field(1) + field(F::stream_name, "ts") + field(F::codec, 7));
    EXPECT_EQ(p().streams().streams[str("ts")].buffer.length(), 320);
    h.send(C::media_stream, port_field(1) + field(F::stream_name, "none") + field(F::codec, 255));
    // count() and not operator[], which would create the very entry that must be absent.
    EXPECT_EQ(p().streams().streams.count(str("none")), 0u);
    // The rest goes out when the port is deleted.
    h.send(C::delete_port, port_field(1));
    seen = chunks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(media_test::s(seen[0].fields().text(F::stream_kind)), "ts");
    EXPECT_FALSE(seen[0].fields().has(F::flush_now));
}

TEST_F(audio_streams_test, gated_stream_reports_end_of_speech_once) {
    h.send(C::media_stream, port_field(1) + field(F::stream_name, "ts") + field(F::codec, 1) +
                                field(F::stream_flag, "true"));
    // One quiet block, then two loud ones that open the gate. The 120 quiet blocks of 20 ms after
    // them are 2.4 s of silence, during which the end may be flagged just once.
    for (int i = 0; i < 3; i++) stream_audio(p(), constant(i == 0 ? 20 : 8000, 160));
    chunks();
    for (int i = 0; i < 120; i++) stream_audio(p(), constant(20, 160));
    int ends = 0;
    for (const event_seen& e : chunks()) ends += e.fields().flag(F::flush_now);
    EXPECT_EQ(ends, 1);
}

}  // namespace

}  // namespace audio_streams_test
