#include "core/named_mutex.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Copies of one long text handed between two threads: reference counts and the
// pool's free lists must stay consistent under the string mutex.
TEST(str_threads, shared_nodes_across_threads) {
    bool was = named_mutex_disabled;
    named_mutex_disabled = false;
    str shared('q', 1000);
    auto work = [&] {
        std::vector<str> keep;
        for (int i = 0; i < 20000; i++) {
            str c = shared;
            c += 'x';                // unshares
            str piece = shared.substr(100, 600);
            keep.push_back(piece);
            if (keep.size() > 50) keep.clear();
            EXPECT_EQ(c.length(), 1001);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(shared.length(), 1000);
    named_mutex_disabled = was;
}
