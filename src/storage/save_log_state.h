// The save log's memory, shared by the callers and the applier under one
// lock: each directory's log, the queues and counters over all of them, and
// the latest failure to log. Private to the save log's own files.
#pragma once
#include "core/file.h"
#include "core/malloc_memory.h"
#include "storage/save_log.h"
#include "storage/save_log_record.h"
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <pthread.h>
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
// Each name of a list of records with the place of its newest record there (the
// list is in sequence order, so that is its last record of the name).
using name_index = std::unordered_map<name_key, size_t, name_key_hash, std::equal_to<name_key>,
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

// The directory's two files closed, their mappings dropped.
void close_files(directory_log* d);

using log_map = std::unordered_map<const char*, directory_log*, text_hash, text_equal,
                                   malloc_allocator<std::pair<const char* const, directory_log*>>>;

extern pthread_mutex_t lock;
extern pthread_mutex_t sync_lock;   // callers syncing a log
extern pthread_cond_t work_cond;
extern pthread_cond_t idle_cond;
extern log_map* logs;
extern mvector<directory_log*>* ready_logs;
extern mvector<directory_log*>* recovering_logs;   // waiting for recover_logs
extern std::atomic<int> recovering_count;
extern bool enabled;
extern bool applier_running;
extern bool applying;
extern bool held;
extern uint64_t next_seq;
extern uint64_t retry_waiting;              // queued records that failed before
extern uint64_t stalled_waiting;            // queued records of directories whose recovery failed
extern uint64_t applied_end;                // every record numbered below is in its file (or failed)
extern bool gathering;                      // the applier waits for more records before a pass
extern int settlers;                        // callers waiting for the applier
extern std::atomic<uint64_t> queued_total;  // records queued or being written to their files
extern std::atomic<uint64_t> queued_bytes;  // encoded bytes of records not yet emptied from a log
extern pthread_mutex_t failure_lock;        // of the latest failure's text
extern std::atomic<uint64_t> failure_count;
extern save_log_counts counts;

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

// The log's memory made on first use (called with the lock held).
void ensure_state();
// Called by the applier (lock not held) or by the recovery on the caller.
// Either lock may be held by the caller; the failure text has its own.
void note_failure(const char* what, const char* path);
// The latest failure noted since the last call, as a log line.
void log_failures();
// The directory as an absolute path, into out; false when it does not fit.
bool absolute_path(const str& directory, char* out, size_t room);

}  // namespace save_log_internal
