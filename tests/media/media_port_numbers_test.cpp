// Port pools and the opening of a call port's media sockets, with the command
// that hands the descriptors to the RTP thread.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/tlv.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_port_numbers.h"
#include "media/media_protocol.h"
#include "media_test_util.h"
#include "media/port_media_state.h"
#include "net/interfaces.h"
#include "sip/sdp.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace media_port_numbers_test {

namespace {

class media_port_numbers_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        media_port_pools_clear();
        ASSERT_TRUE(create_thread_pipes());
    }
    void TearDown() override {
        media_port_pools_clear();
        net_set_families_in_use(true, true);
        media_test::media_dir_test::TearDown();
    }
    static std::vector<std::pair<int, media_fields>> commands() { return media_test::posted_commands(); }
};

// A UDP socket bound to the port on every IPv4 address; -1 when the port is taken.
int bound_udp(int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    ::close(fd);
    return -1;
}

// A socket bound to a free even loopback port pair's first port and to the
// second; the first port number.
int busy_even_pair(std::vector<int>& fds) {
    for (int base = 40000; base < 41000; base += 2) {
        int a = bound_udp(base);
        if (a < 0) continue;
        fds.push_back(a);
        return base;
    }
    return -1;
}

// Sockets on every port of a range of COUNT ports that this test could bind
// all of, starting on an even port; the first port, -1 when none was found.
// Other programs on the machine may hold any port, many of them at once: the
// window moves on past the first port it finds taken, over all ports above
// the well-known ones.
int busy_range(int count, std::vector<int>& fds) {
    for (int base = 10000; base + count <= 65536;) {
        std::vector<int> held;
        int taken = -1;
        for (int p = base; p < base + count; p++) {
            int fd = bound_udp(p);
            if (fd < 0) {
                taken = p;
                break;
            }
            held.push_back(fd);
        }
        if (taken < 0) {
            fds.insert(fds.end(), held.begin(), held.end());
            return base;
        }
        for (int fd : held) ::close(fd);
        base = (taken + 2) & ~1;
    }
    return -1;
}

// The search for a free pair walks the whole range: with every pair of 40
// held by another program but one, that one is found however the pool's
// round stands (ten tries would miss it three times in four), and with all
// held the call port gets none, with one line naming the range.
TEST_F(media_port_numbers_test, the_search_finds_the_one_free_pair_of_a_taken_range) {
    net_set_families_in_use(true, false);
    std::vector<int> fds;
    int base = busy_range(80, fds);
    ASSERT_GT(base, 0) << "no range of 80 ports to hold";
    for (int round = 0; round < 40; round++) {
        int free_pair = base + 2 * ((round * 7) % 40);
        // The pair set free, the rest held.
        ::close(fds[size_t(free_pair - base)]);
        ::close(fds[size_t(free_pair - base + 1)]);
        call_port& port = media_test::call_port_at(5, ("numbers-free-" + std::to_string(round)).c_str());
        port.offer.port_begin = base;
        port.offer.port_end = base + 80;
        open_media_port(port);
        commands();
        call_port_allocate_media_ports(port, port.offer, str("audio"));
        ASSERT_EQ(port.offer.media_ports.count(str("audio")), 1u) << round;
        EXPECT_EQ(port.offer.media_ports[str("audio")], free_pair) << round;
        auto sent = commands();
        ASSERT_EQ(sent.size(), 1u);
        // The pair goes back to being held for the next round.
        fds[size_t(free_pair - base)] = sent[0].second.number(media_field::rtp4_descriptor, -1);
        fds[size_t(free_pair - base + 1)] = sent[0].second.number(media_field::rtcp4_descriptor, -1);
        call_ports_shutdown();
    }
    call_port& port = media_test::call_port_at(6, "numbers-none");
    port.offer.port_begin = base;
    port.offer.port_end = base + 80;
    open_media_port(port);
    commands();
    call_port_allocate_media_ports(port, port.offer, str("audio"));
    EXPECT_FALSE(port.offer.media_ports.count(str("audio")));
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(test_log::logged("Port 6: Could not allocate RTP ports between " + std::to_string(base) + " and " +
                                 std::to_string(base + 79) + " (40 pairs tried)"));
    // The SDP about to go out names the medium: its ports are unavailable.
    sdp ours = sdp::from_text(str("v=0\r\no=- 1 1 IN IP4 {x-pre-adrs}\r\ns=-\r\nc=IN IP4 {x-pre-adrs}\r\nt=0 0\r\n"
                                  "m=audio {x-pre-lport} RTP/AVP 0\r\n"));
    EXPECT_TRUE(call_port_media_ports_unavailable(port, port.offer, ours));
    for (int fd : fds) ::close(fd);
    EXPECT_FALSE(call_port_media_ports_unavailable(port, port.offer, ours));
    EXPECT_EQ(port.offer.media_ports.count(str("audio")), 1u);
    for (auto& [tag, f] : commands()) {
        ::close(f.number(media_field::rtp4_descriptor, -1));
        ::close(f.number(media_field::rtcp4_descriptor, -1));
    }
}

