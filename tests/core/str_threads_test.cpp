#include "core/named_mutex.h"
#include "core/pool.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace str_threads_test {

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

namespace {

// Values that several threads share at once: each a long text of one repeated
// byte, so that any copy, piece or stale buffer shows a wrong byte.
constexpr int shared_count = 4;
constexpr int shared_length = 300;

unsigned char fill_of(int i) { return static_cast<unsigned char>('a' + i); }

bool all_bytes(const str& s, unsigned char c, int length) {
    if (s.length() != length) return false;
    for (int i = 0; i < length; i++)
        if (s.udata()[i] != c) return false;
    return true;
}

// One way of sharing and letting go of a node; each runs many times on every
// thread against the same shared values.
struct sharing_case {
    const char* name;
    void (*run)(const str* shared, int i, str& kept, bool& ok);
};

const sharing_case sharing_cases[] = {
    {"copy and destroy",
     [](const str* shared, int i, str&, bool& ok) {
         str c(shared[i]);
         ok = ok && all_bytes(c, fill_of(i), shared_length);
     }},
    {"assign over a value sharing another node",
     [](const str* shared, int i, str& kept, bool& ok) {
         kept = shared[i];
         ok = ok && all_bytes(kept, fill_of(i), shared_length);
     }},
    {"assign a copy that shares the same node",
     [](const str* shared, int i, str& kept, bool& ok) {
         kept = shared[i];
         str again(kept);
         kept = again;
         ok = ok && all_bytes(kept, fill_of(i), shared_length);
     }},
    {"linkto a piece, then clear",
     [](const str* shared, int i, str& kept, bool& ok) {
         kept.linkto(shared[i], 10, 250);
         ok = ok && all_bytes(kept, fill_of(i), 240);
         kept.clear();
         ok = ok && kept.empty();
     }},
    {"shared substring and move",
     [](const str* shared, int i, str& kept, bool& ok) {
         str piece = shared[i].substr(20, 200);
         kept = static_cast<str&&>(piece);
         ok = ok && all_bytes(kept, fill_of(i), 200);
     }},
    {"write into a copy unshares it",
     [](const str* shared, int i, str& kept, bool& ok) {
         kept = shared[i];
         kept.set_at(0, 'Z');
         kept += 'x';
         ok = ok && kept.at(0) == 'Z' && kept.length() == shared_length + 1 && kept.at(shared_length) == 'x';
         ok = ok && all_bytes(shared[i], fill_of(i), shared_length);
     }},
    {"reserve and writable_data on a copy",
     [](const str* shared, int i, str& kept, bool& ok) {
         str c(shared[i]);
         c.reserve(shared_length * 2);
         c.writable_data()[1] = 'Y';
         ok = ok && c.at(1) == 'Y' && all_bytes(shared[i], fill_of(i), shared_length);
         kept = c;
     }},
};

// Several threads copy, assign, link and drop the same nodes at one debug level
// of the string mutex. Afterwards every shared value is again the only owner of
// its node (a lost decrement would force a copy on write) and the pool holds the
// bytes it held before (a lost increment would free a node twice).
void hammer(unsigned level) {
    bool was = named_mutex_disabled;
    unsigned level_was = str_mutex.get_debug_level();
    set_str_mutex_debug_level(level);
    named_mutex_disabled = false;
    int64_t in_use_before = str_pool_bytes_in_use();
    {
        str shared[shared_count];
        const char* bytes_before[shared_count];
        for (int i = 0; i < shared_count; i++) {
            shared[i] = str(static_cast<char>(fill_of(i)), shared_length);
            bytes_before[i] = shared[i].data();
        }
        for (const sharing_case& c : sharing_cases) {
            bool ok_by_thread[4] = {true, true, true, true};
            auto work = [&](int t) {
                str kept(static_cast<char>('0' + t), 100);
                for (int round = 0; round < 3000; round++) c.run(shared, (round + t) % shared_count, kept, ok_by_thread[t]);
            };
            std::thread threads[4] = {std::thread(work, 0), std::thread(work, 1), std::thread(work, 2), std::thread(work, 3)};
            for (auto& t : threads) t.join();
            for (bool ok : ok_by_thread) EXPECT_TRUE(ok) << c.name << " at level " << level;
        }
        for (int i = 0; i < shared_count; i++) {
            EXPECT_TRUE(all_bytes(shared[i], fill_of(i), shared_length)) << i;
            EXPECT_EQ(shared[i].writable_data(), bytes_before[i]) << "value " << i << " is not its node's only owner";
        }
    }
    EXPECT_EQ(str_pool_bytes_in_use(), in_use_before);
    named_mutex_disabled = was;
    set_str_mutex_debug_level(level_was);
}

}  // namespace

TEST(str_threads, shared_nodes_at_debug_level_0) { hammer(0); }

// Above level 0 each change is made under the mutex and recorded in its history.
TEST(str_threads, shared_nodes_at_debug_level_1) {
    hammer(1);
    ASSERT_GT(str_mutex.history_count(), 0);
    EXPECT_FALSE(str_mutex.owned());
    EXPECT_EQ(str_mutex.history_at(0).depth, 0);
}

#ifndef QUILM_POOL_MALLOC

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

}  // namespace str_threads_test
