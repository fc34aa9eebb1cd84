// The batch of datagrams the media thread sends at the end of a pass: grouped
// per socket with the queue order kept, short kernel counts and refused
// datagrams handled, and the real sendmmsg delivering on the loopback.
#include "media/rtp_send_batch.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace rtp_send_batch_test {

namespace {

struct call_record {
    int fd;
    std::vector<std::string> datagrams;
};
std::vector<call_record> calls;
// Per call, what the stand-in kernel answers: the count it takes (-1 refuses
// the first message); past the list it takes everything.
std::vector<int> answers;

int fake_sendmmsg(int fd, mmsghdr* messages, unsigned count, int) {
    call_record r{fd, {}};
    for (unsigned i = 0; i < count; i++)
        r.datagrams.emplace_back(static_cast<const char*>(messages[i].msg_hdr.msg_iov[0].iov_base),
                                 messages[i].msg_hdr.msg_iov[0].iov_len);
    calls.push_back(r);
    size_t k = calls.size() - 1;
    int answer = k < answers.size() ? answers[k] : int(count);
    return answer > int(count) ? int(count) : answer;
}

ip_port loopback(int port) { return ip_port(ip_adr_from_text(str("127.0.0.1")), port); }

class rtp_send_batch_test : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        answers.clear();
        batch.sender = fake_sendmmsg;
    }
    // The stand-in kernel never touches the descriptors: they are numbers
    // only, given back (not closed) when the test ends.
    void TearDown() override {
        for (auto& [fd, socket] : sockets) socket.release();
    }
    void add(int fd, const char* text) {
        udp_socket& socket = sockets[fd];
        if (!socket.is_open()) socket.attach(0, fd, false);
        batch.add(socket, str(text), loopback(4000));
    }
    rtp_send_batch batch;
    std::map<int, udp_socket> sockets;
};

