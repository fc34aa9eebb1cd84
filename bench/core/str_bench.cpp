// str against std::string (with a malloc allocator, so it does not use our pool),
// and the buffer pool against glibc malloc, single and two threads.
#include "bench/core/bench_ratio.h"
#include "core/named_mutex.h"
#include "core/pool.h"
#include "core/str.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

template <class T>
struct malloc_allocator {
    using value_type = T;
    malloc_allocator() = default;
    template <class U>
    malloc_allocator(const malloc_allocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(malloc(n * sizeof(T))); }
    void deallocate(T* p, size_t) { free(p); }
    bool operator==(const malloc_allocator&) const { return true; }
};
using std_string = std::basic_string<char, std::char_traits<char>, malloc_allocator<char>>;

const char* text200 =
    "INVITE sip:200@pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds\r\n"
    "From: \"Alice\" <sip:100@pbx.example.com>;tag=1928301774\r\nTo: <sip:200@pbx.example.com>\r\nCall-ID: a84b4c76";

// A copy and a substring of a long str share its buffer (a reference count,
// no bytes copied), so the peer shares too: a std::shared_ptr<const std::string>
// copy, and for the substring that pointer with an offset and a length. An
// allocating std::string copy is shown beside it for scale, not as the peer.
struct shared_text {
    std::shared_ptr<const std::string> text;
    size_t offset = 0, length = 0;
};

// The rates of one copy and one 120-byte substring of a 200-byte text, ours and
// the shared-pointer peer's, measured alike in every mode below.
double copy_rate(const str& s) {
    return bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) { str c = s; benchmark::DoNotOptimize(c); }
    });
}

double shared_copy_rate(const std::shared_ptr<const std::string>& shared) {
    return bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            std::shared_ptr<const std::string> c = shared;
            benchmark::DoNotOptimize(c);
        }
    });
}

double substr_rate(const str& s) {
    return bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) { str c = s.substr(40, 120); benchmark::DoNotOptimize(c); }
    });
}

double shared_substr_rate(const std::shared_ptr<const std::string>& shared) {
    return bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            shared_text c{shared, 40, std::min<size_t>(120, shared->size() - 40)};
            benchmark::DoNotOptimize(c);
        }
    });
}

void compare_str() {
    str s(text200);
    std_string t(text200);
    auto shared = std::make_shared<const std::string>(text200);
    double ours = copy_rate(s);
    double peer = shared_copy_rate(shared);
    double copying = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) { std_string c = t; benchmark::DoNotOptimize(c); }
    });
    bench::print_ratio("str_copy_200B", ours, "shared_ptr-string", peer, "ops/s", 1.0);
    printf("str_copy_200B: an allocating std::string copy runs at %.4g ops/s (ours %.2fx)\n", copying,
           copying > 0 ? ours / copying : 0.0);

    ours = substr_rate(s);
    peer = shared_substr_rate(shared);
    copying = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) { std_string c = t.substr(40, 120); benchmark::DoNotOptimize(c); }
    });
    bench::print_ratio("str_substr_120B", ours, "shared_ptr-string+range", peer, "ops/s", 1.0);
    printf("str_substr_120B: an allocating std::string substring runs at %.4g ops/s (ours %.2fx)\n", copying,
           copying > 0 ? ours / copying : 0.0);

    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            str c;
            for (int k = 0; k < 20; k++) c.append("header-line;", 12);
            benchmark::DoNotOptimize(c);
        }
    });
    peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            std_string c;
            for (int k = 0; k < 20; k++) c.append("header-line;", 12);
            benchmark::DoNotOptimize(c);
        }
    });
    bench::print_ratio("str_append_20x12B", ours, "std::string", peer, "ops/s", 0.67);

    str a(text200), b(text200);
    std_string ta(text200), tb(text200);
    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) { benchmark::DoNotOptimize(a == b); benchmark::DoNotOptimize(a < b); }
    });
    peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) { benchmark::DoNotOptimize(ta == tb); benchmark::DoNotOptimize(ta < tb); }
    });
    bench::print_ratio("str_compare_200B", ours, "std::string", peer, "ops/s", 1.0);
}

// A mix of 16..4096-byte blocks with some held live, as a server's objects are.
template <class A, class F>
void alloc_mix(long n, A&& alloc, F&& release) {
    void* live[64] = {};
    unsigned x = 12345;
    for (long i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        size_t size = 16u << ((x >> 16) % 9);   // 16 .. 4096
        int slot = int((x >> 8) & 63);
        if (live[slot]) release(live[slot]);
        live[slot] = alloc(size);
        static_cast<char*>(live[slot])[0] = 1;
    }
    for (void* p : live)
        if (p) release(p);
}

void compare_pool() {
    auto pool_run = [](long n) { alloc_mix(n, [](size_t s) { return str_pool_malloc(s); }, [](void* p) { str_pool_free(p); }); };
    auto malloc_run = [](long n) { alloc_mix(n, [](size_t s) { return malloc(s); }, [](void* p) { free(p); }); };
    double ours = bench::ops_per_second(pool_run);
    double peer = bench::ops_per_second(malloc_run);
    bench::print_ratio("pool_alloc_free_1thread", ours, "glibc-malloc", peer, "ops/s", 1.0);

    named_mutex_enable();
    auto two = [](auto run) {
        return [run](long n) {
            std::thread t1([&] { run(n / 2); }), t2([&] { run(n / 2); });
            t1.join();
            t2.join();
        };
    };
    ours = bench::ops_per_second(two(pool_run));
    peer = bench::ops_per_second(two(malloc_run));
    bench::print_ratio("pool_alloc_free_2threads", ours, "glibc-malloc", peer, "ops/s", 1.0);
}

// The copy and the substring again once a second thread has started, when the
// string mutex is live as in the running server, and the copy made by two
// threads at once from one shared text: both sides then meet on one count.
void compare_str_threads_started() {
    named_mutex_enable();
    str s(text200);
    auto shared = std::make_shared<const std::string>(text200);
    double ours = copy_rate(s);
    double peer = shared_copy_rate(shared);
    bench::print_ratio("str_copy_200B_threads_started", ours, "shared_ptr-string", peer, "ops/s", 1.0);

    ours = substr_rate(s);
    peer = shared_substr_rate(shared);
    bench::print_ratio("str_substr_120B_threads_started", ours, "shared_ptr-string+range", peer, "ops/s", 1.0);

    auto two = [](auto run) {
        return [run](long n) {
            std::thread t1([&] { run(n / 2); }), t2([&] { run(n / 2); });
            t1.join();
            t2.join();
        };
    };
    ours = bench::ops_per_second(two([&](long n) {
        for (long i = 0; i < n; i++) { str c = s; benchmark::DoNotOptimize(c); }
    }));
    peer = bench::ops_per_second(two([&](long n) {
        for (long i = 0; i < n; i++) {
            std::shared_ptr<const std::string> c = shared;
            benchmark::DoNotOptimize(c);
        }
    }));
    bench::print_ratio("str_copy_200B_2threads_one_text", ours, "shared_ptr-string", peer, "ops/s", 1.0);
}

}  // namespace

int main() {
    compare_str();
    compare_pool();
    compare_str_threads_started();
    return 0;
}
