// What scripts keep beside their heaps (images and fonts, hash contexts,
// timeouts, pending HTTP, DNS and database requests, WebSocket clients, the
// work of a native while it runs) counts against one budget per owner: each
// tenant's scripts together, and the system's. A native that would pass it is
// refused with a script error instead of taking the memory, so that no
// script makes the daemon run out. The heaps themselves are bounded each by
// js_context_memory_limit and counted in js_memory_bytes, apart from this.
#pragma once
#include <cstdint>

struct duk_hthread;
typedef struct duk_hthread duk_context;

// The most one owner's scripts keep beside their heaps: as much as one heap.
constexpr int64_t script_memory_budget = 64LL * 1024 * 1024;

// Takes the bytes for the owner (0 the system, else a tenant); false, and
// nothing taken, when they would pass its budget.
bool script_memory_take(int owner, int64_t bytes);
void script_memory_give(int owner, int64_t bytes);
// What the owner's scripts keep now.
int64_t script_memory_held(int owner);
// What all scripts keep beside their heaps.
int64_t script_memory_total();
// Takes the bytes for the owner, or refuses the native (the script error
// "system.<native>: <why>" and the owner's log line); does not return then.
void script_memory_require(duk_context* ctx, const char* native, int owner, int64_t bytes);
// Every count goes (tests).
void script_memory_clear();

// Memory a native needs only while it runs, taken for the script's owner
// (refused as above) and given back when the native returns or throws;
// unless kept, when what it made outlives the native (and gives it back).
class script_memory_hold {
public:
    script_memory_hold(duk_context* ctx, const char* native, int64_t bytes);
    ~script_memory_hold();
    int owner_of_bytes() const { return owner; }
    void keep() { bytes = 0; }
    script_memory_hold(const script_memory_hold&) = delete;
    script_memory_hold& operator=(const script_memory_hold&) = delete;

private:
    int owner = 0;
    int64_t bytes = 0;
};
