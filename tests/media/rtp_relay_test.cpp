// The receive path, the relay and transcoding decision and the send clock of
// the media ports: tables of the edge cases on ports of the real table, and a
// loopback run with Python RTP endpoints through two ports with sockets.
#include "core/clock.h"
#include "core/named_mutex.h"
#include "core/timer.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/media_port.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include "config/settings.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include "tests/common/peer.h"
#include <arpa/inet.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace rtp_relay_test {

using namespace media_harness;

using media_test::bound_socket;
using media_test::make_port;

namespace {

str loopback4() { return ip_adr_from_text(str("127.0.0.1")); }
ip_port address(int port_number) { return ip_port(loopback4(), port_number); }

str rtp_packet(int pt, int seq, uint32_t ts, uint32_t ssrc, const str& payload, bool marker = false) {
    char h[12] = {char(0x80),       char(pt | (marker ? 0x80 : 0)), char(seq >> 8),   char(seq),
                  char(ts >> 24),   char(ts >> 16),                 char(ts >> 8),    char(ts),
                  char(ssrc >> 24), char(ssrc >> 16),               char(ssrc >> 8),  char(ssrc)};
    return str(h, 12) + payload;
}

usec_time at_ms(int ms) { return usec_time(uint64_t(1000000000) + uint64_t(ms) * 1000); }

class rtp_relay_test : public media_test::media_dir_test {
protected:
    loop_harness h;

    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
        codec_registry_init();
        // The RTP thread's copy of the settings the media path reads, as the
        // control thread sends them at start.
        for (const char* name : {"packet_size", "comfort_noise_level", "allow_pass_through", "keep_alive_threshold",
                                 "symmetrical_rtp"})
            media_setting_apply(str(name), setting_value(setting_index_by_name(str(name))));
    }
    void TearDown() override {
        h.close();
        media_test::media_dir_test::TearDown();
    }
};

TEST_F(rtp_relay_test, extended_sequence_numbers) {
    struct step {
        int seq;
        uint32_t expected;
    };
    const std::vector<std::vector<step>> runs = {
        {{65535, 65535}, {0, 65536}},
        {{50000, 50000}, {10, 65546}},
        {{50000, 50000}, {20000, 20000}},
        {{100, 100}, {101, 101}, {101, 101}},
    };
    for (const auto& run : runs) {
        rtp_port& port = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
        port.rtp_remote = address(40000);
        int t = 0;
        for (const step& s : run) {
            process_rtp(port, rtp_packet(0, s.seq, 0, 7, str('\xff', 160)), address(40000), at_ms(t += 20), 172);
            EXPECT_EQ(port.recv_seq, s.expected) << s.seq;
        }
        // The repeated packet was counted but went no further.
        EXPECT_EQ(port.packets_received, run.size());
        media_ports.erase(1);
    }
}

TEST_F(rtp_relay_test, header_length_and_padding) {
    struct header_case {
        str packet;
        int length;
    };
    str ext = rtp_packet(0, 1, 0, 7, str());
    ext.writable_data()[0] = char(0x90);
    str with_ext = ext + str("\xbe\xde\x00\x01", 4) + str("abcd") + str("xy");
    str csrc = rtp_packet(0, 1, 0, 7, str());
    csrc.writable_data()[0] = char(0x82);
    const header_case cases[] = {
        {rtp_packet(0, 1, 0, 7, str()), 12},
        {with_ext, 20},
        {ext + str("\xbe\xde\x00\x05", 4), -1},   // extension beyond the datagram
        {csrc + str("12345678"), 20},
        {csrc + str("1234"), -1},                 // CSRC list beyond the datagram
        {ext, -1},
    };
    for (const header_case& c : cases) EXPECT_EQ(rtp_header_length(c.packet), c.length);

    // Padding is removed before the payload moves on; a count beyond the payload
    // drops the packet.
    rtp_port& source = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    rtp_port& target = make_port(2, {{0, codec_pcmu}}, codec_pcmu);
    source.rtp_remote = address(40000);
    source.connect_peer(2);
    str padded = rtp_packet(0, 1, 0, 7, str('\x11', 80) + str("\0\0\x03", 3));
    padded.writable_data()[0] = char(0xA0);
    process_rtp(source, padded, address(40000), at_ms(0), padded.length());
    ASSERT_EQ(target.inputs[0].fill_level(), 1);
    EXPECT_EQ(target.inputs[0].frame(0), str('\x11', 80));
    str over = rtp_packet(0, 2, 80, 7, str('\x11', 4) + str(char(9)));
    over.writable_data()[0] = char(0xA0);
    process_rtp(source, over, address(40000), at_ms(20), over.length());
    EXPECT_EQ(source.packets_received, 1u);
}

TEST_F(rtp_relay_test, ssrc_tuning_under_the_source_rule) {
    rtp_port& port = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    port.rtp_remote = address(40000);
    str audio('\xff', 160);
    // A new SSRC from the learned source is taken at once.
    process_rtp(port, rtp_packet(0, 1, 0, 7, audio), address(40000), at_ms(0), 172);
    process_rtp(port, rtp_packet(0, 9, 0, 8, audio), address(40000), at_ms(20), 172);
    EXPECT_EQ(port.recv_ssrc, str("\0\0\0\x08", 4));
    EXPECT_EQ(port.recv_seq, 9u);
    // Once the SDP address was accepted, another address is dropped before
    // anything else: not counted, no new destination, whatever its SSRC.
    unsigned counted = port.packets_received;
    process_rtp(port, rtp_packet(0, 10, 0, 8, audio), address(40002), at_ms(40), 172);
    process_rtp(port, rtp_packet(0, 11, 0, 9, audio), address(40002), at_ms(500), 172);
    EXPECT_EQ(port.packets_received, counted);
    EXPECT_EQ(port.rtp_source, address(40000));
    EXPECT_EQ(port.foreign_packets, 2u);
    // A new SDP address re-opens latching (command 42 clears the lock).
    port.source_locked = false;
    port.rtp_remote = address(40004);
    // Before the SDP address has sent, another source may be latched with the
    // current SSRC; a new SSRC from a third address never takes over.
    process_rtp(port, rtp_packet(0, 12, 0, 8, audio), address(40006), at_ms(600), 172);
    EXPECT_EQ(port.rtp_source, address(40006));
    process_rtp(port, rtp_packet(0, 13, 0, 5, audio), address(40008), at_ms(900), 172);
    EXPECT_EQ(port.recv_ssrc, str("\0\0\0\x08", 4));
    // From the SDP address a new SSRC takes over only after 100 ms of silence.
    process_rtp(port, rtp_packet(0, 14, 0, 6, audio), address(40004), at_ms(650), 172);
    EXPECT_EQ(port.recv_ssrc, str("\0\0\0\x08", 4));
    process_rtp(port, rtp_packet(0, 15, 0, 6, audio), address(40004), at_ms(800), 172);
    EXPECT_EQ(port.recv_ssrc, str("\0\0\0\x06", 4));
    EXPECT_TRUE(port.source_locked);
    std::vector<std::string> logs = h.log_texts();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Tuning to new SSRC"), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Tuning to new SSRC from 127.0.0.1:40004"), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Ignoring media from 127.0.0.1:40002"), logs.end());
}

