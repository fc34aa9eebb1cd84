#include "storage/save_log_writers.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/format.h"
#include "storage/save_log.h"
#include "core/thread_safety.h"
#include "storage/save_log_state.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace save_log_internal {

namespace {

// A pass with many files shares them out to helpers: each file costs tens of
// microseconds in the kernel, most of it outside the directory's lock. Only a
// burst is worth it: the writers of one directory take turns at its lock,
// spinning while they wait, which in the passes of steady traffic (a few
// hundred files) cost more than the time they saved.
constexpr int writers_most = 3;
// A pass of at least this many files of a directory is a burst: helpers are
// woken, and each file's writeback starts as it is written (see apply_mode).
constexpr size_t shared_pass_least = 1024;

// The process's id for temporary names, taken once (and again in a forked
// child, which must not reuse its parent's names).
std::atomic<int> own_pid{0};
int process_id() {
    static bool hooked = [] {
        pthread_atfork(nullptr, nullptr, [] { own_pid.store(0); });
        return true;
    }();
    (void)hooked;
    int pid = own_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = int(getpid());
        own_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::atomic<unsigned> temp_counter{0};

// Names of the files a pass writes are built by copies: a formatting call per
// file was most of the applier's own work.
char* put_text(char* at, const char* text, size_t length) {
    memcpy(at, text, length);
    return at + length;
}

// The number's decimal text at at, terminated; returns the terminator's place.
char* put_number(char* at, int64_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = format_decimal_before(end, value);
    at = put_text(at, first, size_t(end - first));
    *at = 0;
    return at;
}

bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// The record's text as a file that does not exist: written whole into an
// unnamed file (O_TMPFILE), its writeback started, then linked under its name,
// where it appears with the whole text: one directory insert instead of a
// temporary name's create and rename. False when not done so (the name is
// taken after all: the hint was wrong; or the file system makes no unnamed
// files): the rename below writes it then.
//
// A file that exists keeps the rename. Swapping it with a spare file of the
// directory (RENAME_EXCHANGE) spares the directory changes, but to keep a power
// loss from putting the swap on stable storage ahead of the text, the spare
// must be truncated and given new blocks: its old blocks are freed on the
// applier then (with a discard where the file system is mounted so), where
// the rename has the replaced inode freed on the flusher's helpers.
std::atomic<bool> unnamed_files_refused{false};   // test seam
std::atomic<bool> no_unnamed_files{false};
std::atomic<bool> exchange_refused{false};   // test seam
std::atomic<bool> no_exchange{false};
std::atomic<uint64_t> linked_count{0}, renamed_count{0}, exchanged_count{0};

// How a pass puts its records into their files. With the log durable, a power
// loss before the pass's sync of the file system leaves the log unemptied, and
// its replay writes every file of the pass again; without it, each file must
// reach the disk before its name does. Starting each file's writeback as it is
// written costs more than the file's creation, but in a burst it keeps the
// disk busy meanwhile, where one sync at the end would write thousands of
// files while the callers fill the other log.
struct apply_mode {
    bool log_durable = false;
    bool start_writeback = true;   // per file, before it takes its name
};

bool create_unnamed(const char* directory, const char* path, const record& r, const apply_mode& mode) {
    bool log_durable = mode.log_durable;
    if (unnamed_files_refused.load(std::memory_order_relaxed) || no_unnamed_files.load(std::memory_order_relaxed))
        return false;
    int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, file_create_mode);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) no_unnamed_files.store(true);
        return false;
    }
    struct stat st;
    bool ok = write_all(fd, r.text, r.text_length) && (log_durable || fstat(fd, &st) == 0);
    // As for a renamed file: the blocks are allocated and on their way before
    // the name is given (see apply_mode).
    if (ok && mode.start_writeback) file_sync().start_writeback(fd);
    char self[40];
    put_number(put_text(self, "/proc/self/fd/", 14), fd);
    // AT_EMPTY_PATH would need a capability; the descriptor's /proc link does not.
    if (ok) ok = linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
    // The name holds the whole text already; an error closing is the later
    // sync's to find.
    close(fd);
    if (!ok) return false;
    linked_count.fetch_add(1, std::memory_order_relaxed);
    if (!log_durable)
        file_flusher_hand_over_whole(path, r.text, int64_t(r.text_length), uint64_t(st.st_dev), uint64_t(st.st_ino));
    return true;
}

