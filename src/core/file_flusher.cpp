#include "core/file_flusher.h"
#include "core/file.h"
#include "core/malloc_memory.h"
#include "core/log.h"
#include "core/str.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// ---- memory the background threads may touch ----

char* copy_text(const char* text) { return copy_bytes(text, int64_t(strlen(text)) + 1); }

struct text_hash {
    size_t operator()(const char* s) const {
        size_t h = 1469598103934665603ull;
        for (; *s; s++) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
        return h;
    }
};
struct text_equal {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

struct piece {
    int64_t offset;
    int64_t length;
    char* bytes;   // malloc'd
    int64_t room;  // bytes allocated at bytes
};

// One file waiting for its sync: the inode that was written, and the bytes to
// write again should the sync fail (an fsync error may drop the dirty pages,
// so the file itself can no longer be trusted to hold them).
struct pending_file {
    char* path;   // malloc'd, also the key of the map
    uint64_t device = 0;
    uint64_t inode = 0;
    mvector<piece> pieces;   // whole content from offset 0 and/or appended pieces
    int failures = 0;
};

using file_map = std::unordered_map<const char*, pending_file*, text_hash, text_equal,
                                    malloc_allocator<std::pair<const char* const, pending_file*>>>;
using directory_map = std::unordered_map<const char*, int, text_hash, text_equal,
                                         malloc_allocator<std::pair<const char* const, int>>>;

pending_file* new_pending(const char* path) {
    void* room = malloc(sizeof(pending_file));
    if (!room) abort();
    auto* f = new (room) pending_file;
    f->path = copy_text(path);
    return f;
}

void drop_pieces(pending_file* f) {
    for (piece& p : f->pieces) free(p.bytes);
    f->pieces.clear();
}

void delete_pending(pending_file* f) {
    drop_pieces(f);
    free(f->path);
    f->~pending_file();
    free(f);
}

// ---- state ----

// Freeing an inode's blocks waits on the device (milliseconds on some); the
// device serves many at once, so helpers are added while a backlog waits.
constexpr int release_thread_total = 8;
constexpr int release_backlog_per_thread = 4;
// A caller wakes a helper only once this many inodes wait; fewer are let go at
// the flusher's next pass (or by finish), so that a save does not pay a switch
// of threads for each inode it lets go.
constexpr int release_wake_backlog = 8;
constexpr long gather_nanoseconds = 50L * 1000 * 1000;     // lets a burst of saves share a pass
constexpr long retry_nanoseconds = 1000L * 1000 * 1000;    // after a pass that had failures
constexpr int file_group = 64;                             // descriptors a pass holds at once
constexpr int finish_failed_passes = 3;                    // finish gives up after these
// However the device behaves, a stop must end: finish waits no longer than
// this (a pass whose sync hangs on a dead device never ends by itself).
constexpr int finish_wait_seconds = 60;
constexpr int given_up_names_most = 8;                     // files a give-up line names
constexpr size_t message_most = 64;

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t work_cond = PTHREAD_COND_INITIALIZER;   // the flusher waits for work
pthread_cond_t idle_cond = PTHREAD_COND_INITIALIZER;   // finish waits for the flusher
pthread_cond_t release_cond = PTHREAD_COND_INITIALIZER;

file_map* pending_files = nullptr;
directory_map* pending_directories = nullptr;
mvector<char*>* messages = nullptr;
mvector<int>* release_queue = nullptr;
bool flusher_running = false;
bool stopping = false;
bool in_pass = false;
uint64_t in_pass_items = 0;   // files and directories of the pass under way
bool last_pass_failed = false;
// The flusher waits for work with nothing pending: only then does a hand-over
// wake it. While it gathers a burst or runs a pass it looks again by itself,
// so a wake per save would only cost a switch of threads.
bool flusher_idle = false;
int urgent = 0;             // finish calls waiting
uint64_t failed_passes = 0;
int releasing = 0;          // descriptors being closed right now
int release_threads = 0;
int release_most = 0;       // descriptors allowed to wait for release
pthread_t flusher_thread;

// Unnamed files made ahead of time (O_TMPFILE) in the directories that saves
// go to: creating an inode waits for the file system's journal while syncs
// run, for milliseconds, and only a helper can take that wait for the caller.
constexpr int spare_directory_total = 16;
constexpr int spares_per_directory = 4;
// The helper is woken only when a directory runs this low (or is new): each
// wake is a switch of threads, and it then fills every directory up again.
constexpr int spares_low_water = 1;
struct spare_directory {
    char* path = nullptr;          // absolute
    int fds[spares_per_directory];
    int count = 0;
    bool unsupported = false;      // the file system makes no unnamed files
    uint64_t last_use = 0;
};
spare_directory spare_directories[spare_directory_total];
uint64_t spare_clock = 0;
bool spare_thread_running = false;
bool spare_thread_idle = false;     // waiting for a directory to run low
pthread_t spare_thread;
pthread_cond_t spare_cond = PTHREAD_COND_INITIALIZER;
pthread_t release_thread_ids[release_thread_total];
bool hooks_installed = false;
std::atomic<bool> synchronous{false};
std::atomic<int> message_count{0};
file_flusher_counts counts;

int real_start_writeback(int fd) { return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
int real_sync_file(int fd) { return fdatasync(fd); }
int real_sync_directory(int fd) { return fsync(fd); }
int real_sync_file_system(int fd) { return syncfs(fd); }

constexpr file_sync_ops real_ops = {real_start_writeback, real_sync_file, real_sync_directory,
                                    real_sync_file_system};
// Swapped by tests while background threads may be using it: every member is
// read and written atomically.
file_sync_ops current_ops = real_ops;

void ensure_maps() {
    if (pending_files) return;
    pending_files = new (malloc(sizeof(file_map))) file_map;
    pending_directories = new (malloc(sizeof(directory_map))) directory_map;
    messages = new (malloc(sizeof(mvector<char*>))) mvector<char*>;
    release_queue = new (malloc(sizeof(mvector<int>))) mvector<int>;
}

// Called with the lock held.
void push_message(const char* line) {
    if (messages->size() >= message_most) return;
    messages->push_back(copy_text(line));
    message_count.store(int(messages->size()), std::memory_order_relaxed);
}

// Called with the lock held.
void add_message(const char* format, const char* path, int error) {
    char line[1024];
    snprintf(line, sizeof line, format, path, strerror(error));
    push_message(line);
}

void parent_of(const char* path, char* out, size_t room) {
    const char* slash = strrchr(path, '/');
    if (!slash) snprintf(out, room, ".");
    else if (slash == path) snprintf(out, room, "/");
    else snprintf(out, room, "%.*s", int(slash - path), path);
}

// Called with the lock held: a directory to sync in the coming pass.
void note_directory(const char* directory) {
    if (pending_directories->count(directory)) return;
    pending_directories->emplace(copy_text(directory), 0);
}

bool write_all_at(int fd, const piece& p) {
    int64_t done = 0;
    while (done < p.length) {
        ssize_t w = pwrite(fd, p.bytes + done, size_t(p.length - done), off_t(p.offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

struct pass_file {
    pending_file* file;
    int fd;
    bool failed;
    int error;   // errno of the failure
};

// ---- one pass, without the lock ----

void sync_group(mvector<pass_file>& group, uint64_t& synced, uint64_t& rewrites) {
    for (pass_file& g : group) {
        pending_file* f = g.file;
        bool rewrite = f->failures > 0;
        g.fd = open(f->path, (rewrite ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
        if (g.fd < 0) {
            // Gone (removed, or renamed away by a later write): nothing of it to keep.
            if (errno != ENOENT) {
                g.failed = true;
                g.error = errno;
            }
            continue;
        }
        file_status st;
        if (!file_status_of(g.fd, st) || st.device != f->device || st.inode != f->inode) {
            // Replaced since: the newer file has an entry of its own.
            close(g.fd);
            g.fd = -1;
            continue;
        }
        if (rewrite) {
            for (const piece& p : f->pieces)
                if (!g.failed && !write_all_at(g.fd, p)) {
                    g.failed = true;
                    g.error = errno;
                }
            rewrites++;
        }
        if (!g.failed) file_sync().start_writeback(g.fd);
    }
    for (pass_file& g : group) {
        if (g.fd < 0) continue;
        if (!g.failed && file_sync().sync_file(g.fd) != 0) {
            g.failed = true;
            g.error = errno;
        }
        if (!g.failed) synced++;
        close(g.fd);
        g.fd = -1;
    }
}

void* flusher_main(void*) {
    // Once stopping, no gather wait paces the passes: a device that keeps
    // failing would hold the exit in passes for ever.
    int failed_while_stopping = 0;
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!stopping && pending_files->empty() && pending_directories->empty()) {
            flusher_idle = true;
            pthread_cond_wait(&work_cond, &lock);
        }
        flusher_idle = false;
        if (stopping && ((pending_files->empty() && pending_directories->empty()) ||
                         failed_while_stopping >= finish_failed_passes))
            break;
        if (!urgent && !stopping) {
            // Let a burst gather: one pass then serves many saves.
            timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            long wait = last_pass_failed ? retry_nanoseconds : gather_nanoseconds;
            until.tv_nsec += wait;
            until.tv_sec += until.tv_nsec / 1000000000L;
            until.tv_nsec %= 1000000000L;
            while (!urgent && !stopping && pthread_cond_timedwait(&work_cond, &lock, &until) == 0) {
            }
        }
        // Inodes let go since the last pass, too few to have woken a helper.
        if (!release_queue->empty()) pthread_cond_broadcast(&release_cond);
        file_map* batch = pending_files;
        directory_map* directories = pending_directories;
        pending_files = new (malloc(sizeof(file_map))) file_map;
        pending_directories = new (malloc(sizeof(directory_map))) directory_map;
        in_pass = true;
        in_pass_items = batch->size() + directories->size();
        pthread_mutex_unlock(&lock);

        // Every file's directory is synced after the files: that makes their
        // renames durable, one sync per directory however many files.
        char parent[4096];
        for (auto& [path, f] : *batch) {
            parent_of(path, parent, sizeof parent);
            if (!directories->count(parent)) directories->emplace(copy_text(parent), 0);
        }
        mvector<pass_file> all;
        all.reserve(batch->size());
        for (auto& [path, f] : *batch) all.push_back({f, -1, false, 0});
        uint64_t synced = 0, rewrites = 0;
        for (size_t start = 0; start < all.size(); start += file_group) {
            size_t end = start + file_group < all.size() ? start + file_group : all.size();
            mvector<pass_file> group(all.begin() + long(start), all.begin() + long(end));
            sync_group(group, synced, rewrites);
            for (size_t k = start; k < end; k++) all[k].failed = group[k - start].failed;
        }
        mvector<std::pair<const char*, int>> failed_directories;
        for (auto& [path, tries] : *directories) {
            int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;   // gone with everything in it
            if (file_sync().sync_directory(fd) != 0) failed_directories.push_back({path, errno ? errno : EIO});
            close(fd);
        }

        pthread_mutex_lock(&lock);
        bool any_failed = !failed_directories.empty();
        counts.files_synced += synced;
        counts.rewrites += rewrites;
        counts.passes++;
        for (pass_file& g : all) {
            pending_file* f = g.file;
            if (!g.failed) {
                delete_pending(f);
                continue;
            }
            any_failed = true;
            counts.sync_failures++;
            // Once per file until it succeeds: a device that keeps failing
            // must not fill the log.
            if (f->failures == 0)
                add_message("Could not sync %s to disk (%s); writing it again from memory", f->path,
                            g.error ? g.error : EIO);
            auto newer = pending_files->find(f->path);
            if (newer == pending_files->end()) {
                f->failures++;
                pending_files->emplace(f->path, f);
            } else if (newer->second->device == f->device && newer->second->inode == f->inode) {
                // Appended to since: the failed pieces go first.
                pending_file* n = newer->second;
                mvector<piece> merged = static_cast<mvector<piece>&&>(f->pieces);
                for (piece& p : n->pieces) merged.push_back(p);
                n->pieces = static_cast<mvector<piece>&&>(merged);
                n->failures = f->failures + 1;
                f->pieces.clear();
                delete_pending(f);
            } else {
                delete_pending(f);   // replaced whole since: the newer file is what counts
            }
        }
        for (const auto& [path, error] : failed_directories) {
            counts.sync_failures++;
            add_message("Could not sync directory %s to disk (%s); trying again", path, error);
            note_directory(path);
        }
        for (auto& [path, tries] : *directories) free(const_cast<char*>(path));
        directories->~directory_map();
        free(directories);
        batch->~file_map();
        free(batch);
        if (any_failed) failed_passes++;
        if (any_failed && stopping) failed_while_stopping++;
        last_pass_failed = any_failed;
        in_pass = false;
        in_pass_items = 0;
        pthread_cond_broadcast(&idle_cond);
    }
    pthread_mutex_unlock(&lock);
    return nullptr;
}

void* release_main(void*) {
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!stopping && release_queue->empty()) pthread_cond_wait(&release_cond, &lock);
        if (release_queue->empty()) break;
        int fd = release_queue->back();
        release_queue->pop_back();
        releasing++;
        pthread_mutex_unlock(&lock);
        close(fd);   // the last reference: the inode's blocks are freed here
        pthread_mutex_lock(&lock);
        releasing--;
        counts.released++;
        if (release_queue->empty() && releasing == 0) pthread_cond_broadcast(&idle_cond);
    }
    pthread_mutex_unlock(&lock);
    return nullptr;
}

// Called with the lock held: a directory short of spares, or -1.
int spare_directory_wanting() {
    for (int i = 0; i < spare_directory_total; i++) {
        const spare_directory& d = spare_directories[i];
        if (d.path && !d.unsupported && d.count < spares_per_directory) return i;
    }
    return -1;
}

void* spare_main(void*) {
    pthread_mutex_lock(&lock);
    for (;;) {
        int i;
        while (!stopping && (i = spare_directory_wanting()) < 0) {
            spare_thread_idle = true;
            pthread_cond_wait(&spare_cond, &lock);
        }
        spare_thread_idle = false;
        if (stopping) break;
        char* path = copy_text(spare_directories[i].path);
        pthread_mutex_unlock(&lock);
        int fd = open(path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0640);
        int error = errno;
        pthread_mutex_lock(&lock);
        spare_directory& d = spare_directories[i];
        bool same = d.path && strcmp(d.path, path) == 0;
        free(path);
        if (fd < 0) {
            // Gone, or no unnamed files here: the callers create their own.
            if (same) {
                if (error == ENOENT || error == ENOTDIR) {
                    free(d.path);
                    d.path = nullptr;
                } else {
                    d.unsupported = true;
                }
            }
            continue;
        }
        if (same && d.count < spares_per_directory) {
            d.fds[d.count++] = fd;
        } else {
            pthread_mutex_unlock(&lock);
            close(fd);
            pthread_mutex_lock(&lock);
        }
    }
    pthread_mutex_unlock(&lock);
    return nullptr;
}

void forget_spares(bool close_them) {
    for (spare_directory& d : spare_directories) {
        if (close_them)
            for (int k = 0; k < d.count; k++) close(d.fds[k]);
        free(d.path);
        d = spare_directory();
    }
}

void stop_threads() {
    pthread_mutex_lock(&lock);
    bool flusher = flusher_running;
    int releasers = release_threads;
    bool spares = spare_thread_running;
    stopping = true;
    pthread_cond_broadcast(&work_cond);
    pthread_cond_broadcast(&release_cond);
    pthread_cond_broadcast(&spare_cond);
    pthread_mutex_unlock(&lock);
    if (flusher) pthread_join(flusher_thread, nullptr);
    if (spares) pthread_join(spare_thread, nullptr);
    for (int i = 0; i < releasers; i++) pthread_join(release_thread_ids[i], nullptr);
    pthread_mutex_lock(&lock);
    flusher_running = false;
    release_threads = 0;
    spare_thread_running = false;
    forget_spares(true);
    pthread_mutex_unlock(&lock);
}

// The monotonic clock's reading that many seconds from now: a bound the
// wall clock's steps neither shorten nor stretch.
timespec monotonic_after_seconds(int seconds) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += seconds;
    return at;
}

// Called with the lock held; false once the deadline has passed.
bool wait_until(pthread_cond_t& cond, const timespec& deadline) {
    return pthread_cond_clockwait(&cond, &lock, CLOCK_MONOTONIC, &deadline) != ETIMEDOUT;
}

// Appends the text to the line at at, within room; the place after it.
size_t append_text(char* line, size_t at, size_t room, const char* text) {
    int n = snprintf(line + at, room - at, "%s", text);
    return n < 0 ? at : std::min(room - 1, at + size_t(n));
}

// Called with the lock held, by finish on its way out: what it leaves
// unwritten, with the names of the first few files, so that an operator
// knows which files a stop may have left older than their last save.
void note_given_up() {
    size_t left = pending_files->size() + pending_directories->size();
    char line[1024];
    if (in_pass) {
        snprintf(line, sizeof line,
                 "Stopped waiting for the disk after %d seconds: %llu files or directories are still being synced "
                 "and may be left half written",
                 finish_wait_seconds, static_cast<unsigned long long>(in_pass_items));
        push_message(line);
    }
    if (left == 0) return;
    size_t at = size_t(snprintf(line, sizeof line,
                                "%zu files or directories could not be synced to disk; giving up for now:", left));
    size_t named = 0;
    auto name = [&](const char* path) {
        if (named == size_t(given_up_names_most)) return;
        at = append_text(line, at, sizeof line, named ? ", " : " ");
        at = append_text(line, at, sizeof line, path);
        named++;
    };
    for (const auto& [path, f] : *pending_files) name(path);
    for (const auto& [path, tries] : *pending_directories) name(path);
    if (named < left) {
        char more[48];
        snprintf(more, sizeof more, " and %zu more", left - named);
        append_text(line, at, sizeof line, more);
    }
    push_message(line);
}

void at_exit() {
    file_flusher_finish();
    // Whatever is written during the rest of the exit syncs on the writer.
    synchronous.store(true);
    stop_threads();
}

void lock_before_fork() { pthread_mutex_lock(&lock); }
void unlock_in_parent() { pthread_mutex_unlock(&lock); }

// The child has none of the parent's threads; what the parent handed over is
// the parent's to sync. The child starts its own flusher when it writes.
void reset_in_child() {
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&work_cond, nullptr);
    pthread_cond_init(&idle_cond, nullptr);
    pthread_cond_init(&release_cond, nullptr);
    pthread_cond_init(&spare_cond, nullptr);
    // The parent's spares stay the parent's; the child's copies only go.
    forget_spares(true);
    spare_thread_running = false;
    spare_thread_idle = false;
    pending_files = nullptr;
    pending_directories = nullptr;
    messages = nullptr;
    release_queue = nullptr;
    ensure_maps();
    message_count.store(0);
    flusher_running = false;
    stopping = false;
    in_pass = false;
    urgent = 0;
    releasing = 0;
    release_threads = 0;
}

// Called with the lock held.
void install_hooks() {
    if (hooks_installed) return;
    hooks_installed = true;
    pthread_atfork(lock_before_fork, unlock_in_parent, reset_in_child);
    atexit(at_exit);
}

// The helpers need little stack; a small one keeps them cheap to have around
// (and keeps fork quick in a process that has them).
constexpr size_t helper_stack_bytes = 128 * 1024;

int create_helper(pthread_t* thread, void* (*main)(void*)) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, helper_stack_bytes);
    int result = pthread_create(thread, &attributes, main, nullptr);
    pthread_attr_destroy(&attributes);
    return result;
}