// The lines a peer's packets cause: each place of a port posts the first few
// of a minute and counts the rest, and its first line after the minute says
// how many it held back; each line names its place and peer.
TEST_F(rtp_relay_test, lines_a_peer_causes_are_bounded_per_port_and_place) {
    rtp_port& port = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    EXPECT_EQ(port.peer_lines, nullptr) << "made with the first line";
    const media_log_site ignored = media_log_site::ignored_source, tuned = media_log_site::new_ssrc;
    struct step {
        media_log_site site;
        int ms;                // arrival
        const char* text;
        const char* posted;    // nullptr: only counted
    };
    const step steps[] = {
        {ignored, 0, "a1", "a1"},
        {ignored, 10, "a2", "a2"},
        {ignored, 20, "a3", "a3"},
        {ignored, 30, "a4", "a4"},
        {ignored, 40, "a5", "a5"},
        {ignored, 50, "a6", nullptr},
        {ignored, 30000, "a7", nullptr},
        {tuned, 30010, "t1", "t1"},                       // another place has its own budget
        {ignored, 59999, "a8", nullptr},                  // the minute's last moment
        {ignored, 60000, "a9", "a9 (and 3 more in the last 60 s)"},
        {ignored, 59990, "a10", "a10"},                   // a queued packet a little behind the new minute
        {tuned, 90020, "t2", "t2"},                       // its minute over, nothing held back
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        const step& st = steps[i];
        port.log_enabled(5);
        port.log_from_peer(st.site, address(40000 + int(i)), str(st.text), at_ms(st.ms));
        std::vector<event_seen> posted = h.events();
        if (!st.posted) {
            EXPECT_TRUE(posted.empty()) << st.text;
            continue;
        }
        ASSERT_EQ(posted.size(), 1u) << st.text;
        media_fields f = posted[0].fields();
        EXPECT_EQ(media_test::s(f.text(F::log_text)), st.posted);
        EXPECT_EQ(f.number(F::log_level, 0), 5);
        EXPECT_EQ(f.number(F::log_site, 0), int(st.site)) << st.text;
        EXPECT_EQ(media_test::s(f.text(F::log_source)), "127.0.0.1") << st.text;
        EXPECT_EQ(f.number(F::port_index, -1), 1);
    }
    EXPECT_NE(port.peer_lines, nullptr);

    // Through the receive path: a stranger's flood on a port locked to its
    // source, every hundredth packet a line, posts five of them.
    rtp_port& locked = make_port(2, {{0, codec_pcmu}}, codec_pcmu);
    locked.rtp_remote = address(40000);
    str audio('\xff', 160);
    process_rtp(locked, rtp_packet(0, 1, 0, 7, audio), address(40000), at_ms(0), 172);
    ASSERT_TRUE(locked.source_locked);
    h.events();
    for (int i = 0; i < 2000; i++)
        process_rtp(locked, rtp_packet(0, 2 + i, 0, 7, audio), address(41000), at_ms(1 + i), 172);
    EXPECT_EQ(locked.foreign_packets, 2000u);
    EXPECT_EQ(h.log_texts(), std::vector<std::string>(5, "Ignoring media from 127.0.0.1:41000"));
}

TEST_F(rtp_relay_test, burst_budget) {
    rtp_port& port = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    make_port(2, {{0, codec_pcmu}}, codec_pcmu);
    port.rtp_remote = address(40000);
    port.connect_peer(2);
    port.burst_limit = str("5/200");
    for (int i = 0; i < 12; i++)
        process_rtp(port, rtp_packet(0, i + 1, 160 * i, 7, str('\xff', 160)), address(40000), at_ms(10 * i), 172);
    std::vector<std::string> logs = h.log_texts();
    // The first five pass, the other seven within 200 ms are dropped.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Detected RTP burst"), 7);
    EXPECT_EQ(media_port_at(2)->inputs[0].fill_level(), 10);   // 5 packets of two frames
    EXPECT_EQ(port.packets_received, 12u);
    // After the deadline packets flow again.
    process_rtp(port, rtp_packet(0, 20, 160 * 19, 7, str('\xff', 160)), address(40000), at_ms(300), 172);
    EXPECT_EQ(media_port_at(2)->inputs[0].fill_level(), 12);
}

// A port given the inbound burst setting holds the packets of a burst until
// the clock releases them, in order; a port without it relays at once and
// makes no burst state.
TEST_F(rtp_relay_test, inbound_bursts_are_held_and_released_in_order) {
    rtp_port& plain = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    rtp_port& plain_peer = make_port(2, {{0, codec_pcmu}}, codec_pcmu);
    plain.rtp_remote = address(40000);
    plain.connect_peer(2);
    on_rtp(plain, rtp_packet(0, 1, 0, 7, str('\xff', 160)), address(40000), at_ms(0));
    EXPECT_EQ(plain_peer.inputs[0].fill_level(), 2);
    EXPECT_EQ(plain.burst_state, nullptr);

    rtp_port& port = make_port(3, {{0, codec_pcmu}}, codec_pcmu);
    rtp_port& peer = make_port(4, {{0, codec_pcmu}}, codec_pcmu);
    port.rtp_remote = address(40002);
    port.connect_peer(4);
    h.send(C::inbound_burst, port_field(3) + field(F::inbound_bursts, "all:min=3;max=20;trigger=4;interval=30"));
    ASSERT_NE(port.burst_state, nullptr);
    for (int i = 0; i < 3; i++)
        on_rtp(port, rtp_packet(0, 10 + i, 160 * i, 9, str(char(i + 1), 160)), address(40002), at_ms(i));
    EXPECT_EQ(port.burst_state->queue.size(), 3u);
    EXPECT_FALSE(port.burst_state->collecting) << "the minimum is queued";
    EXPECT_EQ(port.packets_received, 0u);
    EXPECT_EQ(peer.inputs[0].fill_level(), 0);
    for (int i = 0; i < 3; i++) release_burst_packet(port);
    EXPECT_TRUE(port.burst_state->queue.empty());
    EXPECT_EQ(port.packets_received, 3u);
    EXPECT_EQ(port.recv_seq % 65536, 12u);
    ASSERT_EQ(peer.inputs[0].fill_level(), 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(peer.inputs[0].frame(i), str(char(i / 2 + 1), 80)) << i;
    release_burst_packet(port);
    EXPECT_EQ(port.packets_received, 3u) << "an empty queue releases nothing";
}

// A port that queues bursts gives its transcoding peer silence in place of
// the packets a burst lost, so that the packet after them plays at its time;
// a port without the setting, a jump too far to be a loss and a stream in
// order get none.
TEST_F(rtp_relay_test, silence_in_place_of_the_packets_a_burst_lost) {
    opus_coder coder;
    std::vector<str> opus;
    short pcm[160] = {};
    for (int n = 0; n < 4; n++) {
        for (int i = 0; i < 160; i++) pcm[i] = short(4000 * std::sin(2 * M_PI * 700 * (n * 160 + i) / 8000.0));
        opus.push_back(coder.encode(str(reinterpret_cast<const char*>(pcm), 320)));
        ASSERT_EQ(opus_coder::packet_samples(opus.back()), 160);
    }
    struct gap_case {
        const char* name;
        const char* bursts;   // the inbound burst setting, empty for none
        int pt;
        int codec;
        std::vector<std::pair<int, uint32_t>> packets;   // sequence number, timestamp
        std::vector<int> timestamps;                     // the slot's frames
        std::vector<int> silent;                         // positions of the empty frames
    };
    const gap_case cases[] = {
        {"a burst with one packet lost", "all:min=3;max=20;trigger=4;interval=30", 0, codec_pcmu,
         {{10, 0}, {11, 160}, {13, 480}}, {0, 80, 160, 240, 320, 400, 480, 560}, {4, 5}},
        {"two 10 ms packets lost", "all:min=3;max=20;trigger=4;interval=30", 8, codec_pcma,
         {{20, 1000}, {21, 1080}, {24, 1320}}, {1000, 1080, 1160, 1240, 1320}, {2, 3}},
        {"no burst setting", "", 0, codec_pcmu, {{10, 0}, {11, 160}, {13, 480}}, {0, 80, 160, 240, 480, 560}, {}},
        {"a jump of more than four frames", "all:min=3;max=20;trigger=4;interval=30", 0, codec_pcmu,
         {{10, 0}, {11, 160}, {12, 640}}, {0, 80, 160, 240, 640, 720}, {}},
        {"packets in order", "all:min=3;max=20;trigger=4;interval=30", 0, codec_pcmu,
         {{10, 0}, {11, 160}, {12, 320}}, {0, 80, 160, 240, 320, 400}, {}},
        {"opus in units of its packets", "all:min=3;max=20;trigger=4;interval=30", 97, codec_opus,
         {{10, 1000}, {11, 1960}, {13, 3880}}, {1000, 1960, 2920, 3880}, {2}},
    };
    for (const gap_case& c : cases) {
        SCOPED_TRACE(c.name);
        rtp_port& source = make_port(1, {{c.pt, c.codec}}, c.codec);
        rtp_port& target = make_port(2, {{9, codec_g722}}, codec_g722);
        source.rtp_remote = address(40000);
        source.connect_peer(2);
        if (*c.bursts) h.send(C::inbound_burst, port_field(1) + field(F::inbound_bursts, c.bursts));
        int ms = 0, n = 0;
        for (const auto& [seq, ts] : c.packets) {
            str payload = c.codec == codec_opus ? opus[size_t(n++)] : str('\x11', c.codec == codec_pcma ? 80 : 160);
            on_rtp(source, rtp_packet(c.pt, seq, ts, 7, payload), address(40000), at_ms(ms++));
        }
        while (source.bursts_queued()) release_burst_packet(source);
        ASSERT_EQ(source.packets_received, c.packets.size());
        media_input_slot& slot = target.inputs[0];
        std::vector<int> timestamps, silent;
        for (int i = 0; i < slot.fill_level(); i++) {
            timestamps.push_back(slot.frame_timestamp(i));
            if (slot.frame(i).empty()) silent.push_back(i);
        }
        EXPECT_EQ(timestamps, c.timestamps);
        EXPECT_EQ(silent, c.silent);
        media_ports.erase(1);
        media_ports.erase(2);
    }
}

TEST_F(rtp_relay_test, inbound_burst_settings_are_bounded) {
    h.create(5);
    h.send(C::inbound_burst,
           port_field(5) + field(F::inbound_bursts, "all:min=500;max=100000;trigger=99999;interval=60"));
    rtp_port* port = media_port_at(5);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->bursts().min, 200);
    EXPECT_EQ(port->bursts().max, 200);
    EXPECT_EQ(port->bursts().trigger, 200);
    h.send(C::inbound_burst, port_field(5) + field(F::inbound_bursts, "all:min=3;max=-5"));
    EXPECT_EQ(port->bursts().min, 3);
    EXPECT_EQ(port->bursts().max, 0);
}

