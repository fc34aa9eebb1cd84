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

#ifndef QUILM_POOL_MALLOC
#include "core/pool.h"
#include <atomic>

// The statistics readers take the lock their writers hold: while another thread
// makes and frees one large block after the other, every reading is a value the
// counters really had.
TEST(str_threads, pool_statistics_read_while_another_thread_allocates) {
    bool was = named_mutex_disabled;
    named_mutex_disabled = false;
    const int64_t block = 67141632;   // 64 MiB + 1 rounded to the large step
    int large_before = str_pool_large_blocks();
    int64_t system_before = str_pool_bytes_allocated();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 300; i++) str_pool_free(str_pool_malloc(67108865));
        done = true;
    });
    int readings = 0;
    while (!done || readings == 0) {
        int large = str_pool_large_blocks();
        int64_t system = str_pool_bytes_allocated();
        EXPECT_TRUE(large == large_before || large == large_before + 1) << large;
        EXPECT_TRUE(system == system_before || system == system_before + block) << system;
        readings++;
    }
    worker.join();
    EXPECT_EQ(str_pool_large_blocks(), large_before);
    EXPECT_EQ(str_pool_bytes_allocated(), system_before);
    named_mutex_disabled = was;
}
#endif
