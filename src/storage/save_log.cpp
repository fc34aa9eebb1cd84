#include "storage/save_log.h"
#include "core/malloc_memory.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/format.h"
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
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// ---- memory the applier may touch ----

uint64_t fnv1a(const char* data, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; i++) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return h;
}

// The records' checksum, eight bytes a step: byte by byte, the sum was a
// tenth of an append's cost. Each step maps the state one to one, so that a
// record changed in any one word never keeps its sum.
uint64_t record_sum(const char* data, size_t length) {
    constexpr uint64_t mix = 0xff51afd7ed558ccdull;
    uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        memcpy(&w, data + i, 8);
        h = (h ^ w) * mix;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    memcpy(&w, data + i, length - i);
    h = (h ^ w) * mix;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

struct text_hash {
    size_t operator()(const char* s) const { return size_t(fnv1a(s, strlen(s))); }
};
struct text_equal {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

// ---- the record ----
// magic, body length, sequence number, kind, name length, name, text, checksum
// of everything before it. Little-endian, as written by this machine.
constexpr uint32_t record_magic = 0x32534c51;   // "QLS2": summed by record_sum
// Written by earlier builds and still read: summed byte by byte with fnv1a.
constexpr uint32_t record_magic_bytewise = 0x31534c51;   // "QLS1"
constexpr size_t header_bytes = 4 + 4 + 8 + 1 + 2;
constexpr size_t trailer_bytes = 8;
constexpr size_t name_most = 255;
constexpr char kind_write = 'w';
constexpr char kind_remove = 'x';

// One record as the applier keeps it: its encoded bytes (what is written to the
// log again after a failure) and where its parts lie in them.
struct record {
    uint64_t seq;
    char kind;
    char* bytes;         // malloc'd, the whole encoded record
    size_t length;       // of bytes
    const char* name;    // in bytes, not terminated
    size_t name_length;
    const char* text;    // in bytes
    size_t text_length;
    // The caller knew the file not to exist (a row that never had one): it is
    // made unnamed and linked, and there is no old inode to hold across a
    // rename. Only a hint: were it wrong, the link fails and the rename
    // replaces the file, letting the old inode go inside it, on the applier;
    // and a removal in the same pass leaves that file alone (a table is wrong
    // only about an empty file, which its loading passed over as no row).
    bool fresh;
};

void free_record(record& r) { free(r.bytes); }

// A record's name as a key: it points into the record's bytes, which live as
// long as the list that holds the record.
struct name_key {
    const char* name;
    size_t length;
    bool operator==(const name_key& o) const { return length == o.length && memcmp(name, o.name, length) == 0; }
};
struct name_key_hash {
    size_t operator()(const name_key& k) const { return size_t(fnv1a(k.name, k.length)); }
};
// Each name of a list of records with the place of its newest record there (the
// list is in sequence order, so that is its last record of the name).
using name_index = std::unordered_map<name_key, size_t, name_key_hash, std::equal_to<name_key>,
                                      malloc_allocator<std::pair<const name_key, size_t>>>;

// Appends a record to a list and notes it the newest of its name there.
void push_indexed(mvector<record>& list, name_index& index, const record& r) {
    list.push_back(r);
    index.insert_or_assign(name_key{r.name, r.name_length}, list.size() - 1);
}

// The newest record of a name in an indexed list, or null.
const record* newest_in(const mvector<record>& list, const name_index& index, const char* name, size_t length) {
    auto it = index.find(name_key{name, length});
    return it == index.end() ? nullptr : &list[it->second];
}

// Decodes one record at data (at most available bytes); false when what is
// there is not a whole, intact record.
bool decode(const char* data, size_t available, record& r) {
    if (available < header_bytes + trailer_bytes) return false;
    uint32_t magic, body;
    memcpy(&magic, data, 4);
    memcpy(&body, data + 4, 4);
    if (magic != record_magic && magic != record_magic_bytewise) return false;
    size_t total = 16 + size_t(body) + trailer_bytes;
    if (body < 3 || total > available) return false;
    uint64_t sum;
    memcpy(&sum, data + total - trailer_bytes, 8);
    size_t summed = total - trailer_bytes;
    if (sum != (magic == record_magic ? record_sum(data, summed) : fnv1a(data, summed))) return false;
    uint16_t name_length;
    memcpy(&r.seq, data + 8, 8);
    r.kind = data[16];
    memcpy(&name_length, data + 17, 2);
    if (name_length == 0 || size_t(name_length) + 3 > body) return false;
    if (r.kind != kind_write && r.kind != kind_remove) return false;
    r.bytes = const_cast<char*>(data);
    r.length = total;
    r.name = data + header_bytes;
    r.name_length = name_length;
    r.text = r.name + name_length;
    r.text_length = size_t(body) - 3 - name_length;
    r.fresh = false;
    return true;
}

// ---- a directory's log ----
// A log file begins with a header: magic, four bytes of nothing, and the
// lowest sequence number its records may have. Emptying a file rewrites the
// header with a new start and lets the following records overwrite the old
// ones in place: a sync of the log then writes only data, no size change
// through the file system's journal. Replay stops at the first record that is
// not whole or lies below the start (one left from an earlier filling). A
// file without the header (written before it existed) holds records from
// its first byte.
constexpr uint32_t header_magic = 0x31484c51;   // "QLH1"
constexpr size_t file_header_bytes = 16;
// An emptied file larger than this is cut back, so that one burst does not
// keep its size for ever.
constexpr off_t file_keep_most = 8L * 1024 * 1024;

bool pwrite_all(int fd, const char* data, size_t length, off_t at) {
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        at += n;
        length -= size_t(n);
    }
    return true;
}

// Empties a log file for records from start on; false when it could not.
bool start_file(int fd, uint64_t start, off_t size) {
    if (size > file_keep_most && ftruncate(fd, 0) != 0) return false;
    char header[file_header_bytes] = {};
    memcpy(header, &header_magic, 4);
    memcpy(header + 8, &start, 8);
    return pwrite_all(fd, header, sizeof header, 0);
}

constexpr const char* log_names[2] = {"saves-0.log", "saves-1.log"};

// A log file's mapping grows in powers of two from this, up to the most; past
// that its records are written.
constexpr off_t map_least = 64 * 1024;
constexpr off_t map_most = 64L << 20;
// A group of more bytes than this is written rather than copied into the
// mapping: each page the copy touches first faults, marks the file changed
// and takes a journal handle, several times a write's cost per page (a
// writer's pass of hundreds of rows appends hundreds of pages at once).
constexpr size_t map_copy_most = 64 * 1024;

// A pass with many files shares them out to helpers: each file costs tens of
// microseconds in the kernel, most of it outside the directory's lock. Only a
// burst is worth it: the writers of one directory take turns at its lock,
// spinning while they wait, which in the passes of steady traffic (a few
// hundred files) cost more than the time they saved.
constexpr int writers_most = 3;
// A pass of at least this many files of a directory is a burst: helpers are
// woken, and each file's writeback starts as it is written (see apply_mode).
constexpr size_t shared_pass_least = 1024;

struct directory_log {
    char* path;                 // absolute, malloc'd; also the key of the map
    int fd[2] = {-1, -1};
    off_t end[2] = {0, 0};      // where the next record of each file goes
    off_t size[2] = {0, 0};     // the largest end each file has had
    int current = 0;            // the file the callers append to
    mvector<record> queue;      // appended to the current file, not yet taken
    name_index queue_names;     // of queue, kept with it
    // The records the applier took from this directory and has not finished
    // with: readers find a save there until its file is surely written. Set and
    // cleared under the lock; the applier only reads the records meanwhile.
    const mvector<record>* in_flight = nullptr;
    name_index in_flight_names;   // of *in_flight, set and cleared with it
    uint64_t appended_seq[2] = {0, 0};   // the newest record appended to each file
    uint64_t synced_seq[2] = {0, 0};     // ... and synced by a caller or the applier (under sync_lock)
    bool ready = false;         // listed in ready_logs
    // Taken by a pass that has not emptied its log file yet (set and cleared
    // under the lock).
    bool in_pass = false;
    // Opened on records a process that ended left in both files: they are in
    // their files already but not yet synced, and stay in the log until the
    // applier's sync of the file system (see recover_logs).
    bool recovering = false;
    bool recovery_tried = false;
    off_t recovered_end[2] = {0, 0};   // where each file's left records end
    // A retired file a pass could not empty (-1: none): after the file
    // system's sync failed, its records went into the current file again and
    // that file's sync failed too (or a record could not go there), so this
    // is still where they are on stable storage. The callers stay on the
    // current file meanwhile, and the file is emptied only once a pass has
    // put every record it took into synced row files (set and cleared by the
    // applier under the lock).
    int kept = -1;
    // Each file's mapping, into which callers copy their records: an append
    // costs no system call. Grown by callers under the lock on the current
    // file only; the applier releases a retired file's pages before its sync,
    // drops the mapping of a file it cuts back, and clears a refusal when it
    // empties the file.
    file_append_map map[2];
};

// The current file mapped far enough for records up to end; false when it
// cannot be (the caller writes them then).
bool map_for(directory_log* d, int file, off_t end) {
    if (!file_append_map_cover(d->map[file], d->fd[file], end, map_least, map_most)) return false;
    d->size[file] = std::max(d->size[file], off_t(d->map[file].mapped));
    return true;
}

// A retired file's pages leave the process before its sync: the sync then
// writes them without taking each one from the process's mappings (a flush
// of every processor's address cache per page), and they leave its resident
// size. Their dirt stays with the file's pages.
void release_pages(directory_log* d, int file) {
    file_append_map_release(d->map[file], 0, d->map[file].mapped);
}

// A directory's log file emptied (start_file). A file cut back loses its
// mapping first, as no page past a file's end may be touched.
bool empty_file(directory_log* d, int file, uint64_t start, off_t size) {
    if (size > file_keep_most) file_append_map_drop(d->map[file]);
    d->map[file].refused = false;
    return start_file(d->fd[file], start, size);
}

void close_files(directory_log* d) {
    for (int i = 0; i < 2; i++) {
        file_append_map_drop(d->map[i]);
        if (d->fd[i] >= 0) close(d->fd[i]);
        d->fd[i] = -1;
    }
}

using log_map = std::unordered_map<const char*, directory_log*, text_hash, text_equal,
                                   malloc_allocator<std::pair<const char* const, directory_log*>>>;

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t sync_lock = PTHREAD_MUTEX_INITIALIZER;   // callers syncing a log
pthread_cond_t work_cond = PTHREAD_COND_INITIALIZER;
pthread_cond_t idle_cond = PTHREAD_COND_INITIALIZER;
log_map* logs = nullptr;
mvector<directory_log*>* ready_logs = nullptr;
mvector<directory_log*>* recovering_logs = nullptr;   // waiting for recover_logs
std::atomic<int> recovering_count{0};
mvector<char>* encode_buffer = nullptr;
bool enabled = false;
bool applier_running = false;
bool applying = false;
bool held = false;
bool hooks_installed = false;
uint64_t next_seq = 1;
uint64_t retry_waiting = 0;              // queued records that failed before
uint64_t stalled_waiting = 0;            // queued records of directories whose recovery failed
uint64_t applied_end = 0;                // every record numbered below is in its file (or failed)
bool gathering = false;                  // the applier waits for more records before a pass
int settlers = 0;                        // callers waiting for the applier
std::atomic<uint64_t> queued_total{0};   // records queued or being written to their files
std::atomic<uint64_t> queued_bytes{0};   // encoded bytes of records not yet emptied from a log
std::atomic<bool> failure_noted{false};
pthread_mutex_t failure_lock = PTHREAD_MUTEX_INITIALIZER;
char failure_text[4608];                  // the latest failure, for the control thread to log
std::atomic<uint64_t> failure_count{0};
save_log_counts counts;
pthread_t applier_thread;

void settle(bool whole, const timespec* deadline = nullptr);

// The saves of an open group, per directory, held on the thread that opened
// it until it closes; a newer save of a name takes the place of the older.
struct group_item {
    char kind;
    bool fresh;
    char* name;   // malloc'd, terminated
    char* text;   // malloc'd; null when empty
    size_t text_length;
};

struct group_directory {
    char* absolute;   // malloc'd
    str directory;    // as the saves named it
    mvector<group_item> items;
};

struct group_hook {
    void (*write)(void* context);
    void* context;
};

struct save_group_state {
    int depth = 0;
    mvector<group_directory>* held = nullptr;
    size_t items = 0;
    size_t bytes = 0;
    mvector<group_hook>* hooks = nullptr;
};

thread_local save_group_state group;

constexpr long retry_nanoseconds = 200L * 1000 * 1000;   // after a pass with failures
constexpr long gather_nanoseconds = 200L * 1000 * 1000;   // a pass waits this long for more records
// However the device behaves, a stop must end: it waits for the applier no
// longer than this (a pass whose sync hangs on a dead device never ends).
constexpr int finish_wait_seconds = 60;
constexpr int finish_names_most = 8;   // directories the stop's line names

// The monotonic clock's reading that many seconds from now: a bound the wall
// clock's steps neither shorten nor stretch.
timespec monotonic_after_seconds(int seconds) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += seconds;
    return at;
}