// With the log durable, a file that exists trades places with its new text
// (RENAME_EXCHANGE) and the old inode's name, now the temporary one, goes:
// ext4 flushes the new file's data inside a plain rename over a file (the
// guard for writers that never sync), one allocation and one device request
// per file on the applier, where the pass's sync writes them all together. The
// order of data and name needs no guard here, as a power loss before that
// sync replays the log. A reader sees the old or the new file whole, as with
// a rename. False when not done so (the file system has no exchange, or the
// name is gone): the rename does it then.
bool exchange_into_place(const char* tmp, const char* path) {
    if (exchange_refused.load(std::memory_order_relaxed) || no_exchange.load(std::memory_order_relaxed)) return false;
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) no_exchange.store(true);
        return false;
    }
    // The target holds the new text already; a temporary name left behind is
    // removed by the directory's next opening, as after a death.
    if (unlink(tmp) != 0) note_failure("Could not remove", tmp);
    exchanged_count.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Puts one record into its file: a new one linked from an unnamed file
// (above), else the whole text under a temporary name renamed over the target
// ("<target>.tmp-<pid>-<n>", the atomic write's naming, so that the clean-up at
// opening removes what a death leaves); or the file removed. Nothing is synced
// here. With the log durable the pass syncs the file system once before it
// empties the log; else the file is handed to the flusher, which syncs it
// within a second. An inode that someone has open is never written again: a
// reader that opened the file before (a streamed configuration export, a
// backup copying the directory) reads it whole as it was.
bool apply(const char* directory, const record& r, const apply_mode& mode) {
    bool log_durable = mode.log_durable;
    char path[4096];
    size_t directory_length = strlen(directory);
    size_t name_length = strnlen(r.name, r.name_length);
    size_t n = directory_length + 1 + name_length;
    if (n >= sizeof path) return false;
    char* end = put_text(path, directory, directory_length);
    *end++ = '/';
    *put_text(end, r.name, name_length) = 0;
    if (r.kind == kind_remove) {
        if (unlink(path) != 0) {
            if (errno == ENOENT) return true;
            note_failure("Could not remove", path);
            return false;
        }
        if (!log_durable) file_flusher_hand_over_directory(directory);
        return true;
    }
    if (r.fresh && create_unnamed(directory, path, r, mode)) return true;
    char tmp[4200];
    char* tmp_numbers = put_text(put_text(tmp, path, n), ".tmp-", 5);
    auto next_name = [&] {
        char* at = put_number(tmp_numbers, process_id());
        *at++ = '-';
        put_number(at, temp_counter.fetch_add(1));
    };
    next_name();
    int fd = -1;
    // A name that exists already (a leftover of a process that had our id)
    // is passed over.
    for (int attempt = 0; attempt < 16; attempt++) {
        fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_create_mode);
        if (fd >= 0 || errno != EEXIST) break;
        next_name();
    }
    if (fd < 0) {
        note_failure("Could not open for writing", tmp);
        return false;
    }
    struct stat st;
    bool ok = write_all(fd, r.text, r.text_length) && (log_durable || fstat(fd, &st) == 0);
    // The new file's blocks are allocated and on their way before its name
    // takes the old one's place, so that a power loss leaves the old content
    // rather than an empty file (see apply_mode). (A failure here is the
    // later sync's to find.)
    if (ok && mode.start_writeback) file_sync().start_writeback(fd);
    if (close(fd) != 0) ok = false;
    // The replaced inode is held open across the rename and let go on the
    // flusher's helpers: freeing its blocks (a discard on some mounts) would
    // otherwise happen inside the rename, on the applier.
    int held = ok && !r.fresh ? open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    // Only a file trades places: a rename fails on a directory in the way,
    // and the record is tried again once that is gone.
    struct stat old_st;
    bool placed = ok && held >= 0 && log_durable && !mode.start_writeback && fstat(held, &old_st) == 0 &&
                  S_ISREG(old_st.st_mode) && exchange_into_place(tmp, path);
    if (!placed && (!ok || rename(tmp, path) != 0)) {
        note_failure("Could not write", path);
        unlink(tmp);
        if (held >= 0) close(held);
        return false;
    }
    if (held >= 0) file_flusher_release(held);
    renamed_count.fetch_add(1, std::memory_order_relaxed);
    if (!log_durable)
        file_flusher_hand_over_whole(path, r.text, int64_t(r.text_length), uint64_t(st.st_dev), uint64_t(st.st_ino));
    return true;
}

