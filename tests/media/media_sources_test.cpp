/*
 * Plays cached files, pauses, key tones and inline buffers through media_source and checks the
 * samples, lengths and positions that come out. The fixture stores a file's bytes in the audio
 * cache before a source opens it, so a read finds them at once; a name that was not stored leaves
 * a request event, which the loop harness gathers when pumped. Output is 16-bit little-endian at
 * 8000 Hz, so a read of 160 bytes is 80 samples or 10 ms, and loops that count blocks stop at the
 * first shorter read. The last test uses no fixture and checks the helpers that add, interleave
 * and measure linear samples.
 */
#include "core/clock.h"
#include "core/file.h"
#include "media/audio_cache.h"
#include "media/codec_registry.h"
#include "media/media_sources.h"
#include "media/wav_format.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include <gtest/gtest.h>

namespace media_sources_test {

using namespace media_harness;
using media_test::s;

using media_test::wav_file;

namespace {

// Low byte first, as WAV data and sample() expect; negative values keep their two's complement
// bits, so -2 becomes FE FF.
str le16(int v) {
    str out;
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
    return out;
}

// The index counts samples, not bytes, and both bytes must exist. Going through uint16_t to
// int16_t restores the sign: FF FF reads as -1.
int sample(const str& text, int i) { return int16_t(uint16_t(text.at(2 * i) | (text.at(2 * i + 1) << 8))); }

str linear(std::initializer_list<int> list) {
    str out;
    for (int v : list) out += le16(v);
    return out;
}

// Ramp samples: sample i has the value start + i.
str ramp(int start, int count) {
    str out;
    for (int i = 0; i < count; i++) out += le16(start + i);
    return out;
}

class media_sources_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    // The base SetUp ends in reset_runtime(), which closes the thread pipes and resets the media
    // engine, so the harness may only be opened after it. TearDown goes the other way round.
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
        audio_cache_clear();
    }
    void TearDown() override {
        audio_cache_clear();
        h.close();
        media_dir_test::TearDown();
    }
    // The file as the control thread would have delivered it.
    void cache(const char* name, const str& content) {
        audio_cache_store(str(name), content, str("lr"));
    }
    // Pumps before counting, so that requests posted by the reads just made are among the events.
    int requests() {
        h.pump();
        int n = 0;
        for (const event_seen& e : h.events()) n += e.tag == int(E::audio_request);
        return n;
    }
};

TEST_F(media_sources_test, pauses_and_file_names) {
    media_source src;
    src.open(str("space10"), false);
    EXPECT_EQ(s(src.source_name()), "space");
    EXPECT_EQ(src.length_bytes(), 16000);
    int blocks = 0;
    while (src.read(160).length() == 160) blocks++;
    // 16000 bytes make 100 full blocks, one second; the read after them is shorter and ends the
    // loop.
    EXPECT_EQ(blocks, 100);
    for (const char* name : {"space0", "space"}) {
        src.open(str(name), false);
        EXPECT_EQ(s(src.source_name()), name) << "a file name";
        EXPECT_FALSE(src.is_loaded());
        EXPECT_EQ(s(src.read(160)), std::string(160, '\0')) << "silence while the file is awaited";
    }
    src.close();
    // One request for each of the two file names; the pause, which needs no file, adds none.
    EXPECT_EQ(requests(), 2);
}

TEST_F(media_sources_test, dtmf_tones) {
    // The key stands after the first colon and the milliseconds after the second: "dtmf:#:200" is
    // key 10 and 200 ms * 16 bytes = 3200. Without a time the tone lasts one second, and without a
    // key the code is 0.
    struct row {
        const char* name;
        int key, length;
    } rows[] = {{"dtmf:", 0, 16000}, {"dtmf:5", 5, 16000}, {"dtmf:#:200", 10, 3200}, {"dtmf:*:50", 11, 800}};
    for (const row& r : rows) {
        media_source src;
        src.open(str(r.name), false);
        EXPECT_EQ(s(src.source_name()), "dtmf") << r.name;
        EXPECT_EQ(src.key_code(), r.key) << r.name;
        EXPECT_EQ(src.length_bytes(), r.length) << r.name;
    }
    media_source src;
    src.open(str("dtmf:*:50"), false);
    int blocks = 0, loud = 0;
    // 800 bytes give five full blocks. The samples above 1000 only show that something other than
    // silence is played, not which tone.
    for (str b; (b = src.read(160)).length() == 160; blocks++)
        for (int i = 0; i < 80; i++) loud += sample(b, i) > 1000;
    EXPECT_EQ(blocks, 5);
    EXPECT_GT(loud, 0);
    src.close();
    EXPECT_EQ(requests(), 0) << "a tone never asks the cache";
}

