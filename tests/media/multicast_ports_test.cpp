// The shared multicast sockets made from mcast_addresses and mcast_ttl, and a
// group port's packets leaving through them.
#include "config/settings_hooks.h"
#include "media/multicast_ports.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "tests/media/media_test_util.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace multicast_ports_test {

using namespace media_test;

namespace {

// Keeps both address families declared in use around each test. The family flags and the stored
// settings outlive a single test, so a row that switches IPv6 off must not reach the next one.
class multicast_ports_test : public media_dir_test {
protected:
    void SetUp() override {
        media_dir_test::SetUp();
        net_set_families_in_use(true, true);
    }
    void TearDown() override {
        net_set_families_in_use(true, true);
        media_settings_clear();
        media_dir_test::TearDown();
    }
    // The settings as the RTP thread's copy receives them, ending the transfer.
    void configure(const char* addresses, const char* ttl) {
        // Clearing first matters because each call stands for a whole new transfer: a value left
        // from the previous row would otherwise mix with the new ones. The sockets are looked at
        // only after "finished" has been applied.
        media_settings_clear();
        media_setting_apply(str("mcast_addresses"), str(addresses));
        media_setting_apply(str("mcast_ttl"), str(ttl));
        media_setting_apply(str("finished"), str());
    }
    // Reads the value back from the kernel, so the tests check what the socket really uses and not
    // what the setting said.
    static int ttl_of(const udp_socket& s) {
        int v = 0;
        socklen_t len = sizeof v;
        if (s.is_ipv6()) getsockopt(s.descriptor(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &v, &len);
        else getsockopt(s.descriptor(), IPPROTO_IP, IP_MULTICAST_TTL, &v, &len);
        return s.is_ipv6() ? v : v & 0xff;
    }
    // A group port whose remote is a plain receiver on the loopback, so that
    // what leaves each socket can be counted.
    rtp_port& group_port(int receiver_port) {
        rtp_port& port = make_port(3, {{0, codec_pcmu}}, codec_pcmu);
        port.multicast_send = true;
        // The remote is an ordinary loopback address, not a group, which lets a plain bound socket
        // receive and count what leaves.
        port.rtp_remote = ip_port(ip_adr_from_text(str("127.0.0.1")), receiver_port);
        return port;
    }
};

TEST_F(multicast_ports_test, the_provider_is_registered_and_runs_at_the_end_of_the_transfer) {
    EXPECT_TRUE(setup_multicast_ports.provided());
    configure("", "");
    ASSERT_EQ(multicast_sockets4().size(), 1u);
    ASSERT_EQ(multicast_sockets6().size(), 1u);
    EXPECT_TRUE(multicast_sockets4()[0].is_open());
    EXPECT_FALSE(multicast_sockets4()[0].is_ipv6());
    EXPECT_TRUE(multicast_sockets6()[0].is_ipv6());
    // A changed value rebuilds both lists at once.
    media_setting_apply(str("mcast_addresses"), str("127.0.0.1 127.0.0.1"));
    // The same address twice gives two sockets: the list follows the words of the setting and
    // doesn't drop duplicates. With no IPv6 word in it, the IPv6 list becomes empty instead of
    // falling back to a default socket.
    EXPECT_EQ(multicast_sockets4().size(), 2u);
    EXPECT_EQ(multicast_sockets6().size(), 0u);
}

TEST_F(multicast_ports_test, lists_by_family_and_setting) {
    struct row {
        bool v4_in_use, v6_in_use;
        const char* addresses;
        size_t v4, v6;
    };
    const row rows[] = {
        {true, true, "", 1, 1},
        {true, false, "", 1, 0},
        {false, true, "", 0, 1},
        {true, true, "127.0.0.1 ::1", 1, 1},
        {true, true, "  [::1]  ", 0, 1},
        {false, false, "127.0.0.1 127.0.0.1", 2, 0},   // the words decide, not the families in use
        {true, true, "not-an-address", 1, 0},
    };
    for (const row& r : rows) {
        net_set_families_in_use(r.v4_in_use, r.v6_in_use);
        configure(r.addresses, "");
        EXPECT_EQ(multicast_sockets4().size(), r.v4) << r.addresses;
        EXPECT_EQ(multicast_sockets6().size(), r.v6) << r.addresses;
    }
    configure("not-an-address", "");
    ASSERT_EQ(multicast_sockets4().size(), 1u);
    // With no usable word the setting counts as empty, so the one socket is bound to the
    // unspecified address.
    EXPECT_EQ(s(ip_adr_to_text(multicast_sockets4()[0].local_address().adr, false)), "0.0.0.0");
}

TEST_F(multicast_ports_test, time_to_live_is_set_above_zero_and_clamped_to_one_byte) {
    struct row {
        const char* ttl;
        int v4, v6;   // -1: the socket's default
    };
    // Zero, negative and non-numeric values leave the default alone. Above 255 the families
    // differ: for "256" the IPv4 socket gets 255 while the IPv6 socket keeps its default.
    const row rows[] = {{"", -1, -1}, {"0", -1, -1}, {"-3", -1, -1}, {"x", -1, -1},
                        {"3", 3, 3},  {"255", 255, 255}, {"256", 255, -1}, {"1000", 255, -1}};
    configure("127.0.0.1 ::1", "");
    ASSERT_EQ(multicast_sockets4().size(), 1u);
    ASSERT_EQ(multicast_sockets6().size(), 1u);
    // The defaults are read from sockets built with an empty setting, so the test doesn't depend
    // on the machine's own values.
    int default4 = ttl_of(multicast_sockets4()[0]), default6 = ttl_of(multicast_sockets6()[0]);
    for (const row& r : rows) {
        configure("127.0.0.1 ::1", r.ttl);
        EXPECT_EQ(ttl_of(multicast_sockets4()[0]), r.v4 < 0 ? default4 : r.v4) << r.ttl;
        EXPECT_EQ(ttl_of(multicast_sockets6()[0]), r.v6 < 0 ? default6 : r.v6) << r.ttl;
    }
}

TEST_F(multicast_ports_test, a_packet_leaves_once_from_each_socket_of_its_family) {
    int receiver_port = 0;
    int fd = bound_socket(&receiver_port);
    rtp_port& port = group_port(receiver_port);
    struct row {
        const char* addresses;
        size_t sent;
    };
    // The receiver is IPv4, so only IPv4 sockets count: one for the mixed list, two for the
    // doubled address, none when the list holds just "::1".
    const row rows[] = {{"127.0.0.1 ::1", 1}, {"127.0.0.1 127.0.0.1", 2}, {"::1", 0}};
    for (const row& r : rows) {
        configure(r.addresses, "3");
        rtp_send_packet(port, str("packet"));
        // Draining in every row keeps the packets of one row out of the next row's count.
        std::vector<str> got = drain(fd);
        EXPECT_EQ(got.size(), r.sent) << r.addresses;
        for (const str& g : got) EXPECT_EQ(s(g), "packet");
    }
    // The learned source never replaces the group.
    port.symmetric_rtp = true;
    // The learned source points to port 9, not to the receiver, so a packet arriving there proves
    // that rtp_remote was used.
    port.rtp_source = ip_port(ip_adr_from_text(str("127.0.0.1")), 9);
    configure("127.0.0.1", "");
    send_multicast(port, str("x"));
    EXPECT_EQ(drain(fd).size(), 1u);
    // A remote with port 0 counts as no destination, and nothing is sent even though a socket is
    // open.
    port.rtp_remote.port = 0;
    send_multicast(port, str("x"));
    EXPECT_EQ(drain(fd).size(), 0u);
    close(fd);
}

}  // namespace

}  // namespace multicast_ports_test