// ---- the helpers ----
// The applier itself is writer 0; helpers take the others' share of a large
// directory's files: each takes the next few names in turn, so that a name is
// written by one writer only.
struct shared_pass {
    const char* directory = nullptr;
    mvector<record>* batch = nullptr;
    const mvector<size_t>* todo = nullptr;
    apply_mode mode;
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> written{0};
    mvector<size_t> failed[writers_most];
};

// What the applier and its helpers share, under one lock.
struct writers_state {
    checked_mutex lock;
    checked_condition work_cond;   // helpers wait there for a pass
    checked_condition done_cond;   // the applier waits there for them
    shared_pass* current_share GUARDED_BY(lock) = nullptr;
    uint64_t share_generation GUARDED_BY(lock) = 0;
    int writers_busy GUARDED_BY(lock) = 0;
    int helpers_running GUARDED_BY(lock) = 0;
    int helpers_wanted GUARDED_BY(lock) = -1;   // writers beyond the applier, from the number of processors
};

writers_state writers;

constexpr size_t share_step = 8;

void write_share(shared_pass& job, int writer) {
    size_t n = job.todo->size();
    uint64_t written = 0;
    for (;;) {
        size_t from = job.next.fetch_add(share_step);
        if (from >= n) break;
        size_t to = std::min(n, from + share_step);
        for (size_t k = from; k < to; k++) {
            size_t index = (*job.todo)[k];
            if (apply(job.directory, (*job.batch)[index], job.mode)) written++;
            else job.failed[writer].push_back(index);
        }
    }
    job.written.fetch_add(written);
}

void* helper_main(void* argument) {
    int writer = int(reinterpret_cast<intptr_t>(argument));
    uint64_t seen = 0;
    writers.lock.lock();
    for (;;) {
        while (writers.share_generation == seen) writers.work_cond.wait(writers.lock);
        seen = writers.share_generation;
        shared_pass* job = writers.current_share;
        writers.lock.unlock();
        if (job) write_share(*job, writer);
        writers.lock.lock();
        if (job && --writers.writers_busy == 0) writers.done_cond.signal();
    }
    return nullptr;
}

// Called on the applier: the helpers there are (started on first need).
int helpers_ready() {
    checked_lock held(writers.lock);
    if (writers.helpers_wanted < 0) {
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        writers.helpers_wanted = int(std::max(0L, std::min(long(writers_most - 1), processors - 1)));
    }
    while (writers.helpers_running < writers.helpers_wanted) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 128 * 1024);
        pthread_t thread;
        int result = pthread_create(&thread, &attributes, helper_main,
                                    reinterpret_cast<void*>(intptr_t(writers.helpers_running + 1)));
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            writers.helpers_wanted = writers.helpers_running;
            break;
        }
        pthread_detach(thread);
        writers.helpers_running++;
    }
    return writers.helpers_running;
}


}  // namespace

