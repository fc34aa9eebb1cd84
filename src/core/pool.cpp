#include "core/pool.h"
#include "core/clock.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include "core/thread_safety.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct size_class {
    str_node* free_list;
    uint32_t nodes_made;
    uint32_t free_count;
};

// The refill batches of each class, in no order, so that a trim can tell which
// batch a free block belongs to. Kept in malloc's memory: the pool cannot take
// blocks of its own under the lock that guards it.
struct batch_list {
    char** starts;
    uint32_t count;
    uint32_t room;
};

struct thread_cache {
    str_node* head[str_pool_classes];
    uint32_t count[str_pool_classes];
    int64_t in_use;
    bool registered;
};
constexpr int max_caches = 64;

// str_mutex as the thread-safety analysis sees it, so that every use of what
// the two threads share below is checked to hold it. str_mutex stays the one
// lock, with its history at the debug levels.
class CAPABILITY("mutex") pool_mutex {
public:
    void lock(const char* where, int code) ACQUIRE() { str_mutex.lock(where, code); }
    void unlock(const char* where, int code) RELEASE() { str_mutex.unlock(where, code); }
};

class SCOPED_CAPABILITY pool_guard {
public:
    // Locked with code and unlocked with code + 1, as the lock's history shows them.
    pool_guard(pool_mutex& m, const char* where, int code = 1) ACQUIRE(m) : held(m), location(where), code(code) {
        held.lock(location, code);
    }
    ~pool_guard() RELEASE() { held.unlock(location, code + 1); }
    pool_guard(const pool_guard&) = delete;
    pool_guard& operator=(const pool_guard&) = delete;

private:
    pool_mutex& held;
    const char* location;
    int code;
};

// What the threads share: the free lists, the batches, the counters and the
// threads' caches to count. Constant-initialised so the pool works before any
// constructor has run.
struct pool_shared {
    pool_mutex lock;
    size_class classes[str_pool_classes] GUARDED_BY(lock) = {};
    int64_t bytes_from_system GUARDED_BY(lock) = 0;
    int64_t bytes_in_use_shared GUARDED_BY(lock) = 0;   // large blocks and caches of ended threads
    int64_t bytes_returned GUARDED_BY(lock) = 0;
    int32_t large_blocks GUARDED_BY(lock) = 0;
    int64_t free_after_trim GUARDED_BY(lock) = 0;   // pool bytes free when the last trim ended
    int64_t last_trim_s GUARDED_BY(lock) = 0;       // monotonic seconds of the last trim
    thread_cache* caches[max_caches] GUARDED_BY(lock) = {};
#ifndef QUILM_POOL_MALLOC
    batch_list batches[str_pool_classes] GUARDED_BY(lock) = {};
#endif
};
constinit pool_shared pool;

constexpr int64_t class_size(int c) { return int64_t(32) << c; }
// The blocks one refill takes from malloc at a time: 32 KiB of them. A trim
// gives back only a batch whose blocks are all free, and the blocks that
// outlive a burst pin fewer bytes in small batches.
[[maybe_unused]] constexpr int64_t class_batch(int c) {
    int64_t b = 32768 / class_size(c);
    return b < 1 ? 1 : b;
}
constexpr int64_t large_step = 32768;
// A free block this large keeps its place in its list but gives its pages
// back: one large request (a big body) must not leave the process that much
// larger for good. Reuse refills the pages on first touch.
[[maybe_unused]] constexpr int64_t pages_returned_from = 4194304;
constexpr uint32_t foreign_capacity = 268435456;   // C-style blocks never exceed this

// Each thread keeps a few free blocks of every class for itself, so that the two
// threads of the server do not meet on the string mutex for every object they
// make. Blocks move between a thread's cache and the shared lists in groups
// of 16 KiB of blocks (no more than 32, at least one): half a refill batch,
// so that a cache, which gives a group back once it holds more than two
// groups, keeps at most about one batch's bytes of a class from the other
// threads and from a trim.
#ifndef QUILM_POOL_MALLOC
constexpr uint32_t transfer_count(int c) {
    int64_t b = 16384 / class_size(c);
    return b < 1 ? 1 : (b > 32 ? 32 : uint32_t(b));
}
#endif

