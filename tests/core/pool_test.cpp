#include "core/pool.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pool_test {

TEST(pool, size_classes) {
    struct { int64_t n; int cls; } cases[] = {
        {1, 0}, {32, 0}, {33, 1}, {64, 1}, {65, 2}, {4096, 7}, {67108864, 21}, {67108865, 22},
    };
    for (auto& c : cases) EXPECT_EQ(str_pool_class(c.n), c.cls) << c.n;
}

#ifndef QUILM_POOL_MALLOC
TEST(pool, block_capacities) {
    struct { size_t n; size_t cap; } cases[] = {{1, 32}, {32, 32}, {33, 64}, {3000, 4096}};
    for (auto& c : cases) {
        void* p = str_pool_malloc(c.n);
        EXPECT_EQ(str_pool_block_size(p), c.cap);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        str_pool_free(p);
    }
    void* big = str_pool_malloc(67108865);
    EXPECT_EQ(str_pool_block_size(big), 67141632u);
    int large_before = str_pool_large_blocks();
    int64_t sys_before = str_pool_bytes_allocated();
    str_pool_free(big);
    EXPECT_EQ(str_pool_large_blocks(), large_before - 1);
    EXPECT_EQ(str_pool_bytes_allocated(), sys_before - 67141632);
}

TEST(pool, freeing_a_class_block_changes_only_bytes_in_use) {
    void* p = str_pool_malloc(100);
    int64_t sys = str_pool_bytes_allocated();
    int64_t use = str_pool_bytes_in_use();
    str_pool_free(p);
    EXPECT_EQ(str_pool_bytes_allocated(), sys);
    EXPECT_EQ(str_pool_bytes_in_use(), use - 128);
    // last in, first out
    EXPECT_EQ(str_pool_malloc(100), p);
    str_pool_free(p);
}

TEST(pool, realloc_moves_only_across_classes) {
    char* p = static_cast<char*>(str_pool_malloc(40));
    memset(p, 7, 40);
    EXPECT_EQ(str_pool_realloc(p, 60), p);
    char* q = static_cast<char*>(str_pool_realloc(p, 70));
    EXPECT_NE(q, p);
    EXPECT_EQ(str_pool_block_size(q), 128u);
    for (int i = 0; i < 40; i++) EXPECT_EQ(q[i], 7);
    EXPECT_EQ(str_pool_realloc(q, 0), nullptr);
}

TEST(pool, meminfo_text) {
    str m = get_meminfo();
    std::string t(m.data(), size_t(m.length()));
    EXPECT_NE(t.find(':'), std::string::npos);
    EXPECT_NE(t.find(" 32/"), std::string::npos);
    EXPECT_NE(t.find(" 67108864/"), std::string::npos);
    // total equals the sum of size x nodes made
    uint64_t total = 0;
    for (int c = 0; c < str_pool_classes; c++) total += (uint64_t(32) << c) * str_pool_nodes_made(c);
    EXPECT_EQ(t.substr(0, t.find(':')), std::to_string(total));
}