TEST_F(rtp_send_batch_test, one_call_per_socket_in_queue_order) {
    for (auto [fd, text] : std::vector<std::pair<int, const char*>>{{5, "a"}, {3, "b"}, {5, "c"}, {3, "d"}, {5, "e"}})
        add(fd, text);
    EXPECT_EQ(batch.flush(), 5);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].fd, 3);
    EXPECT_EQ(calls[0].datagrams, (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(calls[1].fd, 5);
    EXPECT_EQ(calls[1].datagrams, (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(batch.size(), 0);
    calls.clear();
    EXPECT_EQ(batch.flush(), 0);
    EXPECT_TRUE(calls.empty());
}

// The kernel takes two of five, then refuses the third: it is dropped and the
// last two still go, in order.
TEST_F(rtp_send_batch_test, a_short_count_resumes_and_a_refused_datagram_is_dropped) {
    for (const char* t : {"1", "2", "3", "4", "5"}) add(7, t);
    answers = {2, -1};
    EXPECT_EQ(batch.flush(), 4);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].datagrams.size(), 5u);
    EXPECT_EQ(calls[1].datagrams, (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_EQ(calls[2].datagrams, (std::vector<std::string>{"4", "5"}));
}

TEST_F(rtp_send_batch_test, a_long_queue_goes_in_calls_of_at_most_64) {
    std::vector<std::string> all;
    for (int i = 0; i < 150; i++) {
        all.push_back(std::to_string(i));
        add(9, all.back().c_str());
    }
    EXPECT_EQ(batch.flush(), 150);
    std::vector<std::string> seen;
    for (const call_record& r : calls) {
        EXPECT_LE(r.datagrams.size(), 64u);
        seen.insert(seen.end(), r.datagrams.begin(), r.datagrams.end());
    }
    EXPECT_EQ(seen, all);
}

// Datagrams written into the batch's own room and copied ones share the
// queue: each socket's go in queue order, whole, also after the room grew
// past its first size while earlier datagrams were waiting.
TEST_F(rtp_send_batch_test, rooms_and_copies_keep_their_bytes_and_order) {
    struct queued {
        int fd;
        bool room;
        std::string text;
    };
    std::vector<queued> queue;
    for (int i = 0; i < 900; i++)
        queue.push_back({i % 3 == 0 ? 4 : 6, i % 2 == 0, std::string(100 + i % 50, char('a' + i % 26))});
    for (const queued& q : queue) {
        udp_socket& socket = sockets[q.fd];
        if (!socket.is_open()) socket.attach(0, q.fd, false);
        if (q.room) memcpy(batch.add_room(socket, int(q.text.size()), loopback(4000)), q.text.data(), q.text.size());
        else batch.add(socket, str(q.text.data(), int(q.text.size())), loopback(4000));
    }
    EXPECT_EQ(batch.flush(), 900);
    std::map<int, std::vector<std::string>> sent, expected;
    std::vector<int> order;
    for (const call_record& r : calls) {
        if (order.empty() || order.back() != r.fd) order.push_back(r.fd);
        sent[r.fd].insert(sent[r.fd].end(), r.datagrams.begin(), r.datagrams.end());
    }
    for (const queued& q : queue) expected[q.fd].push_back(q.text);
    EXPECT_EQ(order, (std::vector<int>{4, 6}));
    EXPECT_EQ(sent, expected);
}

// The media thread's window: sends are queued only while it is open, and
// closing it sends them.
TEST_F(rtp_send_batch_test, loopback_delivery_through_the_thread_window) {
    int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int sender_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender_fd, 0);
    udp_socket sender;
    sender.attach(0, sender_fd, false);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &n);
    int port = ntohs(a.sin_port);
    EXPECT_EQ(rtp_send_batch_current(), nullptr);
    rtp_send_batch_open();
    rtp_send_batch* open = rtp_send_batch_current();
    ASSERT_NE(open, nullptr);
    for (int i = 0; i < 10; i++) open->add(sender, str(std::to_string(i).c_str()), loopback(port));
    char buffer[64];
    EXPECT_LT(::recv(receiver, buffer, sizeof buffer, 0), 0);   // nothing before the close
    rtp_send_batch_close();
    EXPECT_EQ(rtp_send_batch_current(), nullptr);
    for (int i = 0; i < 10; i++) {
        ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
        ASSERT_GT(got, 0) << i;
        EXPECT_EQ(std::string(buffer, size_t(got)), std::to_string(i));
    }
    close(receiver);
}

// A media socket on every interface sends the batch to a remote from the
// address the remote's datagrams reached, as its own send_to does; a remote
// it never heard from gets the kernel's pick.
TEST_F(rtp_send_batch_test, each_datagram_leaves_from_the_address_its_target_reached) {
    int fd = udp_socket::allocate_port(str("rtp"), 0, str());
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    int port = ntohs(a.sin_port);
    udp_socket media;
    media.attach(port, fd, false);
    udp_socket peers[2];
    for (udp_socket& p : peers) ASSERT_TRUE(p.open(str("peer"), 0, ip_adr_from_text(str("127.0.0.1"))));
    // Peer 0 reaches the socket at 127.0.0.9; peer 1 never sends.
    peers[0].set_destination(ip_port(ip_adr_from_text(str("127.0.0.9")), port));
    ASSERT_TRUE(peers[0].send(str("hello")));
    pollfd w{fd, POLLIN, 0};
    ASSERT_EQ(poll(&w, 1, 5000), 1);
    str data;
    ip_port from, arrival;
    usec_time stamp;
    ASSERT_TRUE(media.receive_with_info(data, from, arrival, stamp));
    rtp_send_batch_open();
    rtp_send_batch* open = rtp_send_batch_current();
    ASSERT_NE(open, nullptr);
    for (int i = 0; i < 3; i++) {
        open->add(media, str("to 0"), from);
        open->add(media, str("to 1"), loopback(peers[1].local_port()));
    }
    rtp_send_batch_close();
    struct row {
        int peer;
        const char* text;
        const char* source;
    } rows[] = {{0, "to 0", "127.0.0.9"}, {1, "to 1", "127.0.0.1"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        for (int i = 0; i < 3; i++) {
            pollfd p{peers[r.peer].descriptor(), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1);
            str got;
            ip_port source;
            ASSERT_TRUE(peers[r.peer].receive(got, source));
            EXPECT_EQ(std::string(got.data(), size_t(got.length())), r.text);
            EXPECT_EQ(source, ip_port(ip_adr_from_text(str(r.source)), port));
        }
    }
}

}  // namespace

}  // namespace rtp_send_batch_test
