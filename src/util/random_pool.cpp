#include "util/random_pool.h"
#include "util/random.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace {

// Large enough that a busy thread reads the system once per dozens of values,
// small enough that little unused randomness sits in memory.
constexpr int pool_bytes = 512;

// Raised in every forked child, so that each thread's buffer, copied from the
// parent, is thrown away before its next use.
std::atomic<unsigned> fork_generation{0};

void note_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

bool watch_forks() {
    pthread_atfork(nullptr, nullptr, note_fork_in_child);
    return true;
}

struct pool {
    unsigned char bytes[pool_bytes];
    int position = pool_bytes;   // next unread byte; pool_bytes means empty
    unsigned generation = 0;

    ~pool() { memset(bytes, 0, sizeof bytes); }
};

thread_local pool the_pool;

}  // namespace

bool random_pool_fill(unsigned char* out, int n) {
    static const bool watching = watch_forks();
    (void)watching;
    pool& p = the_pool;
    unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (p.generation != generation) {
        memset(p.bytes, 0, sizeof p.bytes);
        p.position = pool_bytes;
        p.generation = generation;
    }
    while (n > 0) {
        if (p.position == pool_bytes) {
            // Requests larger than the buffer go to the system directly.
            if (n >= pool_bytes) return os_random_fill(out, size_t(n));
            if (!os_random_fill(p.bytes, sizeof p.bytes)) return false;
            p.position = 0;
        }
        int take = pool_bytes - p.position;
        if (take > n) take = n;
        memcpy(out, p.bytes + p.position, size_t(take));
        memset(p.bytes + p.position, 0, size_t(take));
        p.position += take;
        out += take;
        n -= take;
    }
    return true;
}
