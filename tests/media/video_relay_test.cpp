// Video through a media port: relayed with its header unchanged to every
// peer, protected again with each peer's own keys, through the audio socket of
// a bundled peer; new streams taken only from the accepted source; no STUN
// answers on video.
#include "media/codec_registry.h"
#include "media/media_port.h"
#include "media/srtp_port.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace video_relay_test {

using namespace media_harness;

using media_test::bound_socket;

namespace {

ip_port address(int port_number) { return ip_port(ip_adr_from_text(str("127.0.0.1")), port_number); }
usec_time at_ms(int ms) { return usec_time(uint64_t(3000000000) + uint64_t(ms) * 1000); }

using media_test::drain;

str video_packet(int seq, uint32_t ssrc, const str& payload) {
    char h[12] = {char(0x80), char(0x80 | 96), char(seq >> 8), char(seq), 0, 0, 0x10, 0,
                  char(ssrc >> 24), char(ssrc >> 16), char(ssrc >> 8), char(ssrc)};
    return str(h, 12) + payload;
}

str key(char fill) { return str(fill, 30); }

class video_relay_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    std::vector<int> fds;
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
        codec_registry_init();
    }
    void TearDown() override {
        for (int fd : fds) ::close(fd);
        h.close();
        media_test::media_dir_test::TearDown();
    }
    // A peer whose video (or, bundled, audio) goes to a socket of the test.
    int peer(int index, bool bundled) {
        media_ports.create(index);
        rtp_port& q = *media_port_at(index);
        int number = 0;
        int fd = bound_socket(&number);
        fds.push_back(fd);
        if (bundled) {
            q.rtp_remote = address(number);
            q.video().bundled = true;
            q.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
        } else {
            q.video().rtp_remote = address(number);
            q.socket(video_rtp4).attach(0, bound_socket(nullptr), false);
        }
        return fd;
    }
};

TEST_F(video_relay_test, relayed_unchanged_or_protected_per_peer) {
    media_ports.create(1);
    rtp_port& source = *media_port_at(1);
    source.video().rtp_remote = address(41000);
    source.log_level = 9;
    int plain_fd = peer(2, false);
    int srtp_fd = peer(3, false);
    int bundled_fd = peer(4, true);
    set_srtp_keys(*media_port_at(3), true, key('k'), key('r'), str("\0\1", 2), str());
    media_port_at(2)->video().payload_types = {97};   // another number for the codec: the header stays
    for (int q : {2, 3, 4}) source.connect_peer(q);
    str payload("frame-data-0123456789");
    str first = video_packet(500, 0xAABBCCDD, payload);
    on_video_rtp(source, first, address(41000), ip_port(), at_ms(0));
    std::vector<str> plain = drain(plain_fd);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], first) << "header and payload unchanged";
    std::vector<str> bundled = drain(bundled_fd);
    ASSERT_EQ(bundled.size(), 1u) << "a bundled peer gets it on its audio socket";
    EXPECT_EQ(bundled[0], first);
    std::vector<str> protected_packets = drain(srtp_fd);
    ASSERT_EQ(protected_packets.size(), 1u);
    EXPECT_EQ(protected_packets[0].length(), first.length() + 10);
    EXPECT_EQ(protected_packets[0].left(12), first.left(12));
    EXPECT_NE(protected_packets[0].substr(12, payload.length()), payload);
    // The far end of port 3 holds the same key as its receive key.
    media_ports.create(9);
    rtp_port& far = *media_port_at(9);
    set_srtp_keys(far, true, key('x'), key('k'), str("\0\1", 2), str());
    uint64_t index = 0;
    int end = 0;
    ASSERT_TRUE(srtp_authenticate(far, true, protected_packets[0], 12, &index, &end));
    EXPECT_EQ(far.video_srtp_in().accept_rtp(protected_packets[0], 12, end, index), payload);
    // A repeat is not relayed again.
    on_video_rtp(source, first, address(41000), ip_port(), at_ms(20));
    EXPECT_TRUE(drain(plain_fd).empty());
}

