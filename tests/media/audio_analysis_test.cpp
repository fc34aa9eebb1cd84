// What the receive path learns from the remote's audio: telephone events
// reported once each, silence that mutes the remote with comfort noise to the
// peer, comfort noise after a gap, in-band digits turned into telephone events,
// the remote's own comfort noise, and the probe event echoed back. Ports of
// the real table with loopback sockets where a packet leaves.
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "media/audio_analysis.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/dtmf_tones.h"
#include "media/media_port.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace audio_analysis_test {

using namespace media_harness;

using media_test::bound_socket;

namespace {

ip_port address(int port_number) { return ip_port(ip_adr_from_text(str("127.0.0.1")), port_number); }

str rtp_packet(int pt, int seq, uint32_t ts, const str& payload, bool marker = false) {
    char h[12] = {char(0x80),     char(pt | (marker ? 0x80 : 0)), char(seq >> 8),  char(seq), char(ts >> 24),
                  char(ts >> 16), char(ts >> 8),                  char(ts),        0,         0,
                  0,              7};
    return str(h, 12) + payload;
}

struct seen_packet {
    int pt;
    int seq;
    uint32_t ts;
    std::string payload;
};

// Everything waiting on the socket (loopback delivers before send returns).
std::vector<seen_packet> drain(int fd) {
    std::vector<seen_packet> out;
    char b[2048];
    for (;;) {
        ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n < 12) break;
        out.push_back({b[1] & 0x7F, (uint8_t(b[2]) << 8) | uint8_t(b[3]),
                       uint32_t(uint8_t(b[4])) << 24 | uint32_t(uint8_t(b[5])) << 16 | uint32_t(uint8_t(b[6])) << 8 |
                           uint8_t(b[7]),
                       std::string(b + 12, size_t(n - 12))});
    }
    return out;
}

usec_time fake_now;
usec_time fake_clock() { return fake_now; }

class audio_analysis_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    std::vector<int> sockets;
    uint32_t clock_ms = 0;
    int seq = 100;

    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
        codec_registry_init();
        fake_now = usec_time(50000000);
        scheduler_set_test_source(fake_clock);
        for (const char* name : {"packet_size", "comfort_noise_level", "allow_pass_through", "time_before_dtmf",
                                 "dtmf_gain", "symmetrical_rtp"})
            media_setting_apply(str(name), setting_value(setting_index_by_name(str(name))));
        media_setting_apply(str("silence_threshold"), str("100"));
        dtmf_gain_forget();
    }
    void TearDown() override {
        for (int fd : sockets) ::close(fd);
        rtp_clock_stop();
        scheduler_set_test_source(nullptr);
        h.close();
        media_test::media_dir_test::TearDown();
    }
    rtp_port& make_port(int index, std::initializer_list<std::pair<int, int>> types, int send_codec) {
        rtp_port& port = media_test::make_port(index, types, send_codec);
        port.rtp_remote = address(40000 + index);
        return port;
    }
    // The port sends to a socket of the test; its descriptor.
    int listen_for(rtp_port& port) {
        int number = 0;
        int fd = bound_socket(&number);
        sockets.push_back(fd);
        port.rtp_remote = address(number);
        port.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
        return fd;
    }
    // Two ports relaying to each other in pass-through.
    void connect(rtp_port& a, rtp_port& b) {
        a.connect_peer(b.id);
        b.connect_peer(a.id);
        determine_pt_mode(a);
        determine_pt_mode(b);
    }
    void receive(rtp_port& port, int pt, const str& payload, uint32_t ts, bool marker = false) {
        clock_ms += 20;
        fake_now.v += 20000;
        process_rtp(port, rtp_packet(pt, seq++, ts, payload, marker), port.rtp_remote,
                    usec_time(uint64_t(1000000000) + uint64_t(clock_ms) * 1000), 12 + payload.length());
    }
    std::vector<int> dtmf_reported() {
        std::vector<int> codes;
        for (const event_seen& e : h.events())
            if (e.tag == int(E::dtmf)) {
                str c = e.fields().text(F::dtmf_codes);
                for (int i = 0; i < c.length(); i++) codes.push_back(c.at(i));
            }
        return codes;
    }
    bool logged(const std::vector<std::string>& logs, const std::string& text) {
        return std::find(logs.begin(), logs.end(), text) != logs.end();
    }
};