constinit thread_local thread_cache cache = {};
#ifndef QUILM_POOL_MALLOC
pthread_key_t cache_key;
pthread_once_t cache_key_once = PTHREAD_ONCE_INIT;
#endif

[[noreturn]] void out_of_memory(int64_t n) {
    char msg[96];
    int len = snprintf(msg, sizeof msg, "quilmd: out of memory allocating %lld bytes\n", static_cast<long long>(n));
    if (len > 0) { ssize_t r = ::write(2, msg, size_t(len)); (void)r; }
    abort();
}

str_node* header_of(const void* p) {
    return reinterpret_cast<str_node*>(const_cast<char*>(static_cast<const char*>(p)) - sizeof(str_node));
}

#ifndef QUILM_POOL_MALLOC
// False, when asked to, instead of the end of the process when the system has
// no memory.
bool refill_shared(int c, bool may_fail) REQUIRES(pool.lock) {
    size_class& sc = pool.classes[c];
    int64_t size = class_size(c);
    int64_t batch = class_batch(c);
    int64_t stride = size + int64_t(sizeof(str_node));
    batch_list& bl = pool.batches[c];
    if (bl.count == bl.room) {
        uint32_t room = bl.room ? bl.room * 2 : 16;
        auto* grown = static_cast<char**>(realloc(bl.starts, sizeof(char*) * room));
        if (!grown && may_fail) return false;
        if (!grown) out_of_memory(int64_t(sizeof(char*) * room));
        bl.starts = grown;
        bl.room = room;
    }
    char* mem = static_cast<char*>(malloc(size_t(batch * stride)));
    if (!mem && may_fail) return false;
    if (!mem) out_of_memory(batch * stride);
    bl.starts[bl.count++] = mem;
    for (int64_t i = 0; i < batch; i++) {
        auto* node = reinterpret_cast<str_node*>(mem + i * stride);
        node->capacity = uint32_t(size);
        node->refs = 0;
        node->link = sc.free_list;
        sc.free_list = node;
    }
    sc.free_count += uint32_t(batch);
    sc.nodes_made += uint32_t(batch);
    pool.bytes_from_system += batch * size;
    return true;
}

// Every block of one class of a thread's cache onto the shared list.
void give_back_cache(thread_cache& tc, int c) REQUIRES(pool.lock) {
    size_class& sc = pool.classes[c];
    while (tc.head[c]) {
        str_node* n = tc.head[c];
        tc.head[c] = n->link;
        n->link = sc.free_list;
        sc.free_list = n;
        sc.free_count++;
    }
    tc.count[c] = 0;
}

// A thread's cache goes back to the shared lists when the thread ends.
void flush_cache(void* p) {
    auto* tc = static_cast<thread_cache*>(p);
    pool_guard held(pool.lock, "flush_cache");
    for (int c = 0; c < str_pool_classes; c++) give_back_cache(*tc, c);
    pool.bytes_in_use_shared += tc->in_use;
    tc->in_use = 0;
    for (auto& slot : pool.caches)
        if (slot == tc) slot = nullptr;
    tc->registered = false;
}

void make_cache_key() { pthread_key_create(&cache_key, flush_cache); }

void register_cache(thread_cache& tc) {
    pthread_once(&cache_key_once, make_cache_key);
    pthread_setspecific(cache_key, &tc);
    {
        pool_guard held(pool.lock, "register_cache");
        for (auto& slot : pool.caches)
            if (!slot) { slot = &tc; break; }
    }
    tc.registered = true;
}