// The clock reading a condition wait of that many nanoseconds ends at.
timespec realtime_after(long nanoseconds) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += nanoseconds;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
    }
    return until;
}
// Records (and their bytes) waiting for the applier, at most: callers that
// outrun it for long wait for its pass, so that memory stays bounded and what
// returned is in a synced log well within the second. A pass takes its whole
// backlog, and the records appended meanwhile wait for the next pass's log
// sync: a larger backlog makes passes that a busy disk stretches over
// seconds, both the callers' wait and what a power loss costs. A smaller one
// makes passes frequent under a steady stream of saves: every pass costs its
// syncs and writes the files that were made and not yet removed (a sign-in's
// challenge row lives for a millisecond), whatever its size. At tens of
// thousands of records a second, half of this still starts a pass well
// before its gathering time is over.
constexpr uint64_t backlog_most = 8192;
constexpr uint64_t backlog_bytes_most = 16u << 20;

void ensure_state() {
    if (!logs) {
        void* room = malloc(sizeof(log_map));
        if (!room) abort();
        logs = new (room) log_map;
        room = malloc(sizeof(mvector<directory_log*>));
        if (!room) abort();
        ready_logs = new (room) mvector<directory_log*>;
        room = malloc(sizeof(mvector<char>));
        if (!room) abort();
        encode_buffer = new (room) mvector<char>;
        room = malloc(sizeof(mvector<directory_log*>));
        if (!room) abort();
        recovering_logs = new (room) mvector<directory_log*>;
    }
}

// Called by the applier (lock not held) or by the recovery on the caller.
// Either lock may be held by the caller; the failure text has its own.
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

// ---- the writers of a pass ----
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

pthread_mutex_t writers_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t writers_cond = PTHREAD_COND_INITIALIZER;   // helpers wait for a pass
pthread_cond_t writers_done = PTHREAD_COND_INITIALIZER;   // the applier waits for them
shared_pass* current_share = nullptr;
uint64_t share_generation = 0;
int writers_busy = 0;
int helpers_running = 0;
int helpers_wanted = -1;   // writers beyond the applier, from the number of processors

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
    pthread_mutex_lock(&writers_lock);
    for (;;) {
        while (share_generation == seen) pthread_cond_wait(&writers_cond, &writers_lock);
        seen = share_generation;
        shared_pass* job = current_share;
        pthread_mutex_unlock(&writers_lock);
        if (job) write_share(*job, writer);
        pthread_mutex_lock(&writers_lock);
        if (job && --writers_busy == 0) pthread_cond_signal(&writers_done);
    }
    return nullptr;
}

