// The one lock type of the system: a recursive mutex that, at a debug level above
// 0, records who locked it from where and for how long, and reports misuse and
// long holds to "mutex.txt". All named mutexes do nothing until a second thread starts.
#pragma once
#include <pthread.h>
#include <cstdint>

extern bool named_mutex_disabled;

class named_mutex {
public:
    // Constant-initialised, so that global mutexes exist before any constructor runs.
    constexpr named_mutex() : mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    ~named_mutex();
    named_mutex(const named_mutex&) = delete;
    named_mutex& operator=(const named_mutex&) = delete;

    void lock(const char* location, int code) {
        if (named_mutex_disabled) return;
        if (get_debug_level() == 0) { pthread_mutex_lock(&mutex); return; }
        lock_debug(location, code);
    }
    void unlock(const char* location, int code) {
        if (named_mutex_disabled) return;
        if (get_debug_level() == 0) { pthread_mutex_unlock(&mutex); return; }
        unlock_debug(location, code);
    }
    void set_name(const char* n) { name = n; }
    // The level may be set by one thread while the other locks: the settings
    // change it at run time.
    void set_debug_level(unsigned level) { __atomic_store_n(&debug_level, level, __ATOMIC_RELAXED); }
    unsigned get_debug_level() const { return __atomic_load_n(&debug_level, __ATOMIC_RELAXED); }
    // True when lock and unlock would record history: data that is safe without
    // the lock may then skip it at level 0 and still show in the records above it.
    bool records() const { return !named_mutex_disabled && get_debug_level() != 0; }
    void trace_location(const char*, int) {}
    void report(int code, const char* message, const char* location);

    struct record { const char* location = nullptr; int32_t code = 0; int32_t depth = 0; };
    static constexpr int history_size = 128;
    int history_count() const { return count; }
    // i = 0 is the newest record
    const record& history_at(int i) const { return history[(next - 1 - i + 2 * history_size) % history_size]; }
    bool owned() const { return has_owner; }

private:
    pthread_mutex_t mutex;
    pthread_t owner = 0;
    bool has_owner = false;
    uint64_t lock_time = 0;
    const char* name = nullptr;
    record history[history_size] = {};
    int count = 0;
    int next = 0;
    unsigned debug_level = 0;

    void lock_debug(const char* location, int code);
    void unlock_debug(const char* location, int code);
    void add_record(const char* location, int code, int delta);
};

// Holds a named mutex for a scope, locking and unlocking with one location and code.
class named_mutex_guard {
public:
    named_mutex_guard(named_mutex& m, const char* where, int code = 0) : mutex(m), location(where), code(code) {
        mutex.lock(location, code);
    }
    ~named_mutex_guard() { mutex.unlock(location, code); }
    named_mutex_guard(const named_mutex_guard&) = delete;
    named_mutex_guard& operator=(const named_mutex_guard&) = delete;

private:
    named_mutex& mutex;
    const char* location;
    int code;
};

// The control thread's and the RTP thread's marker mutexes.
extern named_mutex ctrl_run_mutex;
extern named_mutex srv_run_mutex;

// Called by the start-up just before the second thread is created.
void named_mutex_enable();
