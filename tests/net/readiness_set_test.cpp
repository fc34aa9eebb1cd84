#include "net/readiness_set.h"
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace readiness_set_test {

namespace {

struct pipe_pair {
    int read_end = -1, write_end = -1;
    pipe_pair() {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        read_end = p[0];
        write_end = p[1];
    }
    ~pipe_pair() {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
    void poke() const { EXPECT_EQ(write(write_end, "x", 1), 1); }
    // Moves the read end to the number, as a new descriptor that the kernel
    // gave the number of one just closed.
    void read_end_at(int number) {
        if (read_end == number) return;
        EXPECT_EQ(dup2(read_end, number), number);
        close(read_end);
        read_end = number;
    }
};

std::vector<uint64_t> ready_tokens(readiness_set& set, int timeout_ms = 0) {
    std::vector<uint64_t> tokens;
    if (set.wait(timeout_ms) <= 0) return tokens;
    for (int i = 0; i < set.ready_count(); i++) tokens.push_back(set.ready_at(i).token);
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

int udp_socket_on_loopback(sockaddr_in& bound) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bound = sockaddr_in{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) return -1;
    socklen_t n = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n);
    return fd;
}

}  // namespace

TEST(readiness_set, reports_ready_entries_by_token_until_read_and_follows_wanted_readiness) {
    readiness_set set;
    pipe_pair a, b;
    ASSERT_TRUE(set.watch(a.read_end, 1, 11));
    ASSERT_TRUE(set.watch(b.read_end, 1, 22));
    ASSERT_TRUE(set.watch(-1, 1, 99));   // ignored
    EXPECT_EQ(set.count(), 2);
    EXPECT_TRUE(ready_tokens(set).empty());
    b.poke();
    EXPECT_EQ(ready_tokens(set), std::vector<uint64_t>{22});
    // Level triggered: still ready while unread.
    EXPECT_EQ(ready_tokens(set), std::vector<uint64_t>{22});
    char c;
    ASSERT_EQ(read(b.read_end, &c, 1), 1);
    EXPECT_TRUE(ready_tokens(set).empty());

    // Write interest only while wanted; wanting nothing keeps the entry but
    // out of the kernel's set; a new token replaces the old one.
    ASSERT_TRUE(set.watch(a.write_end, 0, 33));
    EXPECT_EQ(set.count(), 3);
    EXPECT_TRUE(set.watched(a.write_end));
    EXPECT_TRUE(ready_tokens(set).empty());
    ASSERT_TRUE(set.watch(a.write_end, 2, 44));
    ASSERT_EQ(set.wait(0), 1);
    readiness r = set.ready_at(0);
    EXPECT_EQ(r.token, 44u);
    EXPECT_TRUE(r.writable);
    EXPECT_FALSE(r.readable);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(set.ready_at(5).token, 0u);   // outside the report

    set.forget(a.write_end);
    set.forget(a.write_end);   // twice is harmless
    EXPECT_EQ(set.count(), 2);
    EXPECT_TRUE(ready_tokens(set).empty());
}

TEST(readiness_set, a_hang_up_alone_is_reported_as_failed) {
    readiness_set set;
    pipe_pair p;
    ASSERT_TRUE(set.watch(p.write_end, 2, 5));
    close(p.read_end);
    p.read_end = -1;
    ASSERT_EQ(set.wait(0), 1);
    EXPECT_TRUE(set.ready_at(0).failed || set.ready_at(0).writable);
    // A broken pipe's write end is writable (the write fails); a watched read
    // end whose writer went reports only the hang-up.
    pipe_pair q;
    readiness_set reads;
    ASSERT_TRUE(reads.watch(q.read_end, 1, 6));
    close(q.write_end);
    q.write_end = -1;
    ASSERT_EQ(reads.wait(0), 1);
    EXPECT_TRUE(reads.ready_at(0).failed);
    EXPECT_FALSE(reads.ready_at(0).readable);
}

// A descriptor closed without being forgotten leaves the kernel's set; its
// number taken by a new descriptor reports only the new one's readiness, under
// the new token, and watching a closed number fails.
TEST(readiness_set, a_reused_number_never_reports_the_closed_descriptors_readiness) {
    readiness_set set;
    pipe_pair old_pipe;
    int number = old_pipe.read_end;
    ASSERT_TRUE(set.watch(number, 1, 1));
    old_pipe.poke();
    ASSERT_EQ(set.wait(0), 1);
    close(number);
    old_pipe.read_end = -1;
    // The report of the wait before the close still names token 1: the owner's
    // check of the token is what keeps it from being served.
    EXPECT_EQ(set.ready_at(0).token, 1u);
    EXPECT_TRUE(ready_tokens(set).empty());

    pipe_pair fresh;
    fresh.read_end_at(number);
    ASSERT_TRUE(set.watch(number, 1, 2));
    EXPECT_TRUE(ready_tokens(set).empty());
    fresh.poke();
    EXPECT_EQ(ready_tokens(set), std::vector<uint64_t>{2});

    int closed = dup(0);
    close(closed);
    EXPECT_FALSE(set.watch(closed, 1, 3));
    EXPECT_FALSE(set.watched(closed));
}

// A descriptor forgotten just before its close: the entry and the kernel's
// set both lose it, and its number can be entered again for a new descriptor.
TEST(readiness_set, a_descriptor_forgotten_as_it_closes_leaves_both_sets) {
    readiness_set set;
    pipe_pair kept, closing;
    ASSERT_TRUE(set.watch(kept.read_end, 1, 1));
    ASSERT_TRUE(set.watch(closing.read_end, 1, 2));
    ASSERT_TRUE(set.watch(closing.write_end, 0, 3));   // entered, not in the kernel
    closing.poke();
    int number = closing.read_end;
    set.forget_closing(number);
    set.forget_closing(closing.write_end);
    set.forget_closing(number);   // twice is harmless
    close(number);
    closing.read_end = -1;
    EXPECT_EQ(set.count(), 1);
    EXPECT_FALSE(set.watched(number));
    EXPECT_TRUE(ready_tokens(set).empty());

    pipe_pair fresh;
    fresh.read_end_at(number);
    ASSERT_TRUE(set.watch(number, 1, 4));
    fresh.poke();
    kept.poke();
    EXPECT_EQ(ready_tokens(set), (std::vector<uint64_t>{1, 4}));
    set.forget_closing(kept.read_end);
    close(kept.read_end);
    kept.read_end = -1;
    set.forget(number);
    EXPECT_EQ(set.count(), 0);
    // Nothing left in the kernel's set: a wait without time-out would block for good.
    EXPECT_EQ(set.wait(-1), 0);
}

// Thousands of sockets, a scattered few ready: exactly those are reported, and
// entries forgotten or added between waits are followed.
TEST(readiness_set, many_sockets_report_exactly_the_ready_ones) {
    constexpr int sockets = 3000;
    std::vector<int> fds;
    std::vector<sockaddr_in> addresses(sockets);
    readiness_set set;
    for (int i = 0; i < sockets; i++) {
        int fd = udp_socket_on_loopback(addresses[size_t(i)]);
        ASSERT_GE(fd, 0) << "socket " << i << " (descriptor limit?)";
        fds.push_back(fd);
        ASSERT_TRUE(set.watch(fd, 1, uint64_t(i) + 1000));
    }
    EXPECT_EQ(set.count(), sockets);
    int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    std::vector<uint64_t> expected;
    for (int i = 0; i < sockets; i += 97) {
        ASSERT_EQ(sendto(sender, "d", 1, 0, reinterpret_cast<sockaddr*>(&addresses[size_t(i)]), sizeof(sockaddr_in)), 1);
        expected.push_back(uint64_t(i) + 1000);
    }
    EXPECT_EQ(ready_tokens(set, 1000), expected);

    // Forgotten ones are no longer reported though still readable.
    for (int i = 0; i < sockets; i += 97 * 2) set.forget(fds[size_t(i)]);
    std::vector<uint64_t> left;
    for (int i = 97; i < sockets; i += 97 * 2) left.push_back(uint64_t(i) + 1000);
    EXPECT_EQ(ready_tokens(set), left);

    for (int fd : fds) close(fd);
    close(sender);
    EXPECT_TRUE(ready_tokens(set).empty());
}

}  // namespace readiness_set_test