struct declined_case {
    const char* what;
    const char* media;      // the m= lines and their lines of our SDP
    bool unavailable;       // the SDP cannot go
    const char* ports;      // the media lines' ports afterwards, blank-separated
};

// With the audio's ports had and none left, a stream besides the audio is
// declined in our SDP (port 0, the lines that name its ports left out) and
// the SDP goes; an SDP whose audio finds none, or left with no stream,
// cannot go.
TEST_F(media_port_numbers_test, a_stream_besides_the_audio_without_ports_is_declined) {
    net_set_families_in_use(true, false);
    const declined_case cases[] = {
        {"video beside the audio", "m=audio {x-pre-lport} RTP/AVP 0\r\nm=video {x-pre-vlport} RTP/AVP 97\r\n"
                                   "a=rtcp:{x-pre-vcport}\r\na=rtpmap:97 H264/90000\r\n",
         false, "audio video:0"},
        {"T.38 alone", "m=image {x-pre-tport} udptl t38\r\n", true, "0"},
        {"T.38 beside a stream already declined", "m=audio 0 RTP/AVP 0\r\nm=image {x-pre-tport} udptl t38\r\n", true,
         "0 0"},
    };
    for (const declined_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds;
        int base = busy_range(8, fds);
        ASSERT_GT(base, 0) << "no range of 8 ports to hold";
        // One pair free: the audio's.
        ::close(fds[0]);
        ::close(fds[1]);
        call_port& port = media_test::call_port_at(7, "numbers-declined");
        port.offer.port_begin = base;
        port.offer.port_end = base + 8;
        open_media_port(port);
        call_port_allocate_media_ports(port, port.offer, str("audio"));
        ASSERT_EQ(port.offer.media_ports[str("audio")], base);
        sdp ours = sdp::from_text(str("v=0\r\no=- 1 1 IN IP4 {x-pre-adrs}\r\ns=-\r\nc=IN IP4 {x-pre-adrs}\r\nt=0 0\r\n") +
                                  str(c.media));
        EXPECT_EQ(call_port_media_ports_unavailable(port, port.offer, ours), c.unavailable);
        std::string ports;
        for (const sdp_media& m : ours.media) {
            if (!ports.empty()) ports += " ";
            ports += m.port == "{x-pre-lport}" ? "audio" : m.type == "video" ? "video:" + media_test::s(m.port)
                                                                               : media_test::s(m.port);
            if (m.port == "0") {
                for (const str& line : m.attributes) EXPECT_EQ(line.find(str("{x-pre-")), -1) << media_test::s(line);
            }
        }
        EXPECT_EQ(ports, c.ports);
        if (!c.unavailable) {
            EXPECT_EQ(media_test::s(ours.media[1].attributes.at(0)), "a=rtpmap:97 H264/90000");
        }
        for (size_t i = 2; i < fds.size(); i++) ::close(fds[i]);
        for (auto& [tag, f] : commands()) {
            ::close(f.number(media_field::rtp4_descriptor, -1));
            ::close(f.number(media_field::rtcp4_descriptor, -1));
        }
        call_ports_shutdown();
        media_port_pools_clear();
    }
}

TEST_F(media_port_numbers_test, pools_hand_out_even_ports_in_a_shuffled_round) {
    std::vector<int> round;
    for (int i = 0; i < 5; i++) round.push_back(next_media_port_number(10000, 10010));
    EXPECT_EQ(std::set<int>(round.begin(), round.end()), (std::set<int>{10000, 10002, 10004, 10006, 10008}));
    // The same order again, and odd bounds name the same pool.
    for (int i = 0; i < 5; i++) EXPECT_EQ(next_media_port_number(10001, 10011), round[size_t(i)]);
    // An unusable range falls back to 49152..57344, so does one that holds
    // no even port once made even.
    for (int i = 0; i < 40; i++) {
        int p = i % 2 ? next_media_port_number(20000, 20000) : next_media_port_number(20000, 20001);
        EXPECT_GE(p, 49152);
        EXPECT_LT(p, 57344);
        EXPECT_EQ(p % 2, 0);
    }
}

