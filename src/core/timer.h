// Deferred work: a timer holds a callback and, while armed, its place in a
// timer_queue ordered by fire time on the scheduler clock. Each thread arms,
// cancels and runs only the timers of its own queue, so queues take no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include "core/callback.h"
#include "core/clock.h"

class str;
class timer;
class timer_queue;

// The entry nodes of one bucket live in chunks of their own, so that a bucket's
// tree stays compact in memory however the arming of the buckets interleaves:
// a search through it then touches few cache lines and pages.
struct timer_arena {
    timer_arena() = default;
    timer_arena(const timer_arena&) = delete;
    timer_arena& operator=(const timer_arena&) = delete;
    ~timer_arena();
    void* allocate(size_t bytes);
    void release(void* p, size_t bytes);

    void* free_nodes = nullptr;
    void* chunks = nullptr;      // linked through each chunk's first word
    char* unused = nullptr;      // the part of the newest chunk not yet handed out
    char* unused_end = nullptr;
    size_t node_size = 0;
    size_t next_chunk_bytes = 256;
};

template <class T>
struct timer_arena_allocator {
    using value_type = T;
    explicit timer_arena_allocator(timer_arena* a) : arena(a) {}
    template <class U>
    timer_arena_allocator(const timer_arena_allocator<U>& o) : arena(o.arena) {}
    T* allocate(size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { arena->release(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const timer_arena_allocator<U>& o) const { return arena == o.arena; }

    timer_arena* arena;
};

// Entries keyed by the microseconds within one second; equal keys keep arming order.
using timer_entries = std::multimap<uint32_t, timer*, std::less<uint32_t>,
                                    timer_arena_allocator<std::pair<const uint32_t, timer*>>>;
struct timer_bucket {
    timer_arena arena;
    timer_entries entries{timer_entries::allocator_type(&arena)};
    // The entry armed last, while it is still there: timers armed one after the
    // other with one delay go in right behind it without a search.
    timer_entries::iterator last = entries.end();
};
// Buckets keyed by the whole seconds of the fire time.
using timer_bucket_map = std::map<uint32_t, timer_bucket>;

class timer {
public:
    timer();
    // An armed source gives a copy armed at the same fire time, after the source.
    timer(const timer& source);
    timer& operator=(const timer& source);
    ~timer();

    // Arms after delay microseconds (0 or less: now), replacing any earlier arming.
    void start(timer_queue& queue, int64_t delay_us, const callback_argument& cb);
    // Arms at a time of the scheduler clock.
    void start_at(timer_queue& queue, usec_time fire_time, const callback_argument& cb);
    // Disarms when armed; always drops the callback's function and texts.
    void cancel();
    bool is_armed() const { return queue != nullptr; }
    // Rounded seconds from now to the fire time; 0 when not armed.
    int32_t seconds_until_due(usec_time now) const;

    callback_argument callback;

private:
    timer_queue* queue = nullptr;
    timer_bucket_map::iterator bucket;
    timer_entries::iterator entry;

    uint64_t fire_time_us() const;
    void insert_at(timer_queue& q, uint64_t fire_us);
    void unlink();
    friend class timer_queue;
};

class timer_queue {
public:
    timer_queue() = default;
    timer_queue(const timer_queue&) = delete;
    timer_queue& operator=(const timer_queue&) = delete;
    // Timers still armed in a queue that goes away are left disarmed.
    ~timer_queue();

    // Runs, one by one, every timer whose fire time is strictly earlier than now;
    // true when at least one ran. Each is disarmed before its callback runs, so a
    // callback may re-arm or destroy its own timer.
    bool run_due(usec_time now);
    // The poll() timeout: milliseconds until the first fire time (0 when due),
    // -1 with no timer armed. now_out receives the scheduler time it used.
    int32_t next_due_ms(usec_time& now_out);
    // The time-out a loop waits before its next pass: next_due_ms, except that
    // a first timer less than half a millisecond ahead, which rounds to 0
    // without being due yet, gives 1. A loop that skipped its wait for it
    // would spin, serving nothing, until the timer fell due.
    int32_t wait_ms(usec_time& now_out);
    // Number of buckets, i.e. of distinct whole seconds of fire times.
    size_t size() const { return buckets.size(); }
    // Number of armed timers.
    size_t count() const { return armed; }

private:
    // The earliest fire time in microseconds; the queue must not be empty.
    uint64_t first_fire() const;
    timer_bucket_map buckets;
    size_t armed = 0;
    friend class timer;
    friend str timer_queue_json(const timer_queue& queue);
};

extern timer_queue control_timer_queue;
extern timer_queue rtp_timer_queue;
// Timer objects in existence, of both threads. The counter itself stays in
// timer.cpp: <atomic> is more than the rest of this header together.
int32_t live_timer_count();

// {"<callback name>":<seconds until due>,...} in firing order.
str timer_queue_json(const timer_queue& queue);
