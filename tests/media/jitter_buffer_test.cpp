/*
 * Feeds packets to media port 1 one at a time and checks what comes out of the jitter buffer, the
 * recording queue and the conference member's queue. The fixture creates the port through the loop
 * harness, then calls the receive functions directly: push enters at run_through_jitter_buffer,
 * accept one stage earlier at analyse_received_packet. Decoding state stays with the port between
 * calls, so within a test each packet's result depends on those before it.
 */
#include "media/audio_analysis.h"
#include "media/codec_registry.h"
#include "media/conference_mixer.h"
#include "media/jitter_buffer.h"
#include "media/media_port.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include <gtest/gtest.h>

namespace jitter_buffer_test {

using namespace media_harness;

namespace {

class jitter_buffer_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    // The base directory setup and the open harness must come before the create command, and p()
    // may be used only after it, as it dereferences the port found under number 1.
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
    // One accepted packet through the analysis; the audio the recorders got.
    void accept(int sequence, int codec, int payload_type, const str& payload) {
        str copy = payload;
        int c = codec;
        // Timestamps advance 160 per sequence number, matching 160-byte G.711 payloads: packets 10
        // and 11 get 1600 and 1760, with no gap between them.
        uint32_t ts = uint32_t(sequence) * 160;
        received_packet packet{copy, payload_type, c, ts, false, uint32_t(sequence), false};
        analyse_received_packet(p(), packet);
    }
    // The sequence numbers played by one packet, from the payload byte each carries.
    std::vector<int> push(int sequence, bool& overflow, bool reset = false) {
        // Linear audio passes through unchanged, so every 160 bytes of output show which packet
        // they came from: if packet 2 releases packet 1, the result is {1}. Sequence numbers must
        // fit in one byte for this to work.
        str out;
        run_through_jitter_buffer(p(), sequence, codec_l16l, str(char(sequence), 160), reset, out, overflow);
        std::vector<int> played;
        for (int at = 0; at < out.length(); at += 160) played.push_back(out.at(at));
        return played;
    }
};

TEST_F(jitter_buffer_test, plays_an_entry_once_its_successor_is_there) {
    struct step {
        int sequence;
        std::vector<int> played;
        bool overflow;
    };
    // In the overflow row 2 never arrives. When 6 comes in, 3, 4 and 5 each have their successor
    // and are played, 6 waits for its own, and 1 is not played at all.
    struct row {
        const char* name;
        std::vector<step> steps;
    } rows[] = {
        {"in order", {{1, {}, false}, {2, {1}, false}, {3, {2}, false}}},
        {"1,3,2", {{1, {}, false}, {3, {}, false}, {2, {1, 2}, false}}},
        {"1,3,4,5,6", {{1, {}, false}, {3, {}, false}, {4, {}, false}, {5, {}, false}, {6, {3, 4, 5}, true}}},
        {"duplicate of played", {{1, {}, false}, {2, {1}, false}, {1, {}, false}, {2, {}, false}}},
    };
    for (const row& r : rows) {
        // Without a new state, the numbers a previous row played would make this row's packets
        // look like duplicates.
        p().decoding().jitter = jitter_state();
        for (const step& s : r.steps) {
            bool overflow = false;
            EXPECT_EQ(push(s.sequence, overflow), s.played) << r.name << " at " << s.sequence;
            EXPECT_EQ(overflow, s.overflow) << r.name << " at " << s.sequence;
        }
    }
    bool overflow = false;
    // The last row left packet 2 waiting. The reset drops it along with the history, so just
    // packet 20 remains.
    push(20, overflow, true);
    EXPECT_EQ(p().decoding().jitter.count, 1) << "a new stream empties the buffer";
    EXPECT_EQ(p().decoding().jitter.history_count, 0);
}

TEST_F(jitter_buffer_test, telephone_events_render_tones) {
    p().dtmf_payload_types.insert(101);
    // Builds the four-byte event payload: code, a byte with the end bit clear and volume 10, then
    // the duration high byte first, so 400 becomes 0x01 0x90.
    auto event = [](int code, int duration) {
        str payload;
        payload += char(code);
        payload += char(0x0A);
        payload += char(duration >> 8);
        payload += char(duration & 0xFF);
        return payload;
    };
    str out;
    bool overflow = false;
    run_through_jitter_buffer(p(), 1, codec_telephone_event_8000, event(5, 160), false, out, overflow);
    // Packet 2 releases packet 1, whose 160 samples make 320 bytes. Its own duration of 400 counts
    // from the start of the same event, so when packet 3 releases it, only 400 - 160 = 240
    // samples, or 480 bytes, are added.
    run_through_jitter_buffer(p(), 2, codec_telephone_event_8000, event(5, 400), false, out, overflow);
    EXPECT_EQ(out.length(), 320) << "160 samples of the first packet";
    out.clear();
    run_through_jitter_buffer(p(), 3, codec_pcmu, str('\xFF', 80), false, out, overflow);
    EXPECT_EQ(out.length(), 480) << "240 samples more";
}

TEST_F(jitter_buffer_test, received_audio_reaches_recorders_and_conference) {
    accept(1, codec_pcmu, 0, str('\xFF', 160));
    accept(2, codec_pcmu, 0, str('\xFF', 160));
    EXPECT_EQ(p().decoding_state, nullptr) << "no consumer: nothing decoded, no jitter buffer made";
    h.send(C::create_port, port_field(2));
    h.send(C::conference, port_field(1) + field(F::port_conference, 4));
    h.send(C::conference, port_field(2) + field(F::port_conference, 4));
    p().listeners.insert(2);
    accept(10, codec_pcmu, 0, str('\x80', 160));
    accept(11, codec_pcmu, 0, str('\x80', 160));
    // Each call takes one packet's audio, so two packets give two results and then an empty one.
    // Packet 11 is there already, without a packet 12 to release it.
    EXPECT_EQ(get_recording(p()).length(), 160);
    EXPECT_EQ(get_recording(p()).length(), 160);
    EXPECT_TRUE(get_recording(p()).empty());
    conference_mixer* m = conference_mixer_find(4);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->members[1].queued(), 2);
    // Muted for the group: the conference gets nothing.
    p().group_muted = true;
    accept(12, codec_pcmu, 0, str('\x80', 160));
    EXPECT_EQ(m->members[1].queued(), 2);
    // Unmuted again so that the unchanged count after the next packet is due to its being an event
    // and not to the mute.
    p().group_muted = false;
    p().dtmf_payload_types.insert(101);
    // Event packets give the conference no audio; the end bit empties the
    // member's queue.
    accept(13, codec_telephone_event_8000, 101, str("\x05\x0A\x00\xA0", 4));
    EXPECT_EQ(m->members[1].queued(), 2);
    // 0x8A is the 0x0A of the packet before with the end bit 0x80 set, and the duration grows from
    // 160 to 320. The explicit length of 4 matters in the earlier payload, whose zero byte would
    // otherwise end the string.
    accept(14, codec_telephone_event_8000, 101, str("\x05\x8A\x01\x40", 4));
    EXPECT_EQ(m->members[1].queued(), 0);
}

}  // namespace

}  // namespace jitter_buffer_test
