/*
 * Feeds DHCP requests to the monitor and checks which devices end up in the MAC lease table.
 * Well-formed packets travel through a real UDP socket: a Python script sends them and the
 * descriptor table serves them one by one. Packets the script cannot make are assembled as bytes
 * and handed straight to dhcp_receive. The fixture starts each test with default settings, an
 * empty lease table, a notice count of zero and a monitor open on a free port.
 */
#include "net/dhcp_monitor.h"
#include "tests/common/loopback.h"
#include "tests/common/peer.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "core/str.h"
#include "net/descriptor_table.h"
#include "net/network_services.h"
#include "net/poll_set.h"
#include "net_test_util.h"
#include "storage/table.h"
#include "util/encoding.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace dhcp_monitor_test {

using net_test::raw;
using net_test::text;

namespace {

// Counts the calls of provisioning_watchers_changed. SetUp sets it back to zero, so a test can
// expect absolute numbers.
int watcher_notices = 0;

// The lease table is keyed by the raw bytes of an address, so twelve hex digits become six bytes
// here.
str mac(const char* hex) { return hex_decode(str(hex)); }

class dhcp_monitor_test : public ::testing::Test {
protected:
    // The port the monitor was opened on; send() passes it to the script as the target.
    int port = 0;
    void SetUp() override {
        settings_clear();
        settings_apply_defaults();
        mac_leases_clear();
        watcher_notices = 0;
        provisioning_watchers_changed.provide([] { watcher_notices++; });
        // open_dhcp_monitor takes no port, so each candidate must be in the settings before the
        // call. A candidate counts as bound when exactly one descriptor of the monitor's group is
        // registered.
        port = test_loopback::bind_retrying("0.0.0.0", SOCK_DGRAM, [](int candidate) {
            settings_store_value(setting_ip_dhcp_monitor, str(candidate));
            open_dhcp_monitor();
            poll_set set;
            descriptor_table_poll_add(set, group_bit(service_group::dhcp_monitor));
            return set.count() == 1;
        });
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        dhcp_monitor_close();
        mac_leases_clear();
        // The counting function is taken out again, so lease changes after this test no longer
        // reach it.
        provisioning_watchers_changed.provide(nullptr);
        settings_clear();
    }
    // Sends the packets through scapy and serves the monitor until each was read.
    void send(const std::vector<std::string>& packets) {
        // A failed ASSERT leaves only this helper; the calling test continues with its own checks.
        ASSERT_TRUE(test_peer::python3());
        std::string cmd = std::string(test_peer::python3_path) + " " + QUILM_SOURCE_DIR +
                          "/tests/fixtures/dhcp/send_packets.py " + std::to_string(port);
        // Single quotes keep each packet one shell argument, so a packet's text must not contain
        // one.
        for (const auto& p : packets) cmd += " '" + p + "'";
        // system() returns when the script has ended, so by then the datagrams are sent and wait
        // in the socket for the loop below.
        ASSERT_EQ(system((cmd + " 2>/dev/null").c_str()), 0)
            << "scapy could not build the packets: " << test_peer::install_hint("python3-scapy");
        // Relies on one datagram being read per pass. If a pass took two, a later wait would run
        // out after its 5000 ms.
        for (size_t i = 0; i < packets.size(); i++) {
            poll_set set;
            descriptor_table_poll_add(set, group_bit(service_group::dhcp_monitor));
            ASSERT_GT(set.wait(5000), 0);
            EXPECT_EQ(descriptor_table_serve(set, group_bit(service_group::dhcp_monitor)), 1);
        }
    }
};

}  // namespace