// Called with the lock held; false when no thread could be made (the caller
// then syncs itself).
bool start_flusher() {
    if (flusher_running) return true;
    if (stopping) return false;
    install_hooks();
    if (create_helper(&flusher_thread, flusher_main) != 0) return false;
    flusher_running = true;
    return true;
}

// Called with the lock held: one helper at first, another whenever the
// backlog outgrows those there are.
void start_release_threads() {
    if (stopping || release_threads == release_thread_total) return;
    if (release_threads > 0 && int(release_queue->size()) < release_threads * release_backlog_per_thread) return;
    install_hooks();
    if (release_threads == 0) {
        rlimit limit;
        long files = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? long(limit.rlim_cur) : 1024;
        long most = files / 4;
        release_most = int(most < 16 ? 16 : most > 4096 ? 4096 : most);
    }
    if (create_helper(&release_thread_ids[release_threads], release_main) == 0) release_threads++;
}

}  // namespace

void file_sync_install(const file_sync_ops& ops) {
    __atomic_store_n(&current_ops.start_writeback, ops.start_writeback ? ops.start_writeback : real_ops.start_writeback,
                     __ATOMIC_RELEASE);
    __atomic_store_n(&current_ops.sync_file, ops.sync_file ? ops.sync_file : real_ops.sync_file, __ATOMIC_RELEASE);
    __atomic_store_n(&current_ops.sync_directory, ops.sync_directory ? ops.sync_directory : real_ops.sync_directory,
                     __ATOMIC_RELEASE);
    __atomic_store_n(&current_ops.sync_file_system,
                     ops.sync_file_system ? ops.sync_file_system : real_ops.sync_file_system, __ATOMIC_RELEASE);
}

