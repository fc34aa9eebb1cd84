/*
 * Pulls outgoing audio from a media port one 10 ms block at a time and compares it with what
 * slots, prompts and hold music should give. Commands reach the port through the loop harness,
 * get_10ms then mixes and encodes one block, and the port's events come back through the harness's
 * pump. Each get_10ms call moves playback on, so the number and order of calls are part of what is
 * tested. The audio cache, the kept music positions and the pinned clock are shared between ports;
 * the fixture resets the cache and the clock for every test.
 */
#include "core/clock.h"
#include "core/file.h"
#include "media/codecs.h"
#include "media/audio_cache.h"
#include "media/codec_registry.h"
#include "media/media_file_writer.h"
#include "media/media_port.h"
#include "media/media_sources.h"
#include "media/wav_format.h"
#include "net/ip_port.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <cstdio>

namespace playout_test {

using namespace media_harness;
using media_test::s;

using media_test::wav_file;

namespace {

// Writes one linear sample, low byte first; -2 becomes FE FF, the form in which the port's
// internal audio is laid out.
str le16(int v) {
    str out;
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
    return out;
}

// Counts in samples, not bytes: sample 3 is at bytes 6 and 7. The step through int16_t restores
// the sign, so FE FF comes back as -2.
int sample(const str& text, int i) { return int16_t(uint16_t(text.at(2 * i) | (text.at(2 * i + 1) << 8))); }

str constant(int value, int samples) {
    str out;
    for (int i = 0; i < samples; i++) out += le16(value);
    return out;
}

// Time for the music position, in microseconds. It stands still unless a test moves it on, which
// makes the place in the music independent of how fast the test runs.
uint64_t clock_us = 5000000000;
usec_time pinned() { return usec_time(clock_us); }

class playout_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
        // Tests reuse file names with different content, so an entry from an earlier one must not
        // be found.
        audio_cache_clear();
        clock_us = 5000000000;
        media_sources_set_clock(pinned);
    }
    void TearDown() override {
        media_sources_set_clock(nullptr);
        h.close();
        audio_cache_clear();
        media_dir_test::TearDown();
    }
    // Creates the port by command, as the control thread would, and then looks it up directly so
    // that a test can read its state.
    rtp_port& port(int index) {
        h.send(C::create_port, port_field(index));
        rtp_port* p = media_port_at(index);
        EXPECT_NE(p, nullptr);
        return *p;
    }
    void cache(const char* name, const str& content) { audio_cache_store(str(name), content, str("lr")); }
    // Pumps first, so that events still on their way are included. The events are handed out once:
    // a second call shows only what came since.
    std::vector<event_seen> events_of(E tag) {
        h.pump();
        std::vector<event_seen> out;
        for (const event_seen& e : h.events())
            if (e.tag == int(tag)) out.push_back(e);
        return out;
    }
};

TEST_F(playout_test, single_slot_passes_through) {
    rtp_port& p = port(3);
    ASSERT_TRUE(p.claim_input(9, 0));
    add_audio(p, 9, 0, codec_pcmu, 80u, str('\x11', 80));
    // An empty payload still occupies its place in the slot. It comes out as silence, 0xFF in
    // mu-law, but isn't an underrun, because a packet was there.
    add_audio(p, 9, 0, codec_pcmu, 160u, str());
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\x11'));
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\xFF')) << "an empty payload is concealed";
    EXPECT_EQ(p.underrun_ticks, 0u);
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\xFF')) << "an empty slot gives silence";
    EXPECT_EQ(p.underrun_ticks, 1u);
    // A peer that sends comfort noise has stopped sending audio on purpose, so an empty slot is
    // expected and must not raise the count.
    p.cn_blocks_pass_through = true;
    get_10ms(p, codec_pcmu);
    EXPECT_EQ(p.underrun_ticks, 1u) << "none while the peer sends comfort noise";
}