str event(int code, int flags, int duration) {
    str p;
    p += char(code);
    p += char(flags);
    p += char(duration >> 8);
    p += char(duration & 0xFF);
    return p;
}

str silence_pcmu() { return str('\xFF', 160); }
str loud_pcmu() { return str('\x10', 160); }

TEST_F(audio_analysis_test, telephone_events_are_learned_and_reported_once_each) {
    // time_before_dtmf is 330 ms: with 20 ms packets the 17th packet is the
    // first whose event is reported.
    struct step {
        int pt;
        str payload;
        uint32_t ts;
    };
    rtp_port& port = make_port(1, {{111, codec_opus}}, codec_opus);
    std::vector<step> steps;
    for (int i = 0; i < 14; i++) steps.push_back({111, str('\x40', 60), uint32_t(960 * i)});
    // An event starting in the first 330 ms: its later packets share its
    // timestamp and stay unreported.
    steps.push_back({96, event(3, 0x0A, 160), 20000});
    for (int i = 0; i < 4; i++) steps.push_back({96, event(3, i == 3 ? 0x8A : 0x0A, 320 + 160 * i), 20000});
    // The next event: reported with its first packet, not with the end
    // packets and their retransmissions.
    steps.push_back({96, event(11, 0x0A, 160), 30000});
    steps.push_back({96, event(11, 0x0A, 320), 30000});
    for (int i = 0; i < 3; i++) steps.push_back({96, event(11, 0x8A, 480), 30000});
    steps.push_back({111, str('\x40', 60), 40000});
    steps.push_back({96, event(0, 0x0A, 160), 50000});
    for (const step& s : steps) receive(port, s.pt, s.payload, s.ts);
    EXPECT_EQ(port.dtmf_payload_types, std::set<int>({96})) << "learned from the first 4-byte event";
    EXPECT_EQ(dtmf_reported(), std::vector<int>({11, 0}));
}

TEST_F(audio_analysis_test, each_key_press_after_the_first_330_ms_is_reported_exactly_once) {
    // A caller's first key (a PIN's first digit) must not be spent on
    // learning the payload type. Every case starts with 340 ms of audio, so
    // only the event rules decide.
    struct packet {
        int code;
        bool end;
        uint32_t ts;
    };
    struct test_case {
        const char* name;
        bool type_in_sdp;
        std::vector<packet> packets;
        std::vector<int> reported;
    };
    const std::vector<test_case> cases = {
        {"type from the SDP, one short press", true, {{5, false, 4000}, {5, true, 4000}, {5, true, 4000}, {5, true, 4000}},
         {5}},
        {"type learned from the first packet", false, {{1, false, 4000}, {1, false, 4000}, {1, true, 4000}}, {1}},
        {"first packet already an end packet, repeated", false, {{7, true, 4000}, {7, true, 4000}, {7, true, 4000}},
         {7}},
        {"same key twice, new timestamp", true,
         {{2, false, 4000}, {2, true, 4000}, {2, true, 4000}, {2, true, 4000}, {2, false, 6400}, {2, true, 6400},
          {2, true, 6400}},
         {2, 2}},
        {"a PIN", false,
         {{1, false, 4000}, {1, true, 4000}, {2, false, 5600}, {2, true, 5600}, {3, false, 7200}, {3, true, 7200},
          {4, false, 8800}, {4, true, 8800}, {4, true, 8800}},
         {1, 2, 3, 4}},
    };
    int index = 1;
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        rtp_port& port = c.type_in_sdp
                             ? make_port(index, {{0, codec_pcmu}, {101, codec_telephone_event_8000}}, codec_pcmu)
                             : make_port(index, {{0, codec_pcmu}}, codec_pcmu);
        index++;
        for (int i = 0; i < 17; i++) receive(port, 0, silence_pcmu(), uint32_t(160 * i));
        dtmf_reported();
        uint32_t previous_ts = 0;
        for (const packet& p : c.packets) {
            // The marker bit opens each event (RFC 4733 2.5.1.1).
            receive(port, 101, event(p.code, p.end ? 0x8A : 0x0A, 160), p.ts, p.ts != previous_ts);
            previous_ts = p.ts;
        }
        EXPECT_EQ(port.dtmf_payload_types, std::set<int>({101}));
        EXPECT_EQ(dtmf_reported(), c.reported);
    }
}

