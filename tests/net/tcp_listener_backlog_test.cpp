// The accept queue of listeners: a burst of connects must wait in the kernel's
// queue for the loop, not lose its SYNs to a short queue.
#include "net/tcp_listener.h"
#include "net/tcp_socket.h"
#include "net_test_util.h"
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

namespace tcp_listener_backlog_test {

using net_test::raw;
using net_test::wait_for;

namespace {

class tcp_listener_backlog_test : public net_test::log_capture {};

// The kernel caps every backlog at net.core.somaxconn.
int kernel_cap() {
    int cap = 4096;
    if (FILE* f = fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (fscanf(f, "%d", &cap) != 1) cap = 4096;
        fclose(f);
    }
    return cap;
}

// For a listening socket the kernel reports its accept queue in TCP_INFO: the
// longest it may grow in tcpi_sacked, the connections waiting in tcpi_unacked.
bool queue_of(int fd, unsigned& most, unsigned& waiting) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    most = info.tcpi_sacked;
    waiting = info.tcpi_unacked;
    return true;
}

TEST_F(tcp_listener_backlog_test, listeners_open_with_the_largest_backlog_the_clamp_allows) {
    const int want = tcp_listener_backlog_max < kernel_cap() ? tcp_listener_backlog_max : kernel_cap();
    for (const char* adr : {"127.0.0.1", "::1"}) {
        tcp_listener l;
        ASSERT_TRUE(l.open(0, raw(adr))) << adr;
        EXPECT_EQ(l.backlog(), tcp_listener_backlog_max) << adr;
        unsigned most = 0, waiting = 0;
        ASSERT_TRUE(queue_of(l.descriptor(), most, waiting)) << adr;
        EXPECT_EQ(int(most), want) << adr;
        EXPECT_EQ(waiting, 0u) << adr;
    }
    // The clamp itself still holds at the same bound.
    tcp_listener l;
    ASSERT_TRUE(l.open(0, raw("127.0.0.1")));
    l.listen(100000);
    EXPECT_EQ(l.backlog(), tcp_listener_backlog_max);
}

// A burst far beyond the old queue of 10: every client completes its handshake
// while the loop is busy elsewhere, and every one of them is accepted after.
TEST_F(tcp_listener_backlog_test, a_burst_of_connects_waits_in_the_queue) {
    const int burst = 100;
    for (const char* adr : {"127.0.0.1", "::1"}) {
        tcp_listener l;
        ASSERT_TRUE(l.open(0, raw(adr))) << adr;
        std::vector<tcp_socket> clients(burst);
        for (tcp_socket& c : clients) c.connect(ip_port(raw(adr), l.port()));
        int connected = 0;
        for (tcp_socket& c : clients) {
            if (!c.is_open()) continue;
            if (c.is_connecting() && !wait_for(c.descriptor(), POLLOUT)) continue;
            if (c.finish_connect() == 1) connected++;
        }
        EXPECT_EQ(connected, burst) << adr;
        unsigned most = 0, waiting = 0;
        ASSERT_TRUE(queue_of(l.descriptor(), most, waiting)) << adr;
        EXPECT_EQ(int(waiting), burst) << adr;
        int accepted = 0;
        std::vector<tcp_socket> served;
        while (accepted < burst && wait_for(l.descriptor(), POLLIN)) {
            tcp_socket s;
            l.accept(s);
            if (!s.is_open()) break;
            served.push_back(s);
            accepted++;
        }
        EXPECT_EQ(accepted, burst) << adr;
    }
}

}  // namespace

}  // namespace tcp_listener_backlog_test
