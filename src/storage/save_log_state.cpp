/*
 * Holds the one shared state object and the small helpers around it: making its containers,
 * closing a log's files, and building paths and deadlines. Failures pass through a one-place
 * mailbox: note_failure overwrites the text and raises a flag, and log_failures later takes the
 * text out, so of several failures between two calls only the last is logged, while failure_count
 * counts each.
 */
#include "storage/save_log_state.h"
#include "core/log.h"
#include "core/str.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <time.h>
#include <unistd.h>

namespace save_log_internal {

// Constant-initialised: the exit's settling may use it after every destructor.
constinit log_state shared;

namespace {
std::atomic<bool> failure_noted{false};
char failure_text[4608] GUARDED_BY(shared.failure_lock);   // the latest failure, for the control thread to log
}  // namespace

void close_files(directory_log* d) {
    for (int i = 0; i < 2; i++) {
        file_append_map_drop(d->map[i]);
        if (d->fd[i] >= 0) close(d->fd[i]);
        // A second call then skips the close, whose number may belong to another file by now.
        d->fd[i] = -1;
    }
}

timespec monotonic_after_seconds(int seconds) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += seconds;
    return at;
}

void ensure_state() {
    // Stands for all three containers: they are made together under the lock, or the process
    // aborts.
    if (!shared.logs) {
        void* room = malloc(sizeof(log_map));
        if (!room) abort();
        shared.logs = new (room) log_map;
        room = malloc(sizeof(mvector<directory_log*>));
        if (!room) abort();
        shared.ready_logs = new (room) mvector<directory_log*>;
        room = malloc(sizeof(mvector<directory_log*>));
        if (!room) abort();
        shared.recovering_logs = new (room) mvector<directory_log*>;
    }
}

void note_failure(const char* what, const char* path) {
    // Read first, as the calls below may change errno.
    int e = errno;
    shared.failure_lock.lock();
    snprintf(failure_text, sizeof failure_text, "%.64s %.4096s: %.256s", what, path, strerror(e));
    shared.failure_lock.unlock();
    shared.failure_count.fetch_add(1);
    failure_noted.store(true);
}

void log_failures() {
    if (!failure_noted.load(std::memory_order_relaxed)) return;
    // Cleared before the copy: a failure noted in between raises it again and is at worst logged
    // twice, not lost.
    failure_noted.store(false);
    char line[sizeof failure_text];
    shared.failure_lock.lock();
    memcpy(line, failure_text, sizeof line);
    shared.failure_lock.unlock();
    LOG_AT(log_general, 1, 0, str(line));
}

// "data/" under "/a/b" gives "/a/b/data", which needs room for 10. Dots and symbolic links stay as
// given.
bool absolute_path(const str& directory, char* out, size_t room) {
    size_t length = size_t(directory.length());
    while (length > 1 && directory.data()[length - 1] == '/') length--;
    if (length == 0) return false;
    size_t at = 0;
    if (directory.data()[0] != '/') {
        if (!getcwd(out, room)) return false;
        at = strlen(out);
        if (at + 1 >= room) return false;
        // In the root directory getcwd's "/" already ends in the separator.
        if (at > 1) out[at++] = '/';
    }
    if (at + length + 1 > room) return false;
    memcpy(out + at, directory.data(), length);
    out[at + length] = 0;
    return true;
}

}  // namespace save_log_internal