// Moves a group of blocks from the shared list into this thread's cache;
// false when may_fail is set and not even one block could be made.
bool fill_cache(thread_cache& tc, int c, bool may_fail) {
    if (!tc.registered) register_cache(tc);
    pool_guard held(pool.lock, "get_cstring_static");
    size_class& sc = pool.classes[c];
    uint32_t want = transfer_count(c);
    for (uint32_t i = 0; i < want; i++) {
        if (!sc.free_list && !refill_shared(c, may_fail)) break;
        str_node* n = sc.free_list;
        sc.free_list = n->link;
        sc.free_count--;
        n->link = tc.head[c];
        tc.head[c] = n;
        tc.count[c]++;
    }
    return tc.head[c] != nullptr;
}

void drain_cache(thread_cache& tc, int c) {
    uint32_t give = transfer_count(c);
    pool_guard held(pool.lock, "release_cstring");
    size_class& sc = pool.classes[c];
    for (uint32_t i = 0; i < give && tc.head[c]; i++) {
        str_node* n = tc.head[c];
        tc.head[c] = n->link;
        tc.count[c]--;
        n->link = sc.free_list;
        sc.free_list = n;
        sc.free_count++;
    }
}
#endif

}  // namespace

#ifndef QUILM_POOL_MALLOC
namespace {

// The batch of the sorted starts that holds the node; -1 for none.
int64_t batch_of(char* const* starts, uint32_t count, int64_t span, const str_node* node) {
    const char* at = reinterpret_cast<const char*>(node);
    char* const* after = std::upper_bound(starts, starts + count, at,
                                          [](const char* a, const char* start) { return a < start; });
    if (after == starts) return -1;
    int64_t k = after - starts - 1;
    return at < starts[k] + span ? k : -1;
}

// One class's wholly free batches go back to the system. str_mutex is held
// only to take the class's free list and batch list and to put back what
// stays, a few steps however long they are: the walk runs on the lists taken,
// which no other thread sees meanwhile. Another thread that finds the shared
// list empty meanwhile refills it from malloc, into a batch list of its own
// that the one taken joins at the end; blocks given back meanwhile, or kept
// in a thread's cache, are not on the list taken, so their batches stay.
int64_t trim_class(thread_cache& tc, int c) {
    int64_t batch = class_batch(c);
    str_node* list = nullptr;
    uint32_t listed = 0;
    batch_list taken{};
    {
        pool_guard held(pool.lock, "str_pool_trim", 1);
        give_back_cache(tc, c);
        size_class& sc = pool.classes[c];
        batch_list& bl = pool.batches[c];
        if (bl.count == 0 || sc.free_count < batch) return 0;
        list = sc.free_list;
        listed = sc.free_count;
        taken = bl;
        sc.free_list = nullptr;
        sc.free_count = 0;
        bl = batch_list{};
    }

    int64_t size = class_size(c);
    int64_t span = batch * (size + int64_t(sizeof(str_node)));
    std::sort(taken.starts, taken.starts + taken.count);
    // Without room to count in, nothing goes back; the list's end is still
    // needed to put it back.
    auto* free_in = static_cast<uint32_t*>(calloc(taken.count, sizeof(uint32_t)));
    str_node* tail = nullptr;
    for (str_node* n = list; n; n = n->link) {
        if (free_in) {
            int64_t k = batch_of(taken.starts, taken.count, span, n);
            if (k >= 0) free_in[k]++;
        }
        tail = n;
    }
    bool any = false;
    for (uint32_t k = 0; free_in && k < taken.count && !any; k++) any = free_in[k] == uint32_t(batch);
    uint32_t freed = 0;
    if (any) {
        // The blocks of the whole batches leave the list, then the batches go.
        str_node** link = &list;
        tail = nullptr;
        while (*link) {
            str_node* n = *link;
            int64_t k = batch_of(taken.starts, taken.count, span, n);
            if (k >= 0 && free_in[k] == uint32_t(batch)) {
                *link = n->link;
                listed--;
            } else {
                tail = n;
                link = &n->link;
            }
        }
        uint32_t kept = 0;
        for (uint32_t k = 0; k < taken.count; k++) {
            if (free_in[k] == uint32_t(batch)) {
                free(taken.starts[k]);
                freed++;
            } else {
                taken.starts[kept++] = taken.starts[k];
            }
        }
        taken.count = kept;
    }
    free(free_in);

    pool_guard held(pool.lock, "str_pool_trim", 5);
    size_class& sc = pool.classes[c];
    batch_list& bl = pool.batches[c];
    if (list) {
        tail->link = sc.free_list;
        sc.free_list = list;
    }
    sc.free_count += listed;
    sc.nodes_made -= freed * uint32_t(batch);
    pool.bytes_from_system -= int64_t(freed) * batch * size;
    pool.bytes_returned += int64_t(freed) * span;
    // The batches made meanwhile join those that stay; only when more were
    // made than the list taken has room for does it grow here.
    if (bl.count > taken.room - taken.count) {
        uint32_t room = taken.room;
        while (room - taken.count < bl.count) room *= 2;
        auto* grown = static_cast<char**>(realloc(taken.starts, sizeof(char*) * room));
        if (!grown) out_of_memory(int64_t(sizeof(char*) * room));
        taken.starts = grown;
        taken.room = room;
    }
    if (bl.count) memcpy(taken.starts + taken.count, bl.starts, sizeof(char*) * bl.count);
    taken.count += bl.count;
    free(bl.starts);
    bl = taken;
    return int64_t(freed) * batch * size;
}

}  // namespace
#endif