// Called on the applier: the helpers there are (started on first need).
int helpers_ready() {
    pthread_mutex_lock(&writers_lock);
    if (helpers_wanted < 0) {
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        helpers_wanted = int(std::max(0L, std::min(long(writers_most - 1), processors - 1)));
    }
    while (helpers_running < helpers_wanted) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 128 * 1024);
        pthread_t thread;
        int result = pthread_create(&thread, &attributes, helper_main,
                                    reinterpret_cast<void*>(intptr_t(helpers_running + 1)));
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            helpers_wanted = helpers_running;
            break;
        }
        pthread_detach(thread);
        helpers_running++;
    }
    int ready = helpers_running;
    pthread_mutex_unlock(&writers_lock);
    return ready;
}

// Applies records (in sequence order) of one directory: only the newest record
// of each name is written. Returns the indexes of those that failed.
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
    pthread_mutex_lock(&writers_lock);
    current_share = &job;
    writers_busy = helpers;
    share_generation++;
    pthread_cond_broadcast(&writers_cond);
    pthread_mutex_unlock(&writers_lock);
    write_share(job, 0);
    pthread_mutex_lock(&writers_lock);
    while (writers_busy > 0) pthread_cond_wait(&writers_done, &writers_lock);
    current_share = nullptr;
    pthread_mutex_unlock(&writers_lock);
    written += job.written.load();
    for (const mvector<size_t>& f : job.failed) failed.insert(failed.end(), f.begin(), f.end());
}

// ---- the applier ----

// Syncs the file system of each descriptor once (descriptors on one device
// share a sync); ok[i] tells whether the one of fds[i] succeeded.
void sync_file_systems(const mvector<int>& fds, mvector<char>& ok) {
    size_t n = fds.size();
    ok.assign(n, 1);
    mvector<uint64_t> devices(n, ~uint64_t(0));
    for (size_t i = 0; i < n; i++) {
        file_status st;
        if (fds[i] >= 0 && file_status_of(fds[i], st)) devices[i] = st.device;
    }
    for (size_t i = 0; i < n; i++) {
        size_t first = i;
        for (size_t k = 0; k < i; k++)
            if (devices[k] == devices[i] && devices[i] != ~uint64_t(0)) {
                first = k;
                break;
            }
        if (first != i) {
            ok[i] = ok[first];
            continue;
        }
        if (fds[i] < 0 || file_sync().sync_file_system(fds[i]) != 0) ok[i] = 0;
    }
}

// Puts the retired log file's records up to seq on stable storage, unless a
// caller's sync did; false when the sync failed.
bool sync_retired(directory_log* d, int file, int fd, uint64_t seq) {
    if (fd < 0) return false;
    pthread_mutex_lock(&sync_lock);
    bool ok = d->synced_seq[file] >= seq || file_sync().sync_file(fd) == 0;
    if (ok && d->synced_seq[file] < seq) d->synced_seq[file] = seq;
    pthread_mutex_unlock(&sync_lock);
    if (!ok) note_failure("Could not sync", log_names[file]);
    return ok;
}

// The directories opened on records an ended process left (called on the
// applier, lock held; released meanwhile). Those records were put into their
// files at the opening, without a sync there: the opening, and with it the
// start-up, does not wait for the disk, which may be busy for long with work
// of others (a sync of the file system waits for all of it). Here one sync of
// the file system puts those files on stable storage, and then the records
// go. The callers append to the file that holds the newer of them (see
// adopt_left); the other file is emptied, and this one too unless saves were
// appended behind the left records: its next pass, which syncs the file
// system again before it empties it, takes it then. Meanwhile the left
// records keep their place in the log, so that a replay after a power loss
// applies them, and then the newer saves, in sequence order; and no file is
// emptied while one with older records stays.
void recover_logs() {
    mvector<directory_log*> jobs;
    jobs.swap(*recovering_logs);
    applying = true;
    pthread_mutex_unlock(&lock);
    mvector<int> fds;
    mvector<char> synced;
    for (directory_log* d : jobs) fds.push_back(d->fd[d->current]);
    sync_file_systems(fds, synced);
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < jobs.size(); i++) {
        directory_log* d = jobs[i];
        // Settling waits for the first try only, as for a failed pass.
        if (!synced[i]) {
            // Its saves wait in the log meanwhile and, like records that
            // failed, hold no caller up.
            if (!d->recovery_tried) stalled_waiting += d->queue.size();
            if (!d->recovery_tried) recovering_count.fetch_sub(1);
            d->recovery_tried = true;
            note_failure("Could not sync the file system of", d->path);
            recovering_logs->push_back(d);
            continue;
        }
        if (d->recovery_tried) stalled_waiting -= d->queue.size();
        else recovering_count.fetch_sub(1);
        d->recovery_tried = true;
        for (int file : {d->current ^ 1, d->current}) {
            if (file == d->current && d->end[file] != d->recovered_end[file]) continue;
            uint64_t start = next_seq;
            off_t size = d->size[file];
            d->end[file] = off_t(file_header_bytes);
            if (size > file_keep_most) d->size[file] = off_t(file_header_bytes);
            // Emptied in turn, each synced, as a pass does.
            if (!empty_file(d, file, start, size) || file_sync().sync_file(d->fd[file]) != 0)
                note_failure("Could not empty", log_names[file]);
        }
        d->recovering = false;
    }
    applying = false;
    pthread_cond_broadcast(&idle_cond);
}