TEST_F(media_port_numbers_test, audio_sockets_are_opened_and_handed_over) {
    net_set_families_in_use(true, false);
    call_port& port = media_test::call_port_at(3, "numbers-1");
    port.offer.port_begin = 30000;
    port.offer.port_end = 30100;
    open_media_port(port);
    commands();
    call_port_allocate_media_ports(port, port.offer, str("audio"));
    int p = port.offer.media_ports[str("audio")];
    EXPECT_GE(p, 30000);
    EXPECT_LT(p, 30100);
    EXPECT_EQ(p % 2, 0);
    auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, int(media_command::use_audio_ports));
    const media_fields f = sent[0].second;
    EXPECT_EQ(f.number(media_field::port_index, -1), 3);
    EXPECT_EQ(f.number(media_field::local_port, 0), p);
    EXPECT_TRUE(f.has(media_field::rtp4_descriptor));
    EXPECT_TRUE(f.has(media_field::rtcp4_descriptor));
    EXPECT_FALSE(f.has(media_field::rtp6_descriptor));
    // Once per medium.
    call_port_allocate_media_ports(port, port.offer, str("audio"));
    EXPECT_TRUE(commands().empty());
    // T.38 takes one socket per family.
    call_port_allocate_media_ports(port, port.offer, str("image"));
    sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, int(media_command::use_t38_port));
    EXPECT_TRUE(sent[0].second.has(media_field::rtp4_descriptor));
    EXPECT_FALSE(sent[0].second.has(media_field::rtcp4_descriptor));
    ::close(f.number(media_field::rtp4_descriptor, -1));
    ::close(f.number(media_field::rtcp4_descriptor, -1));
    ::close(sent[0].second.number(media_field::rtp4_descriptor, -1));
}

// Every socket carries the call port's type of service: IPv4 ones as IP_TOS,
// IPv6 ones as their traffic class.
TEST_F(media_port_numbers_test, both_families_are_marked_with_the_type_of_service) {
    net_set_families_in_use(true, true);
    call_port& port = media_test::call_port_at(4, "numbers-tos");
    port.offer.port_begin = 30200;
    port.offer.port_end = 30300;
    media_state_of(port).tos = str("ef");
    open_media_port(port);
    commands();
    call_port_allocate_media_ports(port, port.offer, str("audio"));
    auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    const media_fields& f = sent[0].second;
    struct {
        media_field field;
        int level, option;
    } sockets[] = {{media_field::rtp4_descriptor, IPPROTO_IP, IP_TOS},
                   {media_field::rtcp4_descriptor, IPPROTO_IP, IP_TOS},
                   {media_field::rtp6_descriptor, IPPROTO_IPV6, IPV6_TCLASS},
                   {media_field::rtcp6_descriptor, IPPROTO_IPV6, IPV6_TCLASS}};
    for (const auto& k : sockets) {
        int fd = f.number(k.field, -1);
        ASSERT_GE(fd, 0) << int(k.field);
        int v = 0;
        socklen_t len = sizeof v;
        ASSERT_EQ(getsockopt(fd, k.level, k.option, &v, &len), 0);
        EXPECT_EQ(v, 184) << int(k.field);
        ::close(fd);
    }
}

TEST_F(media_port_numbers_test, a_busy_one_port_range_fails) {
    net_set_families_in_use(true, false);
    std::vector<int> fds;
    int busy = busy_even_pair(fds);
    ASSERT_GT(busy, 0);
    call_port& port = media_test::call_port_at(4, "numbers-2");
    port.offer.port_begin = busy;
    port.offer.port_end = busy + 2;
    commands();
    call_port_allocate_media_ports(port, port.offer, str("audio"));
    EXPECT_FALSE(port.offer.media_ports.count(str("audio")));
    EXPECT_TRUE(commands().empty());
    // The placeholder reads 0 and the medium is not tried again.
    EXPECT_EQ(call_port_media_local_port_number(port, port.offer, str("audio")), 0);
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(call_port_media_local_port_number(port, port.offer, str("audio")), 0);
}

}  // namespace

}  // namespace media_port_numbers_test
