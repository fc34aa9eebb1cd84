#include "storage/save_log_replay.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "storage/save_log_applier.h"
#include "storage/save_log_record.h"
#include "storage/save_log_state.h"
#include "storage/save_log_writers.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace save_log_internal {

namespace {

// Every directory on the way to and including the absolute path.
void make_directories(const char* absolute) {
    char path[4096];
    size_t n = strlen(absolute);
    if (n >= sizeof path) return;
    memcpy(path, absolute, n + 1);
    for (size_t i = 1; i <= n; i++) {
        if (path[i] != '/' && path[i] != 0) continue;
        char keep = path[i];
        path[i] = 0;
        mkdir(path, directory_create_mode);
        path[i] = keep;
    }
}

}  // namespace

void replay_files(const char* directory, left_records* left) {
    mvector<char> content[2];
    int fds[2] = {-1, -1};
    off_t ends[2] = {0, 0}, sizes[2] = {0, 0};
    uint64_t newest[2] = {0, 0};
    mvector<record> found;
    for (int i = 0; i < 2; i++) {
        char path[4200];
        snprintf(path, sizeof path, "%s/%s", directory, log_names[i]);
        fds[i] = open(path, O_RDWR | O_CLOEXEC);
        if (fds[i] < 0) continue;
        log_file_read read;
        read_log_records(fds[i], content[i], found, read);
        shared.next_seq = std::max(shared.next_seq, read.start);
        sizes[i] = read.size;
        ends[i] = read.end;
        newest[i] = read.newest;
    }
    bool ok = true;
    if (!found.empty()) {
        std::sort(found.begin(), found.end(), [](const record& a, const record& b) { return a.seq < b.seq; });
        mvector<size_t> failed;
        uint64_t written = 0, superseded = 0, moot_removals = 0;
        apply_batch(directory, found, failed, written, superseded, moot_removals, true);
        ok = failed.empty();
        shared.counts.recovered += written;
        shared.next_seq = std::max(shared.next_seq, found.back().seq + 1);
        if (ok && left) {
            left->kept = true;
            for (int i = 0; i < 2; i++) {
                left->fd[i] = fds[i];
                left->end[i] = ends[i];
                left->size[i] = sizes[i];
                left->newest[i] = newest[i];
            }
            return;
        }
        // The files are on stable storage before the log that holds them goes.
        int any = fds[0] >= 0 ? fds[0] : fds[1];
        if (ok && file_sync().sync_file_system(any) != 0) {
            note_failure("Could not sync the file system of", directory);
            ok = false;
        }
    }
    for (int fd : fds) {
        // Kept when something could not be written: the next opening tries again.
        if (fd >= 0 && ok && ftruncate(fd, 0) != 0) note_failure("Could not empty", log_names[0]);
        if (fd >= 0) close(fd);
    }
}

directory_log* adopt_left(const char* absolute, left_records& left) {
    void* room = malloc(sizeof(directory_log));
    if (!room) abort();
    auto* d = new (room) directory_log;
    d->path = copy_bytes(absolute, strlen(absolute) + 1);
    // Saves append behind the newer of the left records until recover_logs
    // is done: that file is the one that may have to stay longer.
    d->current = left.newest[1] > left.newest[0] ? 1 : 0;
    for (int i = 0; i < 2; i++) {
        d->fd[i] = left.fd[i];
        if (d->fd[i] < 0) {
            char path[4200];
            snprintf(path, sizeof path, "%s/%s", absolute, log_names[i]);
            d->fd[i] = open(path, O_RDWR | O_CREAT | O_CLOEXEC, file_create_mode);
            left.end[i] = off_t(file_header_bytes);
            if (d->fd[i] >= 0 && !start_file(d->fd[i], shared.next_seq, 0)) {
                close(d->fd[i]);
                d->fd[i] = -1;
            }
        }
        // A file without a header has its records from its first byte.
        d->end[i] = d->recovered_end[i] = left.end[i];
        d->size[i] = std::max(left.size[i], left.end[i]);
    }
    if (d->fd[0] >= 0 && d->fd[1] >= 0 && start_applier()) {
        d->recovering = true;
        shared.recovering_count.fetch_add(1);
        shared.recovering_logs->push_back(d);
        shared.logs->emplace(d->path, d);
        shared.work_cond.signal();
        return d;
    }
    // Without both files or the applier the records are made durable here
    // and the files emptied, as an opening without the log does; they are
    // kept when the sync fails, for the next opening.
    bool synced = false;
    for (int fd : d->fd)
        if (fd >= 0) {
            synced = file_sync().sync_file_system(fd) == 0;
            if (!synced) note_failure("Could not sync the file system of", absolute);
            break;
        }
    for (int fd : d->fd) {
        if (fd >= 0 && synced && ftruncate(fd, 0) != 0) note_failure("Could not empty", log_names[0]);
        if (fd >= 0) close(fd);
    }
    free(d->path);
    d->~directory_log();
    free(d);
    return nullptr;
}

directory_log* log_of(const char* absolute) {
    auto it = shared.logs->find(absolute);
    if (it != shared.logs->end()) return it->second;
    // Opening with the lock held keeps two threads from opening the same log;
    // it happens once per directory.
    left_records left;
    replay_files(absolute, shared.enabled ? &left : nullptr);
    if (left.kept) {
        directory_log* adopted = adopt_left(absolute, left);
        if (adopted) return adopted;
    }
    void* room = malloc(sizeof(directory_log));
    if (!room) abort();
    auto* d = new (room) directory_log;
    d->path = copy_bytes(absolute, strlen(absolute) + 1);
    for (int i = 0; i < 2; i++) {
        char path[4200];
        snprintf(path, sizeof path, "%s/%s", absolute, log_names[i]);
        d->fd[i] = open(path, O_RDWR | O_CREAT | O_CLOEXEC, file_create_mode);
        if (d->fd[i] < 0 && errno == ENOENT) {
            // A table's first save makes its directory, as a write of its file would.
            make_directories(absolute);
            d->fd[i] = open(path, O_RDWR | O_CREAT | O_CLOEXEC, file_create_mode);
        }
        // The replay emptied it, unless some record could not be written: the
        // file is then kept whole for the next opening, and saves meanwhile
        // write their files.
        struct stat st;
        if (d->fd[i] >= 0 &&
            (fstat(d->fd[i], &st) != 0 || st.st_size != 0 || !start_file(d->fd[i], shared.next_seq, 0))) {
            close(d->fd[i]);
            d->fd[i] = -1;
        }
        d->end[i] = d->size[i] = off_t(file_header_bytes);
    }
    if (d->fd[0] < 0 || d->fd[1] < 0) {
        // Tried again at the next save; meanwhile saves write their files.
        for (int fd : d->fd)
            if (fd >= 0) close(fd);
        free(d->path);
        d->~directory_log();
        free(d);
        return nullptr;
    }
    shared.logs->emplace(d->path, d);
    return d;
}

}  // namespace save_log_internal