TEST_F(audio_analysis_test, a_probe_event_without_peers_goes_back_to_its_sender) {
    rtp_port& port = make_port(1, {{0, codec_pcmu}, {101, codec_telephone_event_8000}}, codec_pcmu);
    int fd = listen_for(port);
    port.dtmf_payload_types.insert(101);
    int before = port.send_seq;
    receive(port, 101, event(192, 0x0A, 160), 8000);
    std::vector<seen_packet> back = drain(fd);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].pt, 101);
    EXPECT_EQ(back[0].seq, before + 1);
    EXPECT_EQ(uint8_t(back[0].payload[0]), 192);
}

TEST_F(audio_analysis_test, silence_mutes_the_remote_and_sends_comfort_noise) {
    // "threshold/duration ms/interval s": the default duration of 5 s is 250
    // packets of 20 ms; an interval repeats the comfort noise, 0 never does.
    struct row {
        const char* setting;
        int silent_after_mute;
        int cn_packets;
    } rows[] = {
        {"100", 400, 1},         // 300 s interval: one CN in the run
        {"100/5000/1", 120, 3},  // 1 s = 50 packets: CN at 0, 50 and 100
        {"100/5000/0", 400, 1},  // no repeat
    };
    for (const row& r : rows) {
        media_setting_apply(str("silence_threshold"), str(r.setting));
        rtp_port& a = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
        rtp_port& b = make_port(2, {{0, codec_pcmu}, {13, codec_cn_8000}}, codec_pcmu);
        int to_b = listen_for(b);
        connect(a, b);
        ASSERT_EQ(b.pass_through, 1);
        uint32_t ts = 0;
        for (int i = 0; i < 49; i++) receive(a, 0, loud_pcmu(), ts += 160);
        EXPECT_FALSE(a.silence_detection);
        receive(a, 0, loud_pcmu(), ts += 160);
        EXPECT_TRUE(a.silence_detection) << r.setting << ": decided at the 50th packet";
        drain(to_b);
        // The jitter buffer holds each packet back by one: 250 silent packets
        // give the audio of the loud one and 249 silent ones.
        for (int i = 0; i < 250; i++) receive(a, 0, silence_pcmu(), ts += 160);
        EXPECT_FALSE(a.muted) << r.setting;
        EXPECT_EQ(drain(to_b).size(), 250u) << "relayed while not muted";
        receive(a, 0, silence_pcmu(), ts += 160);
        EXPECT_TRUE(a.muted) << r.setting << ": 250 packets of silent audio";
        EXPECT_TRUE(b.peer_muted);
        std::vector<seen_packet> cn = drain(to_b);
        ASSERT_EQ(cn.size(), 1u) << r.setting;
        EXPECT_EQ(cn[0].pt, 13);
        EXPECT_EQ(cn[0].ts, ts) << "the muting packet's timestamp";
        EXPECT_EQ(cn[0].payload, std::string(1, char(65)));
        for (int i = 1; i < r.silent_after_mute; i++) receive(a, 0, silence_pcmu(), ts += 160);
        std::vector<seen_packet> more = drain(to_b);
        EXPECT_EQ(int(more.size()) + 1, r.cn_packets) << r.setting;
        for (const seen_packet& p : more) EXPECT_EQ(p.pt, 13) << "nothing else is relayed while muted";
        // The first loud packet carries the last silent audio; the loud audio
        // unmutes and is relayed.
        receive(a, 0, loud_pcmu(), ts += 160);
        EXPECT_TRUE(a.muted);
        receive(a, 0, loud_pcmu(), ts += 160);
        EXPECT_FALSE(a.muted);
        EXPECT_FALSE(b.peer_muted);
        std::vector<seen_packet> relayed = drain(to_b);
        ASSERT_EQ(relayed.size(), 1u) << "relayed again from the loud audio on";
        EXPECT_EQ(relayed[0].pt, 0);
        std::vector<std::string> logs = h.log_texts();
        EXPECT_TRUE(logged(logs, "Enable silence detection"));
        EXPECT_TRUE(logged(logs, "Mute detected at level 0: 40000 >= 40000")) << ::testing::PrintToString(logs);
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                                [](const std::string& t) { return t.rfind("Unmute detected at level ", 0) == 0; }));
        a.log_level = 0;
        media_ports.erase(1);
        media_ports.erase(2);
    }
}

