// Memory for background threads that must not draw on the buffer pool (its
// lock does nothing before the server's threads start): containers and copies
// that live in malloc'd memory.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

template <class T>
struct malloc_allocator {
    using value_type = T;
    malloc_allocator() = default;
    template <class U>
    malloc_allocator(const malloc_allocator<U>&) {}
    T* allocate(size_t n) {
        void* p = malloc(n * sizeof(T));
        if (!p) abort();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { free(p); }
    template <class U>
    bool operator==(const malloc_allocator<U>&) const { return true; }
};

template <class T>
using mvector = std::vector<T, malloc_allocator<T>>;

// A malloc'd copy of the bytes (one byte for an empty or negative length).
inline char* copy_bytes(const char* data, int64_t length) {
    char* p = static_cast<char*>(malloc(size_t(length > 0 ? length : 1)));
    if (!p) abort();
    if (length > 0) memcpy(p, data, size_t(length));
    return p;
}