void file_sync_restore() { file_sync_install(real_ops); }

file_sync_ops file_sync() {
    file_sync_ops ops;
    ops.start_writeback = __atomic_load_n(&current_ops.start_writeback, __ATOMIC_ACQUIRE);
    ops.sync_file = __atomic_load_n(&current_ops.sync_file, __ATOMIC_ACQUIRE);
    ops.sync_directory = __atomic_load_n(&current_ops.sync_directory, __ATOMIC_ACQUIRE);
    ops.sync_file_system = __atomic_load_n(&current_ops.sync_file_system, __ATOMIC_ACQUIRE);
    return ops;
}

void file_flusher_set_synchronous(bool on) {
    if (on) file_flusher_finish();
    synchronous.store(on);
}

bool file_flusher_synchronous() { return synchronous.load(); }

void file_flusher_hand_over_whole(const char* path, const char* text, int64_t length, uint64_t device,
                                  uint64_t inode) {
    char* copy = copy_bytes(text, length);
    pthread_mutex_lock(&lock);
    ensure_maps();
    if (!start_flusher()) {
        pthread_mutex_unlock(&lock);
        free(copy);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            file_sync().sync_file(fd);
            close(fd);
        }
        return;
    }
    auto it = pending_files->find(path);
    pending_file* f;
    if (it == pending_files->end()) {
        f = new_pending(path);
        pending_files->emplace(f->path, f);
    } else {
        f = it->second;
        drop_pieces(f);   // a whole write replaces everything before it
        f->failures = 0;
    }
    f->device = device;
    f->inode = inode;
    f->pieces.push_back({0, length, copy, length});
    if (flusher_idle) pthread_cond_signal(&work_cond);
    pthread_mutex_unlock(&lock);
}

