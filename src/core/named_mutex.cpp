/*
 * Slow paths of the named mutex, reached when mutexes are enabled and the debug level is not 0.
 * Each lock and unlock adds a record to a ring, and the nesting depth in the newest record is the
 * base for the next one. The ring, the owner and the lock time are updated after the mutex is
 * taken and before it is released, so the mutex itself guards them. Misuse and long holds go to
 * report, which appends the ring to a text file.
 */
#include "core/named_mutex.h"
#include "core/clock.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

constinit bool named_mutex_disabled = true;

constinit named_mutex ctrl_run_mutex;
constinit named_mutex srv_run_mutex;

void named_mutex_enable() { named_mutex_disabled = false; }

named_mutex::~named_mutex() {
    if (get_debug_level() != 0 && count > 0 && history_at(0).depth > 0)
        report(0, "Destructor called when mutex still locked", nullptr);
    pthread_mutex_destroy(&mutex);
}

void named_mutex::add_record(const char* location, int code, int delta) {
    // Lock, lock, unlock gives depths 1, 2, 1; an unlock as the very first record gets 0, not -1.
    int depth = count > 0 ? history_at(0).depth + delta : (delta > 0 ? 1 : 0);
    history[next] = record{location, code, depth};
    if (count < history_size) count++;
    next = (next + 1) % history_size;
}

void named_mutex::lock_debug(const char* location, int code) {
    timespec deadline;
    // pthread_mutex_timedlock expects an absolute CLOCK_REALTIME time, not a duration.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 15;
    if (pthread_mutex_timedlock(&mutex, &deadline) != 0) {
        report(code, "Locking the mutex timed out", location);
        // A timeout only leaves a report: the wait then goes on without limit.
        pthread_mutex_lock(&mutex);
    }
    owner = pthread_self();
    has_owner = true;
    add_record(location, code, +1);
    lock_time = get_debug_level() >= 2 ? scheduler_now().v : 0;
}

void named_mutex::unlock_debug(const char* location, int code) {
    if (count == 0) report(code, "Unlocking without previous locking", location);
    // A lock_time of 0 means none was taken, as when the level rose to 2 during the hold.
    if (get_debug_level() >= 2 && lock_time != 0) {
        if (usec_time::diff_ms(scheduler_now(), usec_time(lock_time)) > 500)
            report(code, "Mutex was locked for more than 500 ms", location);
    }
    // Must precede the real unlock, after which another thread may write the same fields.
    add_record(location, code, -1);
    if (history_at(0).depth <= 0) {
        has_owner = false;
        lock_time = 0;
    }
    if (pthread_mutex_unlock(&mutex) != 0) report(code, "Unlocking the mutex failed", location);
}

namespace {
// Reports are written with plain system calls: the mutex being reported may be
// the string mutex itself, so nothing here may allocate from the pool.
void append_line(int fd, const char* line) {
    size_t n = strlen(line);
    while (n > 0) {
        // A short write continues with the rest of the line.
        ssize_t w = ::write(fd, line, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        line += w;
        n -= size_t(w);
    }
}
}  // namespace

void named_mutex::report(int code, const char* message, const char* location) {
    int fd = ::open("mutex.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return;
    char line[512];
    if (location)
        snprintf(line, sizeof line, "%s: %s %d\r\n", message, location, code);
    else
        snprintf(line, sizeof line, "Alert: %s %d\r\n", message, code);
    append_line(fd, line);
    if (name) {
        snprintf(line, sizeof line, "Name: %s\r\n", name);
        append_line(fd, line);
    }
    snprintf(line, sizeof line, "Time: %lld\r\n", static_cast<long long>(usec_time::now().seconds()));
    append_line(fd, line);
    snprintf(line, sizeof line, "PID: %d\r\n", static_cast<int>(getpid()));
    append_line(fd, line);
    // Newest record first.
    for (int i = 0; i < count; i++) {
        const record& r = history_at(i);
        snprintf(line, sizeof line, "  [%d] %s:%d\r\n", r.depth, r.location ? r.location : "", r.code);
        append_line(fd, line);
    }
    ::close(fd);
}
