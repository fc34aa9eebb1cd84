#include "net/ntp_server.h"
#include "config/settings.h"
#include "core/clock.h"
#include "net/descriptor_table.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/network_services.h"
#include "net/udp_socket.h"
#include "net/poll_set.h"
#include "net_test_util.h"
#include "tests/common/loopback.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ntp_server_test {

using net_test::raw;
using net_test::text;

namespace {

std::string hex(const str& s, int from, int n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = from; i < from + n; i++) {
        out += digits[s.at(i) >> 4];
        out += digits[s.at(i) & 15];
    }
    return out;
}

str request(int length, unsigned char first) {
    str r('\0', length);
    if (length > 0) r.set_at(0, first);
    for (int i = 40; i < 48 && i < length; i++) r.set_at(i, (unsigned char)(0xA0 + i - 40));
    return r;
}

}  // namespace

// The reply's fixed fields and the cases the server ignores.
TEST(ntp_server, reply_to_each_request_form) {
    const usec_time at(uint64_t(1234567890) * 1000000 + 250400);
    struct {
        int length;
        unsigned char first;
        bool answered;
    } cases[] = {
        {47, 0x1B, false},   // too short
        {48, 0x1C, false},   // mode 4: a server's reply
        {48, 0x1B, true},    // version 3, client
        {48, 0x23, true},    // version 4, client
        {60, 0x23, true},    // extension bytes after the header are ignored
    };
    for (const auto& c : cases) {
        str reply = ntp_reply(request(c.length, c.first), at, raw("10.1.2.3"));
        ASSERT_EQ(!reply.empty(), c.answered) << c.length << " " << int(c.first);
        if (!c.answered) continue;
        ASSERT_EQ(reply.length(), 48);
        EXPECT_EQ(hex(reply, 0, 12), "1c0200ee0000000000000000");
        EXPECT_EQ(hex(reply, 12, 4), "0a010203");
        EXPECT_EQ(hex(reply, 16, 8), "0000000000000000");
        // The request's transmit time comes back as the originate time.
        EXPECT_EQ(hex(reply, 24, 8), "a0a1a2a3a4a5a6a7");
        EXPECT_EQ(hex(reply, 32, 8), hex(reply, 40, 8));
        EXPECT_EQ(hex(reply, 32, 8), hex(ntp_timestamp(at), 0, 8));
    }
}

TEST(ntp_server, timestamps_and_reference_of_ipv6_clients) {
    EXPECT_EQ(hex(ntp_timestamp(usec_time(0)), 0, 8), "83aa7e8000000000");
    // 250.4 ms rounds to 250 ms, 999.6 ms to 1000 ms: times 4294967.
    EXPECT_EQ(hex(ntp_timestamp(usec_time(250400)), 4, 4), "3fffffb6");
    EXPECT_EQ(hex(ntp_timestamp(usec_time(999600)), 4, 4), "fffffed8");
    str reply = ntp_reply(request(48, 0x23), usec_time(0), raw("2001:db8::1"));
    EXPECT_EQ(text(reply.substr(12, 4)), "IPv6");
    reply = ntp_reply(request(48, 0x23), usec_time(0), str());
    EXPECT_EQ(text(reply.substr(12, 4)), "IPv6");
}