// A pass: every directory with records switches its callers to its other log
// file, which the previous pass emptied, and the pass works through the one it
// took: the file is synced (the log is the durable point), its records go to
// their files without syncs of their own, one sync of the file system puts
// those on stable storage, and then the file is emptied. A sync that fails
// there may have dropped the files' pages, so every record of the pass is
// logged and written again from memory.
void* applier_main(void*) {
    mvector<directory_log*> taken;
    mvector<mvector<record>> batches;
    mvector<int> retired;
    mvector<int> retired_fds;
    mvector<uint64_t> retired_upto;
    mvector<char> log_synced;
    mvector<int> sync_fds;
    mvector<char> durable;
    mvector<size_t> failed;
    pthread_mutex_lock(&lock);
    for (;;) {
        while ((ready_logs->empty() && recovering_logs->empty()) || held) {
            applying = false;
            pthread_cond_broadcast(&idle_cond);
            pthread_cond_wait(&work_cond, &lock);
        }
        // Before a directory's pass: the pass would hand its callers the file
        // that still holds records left by an ended process. A directory
        // whose recovery failed waits for its retry before the next pass.
        if (!recovering_logs->empty()) recover_logs();
        bool any_ready = false;
        for (directory_log* d : *ready_logs)
            if (!d->recovering) any_ready = true;
        if (!any_ready) {
            applying = false;
            pthread_cond_broadcast(&idle_cond);
            timespec until = realtime_after(retry_nanoseconds);
            pthread_cond_timedwait(&work_cond, &lock, &until);
            continue;
        }
        // Let a burst gather: one pass, with its syncs, then serves many
        // saves. Someone settling, a growing backlog or a hold ends the wait.
        if (settlers == 0) {
            gathering = true;
            timespec until = realtime_after(gather_nanoseconds);
            while (settlers == 0 && !held && queued_total.load() < backlog_most / 2 &&
                   queued_bytes.load() < backlog_bytes_most / 2 &&
                   pthread_cond_timedwait(&work_cond, &lock, &until) == 0) {
            }
            gathering = false;
            if (held) continue;
        }
        applying = true;
        taken.clear();
        batches.clear();
        retired.clear();
        retired_fds.clear();
        retired_upto.clear();
        mvector<directory_log*> waiting;
        for (directory_log* d : *ready_logs) {
            if (d->recovering) {
                waiting.push_back(d);
                continue;
            }
            taken.push_back(d);
            batches.emplace_back();
            batches.back().swap(d->queue);
            d->in_flight_names.swap(d->queue_names);
            d->queue_names.clear();
            retired.push_back(d->current);
            retired_fds.push_back(d->fd[d->current]);
            retired_upto.push_back(d->appended_seq[d->current]);
            // With a kept file the other file is not free: the pass works
            // through the records of the current one, which the callers go on
            // filling, and empties neither that one nor (unless all goes well)
            // the kept one.
            if (d->kept < 0) d->current ^= 1;
            d->ready = false;
            d->in_pass = true;
        }
        // Pointers into batches only once it has stopped growing.
        for (size_t i = 0; i < taken.size(); i++) taken[i]->in_flight = &batches[i];
        ready_logs->swap(waiting);
        retry_waiting = 0;
        uint64_t pass_end = next_seq;
        pthread_mutex_unlock(&lock);

        // The log is what makes the saves durable: the retired file is synced
        // (in the synchronous mode its callers did that already) before any
        // row file is written from it, and the row files are synced once for
        // the whole pass before the log is emptied. A log that cannot be
        // synced leaves its row files to the flusher, each synced by itself.
        uint64_t written = 0, superseded = 0, moot_removals = 0, failures = 0;
        log_synced.assign(taken.size(), 1);
        for (size_t i = 0; i < taken.size(); i++)
            if (taken[i]->kept < 0) release_pages(taken[i], retired[i]);
        for (size_t i = 0; i < taken.size(); i++)
            if (!sync_retired(taken[i], retired[i], retired_fds[i], retired_upto[i])) log_synced[i] = 0;
        mvector<mvector<size_t>> failed_of(taken.size());
        for (size_t i = 0; i < taken.size(); i++)
            apply_batch(taken[i]->path, batches[i], failed_of[i], written, superseded, moot_removals,
                        log_synced[i]);
        // Readers that settle wait for the files, not for the sync. The
        // records are in their files now and no longer count against the
        // callers' backlog: saves meanwhile go to the other log file, which
        // the next pass syncs first, so they need not wait for this pass's
        // file-system sync (the records' memory is still counted by bytes
        // until the log is emptied).
        pthread_mutex_lock(&lock);
        applied_end = pass_end;
        for (const mvector<record>& batch : batches) queued_total.fetch_sub(batch.size());
        pthread_cond_broadcast(&idle_cond);
        pthread_mutex_unlock(&lock);
        sync_fds.assign(taken.size(), -1);
        for (size_t i = 0; i < taken.size(); i++)
            if (log_synced[i]) sync_fds[i] = retired_fds[i];
        sync_file_systems(sync_fds, durable);
        for (size_t i = 0; i < taken.size(); i++)
            if (!log_synced[i]) durable[i] = 1;

        for (size_t i = 0; i < taken.size(); i++) {
            directory_log* d = taken[i];
            mvector<record>& batch = batches[i];
            failed.clear();
            if (durable[i]) {
                failed.swap(failed_of[i]);
            } else {
                note_failure("Could not sync the file system of", d->path);
                for (size_t k = 0; k < batch.size(); k++) failed.push_back(k);
            }
            pthread_mutex_lock(&lock);
            // A record that could not be written (or synced) goes back into
            // the log the callers use, unless a newer one of its name is there
            // already.
            bool put_back = false;        // records appended to the current file again
            bool only_in_memory = false;  // records that could not be appended there
            for (size_t f : failed) {
                record& r = batch[f];
                if (newest_in(d->queue, d->queue_names, r.name, r.name_length)) continue;
                // Numbered anew: the file it joins holds only numbers from its start on.
                r.seq = next_seq++;
                memcpy(r.bytes + 8, &r.seq, 8);
                // A record an earlier build left takes this build's form.
                memcpy(r.bytes, &record_magic, 4);
                uint64_t sum = record_sum(r.bytes, r.length - trailer_bytes);
                memcpy(r.bytes + r.length - trailer_bytes, &sum, 8);
                r.fresh = false;
                int c = d->current;
                if (d->fd[c] >= 0 && pwrite_all(d->fd[c], r.bytes, r.length, d->end[c])) {
                    d->end[c] += off_t(r.length);
                    d->size[c] = std::max(d->size[c], d->end[c]);
                    d->appended_seq[c] = r.seq;
                    put_back = true;
                } else {
                    // Still queued, so that a later pass writes it; the file
                    // it came from keeps it meanwhile.
                    only_in_memory = true;
                }
                push_indexed(d->queue, d->queue_names, r);
                r.bytes = nullptr;
                retry_waiting++;
                failures++;
                queued_total.fetch_add(1);
                queued_bytes.fetch_add(r.length);
                if (!d->ready) {
                    d->ready = true;
                    ready_logs->push_back(d);
                }
            }
            d->in_flight = nullptr;
            d->in_flight_names.clear();
            int current = d->current;
            int current_fd = d->fd[current];
            uint64_t current_upto = d->appended_seq[current];
            pthread_mutex_unlock(&lock);
            // The file to empty, -1 for none. The retired file's records were
            // on stable storage there; what goes back into the current file is
            // synced there before the retired file lets them go, or a power
            // loss meanwhile would find them nowhere. A pass with a kept file
            // empties only that one, once every record it took is in a synced
            // row file: the copies in the current file were never surely synced.
            int emptied = -1;
            if (d->kept >= 0) {
                if (log_synced[i] && failed.empty()) emptied = d->kept;
            } else if (!only_in_memory && (!put_back || sync_retired(d, current, current_fd, current_upto))) {
                emptied = retired[i];
            }
            if (emptied >= 0) {
                // Every record of the emptied file is now on stable storage in
                // its row file, or in the other log again.
                pthread_mutex_lock(&lock);
                uint64_t start = next_seq;
                off_t size = d->size[emptied];
                d->end[emptied] = off_t(file_header_bytes);
                if (size > file_keep_most) d->size[emptied] = off_t(file_header_bytes);
                d->kept = -1;
                pthread_mutex_unlock(&lock);
                // The emptying is synced before the next one: were a later
                // filling's emptying on disk and this one's not, a replay after
                // a power loss would apply this file's old records over newer
                // rows.
                if (d->fd[emptied] >= 0 &&
                    (!empty_file(d, emptied, start, size) || file_sync().sync_file(d->fd[emptied]) != 0))
                    note_failure("Could not empty", log_names[emptied]);
            } else {
                // Another pass comes, with or without new saves, so that the
                // kept file goes once the syncs work again.
                pthread_mutex_lock(&lock);
                if (d->kept < 0) d->kept = retired[i];
                if (!d->ready) {
                    d->ready = true;
                    ready_logs->push_back(d);
                }
                failures++;
                pthread_mutex_unlock(&lock);
            }
            uint64_t bytes = 0;
            for (record& r : batch) {
                bytes += r.length;
                free_record(r);
            }
            queued_bytes.fetch_sub(bytes);
        }
        pthread_mutex_lock(&lock);
        for (directory_log* d : taken) d->in_pass = false;
        pthread_cond_broadcast(&idle_cond);   // callers held back by the backlog
        counts.batches++;
        counts.files_written += written;
        counts.superseded += superseded;
        counts.moot_removals += moot_removals;
        if (failures > 0) {
            // Let the settling callers go (they wait for what can be written),
            // then try again a little later.
            applying = false;
            pthread_cond_broadcast(&idle_cond);
            timespec until = realtime_after(retry_nanoseconds);
            pthread_cond_timedwait(&work_cond, &lock, &until);
        }
    }
    return nullptr;
}

