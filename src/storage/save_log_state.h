// The save log's memory, shared by the callers and the applier: each
// directory's log, the queues and counters over all of them, and the latest
// failure to log, in one object whose fields name the lock that guards them.
// Private to the save log's own files.
#pragma once
#include "core/file.h"
#include "core/malloc_memory.h"
#include "core/thread_safety.h"
#include "storage/save_log.h"
#include "storage/save_log_record.h"
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/types.h>
#include <unordered_map>

class str;

namespace save_log_internal {

struct text_hash {
    size_t operator()(const char* s) const { return size_t(fnv1a(s, strlen(s))); }
};
struct text_equal {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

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
// Ours rather than std::equal_to, so that <functional> stays out of this header.
struct name_key_equal {
    bool operator()(const name_key& a, const name_key& b) const { return a == b; }
};
// Each name of a list of records with the place of its newest record there (the
// list is in sequence order, so that is its last record of the name).
using name_index = std::unordered_map<name_key, size_t, name_key_hash, name_key_equal,
                                      malloc_allocator<std::pair<const name_key, size_t>>>;

// Appends a record to a list and notes it the newest of its name there.
inline void push_indexed(mvector<record>& list, name_index& index, const record& r) {
    list.push_back(r);
    index.insert_or_assign(name_key{r.name, r.name_length}, list.size() - 1);
}

// The newest record of a name in an indexed list, or null.
inline const record* newest_in(const mvector<record>& list, const name_index& index, const char* name,
                               size_t length) {
    auto it = index.find(name_key{name, length});
    return it == index.end() ? nullptr : &list[it->second];
}

struct directory_log;

using log_map = std::unordered_map<const char*, directory_log*, text_hash, text_equal,
                                   malloc_allocator<std::pair<const char* const, directory_log*>>>;

// What the callers and the applier share. The containers are made on first
// use (ensure_state) and never freed: the applier, and the settling at exit,
// may use them until the process ends.
struct log_state {
    checked_mutex lock;
    // Callers and the applier syncing a log file (directory_log::synced_seq):
    // a sync does not hold up the callers appending meanwhile.
    checked_mutex sync_lock ACQUIRED_BEFORE(lock);
    checked_condition work_cond;   // the applier waits there for records
    checked_condition idle_cond;   // callers wait there for the applier
    log_map* logs GUARDED_BY(lock) PT_GUARDED_BY(lock) = nullptr;
    mvector<directory_log*>* ready_logs GUARDED_BY(lock) PT_GUARDED_BY(lock) = nullptr;
    // Waiting for recover_logs.
    mvector<directory_log*>* recovering_logs GUARDED_BY(lock) PT_GUARDED_BY(lock) = nullptr;
    bool applier_running GUARDED_BY(lock) = false;
    bool applying GUARDED_BY(lock) = false;
    bool held GUARDED_BY(lock) = false;
    bool gathering GUARDED_BY(lock) = false;   // the applier waits for more records before a pass
    int settlers GUARDED_BY(lock) = 0;         // callers waiting for the applier
    uint64_t next_seq GUARDED_BY(lock) = 1;
    uint64_t retry_waiting GUARDED_BY(lock) = 0;     // queued records that failed before
    uint64_t stalled_waiting GUARDED_BY(lock) = 0;   // queued records of directories whose recovery failed
    uint64_t applied_end GUARDED_BY(lock) = 0;       // every record numbered below is in its file (or failed)
    save_log_counts counts GUARDED_BY(lock);
    // Changed under lock and read without it where a glance is enough (a
    // save's way, a settling with nothing to wait for).
    std::atomic<bool> enabled{false};
    std::atomic<int> recovering_count{0};      // recovering directories whose first try is still to come
    std::atomic<uint64_t> queued_total{0};     // records queued or being written to their files
    std::atomic<uint64_t> queued_bytes{0};     // encoded bytes of records not yet emptied from a log
    // Of the latest failure's text (save_log_state.cpp), taken with either
    // lock held or none.
    checked_mutex failure_lock ACQUIRED_AFTER(lock, sync_lock);
    std::atomic<uint64_t> failure_count{0};
};

extern log_state shared;

struct directory_log {
    char* path;                 // absolute, malloc'd; also the key of the map
    // Opened with the log and closed only once no pass holds it: read
    // without the lock.
    int fd[2] = {-1, -1};
    off_t end[2] GUARDED_BY(shared.lock) = {0, 0};    // where the next record of each file goes
    off_t size[2] GUARDED_BY(shared.lock) = {0, 0};   // the largest end each file has had
    int current GUARDED_BY(shared.lock) = 0;          // the file the callers append to
    mvector<record> queue GUARDED_BY(shared.lock);    // appended to the current file, not yet taken
    name_index queue_names GUARDED_BY(shared.lock);   // of queue, kept with it
    // The records the applier took from this directory and has not finished
    // with: readers find a save there until its file is surely written. The
    // applier only reads the records meanwhile.
    const mvector<record>* in_flight GUARDED_BY(shared.lock) = nullptr;
    name_index in_flight_names GUARDED_BY(shared.lock);   // of *in_flight, set and cleared with it
    // The newest record appended to each file ...
    uint64_t appended_seq[2] GUARDED_BY(shared.lock) = {0, 0};
    // ... and synced by a caller or the applier.
    uint64_t synced_seq[2] GUARDED_BY(shared.sync_lock) = {0, 0};
    bool ready GUARDED_BY(shared.lock) = false;   // listed in ready_logs
    // Taken by a pass that has not emptied its log file yet.
    bool in_pass GUARDED_BY(shared.lock) = false;
    // Opened on records a process that ended left in both files: they are in
    // their files already but not yet synced, and stay in the log until the
    // applier's sync of the file system (see recover_logs).
    bool recovering GUARDED_BY(shared.lock) = false;
    bool recovery_tried GUARDED_BY(shared.lock) = false;
    off_t recovered_end[2] GUARDED_BY(shared.lock) = {0, 0};   // where each file's left records end
    // A retired file a pass could not empty (-1: none): after the file
    // system's sync failed, its records went into the current file again and
    // that file's sync failed too (or a record could not go there), so this
    // is still where they are on stable storage. The callers stay on the
    // current file meanwhile, and the file is emptied only once a pass has
    // put every record it took into synced row files (set and cleared by the
    // applier).
    int kept GUARDED_BY(shared.lock) = -1;
    // Each file's mapping, into which callers copy their records: an append
    // costs no system call. Grown by callers under the lock on the current
    // file only; the applier releases a retired file's pages before its sync,
    // drops the mapping of a file it cuts back, and clears a refusal when it
    // empties the file: each file has one user at a time, which the lock
    // does not tell.
    file_append_map map[2];
};

// The directory's two files closed, their mappings dropped.
void close_files(directory_log* d);

// However the device behaves, a stop must end: it waits for the applier no
// longer than this (a pass whose sync hangs on a dead device never ends).
constexpr int finish_wait_seconds = 60;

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

// The monotonic clock's reading that many seconds from now: a bound the wall
// clock's steps neither shorten nor stretch.
timespec monotonic_after_seconds(int seconds);

// The log's memory made on first use.
void ensure_state() REQUIRES(shared.lock);
// Called by the applier or by the recovery on the caller, with either lock
// held or none: the failure text has its own.
void note_failure(const char* what, const char* path) EXCLUDES(shared.failure_lock);
// The latest failure noted since the last call, as a log line.
void log_failures() EXCLUDES(shared.failure_lock);
// The directory as an absolute path, into out; false when it does not fit.
bool absolute_path(const str& directory, char* out, size_t room);

}  // namespace save_log_internal