TEST_F(playout_test, slot_with_prompt_is_mixed) {
    rtp_port& p = port(3);
    ASSERT_TRUE(p.claim_input(9, 0));
    add_audio(p, 9, 0, codec_internal, 80u, constant(100, 80));
    p.play_prompts(str("space10"), false);
    // The prompt adds silence: the decoded slot audio comes out re-encoded.
    str out = get_10ms(p, codec_pcmu);
    EXPECT_EQ(out.length(), 80);
    // Mu-law can't represent every value, so the expected sample makes the same trip through the
    // encoder instead of being compared with 100.
    EXPECT_EQ(ulaw_to_linear(uint8_t(out.at(0))), ulaw_to_linear(linear_to_ulaw(100)));
}

// A prompt played alone comes out as the file's samples encoded, whether from
// the audio encoded once for every port or mixed and encoded per packet: two
// ports at different places of the same file, in both codecs, then one whose
// slot audio is mixed in, and the end of the file.
TEST_F(playout_test, prompt_alone_is_the_file_encoded) {
    str samples;
    // 400 samples are 800 bytes, exactly five blocks of 160. The values jump between -15000 and
    // 14999, so a block from the wrong place can't match by chance.
    for (int i = 0; i < 400; i++) samples += le16((i * 997) % 30000 - 15000);
    cache("tone.wav", wav_file(1, samples));
    struct {
        int codec;
        str (*encode)(const str&);
    } cases[] = {{codec_pcmu, ulaw_encode}, {codec_pcma, alaw_encode}};
    for (const auto& c : cases) {
        rtp_port& a = port(5);
        rtp_port& b = port(6);
        // Marks the playback as started, so the first get_10ms already gives audio instead of the
        // silent starting tick.
        a.playback_started = b.playback_started = true;
        a.play_prompts(str("tone.wav"), false);
        str first = get_10ms(a, c.codec);
        // Port b starts one block after a. Both have read 480 bytes when they are compared again,
        // a with 1 + 2 blocks and b with 3.
        b.play_prompts(str("tone.wav"), false);
        str from_a, from_b;
        for (int i = 0; i < 2; i++) from_a += get_10ms(a, c.codec);
        for (int i = 0; i < 3; i++) from_b += get_10ms(b, c.codec);
        EXPECT_EQ(s(first), s(c.encode(samples.left(160))));
        EXPECT_EQ(s(from_a), s(c.encode(samples.substr(160, 320))));
        EXPECT_EQ(s(from_b), s(c.encode(samples.left(480))));
        // Audio of a slot mixed in: encoded from the sum, as before.
        ASSERT_TRUE(b.claim_input(9, 0));
        // The slot adds only zeros, so the sum equals the file. The block must come out the same
        // although b now mixes while a plays the prompt alone.
        add_audio(b, 9, 0, codec_internal, 80u, constant(0, 80));
        EXPECT_EQ(s(get_10ms(b, c.codec)), s(c.encode(samples.substr(480, 160))));
        EXPECT_EQ(s(get_10ms(a, c.codec)), s(c.encode(samples.substr(480, 160))));
        // The file's last block, then its end: silence, and the prompt is done.
        EXPECT_EQ(s(get_10ms(a, c.codec)), s(c.encode(samples.substr(640, 160))));
        EXPECT_EQ(s(get_10ms(a, c.codec)), s(c.encode(str('\0', 160))));
        EXPECT_FALSE(a.prompt_playing());
        // The ports are deleted so that the second codec starts with fresh ones, without the
        // claimed input of b.
        h.send(C::delete_port, port_field(5));
        h.send(C::delete_port, port_field(6));
    }
}

