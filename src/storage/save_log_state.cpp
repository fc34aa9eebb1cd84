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

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t sync_lock = PTHREAD_MUTEX_INITIALIZER;   // callers syncing a log
pthread_cond_t work_cond = PTHREAD_COND_INITIALIZER;
pthread_cond_t idle_cond = PTHREAD_COND_INITIALIZER;
log_map* logs = nullptr;
mvector<directory_log*>* ready_logs = nullptr;
mvector<directory_log*>* recovering_logs = nullptr;   // waiting for recover_logs
std::atomic<int> recovering_count{0};
bool enabled = false;
bool applier_running = false;
bool applying = false;
bool held = false;
uint64_t next_seq = 1;
uint64_t retry_waiting = 0;              // queued records that failed before
uint64_t stalled_waiting = 0;            // queued records of directories whose recovery failed
uint64_t applied_end = 0;                // every record numbered below is in its file (or failed)
bool gathering = false;                  // the applier waits for more records before a pass
int settlers = 0;                        // callers waiting for the applier
std::atomic<uint64_t> queued_total{0};   // records queued or being written to their files
std::atomic<uint64_t> queued_bytes{0};   // encoded bytes of records not yet emptied from a log
pthread_mutex_t failure_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint64_t> failure_count{0};
save_log_counts counts;

namespace {
std::atomic<bool> failure_noted{false};
char failure_text[4608];   // the latest failure, for the control thread to log
}  // namespace

void close_files(directory_log* d) {
    for (int i = 0; i < 2; i++) {
        file_append_map_drop(d->map[i]);
        if (d->fd[i] >= 0) close(d->fd[i]);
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
    if (!logs) {
        void* room = malloc(sizeof(log_map));
        if (!room) abort();
        logs = new (room) log_map;
        room = malloc(sizeof(mvector<directory_log*>));
        if (!room) abort();
        ready_logs = new (room) mvector<directory_log*>;
        room = malloc(sizeof(mvector<directory_log*>));
        if (!room) abort();
        recovering_logs = new (room) mvector<directory_log*>;
    }
}

void note_failure(const char* what, const char* path) {
    int e = errno;
    pthread_mutex_lock(&failure_lock);
    snprintf(failure_text, sizeof failure_text, "%.64s %.4096s: %.256s", what, path, strerror(e));
    pthread_mutex_unlock(&failure_lock);
    failure_count.fetch_add(1);
    failure_noted.store(true);
}

void log_failures() {
    if (!failure_noted.load(std::memory_order_relaxed)) return;
    failure_noted.store(false);
    char line[sizeof failure_text];
    pthread_mutex_lock(&failure_lock);
    memcpy(line, failure_text, sizeof line);
    pthread_mutex_unlock(&failure_lock);
    LOG_AT(log_general, 1, 0, str(line));
}

bool absolute_path(const str& directory, char* out, size_t room) {
    size_t length = size_t(directory.length());
    while (length > 1 && directory.data()[length - 1] == '/') length--;
    if (length == 0) return false;
    size_t at = 0;
    if (directory.data()[0] != '/') {
        if (!getcwd(out, room)) return false;
        at = strlen(out);
        if (at + 1 >= room) return false;
        if (at > 1) out[at++] = '/';
    }
    if (at + length + 1 > room) return false;
    memcpy(out + at, directory.data(), length);
    out[at + length] = 0;
    return true;
}

}  // namespace save_log_internal