TEST_F(audio_analysis_test, comfort_noise_after_a_gap_keeps_the_relay_numbering) {
    rtp_port& a = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    rtp_port& b = make_port(2, {{0, codec_pcmu}, {13, codec_cn_8000}}, codec_pcmu);
    int to_b = listen_for(b);
    connect(a, b);
    receive(a, 0, loud_pcmu(), 160);
    EXPECT_TRUE(a.cn_gap_timer.is_armed()) << "armed before the first packet";
    // Arrivals are the kernel's receive times, on the wall clock.
    a.last_new_packet_time = usec_time::now();
    std::vector<seen_packet> first = drain(to_b);
    ASSERT_EQ(first.size(), 1u);
    // Less than 2 s without packets: nothing.
    rtp_port::cn_gap_timeout(1);
    EXPECT_TRUE(drain(to_b).empty());
    a.last_new_packet_time = usec_time(usec_time::now().value() - 3000000);
    rtp_port::cn_gap_timeout(1);
    std::vector<seen_packet> cn = drain(to_b);
    ASSERT_EQ(cn.size(), 1u);
    EXPECT_EQ(cn[0].pt, 13);
    EXPECT_EQ(cn[0].seq, first[0].seq + 1);
    EXPECT_TRUE(a.muted);
    EXPECT_TRUE(b.peer_muted);
    EXPECT_TRUE(logged(h.log_texts(), "Send CN after gap"));
    EXPECT_TRUE(a.cn_gap_timer.is_armed()) << "the check repeats";
    receive(a, 0, loud_pcmu(), 320);
    std::vector<seen_packet> next = drain(to_b);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].seq, cn[0].seq) << "the next relayed packet reuses the CN packet's number";
    EXPECT_FALSE(a.muted);
    EXPECT_FALSE(b.peer_muted);
    // A gone port ends the callback.
    media_ports.erase(1);
    rtp_port::cn_gap_timeout(1);
}