TEST_F(playout_test, timestamps_order_the_slot) {
    rtp_port& p = port(3);
    ASSERT_TRUE(p.claim_input(9, 0));
    // The one-letter payloads serve as labels. Timestamp 240 arrives after 320 and is sorted in
    // before it; the second packet with 240 replaces the first, so three entries remain and "B"
    // comes out.
    add_audio(p, 9, 0, codec_pcmu, 160u, str("a"));
    add_audio(p, 9, 0, codec_pcmu, 320u, str("c"));
    add_audio(p, 9, 0, codec_pcmu, 240u, str("b"));
    add_audio(p, 9, 0, codec_pcmu, 240u, str("B"));
    EXPECT_EQ(p.inputs[0].fill_level(), 3);
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), "a");
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), "B");
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), "c");
}

// Two mu-law prompts arrive as the files' bytes, without a gap, and the end
// of the list is reported with the play text each time round.
TEST_F(playout_test, prompt_list_plays_without_gap_and_reports_ends) {
    str first, second;
    // The first file is two blocks long and the second three, so one round of the list takes 400
    // bytes. The codes run from 0x80 to 0xFE and leave out both codes of silence; the next lines
    // put a single 0x7F in at place 5.
    for (int i = 0; i < 160; i++) first += char(0x80 + (i % 0x7F));
    for (int i = 0; i < 240; i++) second += char(0x10 + (i % 0x60));
    first.writable_data()[5] = char(0x7F);
    cache("one.wav", wav_file(7, first));
    cache("two.wav", wav_file(7, second));
    rtp_port& p = port(4);
    h.send(C::play, port_field(4) + field(F::prompt_reference, "one.wav  two.wav") + field(F::loop, "true") +
                        field(F::report_playback_end, "true"));
    EXPECT_EQ(s(p.playout_view().play_text), "one.wav  two.wav");
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\xFF')) << "the first tick starts the playback";
    str sent;
    // Ten blocks are two full rounds. The end of the second is noticed only by the tick after it,
    // so one event is expected here and the next one after the following five ticks.
    for (int i = 0; i < 10; i++) sent += get_10ms(p, codec_pcmu);
    str expected = first + second;
    expected.writable_data()[5] = char(0xFF);   // both codes of silence decode to 0
    EXPECT_EQ(s(sent.left(400)), s(expected));
    std::vector<event_seen> ends = events_of(E::playback_ended);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(s(ends[0].fields().text(F::file_name)), "one.wav  two.wav");
    EXPECT_EQ(s(sent.substr(400, 80)), s(expected.left(80))) << "the loop starts again at once";
    for (int i = 0; i < 5; i++) get_10ms(p, codec_pcmu);
    EXPECT_EQ(events_of(E::playback_ended).size(), 1u);

    // Without loop the text and the list are cleared at the end.
    h.send(C::play, port_field(4) + field(F::prompt_reference, "two.wav") + field(F::loop, "false"));
    // Three ticks play the 240 bytes and the fourth finds the end.
    for (int i = 0; i < 4; i++) get_10ms(p, codec_pcmu);
    EXPECT_TRUE(p.playout_view().play_text.empty());
    EXPECT_FALSE(p.playout_view().prompt.has_name());
}

// A file the control thread could not open comes as an empty entry: the
// playback ends at its first tick and reports its end, so that the call flow
// waiting for it goes on; the next prompt of a list plays at once.
TEST_F(playout_test, unreadable_prompt_ends_at_once) {
    audio_cache_store(str("gone.wav"), str(), str("sr"));
    cache("one.wav", wav_file(7, str('\x20', 160)));
    rtp_port& p = port(4);
    h.send(C::play, port_field(4) + field(F::prompt_reference, "gone.wav") + field(F::report_playback_end, "true"));
    get_10ms(p, codec_pcmu);   // starts the playback
    get_10ms(p, codec_pcmu);
    std::vector<event_seen> ends = events_of(E::playback_ended);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(s(ends[0].fields().text(F::file_name)), "gone.wav");
    EXPECT_TRUE(p.playout_view().play_text.empty());

    h.send(C::play, port_field(4) + field(F::prompt_reference, "gone.wav one.wav") + field(F::report_playback_end, "true"));
    // The starting tick. The empty entry is passed over in the tick after it, which already
    // carries the bytes of one.wav.
    get_10ms(p, codec_pcmu);
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\x20')) << "the next file follows without a gap";
}