TEST_F(rtp_relay_test, pass_through_decision) {
    rtp_port& a = make_port(1, {{0, codec_pcmu}, {101, codec_telephone_event_8000}}, codec_pcmu);
    rtp_port& b = make_port(2, {{0, codec_pcmu}, {8, codec_pcma}}, codec_pcmu);
    make_port(3, {{8, codec_pcma}, {101, codec_telephone_event_8000}}, codec_pcma);
    determine_pt_mode(a);
    EXPECT_EQ(a.pass_through, 0);   // no peer
    a.connect_peer(2);
    determine_pt_mode(a);
    EXPECT_EQ(a.pass_through, 1);
    EXPECT_FALSE(a.sending_started);
    // Only the telephone events in common: transcoding.
    a.disconnect_peer(2);
    a.connect_peer(3);
    determine_pt_mode(a);
    EXPECT_EQ(a.pass_through, 0);
    EXPECT_TRUE(a.sending_started);
    // On hold, two peers or a peer that does not allow it: transcoding.
    b.connect_peer(1);
    determine_pt_mode(b);
    EXPECT_EQ(b.pass_through, 1);
    b.on_hold = true;
    determine_pt_mode(b);
    EXPECT_EQ(b.pass_through, 0);
    b.on_hold = false;
    determine_pt_mode(b);
    EXPECT_EQ(b.pass_through, 1);
    b.connect_peer(3);
    determine_pt_mode(b);
    EXPECT_EQ(b.pass_through, 0);
    b.disconnect_peer(3);
    determine_pt_mode(b);
    EXPECT_EQ(b.pass_through, 1);
    a.pass_through_allowed = false;
    determine_pt_mode(b);
    EXPECT_EQ(b.pass_through, 0);
    // A prompt, even of one file, is mixed in: transcoding until it is taken back.
    a.pass_through_allowed = true;
    determine_pt_mode(b);
    EXPECT_EQ(b.pass_through, 1);
    b.play_prompts(str("tone.wav"), false);
    EXPECT_EQ(b.pass_through, 0);
    b.play_prompts(str(), false);
    EXPECT_EQ(b.pass_through, 1);
    std::vector<std::string> logs = h.log_texts();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Switch to pass-through mode"), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Switch to transcoding mode"), logs.end());
}

// Codecs settled after the ports were linked (a caller answered only with the
// 200, where ringing was a plain 180) decide the mode then, for the port and
// its peer.
TEST_F(rtp_relay_test, codecs_settled_later_decide_the_mode) {
    rtp_port& a = make_port(1, {{97, codec_opus}}, codec_opus);
    rtp_port& b = make_port(2, {}, -1);
    a.connect_peer(2);
    b.connect_peer(1);
    determine_pt_mode(a);
    determine_pt_mode(b);
    EXPECT_EQ(a.pass_through, 0);
    EXPECT_EQ(b.pass_through, 0);
    payload_type_map map;
    map.add(96, codec_opus);
    map.preference = {codec_opus};
    map.send_codec = codec_opus;
    h.send(C::payload_type_map, port_field(2) + map.to_tlv());
    EXPECT_EQ(b.pass_through, 1);
    EXPECT_EQ(a.pass_through, 1);
}

// What a relaying port sends its remote when the source changes: a remote
// that has the port's own stream already (early media before the answer, an
// earlier source) keeps it, with sequence numbers and timestamps going on from
// it and the marker bit on each new source; a remote that has had nothing
// takes the source's SSRC and numbers.
TEST_F(rtp_relay_test, a_relay_keeps_the_stream_its_remote_has) {
    struct sent_packet {
        int marker, seq;
        uint32_t ts, ssrc;
    };
    auto receive = [](int listener) {
        std::vector<sent_packet> out;
        for (;;) {
            unsigned char b[1500];
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) break;
            ssize_t n = recv(listener, b, sizeof b, 0);
            if (n < 12) break;
            out.push_back({b[1] >> 7, b[2] << 8 | b[3], uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7],
                           uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11]});
        }
        return out;
    };
    for (bool early : {true, false}) {
        SCOPED_TRACE(early ? "after the port's own packets" : "first packets");
        rtp_port& source = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
        rtp_port& peer = make_port(2, {{0, codec_pcmu}}, codec_pcmu);
        source.rtp_remote = address(40000);
        int listener_port = 0;
        int listener = bound_socket(&listener_port);
        peer.rtp_remote = address(listener_port);
        peer.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
        source.connect_peer(2);
        peer.connect_peer(1);
        uint32_t own_ssrc = 0;
        for (int i = 0; i < 4; i++) own_ssrc = own_ssrc << 8 | uint8_t(peer.send_ssrc.at(i));
        int own_seq = peer.send_seq;
        uint32_t own_ts = peer.send_timestamp;
        if (early)
            for (int i = 0; i < 2; i++) send_rtp_inband_payload(peer, str('\xff', 160), 0);
        determine_pt_mode(peer);
        ASSERT_EQ(peer.pass_through, 1);
        process_rtp(source, rtp_packet(0, 5000, 100000, 7, str('\x11', 160)), address(40000), at_ms(0), 172);
        process_rtp(source, rtp_packet(0, 5001, 100160, 7, str('\x11', 160)), address(40000), at_ms(20), 172);
        // The source restarts with another SSRC (from the same address: taken at once).
        process_rtp(source, rtp_packet(0, 100, 5, 8, str('\x22', 160)), address(40000), at_ms(40), 172);
        process_rtp(source, rtp_packet(0, 101, 165, 8, str('\x22', 160)), address(40000), at_ms(60), 172);
        std::vector<sent_packet> got = receive(listener);
        ASSERT_EQ(got.size(), early ? 6u : 4u);
        std::vector<sent_packet> relayed(got.end() - 4, got.end());
        if (early) {
            for (const sent_packet& p : got) EXPECT_EQ(p.ssrc, own_ssrc);
            EXPECT_EQ(got[0].seq, own_seq);
            EXPECT_EQ(got[1].seq, own_seq + 1);
            EXPECT_EQ(relayed[0].seq, own_seq + 2);
            EXPECT_EQ(relayed[0].ts, own_ts + 320);
        } else {
            EXPECT_EQ(relayed[0].ssrc, 7u);
            EXPECT_EQ(relayed[0].seq, 5000);
            EXPECT_EQ(relayed[0].ts, 100000u);
            // Once the remote has a stream, a new source does not change it.
            EXPECT_EQ(relayed[2].ssrc, 7u);
        }
        for (size_t i = 1; i < relayed.size(); i++) {
            EXPECT_EQ(relayed[i].seq, relayed[0].seq + int(i)) << i;
            EXPECT_EQ(relayed[i].ts, relayed[0].ts + 160u * uint32_t(i)) << i;
            EXPECT_EQ(relayed[i].ssrc, relayed[0].ssrc) << i;
        }
        EXPECT_EQ(relayed[0].marker, 1);
        EXPECT_EQ(relayed[1].marker, 0);
        EXPECT_EQ(relayed[2].marker, 1) << "a new source is marked";
        EXPECT_EQ(relayed[3].marker, 0);
        std::vector<std::string> logs = h.log_texts();
        EXPECT_NE(std::find(logs.begin(), logs.end(), "Source SSRC has changed to 127.0.0.1:" + std::to_string(listener_port)),
                  logs.end());
        ::close(listener);
        media_ports.erase(1);
        media_ports.erase(2);
    }
}