// The Part's cases: which requests record a device, and with what.
TEST_F(dhcp_monitor_test, requests_that_record_a_device) {
    // The fields are kind, MAC, the client's own address, requested address, host name, lease
    // seconds, vendor class and vendor-specific data, the names and data in hex: 70686f6e6531 is
    // "phone1". The last two packets differ in the first four data bytes, which decide whether
    // "Prod" is taken as the vendor class.
    send({
        "discover,001565000001,,192.168.1.30,,,,",
        "request,001565000002,,192.168.1.20,70686f6e6531,3600,41636d650000,",
        "inform,001565000003,192.168.1.21,,,,,",
        "request,001565000004,,0.0.0.0,,,,",
        "request,001565000005,,192.168.1.22,,,,00000de907030550726f6400",
        "request,001565000006,,192.168.1.23,,,,000001ff07030550726f6400",
    });
    mac_lease_view v;
    EXPECT_FALSE(mac_lease_known(mac("001565000001")));
    ASSERT_TRUE(mac_lease_view_of(mac("001565000002"), v));
    EXPECT_EQ(v.address, raw("192.168.1.20"));
    EXPECT_EQ(text(v.host_name), "phone1");
    // Two zero bytes were sent after "Acme". The explicit length of 5 keeps the remaining one in
    // the expected string.
    EXPECT_EQ(text(v.vendor_class), std::string("Acme\0", 5));   // one trailing zero byte removed
    // The margin below 3600 leaves room for the time the test itself takes.
    EXPECT_GT(v.seconds_left, 3500);
    ASSERT_TRUE(mac_lease_view_of(mac("001565000003"), v));
    EXPECT_EQ(v.address, raw("192.168.1.21"));
    EXPECT_EQ(v.seconds_left, 0);   // lease time 0: no timer
    EXPECT_FALSE(mac_lease_known(mac("001565000004")));
    ASSERT_TRUE(mac_lease_view_of(mac("001565000005"), v));
    EXPECT_EQ(text(v.vendor_class), "Prod");
    ASSERT_TRUE(mac_lease_view_of(mac("001565000006"), v));
    EXPECT_EQ(text(v.vendor_class), "");   // another enterprise number
    EXPECT_EQ(mac_lease_count(), 4);
    EXPECT_EQ(watcher_notices, 4);
}

// A phone the system forgot (phone_forgotten, as the network area's start
// subscribes it) loses its lease, and the watchers hear of it; an address
// without a lease changes nothing.
TEST_F(dhcp_monitor_test, a_forgotten_phone_loses_its_lease) {
    send({"request,001565000002,,192.168.1.20,70686f6e6531,3600,,"});
    ASSERT_TRUE(mac_lease_known(mac("001565000002")));
    EXPECT_EQ(watcher_notices, 1);
    // The event carries the MAC as hex text, unlike the lease functions, which take raw bytes.
    phone_forgotten.emit(1, str("001565000009"));
    EXPECT_TRUE(mac_lease_known(mac("001565000002")));
    EXPECT_EQ(watcher_notices, 1);
    phone_forgotten.emit(1, str("001565000002"));
    EXPECT_FALSE(mac_lease_known(mac("001565000002")));
    EXPECT_EQ(watcher_notices, 2);
}

// A second request of a known device only restarts its lease timer.
TEST_F(dhcp_monitor_test, known_device_keeps_its_record) {
    // The second request brings another address, the host name "other" and 7200 seconds. Only the
    // seconds may show up afterwards.
    send({"request,001565000002,,192.168.1.20,70686f6e6531,60,,",
          "request,001565000002,,192.168.1.99,6f74686572,7200,,"});
    mac_lease_view v;
    ASSERT_TRUE(mac_lease_view_of(mac("001565000002"), v));
    EXPECT_EQ(v.address, raw("192.168.1.20"));
    EXPECT_EQ(text(v.host_name), "phone1");
    EXPECT_GT(v.seconds_left, 7000);
    EXPECT_EQ(watcher_notices, 1);
}

// With "true" a private address is accepted and a public one refused; "all" accepts the public one
// too, and "false" refuses even a private one. For IPv6 under "true", fd00::5 counts as private.
TEST_F(dhcp_monitor_test, list_new_macs_decides_by_address) {
    struct {
        const char* mode;
        const char* address;
        bool recorded;
    } cases[] = {
        {"true", "203.0.113.5", false}, {"true", "192.168.1.20", true}, {"true", "10.9.9.9", true},
        {"all", "203.0.113.5", true},   {"false", "192.168.1.20", false},
    };
    for (const auto& c : cases) {
        mac_leases_clear();
        settings_store_value(setting_list_new_macs, str(c.mode));
        EXPECT_EQ(mac_lease_accept(raw(c.address)), c.recorded) << c.mode << " " << c.address;
    }
    settings_store_value(setting_list_new_macs, str("true"));
    EXPECT_TRUE(mac_lease_accept(raw("fd00::5")));
    EXPECT_FALSE(mac_lease_accept(raw("2001:db8::5")));
}