TEST_F(playout_test, prompt_on_answered_call_waits_for_media) {
    cache("hello.wav", wav_file(7, str('\x20', 800)));
    rtp_port& p = port(5);
    h.send(C::port_settings, port_field(5) + field(F::dialog_state, 200));
    h.send(C::play, port_field(5) + field(F::prompt_reference, "hello.wav"));
    for (int i = 0; i < 3; i++) EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\xFF'));
    // Waiting doesn't use up the prompt: the silent ticks leave it at its first byte, so the
    // caller hears it from the beginning.
    EXPECT_EQ(p.playout_view().prompt.position_bytes(), 0);
    // Sets the count directly and leaves process_rtp out. The prompt is therefore started by the
    // send tick that sees the count, not by a packet's arrival, and that tick is still silent.
    p.packets_received = 51;
    get_10ms(p, codec_pcmu);   // the tick that notices the media
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\x20'));
}

// The remote's first packet starts a waiting prompt, and the send clock alone
// plays the list on to its reported end: a phone that sends a moment of
// audio and then nothing (silence suppression, mute) hears every file.
TEST_F(playout_test, first_packet_of_the_remote_starts_the_prompt_for_good) {
    cache("one.wav", wav_file(7, str('\x20', 160)));
    cache("two.wav", wav_file(7, str('\x30', 160)));
    rtp_port& p = port(5);
    // Payload type 0 has to be known to the port for the packet below to be taken as audio.
    p.payload_map.add(0, codec_pcmu);
    p.payload_map.send_codec = codec_pcmu;
    h.send(C::port_settings, port_field(5) + field(F::dialog_state, 200));
    h.send(C::play, port_field(5) + field(F::prompt_reference, "one.wav two.wav") + field(F::report_playback_end, "true"));
    EXPECT_EQ(s(get_10ms(p, codec_pcmu)), std::string(80, '\xFF')) << "no media yet";
    str packet = str("\x80\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x07", 12) + str('\xFF', 160);
    process_rtp(p, packet, ip_port(ip_adr_from_text(str("127.0.0.1")), 40000), usec_time(clock_us), packet.length());
    EXPECT_EQ(p.packets_received, 1u);
    str sent;
    // The packet itself has started the prompt, so there is no silent starting tick: four blocks
    // give both files of 160 bytes, and the fifth tick finds the end.
    for (int i = 0; i < 4; i++) sent += get_10ms(p, codec_pcmu);
    EXPECT_EQ(s(sent), std::string(160, '\x20') + std::string(160, '\x30'));
    get_10ms(p, codec_pcmu);
    std::vector<event_seen> ends = events_of(E::playback_ended);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(s(ends[0].fields().text(F::file_name)), "one.wav two.wav");
    EXPECT_FALSE(p.prompt_playing());
}

TEST_F(playout_test, play_command_same_reference_and_empty) {
    cache("a.wav", wav_file(7, str('\x20', 800)));
    rtp_port& p = port(6);
    h.send(C::play, port_field(6) + field(F::prompt_reference, "a.wav"));
    get_10ms(p, codec_pcmu);
    get_10ms(p, codec_pcmu);
    // A repeated command for the file already playing must not restart it. One block has been
    // played, so the position stays at 80 while the new speed is taken over.
    h.send(C::play, port_field(6) + field(F::prompt_reference, "a.wav") + field(F::playback_speed, 0));
    EXPECT_EQ(p.playout_view().prompt.position_bytes(), 80) << "not restarted";
    EXPECT_EQ(p.playout_view().prompt.playback_speed(), 0) << "the speed still applies";
    h.send(C::playback_speed, port_field(6) + field(F::playback_speed, 1));
    EXPECT_EQ(p.playout_view().prompt.playback_speed(), 1);
    // An empty reference stops the playback and clears the list.
    h.send(C::play, port_field(6) + field(F::prompt_reference, ""));
    EXPECT_FALSE(p.playout_view().prompt.has_name());
    EXPECT_TRUE(p.playout_view().play_list.empty());
    h.send(C::play, port_field(6) + field(F::codec, 1) + field(F::sample_rate, 16000) +
                        field(F::inline_audio, constant(50, 160)));
    EXPECT_EQ(s(p.playout_view().prompt.source_name()), "inline");
    EXPECT_TRUE(p.playout_view().play_text.empty());
}