// A key the call's application took before the call was connected (a
// callback accepted with 1) does not reach the party connected during its
// last packets; the next key does.
TEST_F(rtp_relay_test, the_rest_of_a_key_taken_before_connecting_is_not_relayed) {
    auto events_received = [](int listener) {
        std::vector<std::pair<uint32_t, int>> out;   // timestamp, the end bit
        for (;;) {
            unsigned char b[1500];
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) break;
            ssize_t n = recv(listener, b, sizeof b, 0);
            if (n < 16) continue;
            if ((b[1] & 0x7F) != 101) continue;
            out.push_back({uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7], b[13] >> 7});
        }
        return out;
    };
    auto event = [](int key, bool end) {
        char e[4] = {char(key), char(end ? 0x8a : 0x0a), 0x03, char(0x20)};
        return str(e, 4);
    };
    rtp_port& source = make_port(1, {{0, codec_pcmu}, {101, codec_telephone_event_8000}}, codec_pcmu);
    rtp_port& peer = make_port(2, {{0, codec_pcmu}, {101, codec_telephone_event_8000}}, codec_pcmu);
    source.dtmf_payload_types.insert(101);
    source.rtp_remote = address(40002);
    int listener_port = 0;
    int listener = bound_socket(&listener_port);
    peer.rtp_remote = address(listener_port);
    peer.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
    process_rtp(source, rtp_packet(0, 10, 1000, 9, str('\x11', 160)), address(40002), at_ms(0), 172);
    process_rtp(source, rtp_packet(101, 11, 2000, 9, event(1, false), true), address(40002), at_ms(20), 16);
    // The application takes the key and connects the call at once.
    source.connect_peer(2);
    peer.connect_peer(1);
    determine_pt_mode(peer);
    ASSERT_EQ(peer.pass_through, 1);
    for (int i = 0; i < 3; i++)
        process_rtp(source, rtp_packet(101, 12 + i, 2000, 9, event(1, true)), address(40002), at_ms(40 + 20 * i), 16);
    process_rtp(source, rtp_packet(101, 15, 5000, 9, event(2, false), true), address(40002), at_ms(200), 16);
    process_rtp(source, rtp_packet(101, 16, 5000, 9, event(2, true)), address(40002), at_ms(220), 16);
    std::vector<std::pair<uint32_t, int>> got = events_received(listener);
    ASSERT_EQ(got.size(), 2u) << "only the key pressed after connecting";
    EXPECT_EQ(got[0].second, 0);
    EXPECT_EQ(got[1].second, 1);
    EXPECT_EQ(got[0].first, got[1].first);
    ::close(listener);
    media_ports.erase(1);
    media_ports.erase(2);
}

// The port's own packets after relayed ones (the peer turned to transcoding,
// comfort noise, a relay that resumes after them): one stream whose every
// packet is one number and one packet time on from the one before.
TEST_F(rtp_relay_test, own_packets_after_relayed_ones_go_on_numbering) {
    struct sent_packet {
        int pt, seq;
        uint32_t ts, ssrc;
    };
    struct own_case {
        const char* what;
        std::function<void(rtp_port&)> send_own;
        int own_pt;
    };
    const own_case cases[] = {
        {"audio", [](rtp_port& p) { send_rtp_inband_payload(p, str('\xff', 160), 0); }, 0},
        {"comfort noise", [](rtp_port& p) { send_comfort_noise(p); }, 13},
    };
    for (const own_case& c : cases) {
        SCOPED_TRACE(c.what);
        rtp_port& source = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
        rtp_port& peer = make_port(2, {{0, codec_pcmu}, {13, codec_cn_8000}}, codec_pcmu);
        source.rtp_remote = address(40000);
        int listener_port = 0;
        int listener = bound_socket(&listener_port);
        peer.rtp_remote = address(listener_port);
        peer.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
        source.connect_peer(2);
        peer.connect_peer(1);
        determine_pt_mode(peer);
        ASSERT_EQ(peer.pass_through, 1);
        process_rtp(source, rtp_packet(0, 5000, 100000, 7, str('\x11', 160)), address(40000), at_ms(0), 172);
        process_rtp(source, rtp_packet(0, 5001, 100160, 7, str('\x11', 160)), address(40000), at_ms(20), 172);
        c.send_own(peer);
        c.send_own(peer);
        process_rtp(source, rtp_packet(0, 5004, 100640, 7, str('\x11', 160)), address(40000), at_ms(80), 172);
        std::vector<sent_packet> got;
        for (;;) {
            unsigned char b[1500];
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) break;
            ssize_t n = recv(listener, b, sizeof b, 0);
            if (n < 12) break;
            got.push_back({b[1] & 0x7F, b[2] << 8 | b[3],
                           uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7],
                           uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11]});
        }
        ASSERT_EQ(got.size(), 5u);
        const int pts[] = {0, 0, c.own_pt, c.own_pt, 0};
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].pt, pts[i]) << i;
            EXPECT_EQ(got[i].ssrc, 7u) << i;
            EXPECT_EQ(got[i].seq, 5000 + int(i)) << i;
            EXPECT_EQ(got[i].ts, 100000u + 160u * uint32_t(i)) << i;
        }
        ::close(listener);
        media_ports.erase(1);
        media_ports.erase(2);
    }
}

TEST_F(rtp_relay_test, frames_for_transcoding_peers) {
    struct frame_case {
        int codec;
        int pt;
        int length;
        int frames;        // entries in the slot, empty ones included
        int timestamp_2;   // timestamp of the second entry
    };
    const frame_case cases[] = {
        {codec_pcmu, 0, 170, 2, 1080},   // the last 10 bytes are dropped
        {codec_pcma, 8, 160, 2, 1080},
        {codec_gsm, 3, 130, 8, 1080},    // two 65-byte frames, each with three empty ones
        {codec_gsm, 3, 99, 6, 1080},     // three 33-byte frames, each with one empty one
    };
    for (const frame_case& c : cases) {
        rtp_port& source = make_port(1, {{c.pt, c.codec}}, c.codec);
        rtp_port& target = make_port(2, {{9, codec_g722}}, codec_g722);
        source.rtp_remote = address(40000);
        source.connect_peer(2);
        process_rtp(source, rtp_packet(c.pt, 1, 1000, 7, str('\x01', c.length)), address(40000), at_ms(0),
                    12 + c.length);
        EXPECT_EQ(target.inputs[0].fill_level(), c.frames) << c.codec << " " << c.length;
        EXPECT_EQ(target.inputs[0].frame_timestamp(0), 1000);
        EXPECT_EQ(target.inputs[0].frame_timestamp(1), c.timestamp_2);
        media_ports.erase(1);
        media_ports.erase(2);
    }
}