// A browser's leg before its keys (told by its SDP that it needs SRTP):
// video neither reaches it nor is taken from it; once its keys are in, it
// gets the video protected.
TEST_F(video_relay_test, nothing_for_a_leg_that_needs_srtp_before_its_keys) {
    media_ports.create(1);
    rtp_port& source = *media_port_at(1);
    source.video().rtp_remote = address(41000);
    int browser_fd = peer(2, true);
    rtp_port& browser = *media_port_at(2);
    browser.srtp_required = true;
    source.connect_peer(2);
    str payload("frame-data-0123456789");
    on_video_rtp(source, video_packet(500, 0xAABBCCDD, payload), address(41000), ip_port(), at_ms(0));
    EXPECT_TRUE(drain(browser_fd).empty());
    // Its own video before the keys is not taken either.
    on_video_rtp(browser, video_packet(7, 0x01020304, payload), browser.rtp_remote, ip_port(), at_ms(5));
    EXPECT_TRUE(browser.video_view().ssrc.empty());
    set_srtp_keys(browser, false, key('k'), key('r'), str("\0\1", 2), str());
    set_srtp_keys(browser, true, key('k'), key('r'), str("\0\1", 2), str());
    on_video_rtp(source, video_packet(501, 0xAABBCCDD, payload), address(41000), ip_port(), at_ms(20));
    std::vector<str> sent = drain(browser_fd);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].length(), 12 + payload.length() + 10);
    EXPECT_NE(sent[0].substr(12, payload.length()), payload);
}

TEST_F(video_relay_test, new_streams_only_from_the_accepted_source) {
    media_ports.create(1);
    rtp_port& source = *media_port_at(1);
    source.video().rtp_remote = address(41000);
    int fd = peer(2, false);
    source.connect_peer(2);
    on_video_rtp(source, video_packet(1, 1, str("a")), address(41000), ip_port(), at_ms(0));
    // Another address with another stream is ignored, even after a pause.
    on_video_rtp(source, video_packet(2, 2, str("b")), address(42000), ip_port(), at_ms(20));
    on_video_rtp(source, video_packet(3, 2, str("c")), address(42000), ip_port(), at_ms(900));
    EXPECT_EQ(drain(fd).size(), 1u);
    EXPECT_EQ(source.video_view().ssrc, str("\0\0\0\1", 4));
    // The accepted source restarting with a new SSRC is followed.
    on_video_rtp(source, video_packet(9, 3, str("d")), address(41000), ip_port(), at_ms(950));
    EXPECT_EQ(drain(fd).size(), 1u);
    EXPECT_EQ(source.video_view().ssrc, str("\0\0\0\3", 4));
    // STUN on the video port: nothing for the control thread.
    str stun("\x00\x01\x00\x00\x21\x12\xa4\x42" "abcdefghijkl", 20);
    on_video_rtp(source, stun, address(41000), ip_port(), at_ms(1000));
    for (const event_seen& e : h.events()) EXPECT_NE(e.tag, int(E::packet));
}

TEST_F(video_relay_test, video_on_the_audio_port_takes_the_video_path) {
    media_ports.create(1);
    rtp_port& source = *media_port_at(1);
    source.rtp_remote = address(41000);
    source.video().payload_types = {96};
    int fd = peer(2, false);
    source.connect_peer(2);
    str packet = video_packet(7, 5, str("bundled"));
    process_rtp(source, packet, address(41000), at_ms(0), packet.length());
    std::vector<str> got = drain(fd);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], packet);
    EXPECT_TRUE(source.recv_ssrc.empty()) << "the audio stream is not tuned to video";
    EXPECT_EQ(source.packets_received, 0u);
}

}  // namespace

}  // namespace video_relay_test
