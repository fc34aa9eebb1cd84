#include "core/profile.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/time.h>
#include <utility>
#include <vector>

namespace {

// The counts live in storage that never moves, because the signal handler reads
// them at any moment, also while a counter is being registered.
constexpr int counter_limit = 4096;
constexpr int stack_limit = 256;
constexpr int tick_us = 10000;

constinit std::atomic<int32_t> counts[counter_limit] = {};
// Counters registered; raised only after the counter's name and count exist.
constinit std::atomic<int32_t> counter_total{0};
constinit std::atomic<bool> running{false};
constinit named_mutex names_mutex;

std::vector<str>& counter_names() {
    static std::vector<str>* names = new std::vector<str>;
    return *names;
}

// Each thread pushes its open scopes on its own stack and the handler counts the
// stack of the thread it interrupted, so no lock is needed. The initial-exec
// model keeps the handler's access to it free of any library call.
struct scope_stack {
    int32_t ids[stack_limit];
    std::atomic<int32_t> depth;
};
constinit thread_local scope_stack thread_scopes __attribute__((tls_model("initial-exec"))) = {};

void register_name(int& id, const str& name) {
    names_mutex.lock("profile_counter_register", 1);
    std::vector<str>& names = counter_names();
    if (names.size() >= size_t(counter_limit)) {
        names_mutex.unlock("profile_counter_register", 2);
        id = -1;
        LOG_AT(log_general, 2, 0,
               format_text("Profiling counter %s not registered: %d counters exist",
               {format_arg_str(name), format_arg_int(counter_limit)}),
               empty_str);
        return;
    }
    id = int(names.size());
    names.push_back(name);
    counts[id].store(0, std::memory_order_relaxed);
    counter_total.store(id + 1, std::memory_order_release);
    names_mutex.unlock("profile_counter_register", 2);
}

// The ten highest counts as "%5d: %s", highest first, equal counts by counter id.
str profiling_stats_text() {
    std::vector<std::pair<int32_t, int32_t>> entries;   // id, count
    names_mutex.lock("profiling_stats", 1);
    std::vector<str>& names = counter_names();
    int32_t total = int32_t(names.size());
    entries.reserve(size_t(total));
    for (int32_t i = 0; i < total; i++) entries.emplace_back(i, counts[i].load(std::memory_order_relaxed));
    // Highest count first; the stable sort keeps equal counts in id order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    str text;
    for (size_t i = 0; i < entries.size() && i < 10; i++) {
        if (i) text += '\n';
        const str& name = names[size_t(entries[i].first)];
        text += format_text("%5d: %s", {format_arg_int(entries[i].second), format_arg_str(name)});
    }
    names_mutex.unlock("profiling_stats", 2);
    return text;
}

}  // namespace

void profile_counter_register(int& id, const str& name) { register_name(id, name); }

void profile_counter_register(int& id, const str& name, const str& part) {
    register_name(id, format_text("%s %s", {format_arg_str(name), format_arg_str(part)}));
}

profile_scope::profile_scope(int counter_id) : id(counter_id) {
    if (!running.load(std::memory_order_relaxed)) return;
    scope_stack& s = thread_scopes;
    int32_t d = s.depth.load(std::memory_order_relaxed);
    if (d < 0 || d >= stack_limit) return;
    s.ids[d] = id;
    // The id is in place before the handler can see the deeper stack.
    std::atomic_signal_fence(std::memory_order_release);
    s.depth.store(d + 1, std::memory_order_relaxed);
}

profile_scope::~profile_scope() {
    if (!running.load(std::memory_order_relaxed)) return;
    scope_stack& s = thread_scopes;
    int32_t d = s.depth.load(std::memory_order_relaxed);
    if (d > 0) s.depth.store(d - 1, std::memory_order_relaxed);
}

// Runs inside whatever the interrupted thread was doing: it only reads that
// thread's stack and adds to lock-free atomic counts, which is async-signal-safe.
void profiling_signal_handler(int) {
    scope_stack& s = thread_scopes;
    int32_t d = s.depth.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    if (d > stack_limit) d = stack_limit;
    int32_t total = counter_total.load(std::memory_order_acquire);
    for (int32_t i = 0; i < d; i++) {
        int32_t id = s.ids[i];
        if (id >= 0 && id < total) counts[id].fetch_add(1, std::memory_order_relaxed);
    }
}

void profiling_start() {
    if (running.exchange(true)) return;
    LOG_AT(log_general, 1, 0, str("Start profiling"), empty_str);
    int32_t total = counter_total.load(std::memory_order_acquire);
    for (int32_t i = 0; i < total; i++) counts[i].store(0, std::memory_order_relaxed);

    // SA_RESTART: the ticks come every 10 ms of CPU time, and without it every
    // blocking system call of both threads could fail with EINTR while profiling.
    struct sigaction sa = {};
    sa.sa_handler = profiling_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &sa, nullptr);

    itimerval tick = {};
    tick.it_value.tv_usec = tick_us;
    tick.it_interval.tv_usec = tick_us;
    setitimer(ITIMER_PROF, &tick, nullptr);
}

void profiling_stop() {
    if (!running.exchange(false)) return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPROF, &sa, nullptr);
    itimerval off = {};
    setitimer(ITIMER_PROF, &off, nullptr);
    LOG_AT(log_general, 1, 0, str("Profiling stats"), profiling_stats_text());
}
