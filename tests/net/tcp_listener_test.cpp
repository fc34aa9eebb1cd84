#include "net/tcp_listener.h"
#include "net/tcp_socket.h"
#include "net_test_util.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tcp_listener_test {

using net_test::raw;
using net_test::text;
using net_test::wait_for;

namespace {

class tcp_listener_test : public net_test::log_capture {};

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Whether a plain client can connect to the port right now.
bool accepts_connections(const char* adr, int port) {
    tcp_socket c;
    c.connect(ip_port(raw(adr), port));
    if (!c.is_open()) return false;
    if (c.is_connecting() && !wait_for(c.descriptor(), POLLOUT)) return false;
    return c.finish_connect() == 1;
}

// Closed by the far end: end of stream or a reset.
bool closed_by_peer(tcp_socket& c) {
    if (!wait_for(c.descriptor(), POLLIN)) return false;
    return c.receive().empty() && c.peer_closed();
}

TEST_F(tcp_listener_test, backlog_is_clamped) {
    tcp_listener l;
    EXPECT_EQ(l.descriptor(), -1);
    EXPECT_EQ(l.port(), 0);
    l.listen(20);   // nothing to listen on yet
    EXPECT_EQ(l.backlog(), 0);
    ASSERT_TRUE(l.open(0, str()));
    EXPECT_EQ(l.backlog(), tcp_listener_backlog_max);
    l.listen(500);
    EXPECT_EQ(l.backlog(), 128);
    l.listen(-3);
    EXPECT_EQ(l.backlog(), 0);
    EXPECT_GE(l.descriptor(), 0);
}

TEST_F(tcp_listener_test, port_zero_takes_the_kernels_choice_on_both_families) {
    struct {
        str adr;
        const char* shown;
        const char* client;
    } cases[] = {
        {str('\0', 4), "TCP (IPv4): Opening socket on 0.0.0.0:", "127.0.0.1"},
        {str(), "TCP (IPv4): Opening socket on :", "127.0.0.1"},
        {raw("::1"), "TCP (IPv6): Opening socket on [::1]:", "::1"},
    };
    for (const auto& c : cases) {
        clear_log();
        tcp_listener l;
        ASSERT_TRUE(l.open(0, c.adr));
        EXPECT_GT(l.port(), 0);
        EXPECT_EQ(logged(), std::string(c.shown) + std::to_string(l.port()) + "|");
        EXPECT_EQ(l.address(), c.adr);
        EXPECT_TRUE(accepts_connections(c.client, l.port()));
    }
}

TEST_F(tcp_listener_test, bind_conflict_is_logged_with_the_errno_name) {
    tcp_listener first, second;
    ASSERT_TRUE(first.open(0, raw("127.0.0.1")));
    clear_log();
    EXPECT_FALSE(second.open(first.port(), raw("127.0.0.1")));
    EXPECT_EQ(second.descriptor(), -1);
    EXPECT_EQ(logged(), "TCP (IPv4): Could not bind socket to port " + std::to_string(first.port()) +
                            " on IP 127.0.0.1 (EADDRINUSE)|");
    clear_log();
    EXPECT_FALSE(second.open(first.port(), str()));
    EXPECT_EQ(logged(), "TCP (IPv4): Could not bind socket to port " + std::to_string(first.port()) + " (EADDRINUSE)|");
}

TEST_F(tcp_listener_test, unreadable_ipv4_text_binds_to_any_address) {
    tcp_listener l;
    ASSERT_TRUE(l.open(0, raw("255.255.255.255")));
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(l.descriptor(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
}

// The IPv6 any address takes IPv6 only, so that an IPv4 listener on the same
// port can exist beside it. (A specific IPv6 address is IPv6-only anyway.)
TEST_F(tcp_listener_test, ipv6_only_on_the_any_address) {
    tcp_listener any, four;
    // The IPv4 any listener takes the kernel's port first: the kernel gives
    // it none that IPv4 sockets of a busy machine hold (listeners, TIME_WAIT
    // entries), which it does not promise for an IPv6-only socket's port.
    // The IPv6 any listener then binds the same port: a dual-stack socket
    // would be refused there, so its bind proves it left IPv4 alone. Only
    // an IPv6 socket of another program on that port draws again.
    bool checked = false;
    for (int attempt = 0; attempt < 20 && !checked; attempt++) {
        ASSERT_TRUE(four.open(0, raw("0.0.0.0")));
        if (!any.open(four.port(), raw("::"))) {
            four.close();
            continue;
        }
        checked = true;
    }
    ASSERT_TRUE(checked) << "the IPv6 any listener was refused the IPv4 listener's port 20 times: " << logged();
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(any.descriptor(), IPPROTO_IPV6, IPV6_V6ONLY, &v, &len);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(any.is_ipv6());
    EXPECT_EQ(any.port(), four.port());
    EXPECT_TRUE(accepts_connections("127.0.0.1", any.port()));
    EXPECT_TRUE(accepts_connections("::1", any.port()));
}

TEST_F(tcp_listener_test, reopening_closes_the_first_descriptor) {
    tcp_listener l;
    ASSERT_TRUE(l.open(0, raw("127.0.0.1")));
    int old_port = l.port();
    ASSERT_TRUE(l.open(0, raw("127.0.0.1")));
    EXPECT_NE(l.port(), old_port);
    EXPECT_EQ(l.backlog(), tcp_listener_backlog_max);
    EXPECT_FALSE(accepts_connections("127.0.0.1", old_port));
    EXPECT_TRUE(accepts_connections("127.0.0.1", l.port()));
    l.close();
    EXPECT_EQ(l.descriptor(), -1);
    EXPECT_FALSE(accepts_connections("127.0.0.1", l.port()));
}

TEST_F(tcp_listener_test, accept_with_nothing_pending) {
    for (const char* adr : {"127.0.0.1", "::1"}) {
        tcp_listener l;
        ASSERT_TRUE(l.open(0, raw(adr)));
        clear_log();
        tcp_socket c;
        l.accept(c);
        EXPECT_FALSE(c.is_open());
        EXPECT_EQ(logged(), adr[0] == ':' ? "Accept6 would block|" : "Accept would block|");
    }
}

TEST_F(tcp_listener_test, accepted_connections_keep_the_listener_open) {
    tcp_listener* l = new tcp_listener;
    ASSERT_TRUE(l->open(0, raw("127.0.0.1")));
    int port = l->port();
    tcp_socket client, server;
    client.connect(ip_port(raw("127.0.0.1"), port));
    ASSERT_TRUE(wait_for(l->descriptor(), POLLIN));
    l->accept(server);
    ASSERT_TRUE(server.is_open());
    tcp_listener copy(*l);
    delete l;   // one handle gone
    copy.release();   // and the last handle too: the connection still holds the body
    EXPECT_TRUE(accepts_connections("127.0.0.1", port));
    server.release();
    EXPECT_FALSE(accepts_connections("127.0.0.1", port));
}

// The listener holds no connection limit of its own (the daemon's accept path
// keeps one); what a limit is built on is here: a connection taken from the
// queue and released at once leaves the listener not readable, and its client
// learns at once that it was turned away, while the ones kept are served.
TEST_F(tcp_listener_test, released_connections_are_turned_away_at_once) {
    for (const char* adr : {"127.0.0.1", "::1"}) {
        const int kept = 3, total = 5;
        tcp_listener l;
        ASSERT_TRUE(l.open(0, raw(adr)));
        std::vector<tcp_socket> clients(total), served;
        for (auto& c : clients) c.connect(ip_port(raw(adr), l.port()));
        for (int i = 0; i < total; i++) {
            ASSERT_TRUE(wait_for(l.descriptor(), POLLIN)) << adr << " connection " << i;
            tcp_socket s;
            l.accept(s);
            ASSERT_TRUE(s.is_open());
            if (i < kept) served.push_back(s);
            else s.release();
        }
        EXPECT_FALSE(readable_now(l.descriptor()));
        for (int i = 0; i < total; i++) {
            if (i < kept) {
                EXPECT_TRUE(served[size_t(i)].send(str("ok")));
                EXPECT_TRUE(wait_for(clients[size_t(i)].descriptor(), POLLIN));
                EXPECT_EQ(text(clients[size_t(i)].receive()), "ok");
            } else {
                EXPECT_TRUE(closed_by_peer(clients[size_t(i)]));
            }
        }
    }
}

// Out of descriptors, accept() fails with EMFILE while the connection stays
// pending: the spare descriptor is given up to take the connection and close
// it, so the listener is not readable again and the loop does not spin.
TEST_F(tcp_listener_test, descriptor_exhaustion_does_not_leave_the_listener_readable) {
    tcp_listener l;
    ASSERT_TRUE(l.open(0, raw("127.0.0.1")));
    tcp_socket client;
    client.connect(ip_port(raw("127.0.0.1"), l.port()));
    ASSERT_TRUE(wait_for(l.descriptor(), POLLIN));

    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    // Above the highest descriptor open (the listener's spare among them,
    // which an earlier test may have reopened high while others were open):
    // the hogs fill every hole below, so that the spare given up is a number
    // accept() may take.
    int highest = 0;
    if (DIR* open_fds = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(open_fds)) highest = std::max(highest, atoi(e->d_name));
        closedir(open_fds);
    }
    rlimit tight = old_limit;
    tight.rlim_cur = rlim_t(highest + 8);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> hogs;
    for (;;) {
        int fd = dup(0);
        if (fd < 0) break;
        hogs.push_back(fd);
    }
    ASSERT_EQ(errno, EMFILE);
    clear_log();
    tcp_socket s;
    l.accept(s);
    bool open = s.is_open();
    bool readable = readable_now(l.descriptor());
    for (int fd : hogs) close(fd);
    setrlimit(RLIMIT_NOFILE, &old_limit);

    EXPECT_FALSE(open);
    EXPECT_EQ(logged(), "Too many open file descriptors|");
    EXPECT_FALSE(readable);
    EXPECT_TRUE(closed_by_peer(client));
    // and the next connection is served normally again, the spare restored
    tcp_socket next, served;
    next.connect(ip_port(raw("127.0.0.1"), l.port()));
    ASSERT_TRUE(wait_for(l.descriptor(), POLLIN));
    l.accept(served);
    EXPECT_TRUE(served.is_open());
}

}  // namespace

}  // namespace tcp_listener_test
