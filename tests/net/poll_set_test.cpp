#include "net/poll_set.h"
#include "core/int_set.h"
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace poll_set_test {

namespace {

struct socket_pair {
    int a = -1, b = -1;
    socket_pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~socket_pair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

TEST(poll_set, growth_and_negative_descriptors) {
    poll_set p;
    p.clear();
    p.add(-1, true, true);
    EXPECT_EQ(p.count(), 0);
    EXPECT_FALSE(p.is_readable(-1));
    EXPECT_FALSE(p.is_writable(-1));
    p.add(3, true, false);
    EXPECT_EQ(p.capacity(), 2);
    p.add(4, true, false);
    EXPECT_EQ(p.capacity(), 2);
    p.add(5, true, false);
    EXPECT_EQ(p.capacity(), 4);
    EXPECT_EQ(p.count(), 3);

    poll_set q;
    q.add(1000, true, false);
    EXPECT_EQ(q.index_size(), 1024);
    EXPECT_FALSE(q.is_readable(999));
    EXPECT_FALSE(q.is_readable(1001));
    EXPECT_FALSE(q.is_readable(5000));
}

TEST(poll_set, readiness_per_pass) {
    socket_pair s;
    poll_set p;
    p.clear();
    p.add(s.a, true, true);
    p.add(s.b, true, false);
    ASSERT_EQ(write(s.b, "x", 1), 1);
    EXPECT_GE(p.wait(1000), 1);
    EXPECT_TRUE(p.is_readable(s.a));
    EXPECT_TRUE(p.is_writable(s.a));
    EXPECT_FALSE(p.is_readable(s.b));
    EXPECT_FALSE(p.is_writable(s.b));   // not asked for
    EXPECT_FALSE(p.has_failed(s.a));

    // next pass without s.a: nothing is known about it any more
    p.clear();
    p.add(s.b, true, false);
    EXPECT_EQ(p.wait(0), 0);
    EXPECT_FALSE(p.is_readable(s.a));
    EXPECT_FALSE(p.is_writable(s.a));

    // the same descriptor twice: the later entry answers
    p.clear();
    p.add(s.a, false, false);
    p.add(s.a, true, false);
    EXPECT_EQ(p.count(), 2);
    EXPECT_GE(p.wait(1000), 1);
    EXPECT_TRUE(p.is_readable(s.a));
}

// A socket whose peer is gone reports only a hang-up when nobody asked for
// reading: neither readable nor writable, but failed, so the loop closes it
// instead of polling it for ever.
TEST(poll_set, hang_up_alone_is_a_failure) {
    socket_pair s;
    close(s.b);
    s.b = -1;
    poll_set p;
    p.clear();
    p.add(s.a, false, false);
    EXPECT_EQ(p.wait(1000), 1);
    EXPECT_FALSE(p.is_readable(s.a));
    EXPECT_FALSE(p.is_writable(s.a));
    EXPECT_TRUE(p.has_failed(s.a));
    // asked for reading, the end of stream is readable (and read away)
    p.clear();
    p.add(s.a, true, false);
    EXPECT_EQ(p.wait(1000), 1);
    EXPECT_TRUE(p.is_readable(s.a));
    EXPECT_FALSE(p.has_failed(s.a));
    // a descriptor that is no longer open
    int fd = dup(s.a);
    close(fd);
    p.clear();
    p.add(fd, true, false);
    EXPECT_EQ(p.wait(1000), 1);
    EXPECT_FALSE(p.is_readable(fd));
    EXPECT_TRUE(p.has_failed(fd));
}

int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A loop with nothing to watch must still wait out its time-out: returning at
// once would spin it at full speed. Only the lower bound is checked (a busy
// machine may sleep longer, never shorter).
TEST(poll_set, empty_set_sleeps) {
    poll_set p;
    p.clear();
    int64_t t0 = monotonic_us();
    EXPECT_EQ(p.wait(20), 0);
    int64_t t1 = monotonic_us();
    EXPECT_EQ(p.wait_forever(), 0);   // nothing could ever wake it: a short sleep instead
    int64_t t2 = monotonic_us();
    EXPECT_GE(t1 - t0, 20000);
    EXPECT_GE(t2 - t1, 1000);
    // a set whose descriptor stays quiet waits its time-out too
    socket_pair s;
    p.clear();
    p.add(s.a, true, false);
    int64_t t3 = monotonic_us();
    EXPECT_EQ(p.wait(20), 0);
    EXPECT_GE(monotonic_us() - t3, 20000);
    EXPECT_FALSE(p.is_readable(s.a));
}

TEST(poll_set, tracking_reports_unasked_descriptors) {
    socket_pair s;
    poll_set p;
    int_set r(77), w(78);
    p.clear();
    p.add(s.a, true, true);
    p.wait(0);
    p.tracking_sets(r, w);   // tracking off: untouched
    EXPECT_EQ(r, int_set(77));
    EXPECT_EQ(w, int_set(78));

    p.set_tracking(true);
    p.clear();
    p.add(s.a, true, true);
    p.add(s.b, true, false);
    p.wait(0);
    p.is_readable(s.a);
    p.tracking_sets(r, w);
    EXPECT_EQ(r, int_set(s.b));
    EXPECT_EQ(w, int_set(s.a));

    p.clear();   // a new pass forgets the old sets
    p.tracking_sets(r, w);
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(w.empty());
}

}  // namespace

}  // namespace poll_set_test
