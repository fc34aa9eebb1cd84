#include "util/random_pool.h"
#include "tests/common/forked_child.h"
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

namespace random_pool_test {

namespace {

std::string draw(int n) {
    std::string out(size_t(n), '\0');
    EXPECT_TRUE(random_pool_fill(reinterpret_cast<unsigned char*>(out.data()), n));
    return out;
}

// Lengths below, at and across the buffer's refills and above its size: every
// draw is filled and no two 16-byte draws repeat.
TEST(random_pool, draws_of_any_length_differ) {
    EXPECT_TRUE(random_pool_fill(nullptr, 0));
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) EXPECT_TRUE(seen.insert(draw(16)).second);
    for (int n : {1, 7, 100, 511, 512, 513, 2000}) {
        std::string a = draw(n), b = draw(n);
        EXPECT_NE(a, b) << n;
        // Not left zero, not one byte repeated.
        if (n >= 100) {
            EXPECT_GT(std::set<char>(a.begin(), a.end()).size(), 20u) << n;
        }
    }
}

TEST(random_pool, threads_draw_their_own_bytes) {
    std::string other;
    std::thread t([&] { other = draw(64); });
    std::string mine = draw(64);
    t.join();
    EXPECT_EQ(other.size(), 64u);
    EXPECT_NE(other, mine);
}

// The child inherits the parent's buffered bytes; it must not hand out the
// ones the parent hands out next.
TEST(random_pool, forked_child_does_not_repeat_the_parent) {
    draw(16);   // the buffer is filled and has bytes left
    std::string child = text_from_forked_child([] {
        unsigned char v[32];
        return random_pool_fill(v, sizeof v) ? std::string(reinterpret_cast<char*>(v), sizeof v) : std::string();
    });
    ASSERT_EQ(child.size(), 32u);
    EXPECT_NE(child, draw(32));
}

}  // namespace

}  // namespace random_pool_test