TEST_F(rtp_relay_test, packet_size_mismatch_falls_back_to_transcoding) {
    rtp_port& source = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    rtp_port& target = make_port(2, {{0, codec_pcmu}}, codec_pcmu);
    source.rtp_remote = address(40000);
    source.connect_peer(2);
    target.connect_peer(1);
    target.packet_time = 30;
    determine_pt_mode(target);
    ASSERT_EQ(target.pass_through, 1);
    process_rtp(source, rtp_packet(0, 1, 0, 7, str('\xff', 160)), address(40000), at_ms(0), 172);
    EXPECT_EQ(target.pass_through, 0);
    EXPECT_EQ(target.inputs[0].fill_level(), 2);   // already delivered by transcoding
    std::vector<std::string> logs = h.log_texts();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Different packet size (30 and 20), switching to transcoding"),
              logs.end())
        << ::testing::PrintToString(logs);
}

// ---- the loopback run with Python endpoints ----


// The send clock on a pinned scheduler clock.
usec_time fake_now;
usec_time fake_clock() { return fake_now; }

class send_clock_test : public rtp_relay_test {
protected:
    void SetUp() override {
        rtp_relay_test::SetUp();
        fake_now = usec_time(5000000);
        scheduler_set_test_source(fake_clock);
    }
    void TearDown() override {
        rtp_clock_stop();
        scheduler_set_test_source(nullptr);
        rtp_relay_test::TearDown();
    }
    // Moves the clock on and runs what is due (the queue runs timers due
    // strictly before now, hence the extra microsecond).
    void advance_ms(int ms) {
        fake_now.v += uint64_t(ms) * 1000 + 1;
        rtp_timer_queue.run_due(fake_now);
    }
    // A sending port whose packets count in packets_sent: a usable destination
    // and a slot that always holds audio.
    rtp_port& sender(int index, int codec, int pt, int packet_time) {
        rtp_port& port = make_port(index, {{pt, codec}}, codec);
        port.rtp_remote = address(9);
        port.packet_time = packet_time;
        return port;
    }
};

TEST_F(send_clock_test, packet_times_and_timestamps) {
    struct clock_case {
        int codec;
        int pt;
        int packet_time;
        uint32_t step;
    };
    const clock_case cases[] = {{codec_pcmu, 0, 20, 160}, {codec_pcma, 8, 30, 240}, {codec_opus, 97, 20, 960}};
    for (const clock_case& c : cases) {
        rtp_port& port = sender(1, c.codec, c.pt, c.packet_time);
        rtp_port& feeder = make_port(2, {{c.pt, c.codec}}, c.codec);
        feeder.connect_peer(1);
        port.skipped_packets = 0;
        uint32_t ts = port.send_timestamp;
        start_sending(port);
        // A fresh schedule: the first tick ran at once.
        EXPECT_TRUE(rtp_clock_running());
        short tone[80];
        for (int i = 0; i < 80; i++) tone[i] = short(8000 * ((i / 4) % 2 ? 1 : -1));
        for (int tick = 0; tick < 60; tick++) {
            // Audio for every 10 ms, so no tick is an underrun.
            add_audio(port, 2, 0, codec_internal, str(reinterpret_cast<const char*>(tone), 160));
            advance_ms(10);
        }
        // 61 ticks in all; a packet every packet time.
        unsigned expected = unsigned(61 * 10 / c.packet_time);
        EXPECT_EQ(port.packets_sent, expected) << c.packet_time;
        if (c.codec != codec_opus) { EXPECT_EQ(port.send_timestamp - ts, expected * c.step); }
        else { EXPECT_EQ(port.send_timestamp - ts, expected * 960u); }
        media_ports.erase(1);
        media_ports.erase(2);
        rtp_clock_stop();
    }
}

TEST_F(send_clock_test, catch_up_and_restart) {
    rtp_port& port = sender(1, codec_pcmu, 0, 20);
    start_sending(port);
    usec_time due = rtp_clock_due_time();
    EXPECT_EQ(usec_time::diff_us(due, fake_now), 10000);
    // 25 ms late: the next tick is due 15 ms in the past, so it runs at the
    // next pass and the schedule keeps its absolute times.
    advance_ms(35);
    EXPECT_EQ(rtp_clock_due_time(), usec_time(due.v + 10000));
    advance_ms(0);
    EXPECT_EQ(rtp_clock_due_time(), usec_time(due.v + 20000));
    advance_ms(0);
    EXPECT_EQ(rtp_clock_due_time(), usec_time(due.v + 30000));
    // On time again: armed in the future.
    advance_ms(0);
    EXPECT_EQ(rtp_clock_due_time(), usec_time(due.v + 30000));
    // More than 50 ms late: the schedule restarts 10 ms after now.
    advance_ms(80);
    EXPECT_EQ(usec_time::diff_us(rtp_clock_due_time(), fake_now), 10000);
    // No sending port: the clock stops at the next tick.
    port.sending_started = false;
    advance_ms(10);
    EXPECT_FALSE(rtp_clock_running());
    EXPECT_TRUE(rtp_clock_due_time().is_zero());
}

TEST_F(send_clock_test, silence_then_comfort_noise_of_the_negotiated_type) {
    rtp_port& port = make_port(1, {{0, codec_pcmu}, {19, codec_cn_8000}}, codec_pcmu);
    rtp_port& feeder = make_port(2, {{0, codec_pcmu}}, codec_pcmu);
    int listener_port = 0;
    int listener = bound_socket(&listener_port);
    port.rtp_remote = address(listener_port);
    port.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
    feeder.connect_peer(1);
    start_sending(port);
    for (int i = 0; i < 2 * 51 - 1; i++) advance_ms(10);
    // 50 packet times of underrun send nothing; the 51st is comfort noise.
    EXPECT_EQ(port.packets_sent, 1u);
    // The keep-alive carries the negotiated CN type too, not the registry's 13.
    send_comfort_noise(port);
    EXPECT_EQ(port.packets_sent, 2u);
    for (int i = 0; i < 2; i++) {
        char buffer[64];
        pollfd p{listener, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0);
        ssize_t n = recv(listener, buffer, sizeof buffer, 0);
        ASSERT_EQ(n, 13);
        EXPECT_EQ(buffer[1] & 0x7F, 19);
        EXPECT_EQ(buffer[12], 65);   // the noise level of comfort_noise_level
    }
    ::close(listener);
}

// A transcoding port whose one input is a peer's Opus (its codecs allow no
// relay) sends each of the peer's 20 ms packets as it came, and with a prompt
// mixed in it encodes its own: every payload is one Opus packet of the packet
// time, never two joined (which no decoder reads).
TEST_F(send_clock_test, opus_from_an_opus_peer_is_sent_as_whole_packets) {
    opus_coder coder;
    std::vector<str> fed;
    short tone[160];
    for (int n = 0; n < 20; n++) {
        for (int i = 0; i < 160; i++) tone[i] = short(8000 * std::sin(2 * M_PI * 1000 * (n * 160 + i) / 8000.0));
        str packet = coder.encode(str(reinterpret_cast<const char*>(tone), 320));
        ASSERT_EQ(opus_coder::packet_samples(packet), 160);
        fed.push_back(packet);
    }
    for (bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "with a prompt" : "alone");
        rtp_port& port = make_port(1, {{97, codec_opus}}, codec_opus);
        rtp_port& feeder = make_port(2, {{97, codec_opus}}, codec_opus);
        int listener_port = 0;
        int listener = bound_socket(&listener_port);
        port.rtp_remote = address(listener_port);
        port.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
        feeder.connect_peer(1);
        if (prompt) port.play_prompts(str("space50"), false);
        start_sending(port);
        uint32_t ts = 1000;
        for (const str& packet : fed) {
            add_audio(port, 2, 0, codec_opus, ts, packet);
            ts += 960;
            advance_ms(10);
            advance_ms(10);
        }
        std::vector<str> sent;
        for (;;) {
            char buffer[1500];
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) break;
            ssize_t n = recv(listener, buffer, sizeof buffer, 0);
            ASSERT_GT(n, 12);
            sent.push_back(str(buffer + 12, int(n) - 12));
        }
        ASSERT_GE(sent.size(), fed.size() - 2);
        opus_coder decoder;
        for (size_t i = 0; i < sent.size(); i++) {
            EXPECT_EQ(opus_coder::packet_samples(sent[i]), 160) << i;
            EXPECT_EQ(decoder.decode(sent[i]).length(), 320) << i;
        }
        if (!prompt) {
            // The peer's packets, in order and unchanged.
            auto first = std::find(fed.begin(), fed.end(), sent.front());
            ASSERT_NE(first, fed.end());
            for (size_t i = 0; i < sent.size() && first + std::ptrdiff_t(i) != fed.end(); i++)
                EXPECT_EQ(sent[i], first[std::ptrdiff_t(i)]) << i;
        }
        ::close(listener);
        media_ports.erase(1);
        media_ports.erase(2);
        rtp_clock_stop();
    }
}

