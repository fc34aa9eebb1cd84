// A peer's telephone events as a port sends them on its send clock: relayed as
// RFC 4733 events under the port's own numbering when its remote negotiated a
// telephone-event type, as the key's dual tone (found again by the in-band
// detector) when it did not, and the pass-through peer without telephone-event
// that falls back to transcoding at the first event.
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/dtmf_tones.h"
#include "media/media_port.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include "media/telephone_event_send.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include <arpa/inet.h>
#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telephone_event_send_test {

using namespace media_harness;
using media_test::make_port;

namespace {

ip_port address(int port_number) { return ip_port(ip_adr_from_text(str("127.0.0.1")), port_number); }

// Builds a fixed 12-byte RTP header with big-endian fields. 0x80 means version 2 with no padding,
// extension or CSRC list, and the marker shares its byte with pt, so pt must stay below 128.
// Sequence 8155 goes out as the bytes 0x1F 0xDB.
str rtp_packet(int pt, int seq, uint32_t ts, uint32_t ssrc, const str& payload, bool marker = false) {
    char h[12] = {char(0x80),       char(pt | (marker ? 0x80 : 0)), char(seq >> 8),   char(seq),
                  char(ts >> 24),   char(ts >> 16),                 char(ts >> 8),    char(ts),
                  char(ssrc >> 24), char(ssrc >> 16),               char(ssrc >> 8),  char(ssrc)};
    return str(h, 12) + payload;
}

// The second byte holds the end bit (0x80) and volume 10 (0x0A), hence 0x8A on end packets. The
// duration is in timestamp units, high byte first: 1280 becomes 5, 0.
str event_payload(int code, bool end, int duration) {
    char p[4] = {char(code), char(end ? 0x8A : 0x0A), char(duration >> 8), char(duration)};
    return str(p, 4);
}

// Time in microseconds, kept outside the fixture because fake_clock takes no argument that could
// lead to one. It moves only when a test advances it.
usec_time fake_now;
usec_time fake_clock() { return fake_now; }

// The keys the detector found; it reports the silence around them as blanks.
std::string keys(dtmf_detector& detector) {
    std::string text = media_test::s(detector.take_digits());
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

struct sent_packet {
    int pt;
    bool marker;
    int seq;
    uint32_t timestamp;
    str payload;
};

class telephone_event_send_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    // Stays -1 until call() binds a socket, so TearDown closes only what was opened.
    int listener = -1;

    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
        codec_registry_init();
        for (const char* name : {"packet_size", "comfort_noise_level", "allow_pass_through", "keep_alive_threshold",
                                 "symmetrical_rtp", "dtmf_gain"})
            media_setting_apply(str(name), setting_value(setting_index_by_name(str(name))));
        dtmf_gain_forget();
        fake_now = usec_time(5000000);
        scheduler_set_test_source(fake_clock);
    }
    void TearDown() override {
        if (listener >= 0) ::close(listener);
        // Stops the send clock while the fake time source is still installed; the source is
        // removed only afterwards.
        rtp_clock_stop();
        scheduler_set_test_source(nullptr);
        h.close();
        dtmf_gain_forget();
        media_test::media_dir_test::TearDown();
    }
    void advance_ms(int ms) {
        // The extra microsecond carries the time past a deadline exactly ms away instead of
        // landing on it. Timers run only inside this call, on the test's own thread.
        fake_now.v += uint64_t(ms) * 1000 + 1;
        rtp_timer_queue.run_due(fake_now);
    }
    // The caller's port 1 (PCMU and telephone-event 101) feeding port 2, whose
    // packets reach the test's socket.
    std::pair<rtp_port*, rtp_port*> call(std::initializer_list<std::pair<int, int>> target_types) {
        rtp_port& source = make_port(1, {{0, codec_pcmu}, {101, codec_telephone_event_8000}}, codec_pcmu);
        rtp_port& target = make_port(2, target_types, codec_pcmu);
        source.rtp_remote = address(40000);
        int listener_port = 0;
        listener = media_test::bound_socket(&listener_port);
        target.rtp_remote = address(listener_port);
        target.socket(audio_rtp4).attach(0, media_test::bound_socket(nullptr), false);
        // Links one direction only, source to target. A test that needs both ports to be each
        // other's peer must add the way back itself.
        source.connect_peer(2);
        return {&source, &target};
    }
    // Event 5 as a phone sends it: packets every 20 ms with a growing
    // duration, then the end packet three times; the clock runs in between.
    void play_event(rtp_port& source, int code, int packets, uint32_t timestamp = 43200) {
        int seq = 8155;
        for (int i = 0; i < packets; i++) {
            // The timestamp stays the same for the whole event while the sequence number rises
            // with every packet. With packets = 8 the running durations are 0, 160 and so on to
            // 1120, and the end packets say 1280.
            process_rtp(source, rtp_packet(101, seq++, timestamp, 0x1234, event_payload(code, false, i * 160), i == 0),
                        address(40000), fake_now, 16);
            // Two steps of 10 ms rather than one of 20, so the timer queue is run at both points
            // between packets.
            advance_ms(10);
            advance_ms(10);
        }
        // The three end copies arrive at the same instant, with no clock step between them.
        for (int i = 0; i < 3; i++)
            process_rtp(source, rtp_packet(101, seq++, timestamp, 0x1234, event_payload(code, true, packets * 160)),
                        address(40000), fake_now, 16);
        // Another 100 ms of fake time lets the port send what is still due before the test reads
        // the socket.
        for (int i = 0; i < 10; i++) advance_ms(10);
    }
    std::vector<sent_packet> received() {
        std::vector<sent_packet> out;
        for (;;) {
            pollfd p{listener, POLLIN, 0};
            // This wait is in real time, independent of the fake clock. Reading ends at the first
            // 200 ms without a datagram, so call this only after the clock has been advanced far
            // enough.
            if (::poll(&p, 1, 200) <= 0) break;
            unsigned char b[512];
            ssize_t n = recv(listener, b, sizeof b, 0);
            if (n < 12) continue;
            out.push_back({b[1] & 0x7F, (b[1] & 0x80) != 0, b[2] << 8 | b[3],
                           uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7],
                           str(reinterpret_cast<const char*>(b) + 12, int(n - 12))});
        }
        return out;
    }
};