TEST_F(audio_analysis_test, inband_digit_becomes_telephone_events_for_a_peer_that_wants_them) {
    rtp_port& a = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    rtp_port& b = make_port(2, {{0, codec_pcmu}, {101, codec_telephone_event_8000}}, codec_pcmu);
    int to_b = listen_for(b);
    connect(a, b);
    a.inband_dtmf = true;
    b.dtmf_to_rfc4733 = true;
    // 770 + 1336 Hz at the level of a phone's keypad tone, 20 ms a packet.
    int sample = 0;
    auto tone_packet = [&](int) {
        str linear;
        for (int n = 0; n < 160; n++, sample++) {
            double v = 6000 * (std::sin(2 * M_PI * 770 * sample / 8000) + std::sin(2 * M_PI * 1336 * sample / 8000));
            int16_t x = int16_t(std::lround(v));
            linear += str(reinterpret_cast<const char*>(&x), 2);
        }
        return ulaw_encode(linear);
    };
    uint32_t ts = 0;
    // Past time_before_dtmf first, so the digit is reported as well.
    for (int i = 0; i < 20; i++) receive(a, 0, silence_pcmu(), ts += 160);
    drain(to_b);
    dtmf_reported();
    // Five tone packets: the detector holds the digit from the third block
    // on, and the buffer delays each block by a packet, so three packets carry
    // the held digit and the first silent block ends it.
    std::vector<seen_packet> events;
    uint32_t first_held = 0;
    for (int i = 0; i < 8; i++) {
        receive(a, 0, i < 5 ? tone_packet(5) : silence_pcmu(), ts += 160);
        for (const seen_packet& p : drain(to_b))
            if (p.pt == 101) {
                if (events.empty()) first_held = ts;
                events.push_back(p);
            }
    }
    ASSERT_EQ(events.size(), 4u);
    int durations[] = {160, 320, 480, 480};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(events[size_t(i)].payload[0], 5);
        EXPECT_EQ(uint8_t(events[size_t(i)].payload[1]), i == 3 ? 0x8A : 0x0A) << i;
        EXPECT_EQ((uint8_t(events[size_t(i)].payload[2]) << 8) | uint8_t(events[size_t(i)].payload[3]), durations[i])
            << i;
        EXPECT_EQ(events[size_t(i)].ts, first_held) << "all with the timestamp of the first";
    }
    EXPECT_EQ(dtmf_reported(), std::vector<int>({5})) << "the digit reported once";
}

TEST_F(audio_analysis_test, fax_tone_is_reported_as_f) {
    rtp_port& a = make_port(1, {{0, codec_pcmu}}, codec_pcmu);
    a.fax_tone_detection = true;
    uint32_t ts = 0;
    // 1100 Hz at about -10 dBm0.
    str linear;
    for (int n = 0; n < 160; n++) {
        int16_t v = int16_t(std::lround(6000 * std::sin(2 * M_PI * 1100 * n / 8000)));
        linear += str(reinterpret_cast<const char*>(&v), 2);
    }
    str payload = ulaw_encode(linear);
    for (int i = 0; i < 6; i++) receive(a, 0, payload, ts += 160);
    EXPECT_EQ(dtmf_reported(), std::vector<int>({'F'}));
}

TEST_F(audio_analysis_test, remote_comfort_noise_that_a_peer_cannot_take) {
    rtp_port& a = make_port(1, {{0, codec_pcmu}, {13, codec_cn_8000}}, codec_pcmu);
    rtp_port& b = make_port(2, {{0, codec_pcmu}}, codec_pcmu);
    int to_b = listen_for(b);
    connect(a, b);
    // Before the answer the CN packet starts nothing.
    a.call_state = 183;
    receive(a, 0, loud_pcmu(), 160);
    receive(a, 13, str('\x40', 1), 320);
    EXPECT_FALSE(a.cn_receiving);
    a.call_state = 200;
    receive(a, 13, str('\x40', 1), 480);
    EXPECT_TRUE(a.cn_receiving);
    EXPECT_TRUE(b.cn_blocks_pass_through);
    EXPECT_EQ(b.pass_through, 0) << "the peer transcodes while comfort noise comes";
    receive(a, 13, str('\x40', 1), 640);
    receive(a, 0, loud_pcmu(), 800);
    EXPECT_FALSE(a.cn_receiving);
    EXPECT_FALSE(b.cn_blocks_pass_through);
    EXPECT_EQ(b.pass_through, 1);
    std::vector<std::string> logs = h.log_texts();
    EXPECT_TRUE(logged(logs, "Begin of comfort noise"));
    EXPECT_TRUE(logged(logs, "End of comfort noise"));
    for (const seen_packet& p : drain(to_b)) EXPECT_NE(p.pt, 13) << "no CN reaches a peer without it";
}

}  // namespace

}  // namespace audio_analysis_test