void apply_batch(const char* directory, mvector<record>& batch, mvector<size_t>& failed, uint64_t& written,
                 uint64_t& superseded, uint64_t& moot_removals, bool log_durable) {
    size_t n = batch.size();
    // The records grouped by name in a table of their own (open addressing),
    // each name's newest and oldest record kept: a sort by name was a fifth
    // of the applier's time.
    struct name_group {
        size_t newest, oldest, count;
    };
    mvector<name_group> groups;
    groups.reserve(n);
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    mvector<size_t> table(slots, ~size_t(0));
    for (size_t i = 0; i < n; i++) {
        const record& r = batch[i];
        size_t at = size_t(fnv1a(r.name, r.name_length)) & (slots - 1);
        for (;; at = (at + 1) & (slots - 1)) {
            size_t g = table[at];
            if (g == ~size_t(0)) {
                table[at] = groups.size();
                groups.push_back({i, i, 1});
                break;
            }
            const record& q = batch[groups[g].newest];
            if (q.name_length != r.name_length || memcmp(q.name, r.name, r.name_length) != 0) continue;
            name_group& group = groups[g];
            if (r.seq > batch[group.newest].seq) group.newest = i;
            if (r.seq < batch[group.oldest].seq) group.oldest = i;
            group.count++;
            break;
        }
    }
    mvector<size_t> todo;
    todo.reserve(groups.size());
    for (const name_group& group : groups) {
        superseded += group.count - 1;
        // A file made within the pass (its first save knew it not to exist)
        // and removed again has nothing on disk to remove: the pass leaves
        // the name alone instead of asking the file system for a file it
        // never got.
        const record& newest = batch[group.newest];
        const record& oldest = batch[group.oldest];
        bool made_in_pass = oldest.kind == kind_write && oldest.fresh;
        if (newest.kind == kind_remove && made_in_pass) {
            moot_removals++;
        } else {
            // Likewise its last text is the first the name gets: written
            // unnamed and linked, with no old inode to look for.
            if (made_in_pass) batch[group.newest].fresh = true;
            todo.push_back(group.newest);
        }
    }
    bool burst = todo.size() >= shared_pass_least;
    apply_mode mode;
    mode.log_durable = log_durable;
    mode.start_writeback = !log_durable || burst;
    // Only with a durable log: the flusher's hand-overs are made by the applier alone.
    int helpers = log_durable && burst ? helpers_ready() : 0;
    if (helpers == 0) {
        for (size_t index : todo) {
            if (apply(directory, batch[index], mode)) written++;
            else failed.push_back(index);
        }
        return;
    }
    shared_pass job;
    job.directory = directory;
    job.batch = &batch;
    job.todo = &todo;
    job.mode = mode;
    {
        checked_lock held(writers.lock);
        writers.current_share = &job;
        writers.writers_busy = helpers;
        writers.share_generation++;
        writers.work_cond.broadcast();
    }
    write_share(job, 0);
    {
        checked_lock held(writers.lock);
        while (writers.writers_busy > 0) writers.done_cond.wait(writers.lock);
        writers.current_share = nullptr;
    }
    written += job.written.load();
    for (const mvector<size_t>& f : job.failed) failed.insert(failed.end(), f.begin(), f.end());
}

void writer_counts(save_log_counts& c) {
    c.files_linked = linked_count.load();
    c.files_renamed = renamed_count.load();
    c.files_exchanged = exchanged_count.load();
}

void writers_reset_in_child() {
    own_pid.store(0);
    // The helpers stayed with the parent.
    writers.lock.reset_in_child();
    writers.work_cond.reset_in_child();
    writers.done_cond.reset_in_child();
    // Alone in the child: no other thread can hold the lock just made.
    checked_lock held(writers.lock);
    writers.current_share = nullptr;
    writers.writers_busy = 0;
    writers.helpers_running = 0;
}

}  // namespace save_log_internal

using namespace save_log_internal;

void save_log_refuse_unnamed_files(bool refuse) { unnamed_files_refused.store(refuse); }
void save_log_refuse_exchange(bool refuse) { exchange_refused.store(refuse); }
