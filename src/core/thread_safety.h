// Which lock guards which data, marked so that clang's thread-safety analysis
// (-Wthread-safety, on in the clang builds) checks each access and each call
// that needs a lock held (gcc reads no marks); and a mutex and condition so marked.
#pragma once
#include <pthread.h>
#include <time.h>

#if defined(__clang__)
#define QUILM_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUILM_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) QUILM_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY QUILM_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) QUILM_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) QUILM_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUILM_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUILM_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUILM_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUILM_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUILM_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) QUILM_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QUILM_THREAD_ATTRIBUTE(no_thread_safety_analysis)

// A plain (not recursive) pthread mutex. Constant-initialised, so that a
// global one works before any constructor runs and after every destructor.
class CAPABILITY("mutex") checked_mutex {
public:
    constexpr checked_mutex() = default;
    checked_mutex(const checked_mutex&) = delete;
    checked_mutex& operator=(const checked_mutex&) = delete;

    void lock() ACQUIRE() { pthread_mutex_lock(&mutex); }
    void unlock() RELEASE() { pthread_mutex_unlock(&mutex); }
    // In a forked child, where its holder (another thread of the parent) is gone.
    void reset_in_child() { pthread_mutex_init(&mutex, nullptr); }
    pthread_mutex_t* native() { return &mutex; }

private:
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

// Held for the rest of the scope.
class SCOPED_CAPABILITY checked_lock {
public:
    explicit checked_lock(checked_mutex& m) ACQUIRE(m) : held(m) { held.lock(); }
    ~checked_lock() RELEASE() { held.unlock(); }
    checked_lock(const checked_lock&) = delete;
    checked_lock& operator=(const checked_lock&) = delete;

private:
    checked_mutex& held;
};

// A condition waited for with its mutex held (released during the wait).
class checked_condition {
public:
    constexpr checked_condition() = default;
    checked_condition(const checked_condition&) = delete;
    checked_condition& operator=(const checked_condition&) = delete;

    void wait(checked_mutex& m) REQUIRES(m) { pthread_cond_wait(&cond, m.native()); }
    // Until the wall clock reads until; pthread_cond_timedwait's result.
    int wait_until(checked_mutex& m, const timespec& until) REQUIRES(m) {
        return pthread_cond_timedwait(&cond, m.native(), &until);
    }
    // Until that clock reads until; pthread_cond_clockwait's result.
    int wait_until(checked_mutex& m, clockid_t clock, const timespec& until) REQUIRES(m) {
        return pthread_cond_clockwait(&cond, m.native(), clock, &until);
    }
    void signal() { pthread_cond_signal(&cond); }
    void broadcast() { pthread_cond_broadcast(&cond); }
    void reset_in_child() { pthread_cond_init(&cond, nullptr); }

private:
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
};