void lock_before_fork() { pthread_mutex_lock(&lock); }
void unlock_in_parent() { pthread_mutex_unlock(&lock); }

// The child has no applier; what the parent queued is the parent's to write.
void reset_in_child() {
    // What the parent's open group holds is the parent's to append.
    group.held = nullptr;
    group.items = 0;
    group.bytes = 0;
    group.depth = 0;
    group.hooks = nullptr;
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&work_cond, nullptr);
    pthread_cond_init(&idle_cond, nullptr);
    pthread_mutex_init(&failure_lock, nullptr);
    pthread_mutex_init(&sync_lock, nullptr);
    if (logs) {
        for (auto& [key, d] : *logs) close_files(d);
    }
    own_pid.store(0);
    // The helpers stayed with the parent.
    pthread_mutex_init(&writers_lock, nullptr);
    pthread_cond_init(&writers_cond, nullptr);
    pthread_cond_init(&writers_done, nullptr);
    current_share = nullptr;
    writers_busy = 0;
    helpers_running = 0;
    logs = nullptr;
    ready_logs = nullptr;
    recovering_logs = nullptr;
    recovering_count.store(0);
    encode_buffer = nullptr;
    ensure_state();
    applier_running = false;
    applying = false;
    gathering = false;
    settlers = 0;
    retry_waiting = 0;
    stalled_waiting = 0;
    queued_total.store(0);
    queued_bytes.store(0);
}

// A normal exit finishes every pass, within the stop's bound.
void at_exit() {
    timespec deadline = monotonic_after_seconds(finish_wait_seconds);
    settle(true, &deadline);
}

