// The buffer pool: one allocator for str nodes and every object made with new.
// 22 power-of-two size classes from 32 bytes to 64 MiB, refilled in 32 KiB
// batches, which go back to the system only when a trim finds every block of
// one free; larger blocks are allocated singly.
#pragma once
#include <cstddef>
#include <cstdint>

struct str_node;

constexpr int str_pool_classes = 22;
constexpr int64_t str_pool_largest_block = 2147450880;   // 2 GiB less 32 KiB

int str_pool_class(int64_t n);
// The data bytes of the block that get_cstring_static(n) hands out.
int64_t str_pool_capacity_for(int64_t n);
// Safe from any thread without str_mutex: each thread takes and gives back
// blocks through its own cache and the pool locks its shared lists and counters
// itself, once named mutexes are on (the daemon turns them on before it starts
// its second thread; a test program that starts a thread must do so itself).
// Callers that record string operations hold the mutex around them.
str_node* get_cstring_static(int64_t n);
void release_cstring(str_node* block);

void* str_pool_malloc(size_t n);
void str_pool_free(void* p);
void* str_pool_realloc(void* p, size_t n);
size_t str_pool_block_size(const void* p);
// As str_pool_malloc and str_pool_realloc, but nullptr (the old block kept)
// where the system has no memory left, instead of the end of the process:
// for requests a script makes, which it is told of rather than the daemon ending.
void* str_pool_try_malloc(size_t n);
void* str_pool_try_realloc(void* p, size_t n);
// Whether a block of n bytes can be had now: one is taken and given back,
// so that the allocation that follows on this thread takes that same block
// (a size class's), or very likely finds room (a large block).
bool str_pool_can_take(size_t n);

// Gives back to the system every refill batch whose blocks are all free on
// the shared lists (the calling thread's own cache goes there first), then
// what malloc holds free; the bytes of the batches given back. It walks a
// class's lists after taking them off the pool, so other threads wait on the
// pool only while it takes them and puts back what stays, whatever their
// length; meanwhile they refill that class from malloc.
int64_t str_pool_trim();
// Whether a trim is worth its look: at least str_pool_trim_least bytes of the
// pool are free, at least as many as are in use, and that much more than
// after the last trim, or more at all str_pool_trim_pause_s after it.
bool str_pool_trim_due();
constexpr int64_t str_pool_trim_least = int64_t(16) << 20;
constexpr int str_pool_trim_pause_s = 30;

class str;
str get_meminfo();
int64_t str_pool_bytes_allocated();
int64_t str_pool_bytes_in_use();
int64_t str_pool_bytes_returned();
int str_pool_large_blocks();
uint32_t str_pool_nodes_made(int cls);
void str_pool_dump();
void str_pool_quick_dump();