int64_t str_pool_trim() {
    int64_t given = 0;
#ifndef QUILM_POOL_MALLOC
    thread_cache& tc = cache;
    for (int c = 0; c < str_pool_classes; c++) given += trim_class(tc, c);
#endif
    malloc_trim(0);
    int64_t in_use = str_pool_bytes_in_use();
    int64_t now_s = int64_t(usec_time::monotonic_now().seconds());
    pool_guard held(pool.lock, "str_pool_trim", 3);
    pool.free_after_trim = pool.bytes_from_system - in_use;
    pool.last_trim_s = now_s;
    return given;
}

bool str_pool_trim_due() {
    int64_t in_use = str_pool_bytes_in_use();
    int64_t idle, after, last_s;
    {
        pool_guard held(pool.lock, "str_pool_trim_due");
        idle = pool.bytes_from_system - in_use;
        after = pool.free_after_trim;
        last_s = pool.last_trim_s;
    }
    if (idle < str_pool_trim_least || idle < in_use) return false;
    // A trim while a burst still ends finds its blocks still taken: what they
    // free later is looked at again after a while, and a pool whose free
    // blocks stay as they were is not walked again.
    if (idle >= after + str_pool_trim_least) return true;
    return idle > after && int64_t(usec_time::monotonic_now().seconds()) - last_s >= str_pool_trim_pause_s;
}

int str_pool_class(int64_t n) {
    if (n <= 32) return 0;
    if (n > class_size(str_pool_classes - 1)) return str_pool_classes;
    // the number of bits of (n - 1) gives the smallest power of two at least n
    int bits = 64 - __builtin_clzll(uint64_t(n - 1));
    return bits - 5;
}

int64_t str_pool_capacity_for(int64_t n) {
    int c = str_pool_class(n);
    if (c < str_pool_classes) return class_size(c);
    return (n + large_step - 1) / large_step * large_step;
}

