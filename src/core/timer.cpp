#include "core/timer.h"
#include "core/format.h"
#include "core/str.h"
#include <atomic>
#include <climits>

timer_queue control_timer_queue;
timer_queue rtp_timer_queue;
namespace {

constinit std::atomic<int32_t> live_timers{0};

constexpr uint64_t usec_per_second = 1000000;

// Chunk sizes are powers of two, as the buffer pool's block classes are.
constexpr size_t largest_chunk_bytes = 65536;

}  // namespace

timer_arena::~timer_arena() {
    while (chunks) {
        void* next = *static_cast<void**>(chunks);
        ::operator delete(chunks);
        chunks = next;
    }
}

void* timer_arena::allocate(size_t bytes) {
    if (node_size == 0) node_size = (bytes + 15) & ~size_t(15);
    // Only single nodes of one size come from the chunks.
    if ((bytes + 15) / 16 * 16 != node_size) return ::operator new(bytes);
    if (free_nodes) {
        void* p = free_nodes;
        free_nodes = *static_cast<void**>(p);
        return p;
    }
    if (unused == unused_end) {
        // Chunks grow with the bucket, so that a bucket of a few timers stays small.
        size_t size = next_chunk_bytes;
        if (next_chunk_bytes < largest_chunk_bytes) next_chunk_bytes *= 2;
        size_t n = (size - 16) / node_size;
        if (n == 0) {
            n = 1;
            size = 16 + node_size;
        }
        char* chunk = static_cast<char*>(::operator new(size));
        *reinterpret_cast<void**>(chunk) = chunks;
        chunks = chunk;
        unused = chunk + 16;
        unused_end = unused + n * node_size;
    }
    void* p = unused;
    unused += node_size;
    return p;
}

void timer_arena::release(void* p, size_t bytes) {
    if ((bytes + 15) / 16 * 16 != node_size) {
        ::operator delete(p);
        return;
    }
    *static_cast<void**>(p) = free_nodes;
    free_nodes = p;
}

int32_t live_timer_count() { return live_timers.load(); }

timer::timer() { live_timers.fetch_add(1, std::memory_order_relaxed); }

timer::timer(const timer& source) {
    live_timers.fetch_add(1, std::memory_order_relaxed);
    if (source.queue) {
        insert_at(*source.queue, source.fire_time_us());
        callback = source.callback;
    }
}

timer& timer::operator=(const timer& source) {
    if (this == &source) return *this;
    cancel();
    if (source.queue) {
        insert_at(*source.queue, source.fire_time_us());
        callback = source.callback;
    }
    return *this;
}

timer::~timer() {
    // Unlinked only: the callback's own destructor takes its count from the
    // registry, which clearing it first would move to "none" and back.
    unlink();
    live_timers.fetch_sub(1, std::memory_order_relaxed);
}

uint64_t timer::fire_time_us() const { return uint64_t(bucket->first) * usec_per_second + entry->first; }

void timer::insert_at(timer_queue& q, uint64_t fire_us) {
    uint32_t seconds = uint32_t(fire_us / usec_per_second);
    uint32_t micros = uint32_t(fire_us % usec_per_second);
    timer_bucket_map& m = q.buckets;
    // Most timers are armed with a delay, so their fire times tend to grow: the
    // last bucket and the end of a bucket are tried first.
    timer_bucket_map::iterator b;
    if (!m.empty() && std::prev(m.end())->first == seconds) b = std::prev(m.end());
    else b = m.try_emplace(m.end(), seconds);
    timer_bucket& bk = b->second;
    timer_entries& e = bk.entries;
    // An entry goes after every entry with the same microseconds; behind the last
    // armed entry when it fits there, else where the tree's search puts it.
    timer_entries::iterator hint = e.end();
    if (bk.last != e.end() && bk.last->first <= micros) {
        timer_entries::iterator next = std::next(bk.last);
        if (next == e.end() || micros < next->first) hint = next;
    }
    entry = e.emplace_hint(hint, micros, this);
    bk.last = entry;
    bucket = b;
    queue = &q;
    q.armed++;
}

void timer::unlink() {
    if (!queue) return;
    timer_bucket& bk = bucket->second;
    if (bk.last == entry) bk.last = bk.entries.end();
    bk.entries.erase(entry);
    if (bk.entries.empty()) queue->buckets.erase(bucket);
    queue->armed--;
    queue = nullptr;
}

void timer::start(timer_queue& q, int64_t delay_us, const callback_argument& cb) {
    uint64_t fire = scheduler_now().v;
    if (delay_us > 0) fire += uint64_t(delay_us);
    start_at(q, usec_time(fire), cb);
}

void timer::start_at(timer_queue& q, usec_time fire_time, const callback_argument& cb) {
    // The callback may be this timer's own (re-arming with what it holds), and
    // cancelling clears it.
    if (&cb == &callback) {
        callback_argument keep(cb);
        cancel();
        insert_at(q, fire_time.v);
        callback = keep;
        return;
    }
    // Unlinked, not cancelled: the assignment below moves the registry's
    // counts from the old callback to the new one, as clearing it first and
    // then assigning would, with one lock of the registry instead of two (and
    // none when the timer is armed again with the same function).
    unlink();
    insert_at(q, fire_time.v);
    callback = cb;
}

void timer::cancel() {
    unlink();
    callback.clear();
}

int32_t timer::seconds_until_due(usec_time now) const {
    if (!queue) return 0;
    int64_t s = usec_time::diff_seconds(usec_time(fire_time_us()), now);
    if (s > INT32_MAX) return INT32_MAX;
    if (s < INT32_MIN) return INT32_MIN;
    return int32_t(s);
}

timer_queue::~timer_queue() {
    for (auto& [seconds, b] : buckets)
        for (auto& [micros, t] : b.entries) {
            t->queue = nullptr;
            t->callback.clear();
        }
    buckets.clear();
    armed = 0;
}

bool timer_queue::run_due(usec_time now) {
    bool ran = false;
    while (!buckets.empty()) {
        if (first_fire() >= now.v) break;
        timer* t = buckets.begin()->second.entries.begin()->second;
        // The timer is disarmed and its callback copied first: the callback may
        // re-arm the timer, cancel others or destroy the timer's owner.
        callback_argument cb(t->callback);
        t->cancel();
        cb.invoke();
        ran = true;
    }
    return ran;
}

int32_t timer_queue::next_due_ms(usec_time& now_out) {
    now_out = scheduler_now();
    if (buckets.empty()) return -1;
    int64_t ms = usec_time::diff_ms(usec_time(first_fire()), now_out);
    if (ms < 0) return 0;
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

int32_t timer_queue::wait_ms(usec_time& now_out) {
    int32_t ms = next_due_ms(now_out);
    if (ms != 0) return ms;
    // Due as run_due counts it: a fire time strictly earlier than now.
    return first_fire() >= now_out.v ? 1 : 0;
}

uint64_t timer_queue::first_fire() const {
    auto b = buckets.begin();
    return uint64_t(b->first) * usec_per_second + b->second.entries.begin()->first;
}

str timer_queue_json(const timer_queue& queue) {
    usec_time now = scheduler_now();
    str items;
    bool first = true;
    for (const auto& [seconds, b] : queue.buckets)
        for (const auto& [micros, t] : b.entries) {
            if (!first) items += ',';
            first = false;
            items += format_text("%j:%d", {format_arg_str(callback_function_name(t->callback.function)),
                                           format_arg_int(t->seconds_until_due(now))});
        }
    return format_text("{%s}", {format_arg_str(items)});
}