TEST_F(telephone_event_send_test, without_telephone_event_the_key_is_sent_as_its_tone) {
    auto [source, target] = call({{0, codec_pcmu}});
    start_sending(*target);
    play_event(*source, 5, 8);
    std::vector<sent_packet> got = received();
    // One piece of tone per packet time of the event and one after its end.
    ASSERT_EQ(got.size(), 9u);
    // One detector hears all packets in order, since the key's tone is spread over nine 20 ms
    // pieces.
    dtmf_detector detector;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].pt, 0);
        EXPECT_EQ(got[i].payload.length(), 160);
        EXPECT_EQ(got[i].marker, i == 0);
        if (i > 0) {
            // The mask lets the check hold when the sequence number wraps from 65535 to 0.
            EXPECT_EQ(got[i].seq, (got[i - 1].seq + 1) & 0xFFFF);
            EXPECT_EQ(got[i].timestamp, got[i - 1].timestamp + 160);
        }
        detector.feed(ulaw_decode(got[i].payload));
    }
    EXPECT_EQ(keys(detector), "5");
    // Both slots carry audio again.
    EXPECT_TRUE(target->inputs[0].normal);
    EXPECT_TRUE(target->inputs[1].normal);
    EXPECT_EQ(target->inputs[0].fill_level(), 0);
}

TEST_F(telephone_event_send_test, events_without_a_key_give_silence) {
    auto [source, target] = call({{0, codec_pcmu}});
    start_sending(*target);
    play_event(*source, 12, 3);
    std::vector<sent_packet> got = received();
    ASSERT_EQ(got.size(), 4u);
    // 320 zero bytes are 160 samples of 16 bits, one 20 ms packet. Three event packets give four
    // of these, by the same count of one per packet time plus one.
    for (const sent_packet& p : got) EXPECT_EQ(p.payload, ulaw_encode(str('\0', 320)));
}

TEST_F(telephone_event_send_test, with_telephone_event_the_event_is_relayed_under_the_ports_numbering) {
    auto [source, target] = call({{0, codec_pcmu}, {96, codec_telephone_event_8000}});
    // Known starting values, set before sending begins, make the port's numbering distinguishable
    // from the caller's 8155 and 43200.
    target->send_seq = 100;
    target->send_timestamp = 5000;
    start_sending(*target);
    play_event(*source, 5, 8);
    std::vector<sent_packet> got = received();
    // Eight running packets, then three copies of the end packet.
    ASSERT_EQ(got.size(), 11u);
    for (size_t i = 0; i < got.size(); i++) {
        const sent_packet& p = got[i];
        EXPECT_EQ(p.pt, 96);
        EXPECT_EQ(p.marker, i == 0);
        EXPECT_EQ(p.timestamp, 5000u);   // the event's start under the port's own clock
        ASSERT_EQ(p.payload.length(), 4);
        EXPECT_EQ(p.payload.at(0), 5);
        bool end = i >= 8;
        EXPECT_EQ(uint8_t(p.payload.at(1)), end ? 0x8A : 0x0A);
        int duration = uint8_t(p.payload.at(2)) << 8 | uint8_t(p.payload.at(3));
        // Durations are the port's own count, not the caller's: 160 to 1280 while running, then
        // 1440 at the end, where the caller said 1280.
        EXPECT_EQ(duration, end ? 9 * 160 : int(i + 1) * 160);
        // Running packets take 100 to 107 and all three end copies share 108, so 11 packets use
        // only nine sequence numbers and the next is 109.
        EXPECT_EQ(p.seq, 100 + int(std::min<size_t>(i, 8)));
    }
    EXPECT_EQ(target->packets_sent, 11u);
    EXPECT_EQ(target->send_seq, 109);
    // The timestamp moves on only after the event, by its full length: 5000 + 1440 = 6440.
    EXPECT_EQ(target->send_timestamp, 5000u + 9 * 160);
    EXPECT_TRUE(target->dtmf_relay_id.empty());
    EXPECT_TRUE(target->inputs[0].normal);
}

TEST_F(telephone_event_send_test, pass_through_peer_without_telephone_event_switches_to_transcoding) {
    auto [source, target] = call({{0, codec_pcmu}});
    target->connect_peer(1);
    determine_pt_mode(*target);
    // Without pass-through in force at the start, the check for 0 after the event would prove
    // nothing.
    ASSERT_EQ(target->pass_through, 1);
    play_event(*source, 5, 8);
    EXPECT_EQ(target->pass_through, 0);
    std::vector<std::string> logs = h.log_texts();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "Different Codecs (local telephone-event/8000, remote PCMU/8000), switching to transcoding"),
              logs.end())
        << ::testing::PrintToString(logs);
    dtmf_detector detector;
    std::vector<sent_packet> got = received();
    // Only a lower bound, as the switch happens during the event; the detected key shows that
    // enough of the tone came through.
    ASSERT_GE(got.size(), 8u);
    for (const sent_packet& p : got) {
        EXPECT_EQ(p.pt, 0);
        detector.feed(ulaw_decode(p.payload));
    }
    EXPECT_EQ(keys(detector), "5");
}

}  // namespace

}  // namespace telephone_event_send_test