void file_flusher_hand_over_append(const char* path, const char* bytes, int64_t length, int64_t offset,
                                   uint64_t device, uint64_t inode) {
    pthread_mutex_lock(&lock);
    ensure_maps();
    if (!start_flusher()) {
        pthread_mutex_unlock(&lock);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            file_sync().sync_file(fd);
            close(fd);
        }
        return;
    }
    auto it = pending_files->find(path);
    pending_file* f;
    if (it == pending_files->end()) {
        f = new_pending(path);
        pending_files->emplace(f->path, f);
    } else {
        f = it->second;
        // A different inode: the file was made anew since; its old pieces are moot.
        if (f->device != device || f->inode != inode) {
            drop_pieces(f);
            f->failures = 0;
        }
    }
    f->device = device;
    f->inode = inode;
    // An append right behind the last piece joins it, in room that doubles:
    // a journal's appends to one file took a copy each.
    piece* last = f->pieces.empty() ? nullptr : &f->pieces.back();
    if (last && last->offset + last->length == offset) {
        if (last->length + length > last->room) {
            int64_t room = std::max(last->room * 2, std::max(last->length + length, int64_t(256)));
            char* grown = static_cast<char*>(realloc(last->bytes, size_t(room)));
            if (!grown) abort();
            last->bytes = grown;
            last->room = room;
        }
        memcpy(last->bytes + last->length, bytes, size_t(length));
        last->length += length;
    } else {
        f->pieces.push_back({offset, length, copy_bytes(bytes, length), length});
    }
    if (flusher_idle) pthread_cond_signal(&work_cond);
    pthread_mutex_unlock(&lock);
}

