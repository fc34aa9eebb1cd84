#include "net/syslog_transport.h"
#include "net/net_start.h"
#include "core/log.h"
#include "core/syslog_client.h"
#include "net/udp_socket.h"
#include "tests/common/text_match.h"
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace syslog_transport_test {

namespace {
std::string receive_one(udp_socket& rx) {
    str got;
    ip_port from;
    for (int i = 0; i < 400; i++) {
        if (rx.receive(got, from)) return std::string(got.data(), size_t(got.length()));
        usleep(5000);
    }
    return std::string();
}

// The transport the program's start registered is back after each test, for
// the tests that come after it in whatever order.
class syslog_transport : public ::testing::Test {
protected:
    void TearDown() override {
        syslog_transport_open.provide(open_before);
        syslog_transport_send.provide(send_before);
    }
    decltype(syslog_transport_open.current()) open_before = syslog_transport_open.current();
    decltype(syslog_transport_send.current()) send_before = syslog_transport_send.current();
};
}  // namespace

// A system log record reaches a real UDP receiver on loopback as one datagram in
// the BSD syslog layout.
TEST_F(syslog_transport, records_reach_a_receiver) {
    const char* families[] = {"127.0.0.1", "[::1]"};
    for (const char* host : families) {
        bool v6 = host[0] == '[';
        udp_socket rx;
        ASSERT_TRUE(rx.open("receiver", 0, str('\0', v6 ? 16 : 4)));
        std::string dest = std::string(host) + ":" + std::to_string(rx.local_address().port);
        net_start();
        log_start();
        log_set_level(log_general, str("9"));
        log_set_syslog(str(dest.c_str()));
        // a different text each time: identical consecutive records are folded
        log_message(log_general, 5, 0, str(v6 ? "Test message 6" : "Test message 4"), str("attached"));
        std::string d = receive_one(rx);
        log_set_syslog(str());
        log_end();
        EXPECT_TRUE(text_matches(d, "<133>[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\S+ Test message [46] attached"))
            << "[" << d << "]";
    }
}

TEST_F(syslog_transport, names_are_not_resolved) {
    net_start();
    syslog_client c;
    c.configure(str("localhost:514"));
    EXPECT_FALSE(c.enabled());
    c.configure(str("127.0.0.1"));
    EXPECT_TRUE(c.enabled());
}

}  // namespace syslog_transport_test