TEST_F(media_sources_test, ulaw_file_reads_half_the_bytes) {
    // Mu-law 0x7F decodes to 0, hence the zero bytes expected below. Each file byte becomes one
    // 2-byte sample, so 160 bytes of output use up 80 bytes of the file, and 400 bytes last 400 /
    // 8 = 50 ms.
    cache("u.wav", wav_file(7, str('\x7F', 400)));
    media_source src;
    src.open(str("u.wav"), false);
    str block = src.read(160);
    ASSERT_EQ(block.length(), 160);
    EXPECT_EQ(s(block), std::string(160, '\0'));
    EXPECT_EQ(src.position_bytes(), 80);
    EXPECT_EQ(src.duration_ms(), 50);
}

TEST_F(media_sources_test, speed_zero_and_backwards) {
    // The ramp starts at 1, so a first sample of value v lies at byte 2 * (v - 1) and no block can
    // be mistaken for silence.
    cache("l.wav", wav_file(1, ramp(1, 800)));
    media_source src;
    src.open(str("l.wav"), false);
    ASSERT_EQ(sample(src.read(160), 0), 1);
    ASSERT_EQ(sample(src.read(160), 0), 81);
    src.set_speed(0);
    EXPECT_EQ(s(src.read(160)), std::string(160, '\0'));
    EXPECT_EQ(src.position_bytes(), 320);
    // Backwards, a read returns the block at the current position, in this case byte 320 with
    // value 161, and then steps back by 160 bytes.
    src.set_speed(-1);
    EXPECT_EQ(sample(src.read(160), 0), 161);
    EXPECT_EQ(src.position_bytes(), 160);
    EXPECT_EQ(sample(src.read(160), 0), 81);
    EXPECT_EQ(src.position_bytes(), 0);
    EXPECT_EQ(sample(src.read(160), 0), 1);
    EXPECT_EQ(src.position_bytes(), 0) << "holds at the beginning";
    // Once a read has been made at the beginning the speed drops to 0, so the next read is silence
    // and not the first block again.
    EXPECT_EQ(src.playback_speed(), 0);
    EXPECT_EQ(s(src.read(160)), std::string(160, '\0'));
}

TEST_F(media_sources_test, inline_audio_rates_and_restart) {
    media_source src;
    // 24000 Hz: three input samples per output, the rounded mean.
    src.set_inline(1, 24000, linear({1, 2, 2, 10, 11, 11}));
    str out = src.read(4);
    ASSERT_EQ(out.length(), 4);
    // 5 / 3 and 32 / 3 are rounded to 2 and 11; cutting off the fraction would give 1 and 10.
    EXPECT_EQ(sample(out, 0), 2);
    EXPECT_EQ(sample(out, 1), 11);
    EXPECT_TRUE(src.read(4).empty());
    // The three new samples join the six already played: 9 * 2 = 18 bytes. The position is kept,
    // so the next read starts with the new audio.
    src.set_inline(1, 24000, linear({3, 3, 3}));
    EXPECT_EQ(src.length_bytes(), 18) << "same format and rate append";
    EXPECT_EQ(sample(src.read(2), 0), 3);
    src.set_inline(1, 8000, linear({7}));
    EXPECT_EQ(src.length_bytes(), 2) << "another rate restarts";
    EXPECT_EQ(src.position_bytes(), 0);
    src.set_inline(7, 8000, str('\xFF', 80));
    EXPECT_EQ(src.read(160).length(), 160);
    src.close();
    EXPECT_EQ(requests(), 0);
    h.pump();
    for (const event_seen& e : h.events()) EXPECT_NE(e.tag, int(E::log_line)) << "closing inline audio logs nothing";
}