namespace {

// A block of at least n bytes; nullptr, when may_fail is set, where the
// system has no memory for it, else the end of the process.
str_node* take_block(int64_t n, bool may_fail) {
    str_mutex.trace_location("get_cstring_static", 1);
    int c = str_pool_class(n);
    if (c < str_pool_classes) {
        int64_t size = class_size(c);
#ifdef QUILM_POOL_MALLOC
        auto* node = static_cast<str_node*>(malloc(size_t(size) + sizeof(str_node)));
        if (!node && may_fail) return nullptr;
        if (!node) out_of_memory(size);
        node->capacity = uint32_t(size);
        pool_guard held(pool.lock, "get_cstring_static");
        if (pool.classes[c].nodes_made == 0) pool.bytes_from_system += size;
        pool.classes[c].nodes_made++;
        pool.bytes_in_use_shared += size;
#else
        thread_cache& tc = cache;
        if (!tc.head[c] && !fill_cache(tc, c, may_fail)) return nullptr;
        str_node* node = tc.head[c];
        tc.head[c] = node->link;
        tc.count[c]--;
        __atomic_store_n(&tc.in_use, tc.in_use + size, __ATOMIC_RELAXED);
#endif
        node->link = nullptr;
        node->refs = 1;
        return node;
    }
    if (n > str_pool_largest_block && may_fail) return nullptr;
    if (n > str_pool_largest_block) out_of_memory(n);
    int64_t size = str_pool_capacity_for(n);
    auto* node = static_cast<str_node*>(malloc(size_t(size) + sizeof(str_node)));
    if (!node && may_fail) return nullptr;
    if (!node) out_of_memory(size);
    node->link = nullptr;
    node->capacity = uint32_t(size);
    node->refs = 1;
    pool_guard held(pool.lock, "get_cstring_static");
    pool.large_blocks++;
    pool.bytes_from_system += size;
    pool.bytes_in_use_shared += size;
    return node;
}

}  // namespace

str_node* get_cstring_static(int64_t n) { return take_block(n, false); }

void release_cstring(str_node* block) {
    str_mutex.trace_location("release_cstring", 1);
    int64_t cap = block->capacity;
    int c = str_pool_class(cap);
    if (c < str_pool_classes) {
#ifdef QUILM_POOL_MALLOC
        {
            pool_guard held(pool.lock, "release_cstring");
            pool.bytes_in_use_shared -= cap;
        }
        free(block);
#else
        thread_cache& tc = cache;
        __atomic_store_n(&tc.in_use, tc.in_use - cap, __ATOMIC_RELAXED);
        if (cap >= pages_returned_from) {
            const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
            uintptr_t begin = (reinterpret_cast<uintptr_t>(block->bytes()) + page - 1) & ~(page - 1);
            uintptr_t end = (reinterpret_cast<uintptr_t>(block->bytes()) + uintptr_t(cap)) & ~(page - 1);
            if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
        }
        block->link = tc.head[c];
        tc.head[c] = block;
        if (++tc.count[c] > 2 * transfer_count(c)) drain_cache(tc, c);
#endif
        return;
    }
    {
        pool_guard held(pool.lock, "release_cstring");
        pool.bytes_in_use_shared -= cap;
        pool.bytes_from_system -= cap;
        pool.bytes_returned += cap + int64_t(sizeof(str_node));
        pool.large_blocks--;
    }
    free(block);
}

// Kept out of line: a caller, operator new above all, then holds exactly the
// pointer the pool handed out and later gives back, not a node plus the
// header's 16 bytes, which is how the compiler would see a block taken apart
// from its node and would judge every delete of it.
__attribute__((noinline)) void* str_pool_malloc(size_t n) {
    if (n == 0) return nullptr;
    if (n > foreign_capacity) out_of_memory(int64_t(n));
    return get_cstring_static(int64_t(n))->bytes();
}

void str_pool_free(void* p) {
    if (!p) return;
    str_node* node = header_of(p);
    // A capacity above the limit of C-style blocks marks memory the pool never
    // handed out; leaking it is safer than corrupting a free list.
    if (node->capacity > foreign_capacity) return;
    release_cstring(node);
}

namespace {

// A block keeps its place while the new size stays in its class; else the
// bytes move to a block taken by take (which may give none).
void* resize_block(void* p, size_t n, void* (*take)(size_t)) {
    if (!p) return take(n);
    if (n == 0) {
        str_pool_free(p);
        return nullptr;
    }
    str_node* node = header_of(p);
    if (node->capacity > foreign_capacity) return nullptr;
    int c = str_pool_class(node->capacity);
    if (c < str_pool_classes && c == str_pool_class(int64_t(n))) return p;
    void* q = take(n);
    if (!q) return nullptr;
    memcpy(q, p, node->capacity < n ? node->capacity : n);
    str_pool_free(p);
    return q;
}

}  // namespace