void file_flusher_hand_over_directory(const char* path) {
    pthread_mutex_lock(&lock);
    ensure_maps();
    if (!start_flusher()) {
        pthread_mutex_unlock(&lock);
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            file_sync().sync_directory(fd);
            close(fd);
        }
        return;
    }
    note_directory(path);
    if (flusher_idle) pthread_cond_signal(&work_cond);
    pthread_mutex_unlock(&lock);
}

void file_flusher_release(int fd) {
    if (fd < 0) return;
    pthread_mutex_lock(&lock);
    ensure_maps();
    start_release_threads();
    if (release_threads == 0 || int(release_queue->size()) + releasing >= release_most) {
        // Too many waiting already: the caller lets go itself.
        counts.released_by_caller++;
        pthread_mutex_unlock(&lock);
        close(fd);
        return;
    }
    release_queue->push_back(fd);
    if (int(release_queue->size()) >= release_wake_backlog) pthread_cond_signal(&release_cond);
    pthread_mutex_unlock(&lock);
}

void file_flusher_finish() {
    pthread_mutex_lock(&lock);
    ensure_maps();
    timespec deadline = monotonic_after_seconds(finish_wait_seconds);
    bool in_time = true;
    if (flusher_running) {
        urgent++;
        uint64_t failed_at_start = failed_passes;
        pthread_cond_signal(&work_cond);
        while (in_time && (in_pass || !pending_files->empty() || !pending_directories->empty()) &&
               failed_passes - failed_at_start < uint64_t(finish_failed_passes)) {
            pthread_cond_signal(&work_cond);
            in_time = wait_until(idle_cond, deadline);
        }
        urgent--;
        // Given up, the flusher may be inside its next pass already: urgent let
        // it start that one without its wait, and a pass writes a failed file
        // again piece by piece outside the lock. A stop that ended the process
        // now would leave the file half written again, older bytes where newer
        // ones were. With urgent lowered the flusher waits before any further
        // pass, so the one under way is the last to wait for.
        while (in_time && in_pass) in_time = wait_until(idle_cond, deadline);
        note_given_up();
    }
    while (in_time && (!release_queue->empty() || releasing > 0)) {
        pthread_cond_broadcast(&release_cond);
        in_time = wait_until(idle_cond, deadline);
    }
    pthread_mutex_unlock(&lock);
    file_flusher_log_failures();
}