// A "data" chunk that claims more than the file holds plays what is there.
TEST_F(media_sources_test, data_chunk_larger_than_file) {
    // The sizes at bytes 4 and 40 are little-endian, so FF FF FF 00 claims 16777215 bytes and
    // stays positive. Only 400 are there: two full blocks and a rest of 80.
    str file = wav_header_template(1) + ramp(0, 200);
    char* p = file.writable_data();
    p[40] = char(0xFF), p[41] = char(0xFF), p[42] = char(0xFF), p[43] = char(0x00);
    p[4] = char(0xFF), p[5] = char(0xFF), p[6] = char(0xFF), p[7] = char(0x00);
    cache("big.wav", file);
    media_source src;
    src.open(str("big.wav"), false);
    int blocks = 0;
    while (src.read(160).length() == 160) blocks++;
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(src.length_bytes(), 400);
    // Negative sizes and non-WAV content end at once.
    cache("neg.wav", str("RIFF") + str('\xFF', 4) + str("WAVEdata") + str('\xF0', 4) + ramp(0, 100));
    media_source neg;
    neg.open(str("neg.wav"), false);
    EXPECT_TRUE(neg.read(160).empty());
    cache("text.wav", str("hello, this is no audio file at all"));
    neg.open(str("text.wav"), false);
    EXPECT_TRUE(neg.read(160).empty());
}

TEST_F(media_sources_test, gsm_file_and_positions) {
    cache("g.wav", wav_file(49, str('\0', 130)));
    media_source src;
    src.open(str("g.wav"), false);
    int blocks = 0;
    while (src.read(160).length() == 160) blocks++;
    EXPECT_EQ(blocks, 8) << "two 65-byte blocks of 320 samples";
    // One 65-byte block holds 320 samples, or 40 ms, so the 130 bytes last 80 ms.
    EXPECT_EQ(src.duration_ms(), 80);
    src.rewind();
    // A skip lands on a whole block, since the middle of one cannot be decoded by itself: 45 ms
    // goes to the block at 40 ms, byte 65.
    src.skip_ms(45);
    EXPECT_EQ(src.position_bytes(), 65);
    EXPECT_EQ(src.position_ms(), 40);
}

TEST_F(media_sources_test, wrong_channels_and_rate_are_logged) {
    str file = wav_file(1, ramp(0, 80));
    // Byte 22 is the low byte of the channel count, and bytes 24 and 25 are the low half of the
    // sampling rate.
    file.writable_data()[22] = 2;
    file.writable_data()[24] = char(0x80);   // 16000 Hz: 0x3E80
    file.writable_data()[25] = char(0x3E);
    cache("odd.wav", file);
    media_source src;
    src.open(str("odd.wav"), false);
    EXPECT_EQ(src.read(160).length(), 160) << "played all the same";
    h.pump();
    std::vector<std::string> lines = h.log_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Media: File odd.wav has 2 channels (should be 1)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Media: File odd.wav has a sampling rate of 16000 (should be 8000)"),
              lines.end());
}

TEST(media_signals, toolkit) {
    // The sums of 40000 and -40000 are held at 32767 and -32767, not -32768. The third sample has
    // no partner and stays as it was.
    str d = linear({30000, -30000, 5});
    add_signal(d, linear({10000, -10000}));
    EXPECT_EQ(sample(d, 0), 32767);
    EXPECT_EQ(sample(d, 1), -32767);
    EXPECT_EQ(sample(d, 2), 5);
    // The first signal sets the length: four pairs are 16 bytes. The second runs out after two
    // samples, so index 5, its place in the third pair, is 0; an empty first signal gives an empty
    // result.
    str st = stereo_signal(linear({1, 2, 3, 4}), linear({9, 8}));
    ASSERT_EQ(st.length(), 16);
    EXPECT_EQ(sample(st, 0), 1);
    EXPECT_EQ(sample(st, 1), 9);
    EXPECT_EQ(sample(st, 5), 0);
    EXPECT_TRUE(stereo_signal(str(), linear({1})).empty());
    str c = linear({1, 1, 1});
    // Overwrites from the start and leaves the length of the target alone, here three samples.
    set_signal(c, linear({7}));
    EXPECT_EQ(sample(c, 0), 7);
    EXPECT_EQ(c.length(), 6);
    // The mean of the squares, rounded: (9 + 16) / 2 = 12.5 becomes 13. An empty signal gives 0.
    EXPECT_EQ(energy(linear({3, 4})), 13);
    EXPECT_EQ(energy(str()), 0);
}

}  // namespace

}  // namespace media_sources_test