// Which ports the clock serves, in which order and from which tick: a port
// sends from its start until it stops or passes through, in the order the
// ports were made, and a start while the clock stands ticks at once. Every
// port here keeps its call on hold with a keep-alive every tick, so each tick
// it is served sends one comfort-noise packet to the one listener.
TEST_F(send_clock_test, ports_served_by_the_clock_through_starts_and_stops) {
    int listener_port = 0;
    int listener = bound_socket(&listener_port);
    std::map<int, int> index_of_source;   // local port number -> port index
    auto add_sender = [&](int index) {
        rtp_port& port = make_port(index, {{0, codec_pcmu}, {13, codec_cn_8000}}, codec_pcmu);
        port.rtp_remote = address(listener_port);
        port.packet_time = 10;
        port.on_hold = true;
        port.keep_alive_threshold = 1;
        int number = 0;
        port.socket(audio_rtp4).attach(0, bound_socket(&number), false);
        index_of_source[number] = index;
    };
    // The ports heard since the last call, in the order their packets came.
    auto heard = [&] {
        std::vector<int> out;
        char buffer[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        while (recvfrom(listener, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length) >
               0) {
            out.push_back(index_of_source[ntohs(from.sin_port)]);
            length = sizeof from;
        }
        return out;
    };
    auto pass_through = [&](std::initializer_list<int> indices, const char* setting) {
        media_setting_apply(str("allow_pass_through"), str(setting));
        for (int index : indices) determine_pt_mode(*media_port_at(index));
    };
    // Made out of index order: the creation order is the serving order.
    for (int index : {4, 2, 5, 1, 3}) add_sender(index);

    struct step {
        const char* what;
        std::function<void()> act;
        std::vector<int> at_once;       // heard from the action itself
        std::vector<int> next_tick;     // heard from the tick 10 ms later
        bool clock_running;             // after that tick
    };
    const step steps[] = {
        {"pass-through ports start", [&] {
             pass_through({4, 2, 5}, "always");
             start_sending(*media_port_at(4));
             start_sending(*media_port_at(2));
         }, {}, {}, false},
        {"a transcoding port starts", [&] { start_sending(*media_port_at(1)); }, {1}, {1}, true},
        {"its remote stops receiving", [&] { media_port_at(1)->remote_no_receive = true; }, {}, {}, false},
        {"it receives again, the clock stands", [&] { media_port_at(1)->remote_no_receive = false; }, {}, {}, false},
        {"another port starts", [&] { start_sending(*media_port_at(3)); }, {1, 3}, {1, 3}, true},
        {"a started port leaves pass-through", [&] { pass_through({2}, "false"); }, {}, {2, 1, 3}, true},
        {"a port goes", [&] { media_ports.erase(1); }, {}, {2, 3}, true},
        {"the rest pass through", [&] { pass_through({2, 3}, "always"); }, {}, {}, false},
        {"a port never started leaves pass-through", [&] { pass_through({5}, "false"); }, {5}, {5}, true},
        {"a port made again comes last", [&] {
             add_sender(1);
             start_sending(*media_port_at(1));
         }, {}, {5, 1}, true},
        {"pass-through again", [&] { pass_through({5, 1}, "always"); }, {}, {}, false},
    };
    for (const step& s : steps) {
        s.act();
        EXPECT_EQ(heard(), s.at_once) << s.what;
        advance_ms(10);
        EXPECT_EQ(heard(), s.next_tick) << s.what;
        EXPECT_EQ(rtp_clock_running(), s.clock_running) << s.what;
        (void)h.events();
    }
    media_setting_apply(str("allow_pass_through"), setting_value(setting_index_by_name(str("allow_pass_through"))));
    ::close(listener);
}

// The clock walks only its list of ports: after a tick the list holds the
// ports with work, in the order the ports were made (an index given again
// counts from its new making), whatever order they started or came back in.
TEST_F(send_clock_test, the_clock_list_keeps_the_ports_with_work_in_making_order) {
    struct case_ {
        const char* what;
        std::vector<int> made;       // indices in the order the ports are made
        std::vector<int> started;    // in this order
        std::vector<int> relaying;   // pass through after their start
        std::vector<int> remade;     // erased and made again, then started
        std::vector<int> listed;     // the list after a tick
    };
    const case_ cases[] = {
        {"in index order", {1, 2, 3, 4}, {1, 2, 3, 4}, {2}, {}, {1, 3, 4}},
        {"started backwards", {1, 2, 3, 4}, {4, 3, 2, 1}, {}, {}, {1, 2, 3, 4}},
        {"made out of index order", {4, 2, 5, 1, 3}, {1, 3, 5, 2, 4}, {5}, {}, {4, 2, 1, 3}},
        {"an index made again comes last", {4, 2, 5, 1, 3}, {4, 2, 5, 1, 3}, {}, {2}, {4, 5, 1, 3, 2}},
        {"every port relays", {1, 2}, {2, 1}, {1, 2}, {}, {}},
    };
    for (const case_& c : cases) {
        media_ports.clear();
        rtp_clock_stop();
        auto make = [&](int index) {
            rtp_port& port = sender(index, codec_pcmu, 0, 20);
            port.on_hold = true;
        };
        for (int index : c.made) make(index);
        for (int index : c.started) start_sending(*media_port_at(index));
        for (int index : c.relaying) {
            media_port_at(index)->pass_through = 1;
            media_port_at(index)->sending_started = false;
        }
        for (int index : c.remade) {
            media_ports.erase(index);
            make(index);
            start_sending(*media_port_at(index));
        }
        advance_ms(10);
        EXPECT_EQ(media_ports.clock_list(), c.listed) << c.what;
        EXPECT_EQ(rtp_clock_running(), !c.listed.empty()) << c.what;
        for (int index : c.listed) EXPECT_TRUE(media_port_at(index)->clock_listed) << c.what;
        for (int index : c.relaying) EXPECT_FALSE(media_port_at(index)->clock_listed) << c.what;
    }
}

// Two relaying ports, both started, so the clock stands: a packet the peer
// cannot relay turns it to transcoding, and its own packets must come out of
// the clock's next ticks without any other port starting it.
TEST_F(send_clock_test, a_started_peer_that_falls_back_to_transcoding_is_served) {
    struct fallback_case {
        const char* what;
        int pt;              // of the packets the source receives
        int peer_packet_time;
    };
    const fallback_case cases[] = {
        {"another codec", 8, 20},
        {"another packet size", 0, 30},
    };
    for (const fallback_case& c : cases) {
        rtp_port& source = make_port(1, {{0, codec_pcmu}, {8, codec_pcma}}, codec_pcmu);
        rtp_port& peer = sender(2, codec_pcmu, 0, c.peer_packet_time);
        peer.payload_map.add(8, codec_pcma);
        source.rtp_remote = address(40000);
        source.connect_peer(2);
        peer.connect_peer(1);
        determine_pt_mode(source);
        determine_pt_mode(peer);
        start_sending(source);
        start_sending(peer);
        ASSERT_EQ(peer.pass_through, 1) << c.what;
        ASSERT_EQ(source.pass_through, 1) << c.what;
        ASSERT_FALSE(rtp_clock_running()) << c.what;
        // A packet every 20 ms for 600 ms: the first one turns the peer.
        uint32_t ts = 0;
        for (int seq = 1; seq <= 30; seq++) {
            process_rtp(source, rtp_packet(c.pt, seq, ts, 7, str('\x55', 160)), address(40000), fake_now, 172);
            if (seq == 1) {
                EXPECT_EQ(peer.pass_through, 0) << c.what;
                EXPECT_TRUE(rtp_clock_running()) << c.what;
            }
            ts += 160;
            advance_ms(10);
            advance_ms(10);
        }
        // Sending from the first ticks on, a packet every packet time but
        // the jitter buffer's start.
        EXPECT_GE(peer.packets_sent, unsigned(600 / c.peer_packet_time - 3)) << c.what;
        EXPECT_EQ(source.packets_sent, 0u) << c.what;
        media_ports.erase(1);
        media_ports.erase(2);
        rtp_clock_stop();
    }
}

// A relay that turns to transcoding mid-stream (here: the source changes
// codec) goes on with the relayed stream's numbers: its first own packet is
// not a second copy of the last relayed one.
TEST_F(send_clock_test, a_relay_turned_to_transcoding_goes_on_numbering) {
    rtp_port& source = make_port(1, {{0, codec_pcmu}, {8, codec_pcma}}, codec_pcmu);
    rtp_port& peer = make_port(2, {{0, codec_pcmu}, {8, codec_pcma}}, codec_pcmu);
    source.rtp_remote = address(40000);
    int listener_port = 0;
    int listener = bound_socket(&listener_port);
    peer.rtp_remote = address(listener_port);
    peer.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
    source.connect_peer(2);
    peer.connect_peer(1);
    determine_pt_mode(source);
    determine_pt_mode(peer);
    start_sending(source);
    start_sending(peer);
    ASSERT_EQ(peer.pass_through, 1);
    uint32_t ts = 8000;
    for (int seq = 1; seq <= 20; seq++) {
        process_rtp(source, rtp_packet(seq <= 3 ? 0 : 8, seq, ts, 7, str('\x55', 160)), address(40000), fake_now, 172);
        ts += 160;
        advance_ms(10);
        advance_ms(10);
    }
    EXPECT_EQ(peer.pass_through, 0);
    struct sent_packet {
        int seq;
        uint32_t ts, ssrc;
    };
    std::vector<sent_packet> got;
    for (;;) {
        unsigned char b[1500];
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) break;
        ssize_t n = recv(listener, b, sizeof b, 0);
        if (n < 12) break;
        got.push_back({b[2] << 8 | b[3], uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7],
                       uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11]});
    }
    ASSERT_GT(got.size(), 6u) << "three relayed packets and the transcoded ones";
    EXPECT_EQ(got[0].seq, 1);
    for (size_t i = 1; i < got.size(); i++) {
        EXPECT_EQ(got[i].ssrc, got[0].ssrc) << i;
        EXPECT_EQ(got[i].seq, (got[i - 1].seq + 1) & 0xFFFF) << i;
        EXPECT_EQ(got[i].ts, got[i - 1].ts + 160u) << i;
    }
    ::close(listener);
    media_ports.erase(1);
    media_ports.erase(2);
    rtp_clock_stop();
}