void file_flusher_log_failures() {
    if (message_count.load(std::memory_order_relaxed) == 0) return;
    if (!log_enabled(log_general, 1)) return;   // another thread, or nobody listens: keep them
    mvector<char*> taken;
    pthread_mutex_lock(&lock);
    ensure_maps();
    taken.swap(*messages);
    message_count.store(0);
    pthread_mutex_unlock(&lock);
    for (char* m : taken) {
        log_message(log_general, 1, 0, str(m));
        free(m);
    }
}

file_flusher_counts file_flusher_counts_now() {
    pthread_mutex_lock(&lock);
    ensure_maps();
    file_flusher_counts c = counts;
    c.pending = pending_files->size() + pending_directories->size() + in_pass_items;
    pthread_mutex_unlock(&lock);
    return c;
}

int file_flusher_take_spare(const char* directory) {
    if (directory[0] != '/') return -1;
    pthread_mutex_lock(&lock);
    ensure_maps();
    spare_directory* found = nullptr;
    spare_directory* oldest = &spare_directories[0];
    for (spare_directory& d : spare_directories) {
        if (d.path && strcmp(d.path, directory) == 0) {
            found = &d;
            break;
        }
        if (!d.path || (oldest->path && d.last_use < oldest->last_use)) oldest = &d;
    }
    int fd = -1;
    if (!found && !stopping) {
        // The directory used longest ago gives way; its spares are plain
        // empty unnamed files, cheap to let go on a helper.
        for (int k = 0; k < oldest->count; k++) release_queue->push_back(oldest->fds[k]);
        if (oldest->count) {
            start_release_threads();
            pthread_cond_signal(&release_cond);
        }
        free(oldest->path);
        *oldest = spare_directory();
        oldest->path = copy_text(directory);
        found = oldest;
    }
    if (found) {
        found->last_use = ++spare_clock;
        if (found->count > 0) {
            fd = found->fds[--found->count];
            counts.spares_used++;
        }
        if (!found->unsupported && !stopping) {
            install_hooks();
            if (!spare_thread_running && create_helper(&spare_thread, spare_main) == 0) spare_thread_running = true;
            else if (spare_thread_idle && found->count <= spares_low_water) pthread_cond_signal(&spare_cond);
        }
    }
    pthread_mutex_unlock(&lock);
    return fd;
}