// A trim gives back the batches whose blocks are all free, of small classes
// and of the large ones whose batch is one block, keeps those a block still
// in use holds, and the pool goes on serving from both; its counters stay
// those of the blocks it holds.
TEST(pool, a_trim_gives_back_the_batches_whose_blocks_are_all_free) {
    struct row {
        size_t bytes;
        int count;
    };
    for (const row& r : {row{200, 100000}, row{60000, 300}}) {
        std::vector<void*> blocks, again;
        blocks.reserve(size_t(r.count));
        again.reserve(size_t(r.count));
        str_pool_trim();
        int cls = str_pool_class(int64_t(r.bytes));
        int64_t system_before = str_pool_bytes_allocated(), in_use_before = str_pool_bytes_in_use();
        for (int i = 0; i < r.count; i++) blocks.push_back(str_pool_malloc(r.bytes));
        int64_t grown = str_pool_bytes_allocated() - system_before;
        ASSERT_GE(grown, int64_t(r.count / 2) * int64_t(str_pool_capacity_for(int64_t(r.bytes)))) << r.bytes;
        void* kept = blocks.back();   // holds its batch
        blocks.pop_back();
        for (void* b : blocks) str_pool_free(b);
        EXPECT_TRUE(grown >= str_pool_trim_least && str_pool_trim_due()) << r.bytes;
        uint32_t made_before = str_pool_nodes_made(cls);
        int64_t given = str_pool_trim();
        // The blocks made count only those the pool still holds: the trim's
        // whole batches, all of this class, leave the count.
        EXPECT_EQ(int64_t(made_before - str_pool_nodes_made(cls)) * str_pool_capacity_for(int64_t(r.bytes)), given)
            << r.bytes;
        EXPECT_GE(given, grown - int64_t(32768) - int64_t(str_pool_capacity_for(int64_t(r.bytes)))) << r.bytes;
        EXPECT_EQ(str_pool_bytes_allocated(), system_before + grown - given) << r.bytes;
        EXPECT_EQ(str_pool_bytes_in_use(), in_use_before + int64_t(str_pool_capacity_for(int64_t(r.bytes)))) << r.bytes;
        EXPECT_FALSE(str_pool_trim_due()) << "nothing more to look at: " << r.bytes;
        // Both the kept block's batch and new ones serve again.
        for (int i = 0; i < r.count; i++) {
            auto* b = static_cast<char*>(str_pool_malloc(r.bytes));
            b[0] = 1;
            b[r.bytes - 1] = 2;
            again.push_back(b);
        }
        for (void* b : again) str_pool_free(b);
        str_pool_free(kept);
        EXPECT_GT(str_pool_nodes_made(cls), 0u);
    }
}

// The address space of the process (kB), as the kernel counts it.
int64_t address_space_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long long kb = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %lld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

// Where the system has no memory left, the tried forms answer nullptr (the
// old block kept) and the process goes on; sanitizer trees route the pool to
// malloc and reserve their own address space, so only this tree can limit it.
TEST(pool, tried_blocks_fail_without_ending_the_process) {
    void* small = str_pool_try_malloc(100);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(str_pool_block_size(small), 128u);
    memset(small, 5, 100);
    char* moved = static_cast<char*>(str_pool_try_realloc(small, 1000));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[99], 5);
    str_pool_free(moved);
    EXPECT_EQ(str_pool_try_malloc(0), nullptr);
    EXPECT_EQ(str_pool_try_malloc(size_t(1) << 30), nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 16 MB more than the process has: a 64 MB block cannot be had.
        rlimit limit{rlim_t(address_space_kb() + 16384) * 1024, rlim_t(address_space_kb() + 16384) * 1024};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        // Class blocks other tests gave back may still be at hand: taken
        // one after another, they run out.
        int taken = 0;
        while (taken < 64 && str_pool_try_malloc(size_t(32) << 20)) taken++;
        if (taken == 64) _exit(3);
        if (str_pool_try_malloc(size_t(200) << 20) != nullptr) _exit(4);
        if (str_pool_can_take(size_t(32) << 20)) _exit(5);
        void* kept = str_pool_try_malloc(2000);
        if (!kept) _exit(6);
        if (str_pool_try_realloc(kept, size_t(100) << 20) != nullptr) _exit(7);
        str_pool_free(kept);
        if (!str_pool_can_take(4096)) _exit(8);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(pool, new_and_delete) {
    int* a = new int[0];
    int* b = new int[0];
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);   // zero-byte objects still have distinct addresses
    delete[] a;
    delete[] b;
    int* p = nullptr;
    delete p;
    EXPECT_EQ(str_pool_malloc(0), nullptr);
    str_pool_free(nullptr);
    EXPECT_EQ(str_pool_block_size(nullptr), 0u);
}

}  // namespace pool_test