class rtp_loopback_test : public rtp_relay_test {
protected:
    // Gives the port its four audio sockets, its codec and its remote; the
    // local RTP port number.
    int setup_port(int index, int pt, int codec, int remote_port) {
        h.create(index);
        int rtp_port_number = 0;
        int rtp4 = bound_socket(&rtp_port_number), rtcp4 = bound_socket(nullptr);
        int rtp6 = bound_socket(nullptr, true), rtcp6 = bound_socket(nullptr, true);
        h.send(C::use_audio_ports, port_field(index) + field(F::local_port, rtp_port_number) +
                                       field(F::rtp4_descriptor, rtp4) + field(F::rtcp4_descriptor, rtcp4) +
                                       field(F::rtp6_descriptor, rtp6) + field(F::rtcp6_descriptor, rtcp6));
        payload_type_map map;
        map.add(pt, codec);
        map.preference = {codec};
        map.send_codec = codec;
        h.send(C::payload_type_map, port_field(index) + map.to_tlv());
        h.send(C::remote_addresses, port_field(index) + field(F::remote_rtp_address, loopback4()) +
                                        field(F::remote_rtp_port, remote_port));
        return rtp_port_number;
    }

    // Runs the endpoints while the RTP thread's loop turns; their key=value lines.
    // expected: the packets B waits for before its last second of listening
    // (on a busy machine the loop may relay long after A has sent); other_ports:
    // idle ports opened besides the pair, so that the loop runs as it does with
    // many calls.
    std::map<std::string, int> run_endpoints(int pb_out_codec_pt, int expected, int other_ports = 0) {
        for (int i = 0; i < other_ports; i++) h.create(3 + i);
        // The endpoints' sockets are bound here and inherited by Python, so
        // that no other program can take their ports in between.
        int a_port = 0, b_port = 0, c_port = 0;
        int a = bound_socket(&a_port), b = bound_socket(&b_port), c = bound_socket(&c_port);
        int to = setup_port(1, 0, codec_pcmu, a_port);
        setup_port(2, pb_out_codec_pt, pb_out_codec_pt == 0 ? codec_pcmu : codec_pcma, b_port);
        h.send(C::connect_group, port_field(1) + field(F::group_member, 2));
        // The call ports start sending once the call is answered.
        h.send(C::start_sending, port_field(1));
        h.send(C::start_sending, port_field(2));
        std::string command = std::string(test_peer::python3_path) + " " + QUILM_SOURCE_DIR +
                              "/tests/media/rtp_endpoint.py --a-fd " + std::to_string(a) + " --b-fd " +
                              std::to_string(b) + " --c-fd " + std::to_string(c) + " --to " + std::to_string(to) +
                              " --expect " + std::to_string(expected) + " 2>&1";
        FILE* child = popen(command.c_str(), "r");
        EXPECT_NE(child, nullptr);
        for (int fd : {a, b, c}) ::close(fd);
        std::map<std::string, int> values;
        if (!child) return values;
        int fd = fileno(child);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string out;
        for (;;) {
            srv_run_mutex.lock("rtp_loopback_test", 1);
            media_loop_pass(5);
            srv_run_mutex.unlock("rtp_loopback_test", 1);
            char buffer[1024];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) out.append(buffer, size_t(n));
            if (n == 0) break;
        }
        EXPECT_EQ(pclose(child), 0) << out;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(at, end - at);
            size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            at = end + 1;
        }
        EXPECT_GT(values["packets"], 0) << out;
        EXPECT_EQ(media_port_at(1)->rtp_source, address(a_port));
        return values;
    }
};

TEST_F(rtp_loopback_test, pcmu_passes_through_unchanged) {
    ASSERT_TRUE(test_peer::python3());
    // Alone, and among many other open ports.
    for (int other_ports : {0, 70}) {
        SCOPED_TRACE(other_ports);
        std::map<std::string, int> v = run_endpoints(0, 100, other_ports);
        EXPECT_EQ(int(media_ports.active().size()), 2 + other_ports);
        EXPECT_EQ(media_port_at(2)->pass_through, 1);
        EXPECT_EQ(v["packets"], 100);
        EXPECT_EQ(v["unchanged"], 100);
        EXPECT_EQ(v["first_pt"], 0);
        EXPECT_EQ(v["first_marker"], 1);
        EXPECT_EQ(v["seq_steps"], 99);
        EXPECT_EQ(v["ts_steps"], 99);
        // The intruder's packets, with the right SSRC from another address, never arrive.
        EXPECT_EQ(v["intruder"], 0);
        EXPECT_GT(media_port_at(1)->foreign_packets, 0u);
        h.close();
        h.open();
    }
}

