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

// A socket bound to a free even loopback port pair's first port and to the
// second; the first port number.
int busy_even_pair(std::vector<int>& fds) {
    for (int base = 40000; base < 41000; base += 2) {
        int a = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(uint16_t(base));
        if (::bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(a);
            continue;
        }
        fds.push_back(a);
        return base;
    }
    return -1;
}

TEST_F(media_port_numbers_test, pools_hand_out_even_ports_in_a_shuffled_round) {
    std::vector<int> round;
    for (int i = 0; i < 5; i++) round.push_back(next_media_port_number(10000, 10010));
    EXPECT_EQ(std::set<int>(round.begin(), round.end()), (std::set<int>{10000, 10002, 10004, 10006, 10008}));
    // The same order again, and odd bounds name the same pool.
    for (int i = 0; i < 5; i++) EXPECT_EQ(next_media_port_number(10001, 10011), round[size_t(i)]);
    // An unusable range falls back to 49152..57344.
    for (int i = 0; i < 20; i++) {
        int p = next_media_port_number(20000, 20000);
        EXPECT_GE(p, 49152);
        EXPECT_LT(p, 57344);
        EXPECT_EQ(p % 2, 0);
    }
}

TEST_F(media_port_numbers_test, audio_sockets_are_opened_and_handed_over) {
    net_set_families_in_use(true, false);
    call_port& port = media_test::call_port_at(3, "numbers-1");
    port.port_begin = 30000;
    port.port_end = 30100;
    open_media_port(port);
    commands();
    call_port_allocate_media_ports(port, str("audio"));
    int p = port.media_ports[str("audio")];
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
    call_port_allocate_media_ports(port, str("audio"));
    EXPECT_TRUE(commands().empty());
    // T.38 takes one socket per family.
    call_port_allocate_media_ports(port, str("image"));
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
    port.port_begin = 30200;
    port.port_end = 30300;
    media_state_of(port).tos = str("ef");
    open_media_port(port);
    commands();
    call_port_allocate_media_ports(port, str("audio"));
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
    port.port_begin = busy;
    port.port_end = busy + 2;
    commands();
    call_port_allocate_media_ports(port, str("audio"));
    EXPECT_FALSE(port.media_ports.count(str("audio")));
    EXPECT_TRUE(commands().empty());
    // The placeholder reads 0 and the medium is not tried again.
    EXPECT_EQ(call_port_media_local_port_number(4, str("audio")), 0);
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(call_port_media_local_port_number(4, str("audio")), 0);
}

}  // namespace

}  // namespace media_port_numbers_test