// Called with the lock held.
bool start_applier() {
    if (applier_running) return true;
    if (!hooks_installed) {
        hooks_installed = true;
        pthread_atfork(lock_before_fork, unlock_in_parent, reset_in_child);
        atexit(at_exit);
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    int result = pthread_create(&applier_thread, &attributes, applier_main, nullptr);
    pthread_attr_destroy(&attributes);
    if (result != 0) return false;
    pthread_detach(applier_thread);
    applier_running = true;
    return true;
}

// The directory as an absolute path, into out; false when it does not fit.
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

// What a replay left in place for the applier to finish (see recover_logs).
struct left_records {
    bool kept = false;            // records were applied and stay in the files
    int fd[2] = {-1, -1};
    off_t end[2] = {0, 0};        // after each file's last whole record
    off_t size[2] = {0, 0};
    uint64_t newest[2] = {0, 0};  // the highest sequence number of each file's records
};

// Applies the whole records both log files of a directory hold, oldest first,
// then empties them; with left, the files are neither synced nor emptied when
// every record could be written: their descriptors go to left for the
// directory's log of this process. The directory's own log of this process
// must not exist. Called with the lock held.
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
        struct stat st;
        if (fstat(fds[i], &st) != 0 || st.st_size == 0) continue;
        sizes[i] = off_t(st.st_size);
        content[i].resize(size_t(st.st_size));
        size_t got = 0;
        while (got < content[i].size()) {
            ssize_t r = pread(fds[i], content[i].data() + got, content[i].size() - got, off_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        // A torn last record is a save that never returned: the records stop there.
        size_t at = 0;
        uint64_t start = 0;
        uint32_t magic = 0;
        if (got >= file_header_bytes) memcpy(&magic, content[i].data(), 4);
        if (magic == header_magic) {
            memcpy(&start, content[i].data() + 8, 8);
            at = file_header_bytes;
            next_seq = std::max(next_seq, start);
        }
        record r;
        while (at < got && decode(content[i].data() + at, got - at, r) && r.seq >= start) {
            found.push_back(r);
            newest[i] = std::max(newest[i], r.seq);
            at += r.length;
        }
        ends[i] = off_t(at);
    }
    bool ok = true;
    if (!found.empty()) {
        std::sort(found.begin(), found.end(), [](const record& a, const record& b) { return a.seq < b.seq; });
        mvector<size_t> failed;
        uint64_t written = 0, superseded = 0, moot_removals = 0;
        apply_batch(directory, found, failed, written, superseded, moot_removals, true);
        ok = failed.empty();
        counts.recovered += written;
        next_seq = std::max(next_seq, found.back().seq + 1);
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

// Called with the lock held: this process's log of a directory, taken over
// with the records an ended process left in its files, which the applier
// empties once they are synced (recover_logs); null when that cannot be.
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
            if (d->fd[i] >= 0 && !start_file(d->fd[i], next_seq, 0)) {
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
        recovering_count.fetch_add(1);
        recovering_logs->push_back(d);
        logs->emplace(d->path, d);
        pthread_cond_signal(&work_cond);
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

// Called with the lock held: the directory's log, opened on first use; null
// when its files cannot be opened.
directory_log* log_of(const char* absolute) {
    auto it = logs->find(absolute);
    if (it != logs->end()) return it->second;
    // Opening with the lock held keeps two threads from opening the same log;
    // it happens once per directory.
    left_records left;
    replay_files(absolute, enabled ? &left : nullptr);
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
        if (d->fd[i] >= 0 && (fstat(d->fd[i], &st) != 0 || st.st_size != 0 || !start_file(d->fd[i], next_seq, 0))) {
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
    logs->emplace(d->path, d);
    return d;
}

// The synchronous mode: the save is on stable storage when it returns, at the
// cost of one sync of the log file (a caller that finds its record synced by
// another's sync meanwhile needs none). False when the sync failed: the caller
// then writes the file itself, synced.
bool sync_log(directory_log* d, int file, int fd, uint64_t seq) {
    pthread_mutex_lock(&sync_lock);
    bool ok = true;
    if (d->synced_seq[file] < seq) {
        pthread_mutex_lock(&lock);
        uint64_t upto = d->appended_seq[file];
        pthread_mutex_unlock(&lock);
        ok = file_sync().sync_file(fd) == 0;
        if (ok && upto > d->synced_seq[file]) d->synced_seq[file] = upto;
    }
    pthread_mutex_unlock(&sync_lock);
    if (!ok) note_failure("Could not sync", log_names[file]);
    return ok;
}

// One save as hand_over takes it.
struct save_item {
    char kind;
    const char* name;
    const char* text;
    size_t text_length;
    bool fresh;
};

// The records' bytes at the log's end, in as few calls as the kernel takes
// them whole (for a regular file, all of them unless the disk is full).
bool pwrite_records(int fd, char* const* bytes, const size_t* lengths, int n, off_t at) {
    if (n == 1) return pwrite_all(fd, bytes[0], lengths[0], at);
    constexpr int parts_most = 64;
    for (int first = 0; first < n;) {
        int count = std::min(parts_most, n - first);
        iovec parts[parts_most];
        size_t total = 0;
        for (int i = 0; i < count; i++) {
            parts[i].iov_base = bytes[first + i];
            parts[i].iov_len = lengths[first + i];
            total += lengths[first + i];
        }
        ssize_t done;
        do done = pwritev(fd, parts, count, at);
        while (done < 0 && errno == EINTR);
        if (done < 0) return false;
        if (size_t(done) < total) {
            // The rest after a short write, from where it stopped.
            size_t skip = size_t(done);
            off_t to = at + done;
            for (int i = 0; i < count; i++) {
                size_t length = lengths[first + i];
                if (skip >= length) {
                    skip -= length;
                    continue;
                }
                if (!pwrite_all(fd, bytes[first + i] + skip, length - skip, to)) return false;
                to += off_t(length - skip);
                skip = 0;
            }
        }
        at += off_t(total);
        first += count;
    }
    return true;
}

// Saves of one directory appended as consecutive records with one write: a
// table's new row and its next id, or a whole group, cost a single call.
bool hand_over_items(const str& directory, const save_item* items, int n) {
    log_failures();
    if (n < 1) return false;
    // Room on the stack for the usual one or two; a group's on the heap.
    constexpr int on_stack = 4;
    size_t name_lengths_room[on_stack], totals_room[on_stack];
    char* bytes_room[on_stack];
    uint64_t seqs_room[on_stack];
    mvector<size_t> name_lengths_heap, totals_heap;
    mvector<char*> bytes_heap;
    mvector<uint64_t> seqs_heap;
    size_t* name_lengths = name_lengths_room;
    size_t* totals = totals_room;
    char** bytes = bytes_room;
    uint64_t* seqs = seqs_room;
    if (n > on_stack) {
        name_lengths_heap.resize(size_t(n));
        totals_heap.resize(size_t(n));
        bytes_heap.resize(size_t(n));
        seqs_heap.resize(size_t(n));
        name_lengths = name_lengths_heap.data();
        totals = totals_heap.data();
        bytes = bytes_heap.data();
        seqs = seqs_heap.data();
    }
    for (int i = 0; i < n; i++) {
        name_lengths[i] = strlen(items[i].name);
        if (name_lengths[i] == 0 || name_lengths[i] > name_most ||
            items[i].text_length > 0x7fffff00u - name_lengths[i])
            return false;
    }
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return false;
    pthread_mutex_lock(&lock);
    ensure_state();
    if (!start_applier()) {
        pthread_mutex_unlock(&lock);
        return false;
    }
    directory_log* d = log_of(absolute);
    int fd = d ? d->fd[d->current] : -1;
    if (fd < 0) {
        pthread_mutex_unlock(&lock);
        return false;
    }
    size_t all = 0;
    for (int i = 0; i < n; i++) {
        const save_item& it = items[i];
        size_t name_length = name_lengths[i];
        uint32_t body = uint32_t(3 + name_length + it.text_length);
        uint64_t seq = next_seq++;
        size_t total = 16 + size_t(body) + trailer_bytes;
        char* b = static_cast<char*>(malloc(total));
        if (!b) abort();
        uint16_t name16 = uint16_t(name_length);
        memcpy(b, &record_magic, 4);
        memcpy(b + 4, &body, 4);
        memcpy(b + 8, &seq, 8);
        b[16] = it.kind;
        memcpy(b + 17, &name16, 2);
        memcpy(b + header_bytes, it.name, name_length);
        if (it.text_length) memcpy(b + header_bytes + name_length, it.text, it.text_length);
        uint64_t sum = record_sum(b, total - trailer_bytes);
        memcpy(b + total - trailer_bytes, &sum, 8);
        bytes[i] = b;
        totals[i] = total;
        seqs[i] = seq;
        all += total;
    }
    // Copied into the file's mapping (a small group), else in one write: the records are whole
    // in the kernel's pages of the file when this returns, or the saves did
    // not happen (a short write, or a death during the copy, leaves a torn
    // tail that is ignored and overwritten by the next record, and the caller
    // writes the files itself). Sequence numbers the failed records took are
    // never seen.
    int file = d->current;
    // The mapping is grown for a large group too, so that the file keeps its
    // blocks allocated ahead however its records got there.
    bool mapped = map_for(d, file, d->end[file] + off_t(all));
    if (mapped && all <= map_copy_most) {
        char* to = d->map[file].base + d->end[file];
        for (int i = 0; i < n; i++) to = put_text(to, bytes[i], totals[i]);
    } else if (!pwrite_records(fd, bytes, totals, n, d->end[file])) {
        pthread_mutex_unlock(&lock);
        for (int i = 0; i < n; i++) free(bytes[i]);
        return false;
    }
    d->end[file] += off_t(all);
    d->size[file] = std::max(d->size[file], d->end[file]);
    d->appended_seq[file] = seqs[n - 1];
    for (int i = 0; i < n; i++) {
        record r;
        r.seq = seqs[i];
        r.kind = items[i].kind;
        r.bytes = bytes[i];
        r.length = totals[i];
        r.name = bytes[i] + header_bytes;
        r.name_length = name_lengths[i];
        r.text = r.name + name_lengths[i];
        r.text_length = items[i].text_length;
        r.fresh = items[i].fresh;
        push_indexed(d->queue, d->queue_names, r);
        if (d->recovering && d->recovery_tried) stalled_waiting++;
        counts.records++;
        queued_total.fetch_add(1);
        queued_bytes.fetch_add(totals[i]);
    }
    if (!d->ready) {
        d->ready = true;
        ready_logs->push_back(d);
        if (!applying && !gathering) pthread_cond_signal(&work_cond);
    }
    // A gathering applier is told once the backlog is half full.
    if (gathering && (queued_total.load() >= backlog_most / 2 || queued_bytes.load() >= backlog_bytes_most / 2))
        pthread_cond_signal(&work_cond);
    while ((queued_total.load() > backlog_most + retry_waiting + stalled_waiting ||
            queued_bytes.load() > backlog_bytes_most) &&
           applier_running && !held)
        pthread_cond_wait(&idle_cond, &lock);
    pthread_mutex_unlock(&lock);
    if (file_flusher_synchronous()) return sync_log(d, file, fd, seqs[n - 1]);
    return true;
}

// ---- groups ----

// A group this large is appended in parts: what it holds is memory the
// applier's backlog does not see.
constexpr size_t group_items_most = 1024;
constexpr size_t group_bytes_most = 4u << 20;

void free_item(group_item& it) {
    free(it.name);
    free(it.text);
    it.name = it.text = nullptr;
}

group_directory* group_directory_of(const char* absolute, bool make, const str* directory) {
    if (!group.held) {
        if (!make) return nullptr;
        void* room = malloc(sizeof(mvector<group_directory>));
        if (!room) abort();
        group.held = new (room) mvector<group_directory>;
    }
    for (group_directory& d : *group.held)
        if (strcmp(d.absolute, absolute) == 0) return &d;
    if (!make) return nullptr;
    group.held->push_back(group_directory{copy_bytes(absolute, int64_t(strlen(absolute)) + 1), *directory, {}});
    return &group.held->back();
}

// The newest save of the name the open group holds; null when none.
const group_item* group_item_of(const char* absolute, const char* name) {
    if (group.items == 0) return nullptr;
    group_directory* d = group_directory_of(absolute, false, nullptr);
    if (!d) return nullptr;
    for (const group_item& it : d->items)
        if (strcmp(it.name, name) == 0) return &it;
    return nullptr;
}

void commit_group();

// Takes the saves into the open group; false when no group is open on this
// thread or the log is not in use (the caller hands them over itself then).
bool group_take(const str& directory, const save_item* items, int n) {
    if (group.depth == 0 || !enabled) return false;
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return false;
    for (int i = 0; i < n; i++) {
        size_t name_length = strlen(items[i].name);
        if (name_length == 0 || name_length > name_most || items[i].text_length > 0x7fffff00u - name_length)
            return false;
    }
    group_directory* d = group_directory_of(absolute, true, &directory);
    for (int i = 0; i < n; i++) {
        const save_item& x = items[i];
        group_item* same = nullptr;
        for (group_item& it : d->items)
            if (strcmp(it.name, x.name) == 0) same = &it;
        bool fresh = x.fresh;
        if (same) {
            // A file first made in this group has nothing on disk yet: its
            // removal drops it, its rewrite still makes it.
            bool made_here = same->kind == kind_write && same->fresh;
            group.bytes -= same->text_length;
            free(same->text);
            same->text = nullptr;
            if (x.kind == kind_remove && made_here) {
                free(same->name);
                d->items.erase(d->items.begin() + (same - d->items.data()));
                group.items--;
                continue;
            }
            fresh = fresh || made_here;
        } else {
            d->items.push_back(group_item{x.kind, false, copy_bytes(x.name, int64_t(strlen(x.name)) + 1), nullptr, 0});
            same = &d->items.back();
            group.items++;
        }
        same->kind = x.kind;
        same->fresh = fresh && x.kind == kind_write;
        same->text_length = x.kind == kind_write ? x.text_length : 0;
        same->text = same->text_length ? copy_bytes(x.text, int64_t(x.text_length)) : nullptr;
        group.bytes += same->text_length;
    }
    if (group.items >= group_items_most || group.bytes >= group_bytes_most) commit_group();
    return true;
}

// What the open group holds, appended to each directory's log in one write
// (and, in the synchronous mode, synced once per log). Saves the log cannot
// take are written to their files here, as a save without a log is.
void commit_group() {
    if (group.hooks && !group.hooks->empty()) {
        mvector<group_hook> hooks;
        hooks.swap(*group.hooks);
        for (const group_hook& h : hooks) h.write(h.context);
    }
    if (!group.held || group.items == 0) return;
    mvector<group_directory> taken;
    taken.swap(*group.held);
    group.items = 0;
    group.bytes = 0;
    mvector<save_item> items;
    for (group_directory& d : taken) {
        items.clear();
        for (const group_item& it : d.items)
            items.push_back(save_item{it.kind, it.name, it.text, it.text_length, it.fresh});
        if (!items.empty() && !hand_over_items(d.directory, items.data(), int(items.size()))) {
            settle(true);
            for (const group_item& it : d.items) {
                str path = d.directory;
                path += "/";
                path += it.name;
                if (it.kind == kind_remove) remove_file(path, true);
                else write_file(str(it.text, int(it.text_length)), path);
            }
        }
        for (group_item& it : d.items) free_item(it);
        free(d.absolute);
    }
}

bool hand_over_grouped(const str& directory, const save_item* items, int n) {
    return group_take(directory, items, n) || hand_over_items(directory, items, n);
}

bool hand_over(const str& directory, char kind, const char* name, const char* text, size_t text_length, bool fresh) {
    save_item item{kind, name, text, text_length, fresh};
    return hand_over_grouped(directory, &item, 1);
}

}  // namespace

void save_group_open() { group.depth++; }

void save_group_close() {
    if (group.depth > 0 && --group.depth == 0) commit_group();
}

void save_group_commit() { commit_group(); }

void save_group_before_commit(void (*write)(void* context), void* context) {
    if (!group.hooks) {
        void* room = malloc(sizeof(mvector<group_hook>));
        if (!room) abort();
        group.hooks = new (room) mvector<group_hook>;
    }
    for (const group_hook& h : *group.hooks)
        if (h.write == write && h.context == context) return;
    group.hooks->push_back(group_hook{write, context});
}

void save_group_forget(void* context) {
    if (!group.hooks) return;
    for (size_t i = group.hooks->size(); i-- > 0;)
        if ((*group.hooks)[i].context == context) group.hooks->erase(group.hooks->begin() + long(i));
}

bool save_group_open_now() { return group.depth > 0; }

void save_log_set_enabled(bool on) {
    if (!on) commit_group();
    if (!on) settle(true);
    pthread_mutex_lock(&lock);
    enabled = on;
    // Logs with nothing left to write are closed, so that a later opening of
    // their directory reads what another process may have logged there.
    if (!on && logs && !applying) {
        for (auto it = logs->begin(); it != logs->end();) {
            directory_log* d = it->second;
            if (!d->queue.empty() || d->ready || d->recovering) {
                ++it;
                continue;
            }
            it = logs->erase(it);
            close_files(d);
            free(d->path);
            d->~directory_log();
            free(d);
        }
    }
    pthread_mutex_unlock(&lock);
}

bool save_log_enabled() { return enabled; }

bool save_log_active() { return enabled; }

namespace {

// Called with the lock held, as a settling caller (settlers raised): waits
// until every record numbered below target is in its file; with whole also
// until the pass that wrote it has synced the files and emptied the log. With
// a deadline (the monotonic clock's), false when it passed first.
bool wait_for_applier(bool whole, uint64_t target, const timespec* deadline) {
    bool in_time = true;
    // What failed and waits for its retry does not hold the caller up. A
    // whole settling also waits for the records ended processes left to go.
    while (in_time && applier_running && !held &&
           (queued_total.load() > retry_waiting + stalled_waiting || applying ||
            (whole && recovering_count.load() > 0))) {
        if (!whole && applied_end >= target) break;
        pthread_cond_signal(&work_cond);
        if (!deadline) pthread_cond_wait(&idle_cond, &lock);
        else in_time = pthread_cond_clockwait(&idle_cond, &lock, CLOCK_MONOTONIC, deadline) != ETIMEDOUT;
    }
    return in_time;
}

// Waits until every record handed over so far is in its file; with whole also
// until the pass that wrote it has synced the files and emptied the log.
void settle(bool whole, const timespec* deadline) {
    // The bytes go last, once a pass has emptied its log.
    bool recovering = whole && recovering_count.load() > 0;
    if (queued_total.load() == 0 && queued_bytes.load() == 0 && !recovering) {
        log_failures();
        return;
    }
    pthread_mutex_lock(&lock);
    settlers++;
    wait_for_applier(whole, next_seq, deadline);
    settlers--;
    pthread_mutex_unlock(&lock);
    log_failures();
}

// A log file that holds records the stop leaves, to be synced.
struct left_log {
    directory_log* log;
    int file;
    int fd;
    uint64_t seq;
};

}  // namespace

// In the synchronous mode a settled save's log is emptied too, so that what is
// on disk then holds the save in its row file alone.
namespace {
constexpr int settle_hooks_most = 8;
void (*settle_hooks[settle_hooks_most])() = {};
}  // namespace

void save_log_before_settle(void (*hand_over_now)()) {
    for (auto& hook : settle_hooks) {
        if (hook == hand_over_now) return;
        if (!hook) {
            hook = hand_over_now;
            return;
        }
    }
}

void save_log_settle() {
    for (auto hook : settle_hooks)
        if (hook) hook();
    commit_group();
    settle(file_flusher_synchronous());
}

void save_log_refuse_unnamed_files(bool refuse) { unnamed_files_refused.store(refuse); }
void save_log_refuse_exchange(bool refuse) { exchange_refused.store(refuse); }

void save_log_finish() {
    // What a writer holds back and the open group are handed over first: the
    // wait below covers them.
    for (auto hook : settle_hooks)
        if (hook) hook();
    commit_group();
    timespec deadline = monotonic_after_seconds(finish_wait_seconds);
    mvector<left_log> left;
    uint64_t records = 0;
    char names[1024];
    size_t at = 0;
    names[0] = 0;
    pthread_mutex_lock(&lock);
    ensure_state();
    settlers++;
    // Whole: the pass under way ends before the process does. Until then its
    // records' fate is open; a pass whose sync of the file system fails puts
    // them all back into the log the callers append to, and empties the one
    // it had synced.
    bool in_time = wait_for_applier(true, next_seq, &deadline);
    settlers--;
    bool pass_under_way = applying;
    // What is still queued waits for a retry of its file, or for its
    // directory's opening to be synced: in the log the callers append to,
    // which no pass has synced yet. Synced now, the next opening of the
    // directory applies it; left as it is, a power loss after the stop could
    // take saves that had been on stable storage. Taken with the lock still
    // held since the wait, before a retry's pass can take them.
    for (auto& [key, d] : *logs) {
        if (d->queue.empty()) continue;
        records += d->queue.size();
        left.push_back({d, d->current, d->fd[d->current], d->appended_seq[d->current]});
        if (left.size() <= size_t(finish_names_most) && at + 1 < sizeof names) {
            int n = snprintf(names + at, sizeof names - at, "%s%s", left.size() > 1 ? ", " : " ", d->path);
            if (n > 0) at = std::min(sizeof names - 1, at + size_t(n));
        }
    }
    pthread_mutex_unlock(&lock);
    if (left.size() > size_t(finish_names_most) && at + 1 < sizeof names)
        snprintf(names + at, sizeof names - at, " and %zu more", left.size() - size_t(finish_names_most));
    // Past the bound the device is taken for hung: a sync would hang too.
    bool synced = in_time;
    for (const left_log& l : left)
        if (in_time && (l.fd < 0 || !sync_log(l.log, l.file, l.fd, l.seq))) {
            note_failure("Could not sync", log_names[l.file]);
            synced = false;
        }
    if (!in_time && pass_under_way)
        LOG_AT(log_general, 1, 0,
               format_text("Stopped waiting for the table saves after %d seconds: a pass still writes their files, "
                           "which the next start writes again from their logs",
                           {format_arg_int(finish_wait_seconds)}));
    if (records > 0)
        LOG_AT(log_general, 1, 0,
               format_text("%u table saves could not be written to their files; %s for the next start:%s",
                           {format_arg_uint64(records),
                            format_arg_cstr(synced ? "the save logs of their directories keep them"
                                                   : "not every save log that keeps them could be synced"),
                            format_arg_cstr(names)}));
    log_failures();
}

bool save_log_is_log_file(const str& name) {
    for (const char* log_name : log_names)
        if (name.equals(log_name)) return true;
    return false;
}

void save_log_hold_applier(bool hold) {
    pthread_mutex_lock(&lock);
    held = hold;
    pthread_cond_broadcast(&work_cond);
    pthread_mutex_unlock(&lock);
}

save_log_counts save_log_counts_now() {
    pthread_mutex_lock(&lock);
    save_log_counts c = counts;
    pthread_mutex_unlock(&lock);
    c.failures = failure_count.load();
    c.files_linked = linked_count.load();
    c.files_renamed = renamed_count.load();
    c.files_exchanged = exchanged_count.load();
    return c;
}

bool save_log_write(const str& directory, const char* name, const str& text) {
    return hand_over(directory, kind_write, name, text.data(), size_t(text.length()), false);
}

bool save_log_remove(const str& directory, const char* name) {
    return hand_over(directory, kind_remove, name, nullptr, 0, false);
}

str table_directory_absolute(const str& directory) {
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return str();
    return str(absolute);
}

void save_log_recover(const str& directory) {
    // An opening reads the files as every save so far left them.
    commit_group();
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return;
    pthread_mutex_lock(&lock);
    ensure_state();
    auto found = logs->find(absolute);
    bool live = found != logs->end();
    // A log with no record queued, none in a pass and none left by an ended
    // process has emptied files: nothing there can be replayed over what the
    // opening does, so the opening need not wait for other directories' passes.
    bool pending = live && (!found->second->queue.empty() || found->second->ready || found->second->in_pass ||
                            found->second->recovering);
    pthread_mutex_unlock(&lock);
    if (live) {
        // This process's own log: its applier writes it, and empties it, so
        // that what the opening then does to the files directly is not undone
        // by a record replayed after a power loss.
        if (pending) settle(true);
        else log_failures();
        return;
    }
    pthread_mutex_lock(&lock);
    if (!logs->count(absolute)) {
        left_records left;
        replay_files(absolute, enabled ? &left : nullptr);
        // Records an ended process left: this process's log takes them
        // over, so that the opening does not wait for their sync.
        if (left.kept) adopt_left(absolute, left);
    }
    pthread_mutex_unlock(&lock);
    log_failures();
}

namespace {

// The newest record of the name that the log holds and has not surely put
// into its file; with text, its text is copied there.
save_log_pending pending_of(const str& directory, const char* name, str* text) {
    char absolute[4096];
    if (group.items > 0 && absolute_path(directory, absolute, sizeof absolute)) {
        // The open group's saves are the newest of this thread.
        if (const group_item* it = group_item_of(absolute, name)) {
            if (it->kind == kind_remove) return save_log_pending_removal;
            if (text && it->text_length) *text = str(it->text, int(it->text_length));
            return save_log_pending_write;
        }
    }
    // Nothing handed over is left: what this thread saved is in its files.
    if (queued_bytes.load() == 0) return save_log_nothing_pending;
    if (!absolute_path(directory, absolute, sizeof absolute)) return save_log_nothing_pending;
    size_t name_length = strlen(name);
    save_log_pending result = save_log_nothing_pending;
    pthread_mutex_lock(&lock);
    auto it = logs ? logs->find(absolute) : log_map::iterator();
    directory_log* d = logs && it != logs->end() ? it->second : nullptr;
    if (d) {
        // Records the applier took are older than any still queued.
        const record* r = newest_in(d->queue, d->queue_names, name, name_length);
        if (!r && d->in_flight) r = newest_in(*d->in_flight, d->in_flight_names, name, name_length);
        if (r && r->kind == kind_remove) result = save_log_pending_removal;
        if (r && r->kind == kind_write) {
            result = save_log_pending_write;
            if (text && r->text_length) *text = str(r->text, int(r->text_length));
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

}  // namespace

save_log_pending save_log_pending_text(const str& directory, const char* name, str& text) {
    text.clear();
    return pending_of(directory, name, &text);
}

save_log_pending save_log_pending_kind(const str& directory, const char* name) {
    return pending_of(directory, name, nullptr);
}

void save_log_pending_names(const str& directory, void (*visit)(void* context, const char* name), void* context) {
    if (queued_bytes.load() == 0) return;
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return;
    // Copied out under the lock; the visitor may ask the log again.
    std::vector<std::string> names;
    pthread_mutex_lock(&lock);
    auto it = logs ? logs->find(absolute) : log_map::iterator();
    if (logs && it != logs->end()) {
        const directory_log* d = it->second;
        for (const auto& entry : d->queue_names) names.emplace_back(entry.first.name, entry.first.length);
        if (d->in_flight)
            for (const auto& entry : d->in_flight_names) names.emplace_back(entry.first.name, entry.first.length);
    }
    pthread_mutex_unlock(&lock);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) visit(context, name.c_str());
}

str table_file_read(const str& directory, const char* name, bool quiet) {
    str text;
    if (save_log_pending_text(directory, name, text) != save_log_nothing_pending) return text;
    str path = directory;
    path += "/";
    path += name;
    return load_file(path, quiet);
}

namespace {

bool write_table_file(const str& directory, const char* name, const str& text, bool fresh) {
    if (save_log_active() && hand_over(directory, kind_write, name, text.data(), size_t(text.length()), fresh))
        return true;
    // Emptied logs too: an older record of the name left in one would be
    // applied over this write after a power loss.
    settle(true);
    str path = directory;
    path += "/";
    path += name;
    return write_file(text, path);
}

}  // namespace

bool table_file_write(const str& directory, const char* name, const str& text) {
    return write_table_file(directory, name, text, false);
}

bool table_file_write_then_create(const str& directory, const char* name, const str& text, const char* new_name,
                                  const str& new_text) {
    save_item items[2] = {{kind_write, name, text.data(), size_t(text.length()), false},
                          {kind_write, new_name, new_text.data(), size_t(new_text.length()), true}};
    if (save_log_active() && hand_over_grouped(directory, items, 2)) return true;
    settle(true);
    str path = directory;
    path += "/";
    bool first = write_file(text, path + str(name));
    return write_file(new_text, path + str(new_name)) && first;
}

bool table_file_create(const str& directory, const char* name, const str& text) {
    return write_table_file(directory, name, text, true);
}

void table_file_remove(const str& directory, const char* name) {
    if (save_log_active() && save_log_remove(directory, name)) return;
    settle(true);
    str path = directory;
    path += "/";
    path += name;
    remove_file(path, true);
}