namespace {

int udp_socket_on_loopback(int& port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// With ip_ntp_port a number the sockets open and a request over loopback is
// answered; with the setting empty or no number nothing opens.
TEST(ntp_server, sockets_follow_the_setting) {
    settings_clear();
    net_set_families_in_use(true, false);
    for (const char* value : {"", "ntp"}) {
        settings_store_value(setting_ip_ntp_port, str(value));
        ntp_open_sockets();
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::ntp));
        EXPECT_EQ(set.count(), 0) << value;
    }
    int port = test_loopback::bind_retrying("0.0.0.0", SOCK_DGRAM, [](int candidate) {
        settings_store_value(setting_ip_ntp_port, str(candidate));
        ntp_open_sockets();
        poll_set opened;
        descriptor_table_poll_add(opened, group_bit(service_group::ntp));
        return opened.count() == 1;
    });
    ASSERT_GT(port, 0);
    int client_port = 0;
    int client = udp_socket_on_loopback(client_port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    str r = request(48, 0x23);
    ASSERT_EQ(sendto(client, r.data(), 48, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 48);
    poll_set set;
    descriptor_table_poll_add(set, group_bit(service_group::ntp));
    ASSERT_GT(set.wait(5000), 0);
    EXPECT_EQ(descriptor_table_serve(set, group_bit(service_group::ntp)), 1);
    ASSERT_TRUE(net_test::wait_for(client, POLLIN));
    char buf[100];
    ssize_t n = recv(client, buf, sizeof buf, 0);
    ASSERT_EQ(n, 48);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x1C);
    EXPECT_EQ(std::string(buf + 12, 4), std::string("\x7f\x00\x00\x01", 4));
    close(client);
    ntp_close_sockets();
    net_set_families_in_use(true, true);
    settings_clear();
}

namespace {

// An IPv6 client socket on ::1; -1 when the machine has no IPv6 loopback.
int udp6_socket_on_loopback() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// A request whose transmit time names its client and its number, so that a
// reply's originate time tells which request it answers.
str numbered_request(int client, int number) {
    str r = request(48, 0x23);
    r.set_at(40, (unsigned char)client);
    r.set_at(41, (unsigned char)number);
    return r;
}

}  // namespace

// Requests waiting on both sockets: one pass answers, from a wake-up, the
// waiting requests of each socket up to the loop's bound per socket, so the
// lone IPv6 request is answered in the pass in which the IPv4 flood is; every
// reply is the one a lone request gets, to its own client, echoing its own
// transmit time.
TEST(ntp_server, waiting_requests_answered_together_within_the_bound) {
    settings_clear();
    net_set_families_in_use(true, true);
    int port = test_loopback::bind_retrying("0.0.0.0", SOCK_DGRAM, [](int candidate) {
        settings_store_value(setting_ip_ntp_port, str(candidate));
        ntp_open_sockets();
        poll_set opened;
        descriptor_table_poll_add(opened, group_bit(service_group::ntp));
        return opened.count() == 2;
    });
    ASSERT_GT(port, 0);
    int v6 = udp6_socket_on_loopback();
    ASSERT_GE(v6, 0) << "no IPv6 loopback";
    // More than one pass takes from one socket, less than its receive buffer holds.
    constexpr int clients = 4, per_client = 25, flood = clients * per_client;
    static_assert(flood > udp_datagrams_per_pass);
    int fds[clients];
    for (int& fd : fds) {
        int unused = 0;
        fd = udp_socket_on_loopback(unused);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int n = 0; n < per_client; n++)
        for (int c = 0; c < clients; c++) {
            str r = numbered_request(c, n);
            ASSERT_EQ(sendto(fds[c], r.data(), 48, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 48);
        }
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(uint16_t(port));
    to6.sin6_addr = in6addr_loopback;
    str r6 = numbered_request(9, 0);
    ASSERT_EQ(sendto(v6, r6.data(), 48, 0, reinterpret_cast<sockaddr*>(&to6), sizeof to6), 48);

    // Both sockets readable before the first pass.
    poll_set set;
    int ready = 0;
    for (int i = 0; i < 100000 && ready != 2; i++) {
        set.clear();
        descriptor_table_poll_add(set, group_bit(service_group::ntp));
        ready = set.wait(5000);
    }
    ASSERT_EQ(ready, 2);
    int first = descriptor_table_serve(set, group_bit(service_group::ntp));
    // The IPv4 requests were all sent before the IPv6 one: that pass finds
    // more than one waiting, and takes no more than the bound.
    EXPECT_GT(first, 2);
    EXPECT_LE(first, udp_datagrams_per_pass + 1);
    ASSERT_TRUE(net_test::wait_for(v6, POLLIN));
    char buf[100];
    ASSERT_EQ(recv(v6, buf, sizeof buf, 0), 48);
    str lone = ntp_reply(r6, usec_time(0), raw("::1"));
    EXPECT_EQ(hex(str(buf, 48), 0, 24), hex(lone, 0, 24));
    EXPECT_EQ(hex(str(buf, 48), 24, 8), hex(r6, 40, 8));

    int answered = first - 1;
    for (int pass = 0; pass < flood && answered < flood; pass++) {
        set.clear();
        descriptor_table_poll_add(set, group_bit(service_group::ntp));
        ASSERT_GT(set.wait(5000), 0);
        int n = descriptor_table_serve(set, group_bit(service_group::ntp));
        EXPECT_LE(n, udp_datagrams_per_pass);
        answered += n;
    }
    EXPECT_EQ(answered, flood);
    str lone4 = ntp_reply(numbered_request(0, 0), usec_time(0), raw("127.0.0.1"));
    for (int c = 0; c < clients; c++) {
        bool seen[per_client] = {};
        for (int k = 0; k < per_client; k++) {
            ASSERT_TRUE(net_test::wait_for(fds[c], POLLIN)) << c << " " << k;
            ASSERT_EQ(recv(fds[c], buf, sizeof buf, 0), 48);
            str reply(buf, 48);
            EXPECT_EQ(hex(reply, 0, 24), hex(lone4, 0, 24));
            // Each reply goes to the client whose request it answers.
            EXPECT_EQ(reply.at(24), c);
            int n = reply.at(25);
            ASSERT_LT(n, per_client);
            EXPECT_FALSE(seen[n]) << c << " " << n;
            seen[n] = true;
            EXPECT_EQ(hex(reply, 24, 8), hex(numbered_request(c, n), 40, 8));
            EXPECT_EQ(hex(reply, 32, 8), hex(reply, 40, 8));
        }
        close(fds[c]);
    }
    close(v6);
    ntp_close_sockets();
    settings_clear();
}

}  // namespace ntp_server_test
