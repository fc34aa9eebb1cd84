/*
 * Runs tcp_socket over real loopback connections, over tunnel hooks that record what they are
 * given, and on handles without a connection. Most tests start from a connected_pair, whose
 * listener accepts the server end, and then move bytes one way or both. Output follows one path
 * throughout: queue_chunk or send stores data, send passes on a limited part, and further calls of
 * send with an empty str continue until has_pending_output is false. Reading polls first, because
 * an empty receive means either nothing yet or end of stream, and peer_closed tells which. Handles
 * share one connection, so its end shows after the last release.
 */
#include "net/tcp_socket.h"
#include "net/tcp_listener.h"
#include "net_test_util.h"
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tcp_socket_test {

using net_test::raw;
using net_test::text;
using net_test::wait_for;

namespace {

class tcp_socket_test : public net_test::log_capture {};

// The listener binds to any while the client connects to loopback, so the accepted end has to
// report the address actually used, not the wildcard.
struct family_case {
    const char* loopback;
    const char* any;
};
const family_case families[] = {{"127.0.0.1", "0.0.0.0"}, {"::1", "::"}};

// A connected pair: client from tcp_socket::connect, server from the listener.
struct connected_pair {
    tcp_listener listener;
    tcp_socket client, server;
    // The order matters: accept needs a pending connection, hence the wait for POLLIN, and
    // finish_connect gives 1 once the handshake is done, hence the wait for POLLOUT. The checks
    // are EXPECT because ASSERT returns from the function, which a constructor does not allow;
    // after a failure the test goes on with a broken pair.
    explicit connected_pair(const family_case& f) {
        EXPECT_TRUE(listener.open(0, raw(f.any)));
        client.connect(ip_port(raw(f.loopback), listener.port()));
        EXPECT_TRUE(client.is_open());
        EXPECT_TRUE(wait_for(listener.descriptor(), POLLIN));
        listener.accept(server);
        EXPECT_TRUE(server.is_open());
        EXPECT_TRUE(wait_for(client.descriptor(), POLLOUT));
        EXPECT_EQ(client.finish_connect(), 1);
        EXPECT_FALSE(client.is_connecting());
    }
};

// Everything the socket has received so far, waiting for at least `least` bytes.
std::string read_all(tcp_socket& s, size_t least) {
    std::string out;
    // The result may be longer than least, as a receive is not cut to it, or shorter when the wait
    // times out or the stream ends.
    while (out.size() < least && wait_for(s.descriptor(), POLLIN)) {
        str got = s.receive();
        if (got.empty()) break;
        out += text(got);
    }
    return out;
}

// Byte i is the letter at (i * 7 + seed) % 26, so seed 1 begins "bip" and neighbouring bytes
// differ. Another seed shifts the run, which makes lost, repeated or swapped pieces show in a
// comparison.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + size_t(seed)) % 26);
    return s;
}

TEST_F(tcp_socket_test, connect_accept_and_exchange_on_both_families) {
    for (const auto& f : families) {
        connected_pair p(f);
        EXPECT_EQ(p.server.remote_adr().adr, raw(f.loopback)) << f.loopback;
        EXPECT_EQ(p.server.remote_adr().port, p.client.local_adr().port);
        EXPECT_EQ(p.client.remote_adr(), ip_port(raw(f.loopback), p.listener.port()));
        EXPECT_EQ(p.server.local_adr(), ip_port(raw(f.loopback), p.listener.port()));
        EXPECT_TRUE(p.client.send(str("INVITE")));
        EXPECT_EQ(read_all(p.server, 6), "INVITE");
        EXPECT_TRUE(p.server.send(str("200 OK")));
        EXPECT_EQ(read_all(p.client, 6), "200 OK");
        EXPECT_FALSE(p.client.has_pending_output());
        EXPECT_FALSE(p.client.is_tunnelled());
    }
}

TEST_F(tcp_socket_test, receive_tells_nothing_yet_from_end_of_stream) {
    connected_pair p(families[0]);
    // The connection is open but idle: receive is empty and peer_closed stays false. The same
    // empty result at the end of the test comes with peer_closed true.
    EXPECT_TRUE(p.server.receive().empty());
    EXPECT_FALSE(p.server.peer_closed());
    // at most 32768 bytes per call
    std::string big = pattern(100000, 1);
    p.client.queue_chunk(str(big.data(), int(big.size())));
    // The server reads nothing until this loop ends, so the kernel's buffers on both ends have to
    // hold whatever is sent here; a much larger text would stall in the wait.
    while (p.client.has_pending_output()) {
        ASSERT_TRUE(wait_for(p.client.descriptor(), POLLOUT));
        ASSERT_TRUE(p.client.send(str()));
    }
    std::string got;
    // At 32768 bytes a call, 100000 bytes need at least four receives, since three bring no more
    // than 98304.
    while (got.size() < big.size()) {
        ASSERT_TRUE(wait_for(p.server.descriptor(), POLLIN));
        str piece = p.server.receive();
        ASSERT_LE(piece.length(), tcp_receive_most);
        got += text(piece);
    }
    EXPECT_EQ(got, big);
    p.client.release();
    ASSERT_TRUE(wait_for(p.server.descriptor(), POLLIN));
    EXPECT_TRUE(p.server.receive().empty());
    EXPECT_TRUE(p.server.peer_closed());
}

TEST_F(tcp_socket_test, one_send_writes_at_most_64k_and_flushes_continue_in_order) {
    connected_pair p(families[0]);
    std::string big = pattern(200000, 2);
    std::string got;
    bool first = true;
    // The first pass hands over all 200000 bytes and later ones pass an empty str, which adds
    // nothing and just flushes. At 64K a call that takes at least four sends: three carry 196608
    // and leave 3392.
    do {
        size_t before = got.size();
        ASSERT_TRUE(p.client.send(first ? str(big.data(), int(big.size())) : str()));
        first = false;
        // take everything that one call put on the wire
        for (;;) {
            pollfd pf{p.server.descriptor(), POLLIN, 0};
            // Silence of 50 ms counts as the end of what this send wrote. Bytes left unread here
            // would be counted against the next send and could push it over the limit.
            if (poll(&pf, 1, 50) <= 0) break;
            str piece = p.server.receive();
            if (piece.empty()) break;
            got += text(piece);
        }
        EXPECT_LE(got.size() - before, size_t(tcp_send_most));
    } while (p.client.has_pending_output());
    EXPECT_EQ(got, big);
}

TEST_F(tcp_socket_test, queued_chunks_merge_and_the_untaken_tail_stays_in_front) {
    connected_pair p(families[1]);
    int small = 4096;
    // The small buffer must be set before the first send, so that the kernel takes less than it is
    // offered and the tail has to be kept.
    setsockopt(p.client.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string all;
    for (int i = 0; i < 3; i++) {
        std::string c = pattern(40000, 10 + i);
        all += c;
        p.client.queue_chunk(str(c.data(), int(c.size())));
    }
    EXPECT_TRUE(p.client.has_pending_output());
    std::string got;
    int calls = 0;
    // Sending and reading alternate because the reads make room for the next send. The loop also
    // runs on after the queue is empty, until the bytes still in flight have arrived.
    while (p.client.has_pending_output() || got.size() < all.size()) {
        if (p.client.has_pending_output()) {
            ASSERT_TRUE(p.client.send(str()));
            calls++;
        }
        pollfd pf{p.server.descriptor(), POLLIN, 0};
        if (poll(&pf, 1, 1000) <= 0) break;
        got += text(p.server.receive());
    }
    // The 64K limit alone would let two calls carry all 120000 bytes (65536 and 54464), so a third
    // call shows that the kernel took less than it was offered.
    EXPECT_GT(calls, 2);   // the small send buffer took the data in parts
    EXPECT_EQ(got, all);
}

TEST_F(tcp_socket_test, sharing_and_release) {
    connected_pair p(families[0]);
    tcp_socket copy(p.server);
    tcp_socket assigned;
    assigned = copy;
    // Releasing one handle empties that handle alone; copy and assigned still hold the connection
    // and can send on it.
    p.server.release();
    EXPECT_TRUE(p.server.is_empty());
    EXPECT_EQ(p.server.descriptor(), -1);
    EXPECT_TRUE(copy.is_open());
    EXPECT_TRUE(copy.send(str("still here")));
    EXPECT_EQ(read_all(p.client, 10), "still here");
    copy.release();
    EXPECT_TRUE(assigned.is_open());
    assigned.release();
    // The client sees end of stream just now, after the third and last handle has let go.
    ASSERT_TRUE(wait_for(p.client.descriptor(), POLLIN));
    EXPECT_TRUE(p.client.receive().empty());
    EXPECT_TRUE(p.client.peer_closed());
}

TEST_F(tcp_socket_test, empty_handle) {
    tcp_socket s;
    clear_log();
    // A handle that never had a connection fails without a log line, unlike one whose connect
    // failed, which logs its sends.
    EXPECT_FALSE(s.send(str("x")));
    EXPECT_EQ(logged(), "");
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.has_pending_output());
    EXPECT_TRUE(s.receive().empty());
    EXPECT_EQ(s.remote_adr(), ip_port());
    EXPECT_EQ(s.local_adr(), ip_port());
    EXPECT_EQ(s.finish_connect(), -1);
    s.set_keepalive(1, 2, 3);   // no body: nothing happens
    s.queue_chunk(str("x"));
    EXPECT_FALSE(s.has_pending_output());
}

// A refused connect is learned from SO_ERROR once the socket reports; the
// handle then fails every send with one log line per call and keeps nothing.
TEST_F(tcp_socket_test, refused_connect_and_sends_on_the_broken_handle) {
    tcp_listener l;
    ASSERT_TRUE(l.open(0, raw("127.0.0.1")));
    // Opening on port 0 and releasing again yields a port number that was free a moment ago, so
    // the connect should be refused.
    int port = l.port();
    l.release();   // nobody listens there any more
    tcp_socket s;
    s.connect(ip_port(raw("127.0.0.1"), port));
    // The refusal may come at once, leaving the handle closed, or later through finish_connect;
    // both paths end in -1.
    int r = s.is_open() ? 0 : -1;
    if (r == 0) {
        ASSERT_TRUE(wait_for(s.descriptor(), POLLOUT));
        r = s.finish_connect();
    }
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(s.is_open());
    EXPECT_TRUE(logged_contains("Could not connect to 127.0.0.1:" + std::to_string(port)));
    clear_log();
    EXPECT_FALSE(s.send(str("abc")));
    EXPECT_FALSE(s.send(str("defgh")));
    // The second is held back for the interval, as a peer that went away
    // could cause one with every answer; a stop tells it.
    EXPECT_EQ(logged(), "Could not send via TCP: 3 bytes to 127.0.0.1, invalid socket|");
    log_limit_flush();
    EXPECT_EQ(logged(), "Could not send via TCP: 3 bytes to 127.0.0.1, invalid socket|"
                        "Could not send via TCP: 5 bytes to 127.0.0.1, invalid socket|");
    EXPECT_FALSE(s.has_pending_output());
}

// While the handshake has not finished, SO_ERROR shows no error yet; that alone
// does not make the connection complete, and output waits for it.
TEST_F(tcp_socket_test, connect_in_progress_is_not_complete) {
    tcp_listener l;
    ASSERT_TRUE(l.open(0, raw("127.0.0.1")));
    l.listen(0);
    std::vector<tcp_socket> fill(4);
    for (auto& c : fill) c.connect(ip_port(raw("127.0.0.1"), l.port()));
    // the accept queue holds one: once it is taken, later handshakes stay
    // unanswered until their SYN is sent again a second later
    ASSERT_TRUE(wait_for(l.descriptor(), POLLIN));
    int pending = 0;
    for (auto& c : fill) {
        // 0 means still in progress and -1 failed. A full accept queue leaves the handshake
        // waiting and does not refuse it, so -1 is wrong for all four clients.
        int r = c.finish_connect();
        EXPECT_NE(r, -1);
        if (r == 0) {
            pending++;
            EXPECT_TRUE(c.is_connecting());
            // send reports success although nothing can leave yet: the bytes are accepted into the
            // queue.
            EXPECT_TRUE(c.send(str("early")));
            EXPECT_TRUE(c.has_pending_output());
        }
    }
    EXPECT_GE(pending, 1);
}

TEST_F(tcp_socket_test, tunnelled_connections_hand_their_output_to_the_tunnel) {
    struct record {
        int id;
        std::string name, remote, data;
    };
    // Static, so that the hooks can reach it without a capture. It outlives the test body, so a
    // repeated run has to start by clearing it.
    static std::vector<record> records;
    records.clear();
    tunnel_server_send.provide(
        [](int id, const ip_port& remote, const str& data) { records.push_back({id, "", text(remote.to_text()), text(data)}); });
    tunnel_client_send.provide([](const str& name, const ip_port& remote, const str& data) {
        records.push_back({0, text(name), text(remote.to_text()), text(data)});
    });
    ip_port remote(raw("198.51.100.9"), 40000), local(raw("192.0.2.1"), 443);
    {
        tcp_socket s;
        s.set_tunnel_connection(17, remote, local);
        EXPECT_TRUE(s.is_tunnelled());
        // A tunnelled connection has no descriptor and so is not open, yet send works; callers
        // cannot take is_open alone as the sign that output is possible.
        EXPECT_FALSE(s.is_open());
        EXPECT_EQ(s.descriptor(), -1);
        EXPECT_EQ(s.local_adr(), local);
        EXPECT_TRUE(s.send(str("GET / HTTP/1.1\r\n\r\n")));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].id, 17);
        EXPECT_EQ(records[0].remote, "198.51.100.9:40000");
        EXPECT_EQ(records[0].data, "GET / HTTP/1.1\r\n\r\n");
        // three chunks of 40,000: two go at once, the third waits for the next call
        std::string c = pattern(40000, 3);
        for (int i = 0; i < 3; i++) s.queue_chunk(str(c.data(), int(c.size())));
        EXPECT_TRUE(s.send(str()));
        ASSERT_EQ(records.size(), 2u);
        // The two chunks arrive joined in one record of 80000 bytes, more than the 64K that one
        // call writes to a kernel socket.
        EXPECT_EQ(records[1].data.size(), 80000u);
        EXPECT_TRUE(s.has_pending_output());
        EXPECT_TRUE(s.send(str()));
        EXPECT_EQ(records[2].data.size(), 40000u);
        EXPECT_FALSE(s.has_pending_output());
        EXPECT_FALSE(s.peer_closed());
    }
    ASSERT_EQ(records.size(), 4u);   // the last release says the connection closed
    EXPECT_EQ(records[3].id, 17);
    // Empty data is how the tunnel learns of the close.
    EXPECT_EQ(records[3].data, "");
    {
        tcp_socket s;
        s.set_tunnel_client(str("branch"), remote, local);
        EXPECT_TRUE(s.send(str("hello")));
        tcp_socket other = s;
        s.release();
        // Still five records: other holds the connection, and the closing record follows when it
        // is destroyed at the end of the block.
        EXPECT_EQ(records.size(), 5u);
    }
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[4].name, "branch");
    EXPECT_EQ(records[4].data, "hello");
    EXPECT_EQ(records[5].name, "branch");
    EXPECT_EQ(records[5].data, "");
    // The hooks are shared by the whole program, so they are taken out again before other tests
    // use tunnelled sockets.
    tunnel_server_send.provide(nullptr);
    tunnel_client_send.provide(nullptr);
}

TEST_F(tcp_socket_test, keepalive_options) {
    connected_pair p(families[0]);
    // The arguments are probe count, idle seconds and seconds between probes; three different
    // values reveal a swapped pair. With these a silent peer is given up after about 30 + 4 * 5 =
    // 50 seconds.
    p.server.set_keepalive(4, 30, 5);
    int fd = p.server.descriptor();
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &v, &len);
    EXPECT_EQ(v, 4);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &v, &len);
    EXPECT_EQ(v, 30);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &v, &len);
    EXPECT_EQ(v, 5);
    // The three numbers have no effect unless keepalive itself is switched on.
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &len);
    EXPECT_EQ(v, 1);
}

}  // namespace

}  // namespace tcp_socket_test
