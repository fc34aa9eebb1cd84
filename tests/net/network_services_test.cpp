#include "config/settings.h"
#include "core/str.h"
#include "core/syslog_collector.h"
#include "net/descriptor_table.h"
#include "net/dhcp_monitor.h"
#include "net/interfaces.h"
#include "net/network_services.h"
#include "net/poll_set.h"
#include "net/snmp_agent.h"
#include "tests/common/loopback.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace network_services_test {

namespace {

void send_datagram(int port, const std::string& data) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              ssize_t(data.size()));
    close(fd);
}

// One pass over the group as the server loop makes it: the items handled, or
// -1 when nothing became ready.
int serve_group(service_group group, int wait_ms) {
    poll_set set;
    descriptor_table_poll_add(set, group_bit(group));
    if (set.wait(wait_ms) <= 0) return -1;
    return descriptor_table_serve(set, group_bit(group));
}

class network_services_test : public ::testing::Test {
protected:
    void SetUp() override {
        settings_clear();
        syslog_collector_clear();
    }
    void TearDown() override {
        syslog_ports_close();
        dhcp_monitor_close();
        snmp_close_ports();
        settings_clear();
        syslog_collector_clear();
    }
};

// A datagram for the syslog port reaches the collector and counts as handled.
// The group's sockets, as the server loop would poll them.
int group_count(service_group group) {
    poll_set set;
    descriptor_table_poll_add(set, group_bit(group));
    return set.count();
}

TEST_F(network_services_test, syslog_datagrams_reach_the_collector) {
    // A bare port number opens on the any address: the candidate is free there.
    int port = test_loopback::bind_retrying("0.0.0.0", SOCK_DGRAM, [](int candidate) {
        ctrl_write_setting(setting_ip_syslog_port, str(candidate));
        syslog_ports_open();
        return group_count(service_group::syslog) == 1;
    });
    ASSERT_GT(port, 0);
    syslog_collector_subscribe(7, str("\x7f\x00\x00\x01", 4));
    send_datagram(port, "<13>hello");
    EXPECT_EQ(serve_group(service_group::syslog, 2000), 1);
    EXPECT_NE(syslog_collector_list(7), str("[]"));
    syslog_ports_close();
    poll_set set;
    descriptor_table_poll_add(set, group_bit(service_group::syslog));
    EXPECT_EQ(set.count(), 0);
}

// A datagram that is no DHCP request is read and handled, and the socket does
// not stay readable; nothing is recorded.
TEST_F(network_services_test, dhcp_monitor_reads_what_is_no_request) {
    int port = test_loopback::bind_retrying("0.0.0.0", SOCK_DGRAM, [](int candidate) {
        ctrl_write_setting(setting_ip_dhcp_monitor, str(candidate));
        open_dhcp_monitor();
        return group_count(service_group::dhcp_monitor) == 1;
    });
    ASSERT_GT(port, 0);
    send_datagram(port, "DHCPDISCOVER");
    EXPECT_EQ(serve_group(service_group::dhcp_monitor, 2000), 1);
    EXPECT_EQ(serve_group(service_group::dhcp_monitor, 0), -1);
    EXPECT_EQ(mac_lease_count(), 0);
}

// Port 0 or no number opens no DHCP monitor socket.
TEST_F(network_services_test, dhcp_monitor_needs_a_port) {
    for (const char* value : {"0", "dhcp", ""}) {
        ctrl_write_setting(setting_ip_dhcp_monitor, str(value));
        open_dhcp_monitor();
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::dhcp_monitor));
        EXPECT_EQ(set.count(), 0) << value;
    }
}

// The descriptors of the group's sockets.
std::string group_descriptors(service_group group) {
    poll_set set;
    set.set_tracking(true);
    descriptor_table_poll_add(set, group_bit(group));
    int_set read, write;
    set.tracking_sets(read, write);
    str text = read.to_text();
    return std::string(text.data(), size_t(text.length()));
}

// An address entry binds that address only, a bare port the any address of
// each family in use; the same text again keeps the sockets, another text
// replaces them.
TEST_F(network_services_test, snmp_ports_follow_their_setting_text) {
    int families = (net_ipv4_in_use() ? 1 : 0) + (net_ipv6_in_use() ? 1 : 0);
    // Each text opens as many sockets as it says, on ports tried again while
    // another program holds them; the same text again keeps the sockets.
    std::string text;
    auto opens = [&](const std::string& candidate, int sockets) {
        ctrl_write_setting(setting_ip_snmp_port, str(candidate.c_str()));
        snmp_open_ports();
        if (group_count(service_group::snmp) != sockets) return false;
        text = candidate;
        return true;
    };
    auto keeps = [&] {
        std::string opened = group_descriptors(service_group::snmp);
        snmp_open_ports();
        EXPECT_EQ(group_descriptors(service_group::snmp), opened) << text;
    };
    int first = test_loopback::bind_retrying(
        "127.0.0.1", SOCK_DGRAM, [&](int port) { return opens("127.0.0.1:" + std::to_string(port), 1); });
    ASSERT_GT(first, 0);
    keeps();
    std::string one = text;
    int second = test_loopback::bind_retrying(
        "0.0.0.0", SOCK_DGRAM, [&](int port) { return opens(one + " " + std::to_string(port), 1 + families); });
    ASSERT_GT(second, 0) << one;
    keeps();
    ASSERT_TRUE(opens("", 0));
    keeps();
}

}  // namespace

}  // namespace network_services_test