TEST_F(playout_test, music_command_gain_rules) {
    rtp_port& p = port(7);
    h.send(C::music_on_hold, port_field(7) + field(F::music, "space100") + field(F::gain, 1000));
    EXPECT_EQ(p.music_view().music_gain, 1000);
    // Stopping the music also resets the gain, so the 1000 from before can't carry over to the
    // next music.
    h.send(C::music_on_hold, port_field(7) + field(F::music, ""));
    EXPECT_EQ(p.music_view().music_gain, 0);
    EXPECT_FALSE(p.music_view().moh.is_open());
    h.send(C::music_on_hold, port_field(7) + field(F::music, "space100"));
    EXPECT_EQ(p.music_view().music_gain, 65536) << "music without gain and fade plays at full level";
    h.send(C::music_on_hold, port_field(7) + field(F::music, "") + field(F::gain, 0));
    h.send(C::music_on_hold, port_field(7) + field(F::music, "space100") + field(F::gain_step, 100) +
                                 field(F::gain_limit, 65536));
    // With a step given, the gain isn't raised to full level: it stays at 0 and climbs by 100
    // towards 65536 as audio is mixed.
    EXPECT_EQ(p.music_view().music_gain, 0) << "a fade starts where the gain is";
    EXPECT_EQ(p.music_view().gain_step, 100);
}

TEST_F(playout_test, mix_moh_fades) {
    rtp_port& p = port(8);
    // The gain rises by 1 per sample from 0, so it meets the limit of 100 after 100 of the 101
    // samples. The step then becomes 0 and the gain stays there.
    str dst = constant(0, 101);
    p.music().music_gain = 0;
    p.music().gain_step = 1;
    p.music().gain_limit = 100;
    mix_moh(p, dst, constant(32767, 101));
    EXPECT_EQ(sample(dst, 0), 0);
    EXPECT_EQ(p.music_view().music_gain, 100);
    EXPECT_EQ(p.music_view().gain_step, 0);
    // 65536 is full level, so this is one half. The result is cut towards zero: -3 gives -1 and
    // 1001 gives 500.
    p.music().music_gain = 32768;
    str half = constant(0, 2);
    mix_moh(p, half, str(le16(-3) + le16(1001)));
    EXPECT_EQ(sample(half, 0), -1);
    EXPECT_EQ(sample(half, 1), 500);
    // Twice the full level still leaves the sample as it is: the gain is limited and never
    // amplifies.
    p.music().music_gain = 131072;
    str full = constant(0, 1);
    mix_moh(p, full, le16(1234));
    EXPECT_EQ(sample(full, 0), 1234);
}

