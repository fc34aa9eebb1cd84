// The timer queue against a queue on one std::multimap keyed by fire time: arm
// 1,000,000 timers, cancel half of them and fire the rest. Both queues keep the
// same callback in each timer, so the comparison is of the queues alone.
#include "bench/core/bench_ratio.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/timer.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

const int timer_count = bench::sized(1000000, 20000);
long fired_count = 0;
void on_fire(int) { fired_count++; }

struct peer_queue;

// A straightforward timer on one multimap: the entry position kept for cancelling.
struct peer_timer {
    callback_argument callback;
    peer_queue* queue = nullptr;
    std::multimap<uint64_t, peer_timer*>::iterator pos;
    void start_at(peer_queue& q, uint64_t fire, const callback_argument& cb);
    void cancel();
};

struct peer_queue {
    std::multimap<uint64_t, peer_timer*> entries;
    bool run_due(uint64_t now) {
        bool ran = false;
        while (!entries.empty() && entries.begin()->first < now) {
            peer_timer* t = entries.begin()->second;
            callback_argument cb(t->callback);
            t->cancel();
            cb.invoke();
            ran = true;
        }
        return ran;
    }
};

void peer_timer::start_at(peer_queue& q, uint64_t fire, const callback_argument& cb) {
    cancel();
    pos = q.entries.emplace(fire, this);
    queue = &q;
    callback = cb;
}

void peer_timer::cancel() {
    if (queue) {
        queue->entries.erase(pos);
        queue = nullptr;
    }
    callback.clear();
}

template <class F>
double seconds_of(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One round: arm every timer at its fire time, cancel every other one, fire the rest.
void compare(const char* name, const std::vector<uint64_t>& fire_times) {
    std::vector<timer> ours(timer_count);
    std::vector<peer_timer> theirs(timer_count);
    timer_queue q;
    peer_queue pq;

    auto run_ours = [&] {
        for (int i = 0; i < timer_count; i++)
            ours[size_t(i)].start_at(q, usec_time(fire_times[size_t(i)]), callback_argument(on_fire, i));
        for (int i = 0; i < timer_count; i += 2) ours[size_t(i)].cancel();
        q.run_due(usec_time(UINT64_MAX));
    };
    auto run_peer = [&] {
        for (int i = 0; i < timer_count; i++)
            theirs[size_t(i)].start_at(pq, fire_times[size_t(i)], callback_argument(on_fire, i));
        for (int i = 0; i < timer_count; i += 2) theirs[size_t(i)].cancel();
        pq.run_due(UINT64_MAX);
    };
    // Rounds alternate between the two, and each side keeps its best, so that a
    // busy machine does not favour whichever ran in the quieter moment.
    double ours_s = 1e30, peer_s = 1e30;
    long ours_fired = 0, peer_fired = 0;
    for (int round = 0; round < bench::sized(7, 1); round++) {
        fired_count = 0;
        ours_s = std::min(ours_s, seconds_of(run_ours));
        ours_fired = fired_count;
        fired_count = 0;
        peer_s = std::min(peer_s, seconds_of(run_peer));
        peer_fired = fired_count;
    }
    benchmark::DoNotOptimize(ours_fired);
    if (ours_fired != peer_fired) printf("# %s: fired %ld against %ld\n", name, ours_fired, peer_fired);
    bench::print_ratio(name, timer_count / ours_s, "std::multimap", timer_count / peer_s, "timers/s", 1.0);
}

}  // namespace

int main() {
    std::mt19937_64 rng(77);
    uint64_t base = scheduler_now().v;

    // Fire times spread at random over the next minute.
    std::vector<uint64_t> spread(timer_count);
    for (uint64_t& t : spread) t = base + rng() % 60000000;
    compare("timer_queue_1m_random", spread);

    // The common case: timers armed one after the other with a handful of fixed
    // delays (retransmission, session and registration timers).
    const uint64_t delays[] = {500000, 4000000, 32000000, 60000000};
    std::vector<uint64_t> steady(timer_count);
    for (int i = 0; i < timer_count; i++) steady[size_t(i)] = base + uint64_t(i) * 20 + delays[rng() % 4];
    compare("timer_queue_1m_fixed_delays", steady);
    return 0;
}