namespace {

// A request built by hand: what scapy would not send.
str packet(const str& chaddr, int hlen, const str& options) {
    // 236 bytes of fixed header and the four cookie bytes make 240. The hardware address starts at
    // 28 and has 16 bytes of room. hlen is passed separately, so a test can claim a length that
    // chaddr does not have.
    str p('\0', 240);
    p.set_at(0, 1);
    p.set_at(1, 1);
    p.set_at(2, (unsigned char)hlen);
    for (int i = 0; i < chaddr.length() && i < 16; i++) p.set_at(28 + i, chaddr.at(i));
    const unsigned char cookie[] = {99, 130, 83, 99};
    for (int i = 0; i < 4; i++) p.set_at(236 + i, cookie[i]);
    return p + options;
}

// Option 53 with value 3 marks a DHCP request, and option 50 announces four bytes of requested
// address, so only IPv4 fits. No end option follows: the options stop where the packet stops.
str request_options(const char* address) {
    return str("\x35\x01\x03\x32\x04", 5) + raw(address);
}

}  // namespace

TEST_F(dhcp_monitor_test, full_table_and_malformed_requests) {
    for (int i = 0; i < mac_lease_most; i++) {
        // The loop index fills the last two bytes, so 300 gives 01 2c. The MACs stay distinct for
        // up to 65536 leases, while all of them share one IP address.
        str m = mac("0015650a0000");
        m.set_at(4, (unsigned char)(i >> 8));
        m.set_at(5, (unsigned char)i);
        dhcp_receive(packet(m, 6, request_options("192.168.2.1")));
    }
    EXPECT_EQ(mac_lease_count(), mac_lease_most);
    // A full table turns a new device away and keeps the old ones. Once a single lease expires,
    // the same request is accepted.
    dhcp_receive(packet(mac("0015650b0000"), 6, request_options("192.168.2.1")));
    EXPECT_FALSE(mac_lease_known(mac("0015650b0000")));
    mac_lease_expires(mac("0015650a0000"));
    dhcp_receive(packet(mac("0015650b0000"), 6, request_options("192.168.2.1")));
    EXPECT_TRUE(mac_lease_known(mac("0015650b0000")));

    // Emptied so that the count of zero below speaks for the malformed request alone.
    mac_leases_clear();
    // An hlen above the 16 bytes of chaddr is no request.
    dhcp_receive(packet(mac("001565000009"), 17, request_options("192.168.2.1")));
    EXPECT_EQ(mac_lease_count(), 0);
    // An option that claims more than the packet holds is clipped at its end.
    str clipped = packet(mac("00156500000a"), 6, request_options("192.168.2.2") + str("\x0c\xff" "abc", 5));
    // Option 12 claims 255 bytes but three follow, so the host name is "abc". The literal is
    // written in two parts because \xff followed directly by abc would be read as one longer hex
    // escape.
    dhcp_receive(clipped);
    mac_lease_view v;
    ASSERT_TRUE(mac_lease_view_of(mac("00156500000a"), v));
    EXPECT_EQ(text(v.host_name), "abc");
    // Every prefix of a request is read without going past its end.
    str full = packet(mac("00156500000b"), 6, request_options("192.168.2.3") + str("\x7d\x09\x00\x00\x0d\xe9\x7f\x03\x05Pro", 11));
    // The full request has 260 bytes, so 261 lengths are tried, from empty to complete. Its vendor
    // option also has inner lengths that are too large: the last one claims five bytes where only
    // "Pr" is left.
    for (int n = 0; n <= full.length(); n++) dhcp_receive(full.left(n));
}

}  // namespace dhcp_monitor_test