// Ports put on hold a few seconds apart hear the same point of the music.
TEST_F(playout_test, music_on_shared_clock_and_last_position) {
    str music;
    // Each sample's value is its own position, so a decoded sample tells directly where in the
    // music a port is.
    for (int i = 0; i < 8000; i++) music += le16(i);
    cache("moh.wav", wav_file(1, music));
    rtp_port& a = port(10);
    rtp_port& b = port(11);
    a.set_background(str("moh.wav"), str());
    for (int i = 0; i < 300; i++) {
        get_10ms(a, codec_internal);
        // The clock moves on by 10 ms with each block, in step with the audio played.
        clock_us += 10000;
    }
    b.set_background(str("moh.wav"), str());
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(s(get_10ms(a, codec_internal)), s(get_10ms(b, codec_internal))) << i;
        clock_us += 10000;
    }
    // Mode "last" resumes where the port stopped; "begin" starts at 0.
    int before = sample(get_10ms(b, codec_internal), 0);
    b.set_background(str(), str());
    b.set_background(str("moh.wav"), str("last"));
    // "before" was the first sample of a block of 80, so the port stopped 80 further on, and
    // "last" goes on from exactly there.
    EXPECT_EQ(sample(get_10ms(b, codec_internal), 0), before + 80);
    b.set_background(str(), str());
    b.set_background(str("moh.wav"), str("begin"));
    EXPECT_EQ(sample(get_10ms(b, codec_internal), 0), 0);
}

// A media port's end forgets its place in the music: a later leg on the same
// index that asks for "last" starts at the beginning.
TEST_F(playout_test, a_deleted_port_forgets_its_music_position) {
    str music;
    for (int i = 0; i < 8000; i++) music += le16(i);
    cache("moh.wav", wav_file(1, music));
    rtp_port& a = port(14);
    a.set_background(str("moh.wav"), str("begin"));
    for (int i = 0; i < 20; i++) get_10ms(a, codec_internal);
    // The position is kept by port index and outside the port, which is why the port's deletion
    // has to remove it explicitly.
    EXPECT_TRUE(moh_position_kept(14));
    h.send(C::delete_port, port_field(14));
    h.events();
    EXPECT_FALSE(moh_position_kept(14));
    rtp_port& again = port(14);
    again.set_background(str("moh.wav"), str("last"));
    EXPECT_EQ(sample(get_10ms(again, codec_internal), 0), 0);
}

TEST_F(playout_test, music_file_end_loops) {
    // 200 samples are two and a half blocks, so the third block has to be joined from the end of
    // the file and its beginning.
    cache("short.wav", wav_file(1, constant(7, 200)));
    rtp_port& p = port(12);
    p.set_background(str("short.wav"), str("begin"));
    int full = 0;
    // Counts the blocks of full length; a shorter one at the end of the file would lower the sum.
    for (int i = 0; i < 6; i++) full += get_10ms(p, codec_internal).length() == 160;
    EXPECT_EQ(full, 6);
    EXPECT_EQ(sample(get_10ms(p, codec_internal), 0), 7);
}

TEST_F(playout_test, stereo_recorder_has_sent_left_and_received_right) {
    rtp_port& p = port(13);
    h.send(C::recording, port_field(13) + field(F::recording_key, "r") + field(F::recording_file, "rec/stereo.wav") +
                             field(F::recording_format, "linear2"));
    ASSERT_EQ(p.recording_view().recorders.size(), 1u);
    ASSERT_TRUE(p.claim_input(2, 1));
    for (int i = 0; i < 100; i++) {
        // Per tick one block goes out to the phone and one comes in from it. The recorder joins
        // them sample by sample, sent audio first, which makes 80 pairs of 4 bytes, or 320 bytes.
        add_audio(p, 2, 1, codec_internal, constant(1500, 80));
        add_recording(p, constant(-500, 80));
        get_10ms(p, codec_internal);
    }
    // The same key with an empty file name ends that recording.
    h.send(C::recording, port_field(13) + field(F::recording_key, "r") + field(F::recording_file, ""));
    EXPECT_TRUE(p.recording_view().recorders.empty());
    h.pump();
    str audio;
    for (const event_seen& e : h.events())
        if (e.tag == int(E::file_append)) audio += e.fields().text(F::file_data);
    // 100 blocks of 320 bytes: the first cut (320 of 410 bytes), six held back.
    ASSERT_EQ(audio.length(), 93 * 320);
    EXPECT_EQ(sample(audio, 0), 1500);
    EXPECT_EQ(sample(audio, 1), -500);
}

}  // namespace

}  // namespace playout_test