void* str_pool_realloc(void* p, size_t n) { return resize_block(p, n, str_pool_malloc); }

void* str_pool_try_malloc(size_t n) {
    if (n == 0 || n > foreign_capacity) return nullptr;
    str_node* node = take_block(int64_t(n), true);
    return node ? node->bytes() : nullptr;
}

void* str_pool_try_realloc(void* p, size_t n) { return resize_block(p, n, str_pool_try_malloc); }

bool str_pool_can_take(size_t n) {
    void* p = str_pool_try_malloc(n);
    if (!p) return false;
    str_pool_free(p);
    return true;
}

size_t str_pool_block_size(const void* p) { return p ? header_of(p)->capacity : 0; }

// The counters change under str_mutex on both threads; their readers take it too.
int64_t str_pool_bytes_allocated() {
    pool_guard held(pool.lock, "str_pool_bytes_allocated");
    return pool.bytes_from_system;
}

int64_t str_pool_bytes_in_use() {
    pool_guard held(pool.lock, "bytes_in_use");
    int64_t total = pool.bytes_in_use_shared;
    bool self_counted = false;
    for (thread_cache* tc : pool.caches) {
        if (!tc) continue;
        total += __atomic_load_n(&tc->in_use, __ATOMIC_RELAXED);
        if (tc == &cache) self_counted = true;
    }
    if (!self_counted) total += cache.in_use;
    return total;
}
int64_t str_pool_bytes_returned() {
    pool_guard held(pool.lock, "str_pool_bytes_returned");
    return pool.bytes_returned;
}
int str_pool_large_blocks() {
    pool_guard held(pool.lock, "str_pool_large_blocks");
    return pool.large_blocks;
}
uint32_t str_pool_nodes_made(int cls) {
    if (cls < 0 || cls >= str_pool_classes) return 0;
    pool_guard held(pool.lock, "str_pool_nodes_made");
    return pool.classes[cls].nodes_made;
}
void str_pool_dump() {}
void str_pool_quick_dump() {}

str get_meminfo() {
    char buf[64];
    str out;
    uint64_t total = 0;
    uint32_t made[str_pool_classes];
    int32_t large;
    {
        // Copied out, the text made after: making it takes blocks, and so
        // the lock again.
        pool_guard held(pool.lock, "get_meminfo");
        for (int c = 0; c < str_pool_classes; c++) made[c] = pool.classes[c].nodes_made;
        large = pool.large_blocks;
    }
    for (int c = 0; c < str_pool_classes; c++) total += uint64_t(class_size(c)) * made[c];
    str tail;
    for (int c = 0; c < str_pool_classes; c++) {
        int len = snprintf(buf, sizeof buf, " %lld/%u", static_cast<long long>(class_size(c)), made[c]);
        tail.append(buf, len);
    }
    int len = snprintf(buf, sizeof buf, " %d", large);
    tail.append(buf, len);
    len = snprintf(buf, sizeof buf, "%llu:", static_cast<unsigned long long>(total));
    out.append(buf, len);
    out += tail;
    return out;
}

#ifndef QUILM_POOL_MALLOC
// Every object of the program comes from the pool. A request for 0 bytes still
// gets a block of its own, so that distinct objects have distinct addresses.
void* operator new(size_t n) { return str_pool_malloc(n ? n : 1); }
void* operator new[](size_t n) { return str_pool_malloc(n ? n : 1); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return str_pool_malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return str_pool_malloc(n ? n : 1); }
void operator delete(void* p) noexcept { str_pool_free(p); }
void operator delete[](void* p) noexcept { str_pool_free(p); }
void operator delete(void* p, size_t) noexcept { str_pool_free(p); }
void operator delete[](void* p, size_t) noexcept { str_pool_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { str_pool_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { str_pool_free(p); }
#endif