// Datagrams that queue on a port's socket between two passes, a few or more
// than one pass reads from a socket, all leave the peer in their order with
// their payloads, however the loop splits its reads.
TEST_F(rtp_loopback_test, queued_bursts_are_relayed_whole_and_in_order) {
    for (int burst : {1, 3, 8, 9, 40}) {
        SCOPED_TRACE(burst);
        int a_port = 0, b_port = 0;
        int a = bound_socket(&a_port), b = bound_socket(&b_port);
        int to = setup_port(1, 0, codec_pcmu, a_port);
        setup_port(2, 0, codec_pcmu, b_port);
        h.send(C::connect_group, port_field(1) + field(F::group_member, 2));
        h.send(C::start_sending, port_field(1));
        h.send(C::start_sending, port_field(2));
        sockaddr_in relay{};
        relay.sin_family = AF_INET;
        relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay.sin_port = htons(uint16_t(to));
        // Two rounds: the second burst meets a socket the loop has read before.
        int sent = 0;
        std::vector<std::string> received;
        for (int round = 0; round < 2; round++) {
            for (int i = 0; i < burst; i++, sent++) {
                unsigned char packet[12 + 160];
                memset(packet, 0, sizeof packet);
                packet[0] = 0x80;
                packet[2] = uint8_t((500 + sent) >> 8);
                packet[3] = uint8_t(500 + sent);
                uint32_t ts = uint32_t(160 * sent);
                for (int k = 0; k < 4; k++) packet[4 + k] = uint8_t(ts >> (24 - 8 * k));
                packet[8] = 0x12;
                for (int k = 12; k < int(sizeof packet); k++) packet[k] = uint8_t(sent + k);
                ASSERT_EQ(sendto(a, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay),
                          ssize_t(sizeof packet));
            }
            for (int pass = 0; pass < 2000 && int(received.size()) < sent; pass++) {
                srv_run_mutex.lock("rtp_loopback_test", 2);
                media_loop_pass(2);
                srv_run_mutex.unlock("rtp_loopback_test", 2);
                char in[2048];
                for (ssize_t n; (n = recv(b, in, sizeof in, 0)) > 0;) received.emplace_back(in, size_t(n));
            }
        }
        ASSERT_EQ(int(received.size()), sent);
        for (int i = 0; i < sent; i++) {
            SCOPED_TRACE(i);
            const std::string& r = received[size_t(i)];
            ASSERT_EQ(r.size(), 172u);
            if (i > 0) {
                int seq = uint8_t(r[2]) << 8 | uint8_t(r[3]);
                int before = uint8_t(received[size_t(i - 1)][2]) << 8 | uint8_t(received[size_t(i - 1)][3]);
                EXPECT_EQ((seq - before) & 0xFFFF, 1);
            }
            for (int k = 12; k < 172; k++) ASSERT_EQ(uint8_t(r[size_t(k)]), uint8_t(i + k));
        }
        close(a);
        close(b);
        h.close();
        h.open();
    }
}

// A plain call makes none of the parts a port makes on first use: not with
// the commands every leg gets, nor with its audio relayed both ways through
// the loop (whose walks look at every socket slot) while the clock runs.
TEST_F(rtp_loopback_test, a_plain_relayed_call_makes_no_optional_part) {
    int a_port = 0, b_port = 0;
    int a = bound_socket(&a_port), b = bound_socket(&b_port);
    // Sockets as the daemon allocates them, with the kernel's receive time
    // that the burst limit goes by; IPv4 only.
    auto leg = [&](int index, int remote_port) {
        h.create(index);
        int rtp4 = udp_socket::allocate_port(str("test"), 0, loopback4());
        int rtcp4 = udp_socket::allocate_port(str("test"), 0, loopback4());
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(rtp4, reinterpret_cast<sockaddr*>(&bound), &length);
        int number = ntohs(bound.sin_port);
        h.send(C::use_audio_ports, port_field(index) + field(F::local_port, number) +
                                       field(F::rtp4_descriptor, rtp4) + field(F::rtcp4_descriptor, rtcp4));
        payload_type_map map;
        map.add(0, codec_pcmu);
        map.preference = {codec_pcmu};
        map.send_codec = codec_pcmu;
        h.send(C::payload_type_map, port_field(index) + map.to_tlv());
        h.send(C::remote_addresses, port_field(index) + field(F::remote_rtp_address, loopback4()) +
                                        field(F::remote_rtp_port, remote_port));
        // The media parameters with the default burst limit, the keys of
        // plain RTP, the empty prompt of an answered leg and no pause.
        h.send(C::port_settings, port_field(index) + field(F::detect_tones, "false") +
                                     field(F::inband_dtmf_as_events, "false") +
                                     field(F::pass_through_allowed, "true") + field(F::symmetric_rtp, "true") +
                                     field(F::bursts, "10/10") + field(F::dialog_state, 200));
        h.send(C::audio_srtp_keys, port_field(index));
        h.send(C::play, port_field(index) + field(F::prompt_reference, "") + field(F::use_cache, "false") +
                            field(F::loop, "false") + field(F::report_playback_end, "false"));
        h.send(C::recording_pause, port_field(index) + field(F::pause, "false"));
        return number;
    };
    int to_port1 = leg(1, a_port);
    int to_port2 = leg(2, b_port);
    h.send(C::connect_group, port_field(1) + field(F::group_member, 2));
    h.send(C::start_sending, port_field(1));
    h.send(C::start_sending, port_field(2));
    auto send_to = [](int from, int to_port, int seq, uint8_t ssrc) {
        sockaddr_in relay{};
        relay.sin_family = AF_INET;
        relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay.sin_port = htons(uint16_t(to_port));
        str packet = rtp_packet(0, seq, uint32_t(160 * seq), ssrc, str(char(seq), 160));
        return sendto(from, packet.data(), size_t(packet.length()), 0, reinterpret_cast<sockaddr*>(&relay),
                      sizeof relay) == ssize_t(packet.length());
    };
    int at_a = 0, at_b = 0;
    for (int seq = 1; seq <= 30; seq++) {
        // The burst limit takes only 10 packets in the 10 ms after the first:
        // the rest of the stream comes later.
        if (seq == 2) usleep(20000);
        ASSERT_TRUE(send_to(a, to_port1, seq, 0x21));
        ASSERT_TRUE(send_to(b, to_port2, seq, 0x42));
        for (int pass = 0; pass < 2000 && (at_b < seq || at_a < seq); pass++) {
            srv_run_mutex.lock("rtp_loopback_test", 3);
            media_loop_pass(1);
            srv_run_mutex.unlock("rtp_loopback_test", 3);
            char in[2048];
            while (recv(b, in, sizeof in, 0) == 172) at_b++;
            while (recv(a, in, sizeof in, 0) == 172) at_a++;
        }
    }
    EXPECT_EQ(at_b, 30);
    EXPECT_EQ(at_a, 30);
    for (int index : {1, 2}) {
        rtp_port* port = media_port_at(index);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->pass_through, 1) << index;
        EXPECT_EQ(port->packets_received, 30u) << index;
        EXPECT_EQ(media_test::s(port->burst_limit), "10/10") << index;
        EXPECT_EQ(media_test::made_parts(*port), "") << index;
    }
    close(a);
    close(b);
}

TEST_F(rtp_loopback_test, pcmu_to_pcma_is_transcoded) {
    ASSERT_TRUE(test_peer::python3());
    std::map<std::string, int> v = run_endpoints(8, 81);
    EXPECT_EQ(media_port_at(2)->pass_through, 0);
    EXPECT_GT(v["packets"], 80);
    EXPECT_EQ(v["first_pt"], 8);
    EXPECT_EQ(v["unchanged"], 0);
    EXPECT_EQ(v["intruder"], 0);
    EXPECT_GE(v["tone_db"], 20);
}

}  // namespace

}  // namespace rtp_relay_test
