#include "storage/save_log_applier.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "storage/save_log_group.h"
#include "storage/save_log_record.h"
#include "storage/save_log_state.h"
#include "storage/save_log_writers.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <time.h>

namespace save_log_internal {

namespace {

constexpr long retry_nanoseconds = 200L * 1000 * 1000;   // after a pass with failures
constexpr long gather_nanoseconds = 200L * 1000 * 1000;   // a pass waits this long for more records

pthread_t applier_thread GUARDED_BY(shared.lock);
bool hooks_installed GUARDED_BY(shared.lock) = false;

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

// A descriptor whose file system is to be synced (-1: none, which fails),
// and whether that sync succeeded.
struct file_system_sync {
    int fd = -1;
    uint64_t device = ~uint64_t(0);   // ~0: not known
    bool ok = true;
};

// Syncs the file system of each element's descriptor (its member sync) once:
// descriptors on one device share a sync.
template <class element>
void sync_file_systems(mvector<element>& list) {
    size_t n = list.size();
    for (element& e : list) {
        file_status st;
        e.sync.ok = true;
        e.sync.device = e.sync.fd >= 0 && file_status_of(e.sync.fd, st) ? st.device : ~uint64_t(0);
    }
    for (size_t i = 0; i < n; i++) {
        file_system_sync& s = list[i].sync;
        size_t first = i;
        for (size_t k = 0; k < i; k++)
            if (list[k].sync.device == s.device && s.device != ~uint64_t(0)) {
                first = k;
                break;
            }
        if (first != i) {
            s.ok = list[first].sync.ok;
            continue;
        }
        if (s.fd < 0 || file_sync().sync_file_system(s.fd) != 0) s.ok = false;
    }
}

// Puts the retired log file's records up to seq on stable storage, unless a
// caller's sync did; false when the sync failed.
bool sync_retired(directory_log* d, int file, int fd, uint64_t seq) EXCLUDES(shared.lock, shared.sync_lock) {
    if (fd < 0) return false;
    shared.sync_lock.lock();
    bool ok = d->synced_seq[file] >= seq || file_sync().sync_file(fd) == 0;
    if (ok && d->synced_seq[file] < seq) d->synced_seq[file] = seq;
    shared.sync_lock.unlock();
    if (!ok) note_failure("Could not sync", log_names[file]);
    return ok;
}

// A directory recover_logs takes, and the sync of its file system.
struct recovery_job {
    directory_log* log;
    file_system_sync sync;
};

// The directories opened on records an ended process left (called on the
// applier; the lock is released meanwhile). Those records were put into their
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
void recover_logs() REQUIRES(shared.lock) {
    mvector<recovery_job> jobs;
    for (directory_log* d : *shared.recovering_logs) jobs.push_back({d, {d->fd[d->current]}});
    shared.recovering_logs->clear();
    shared.applying = true;
    shared.lock.unlock();
    sync_file_systems(jobs);
    shared.lock.lock();
    for (const recovery_job& job : jobs) {
        directory_log* d = job.log;
        // Settling waits for the first try only, as for a failed pass.
        if (!job.sync.ok) {
            // Its saves wait in the log meanwhile and, like records that
            // failed, hold no caller up.
            if (!d->recovery_tried) shared.stalled_waiting += d->queue.size();
            if (!d->recovery_tried) shared.recovering_count.fetch_sub(1);
            d->recovery_tried = true;
            note_failure("Could not sync the file system of", d->path);
            shared.recovering_logs->push_back(d);
            continue;
        }
        if (d->recovery_tried) shared.stalled_waiting -= d->queue.size();
        else shared.recovering_count.fetch_sub(1);
        d->recovery_tried = true;
        for (int file : {d->current ^ 1, d->current}) {
            if (file == d->current && d->end[file] != d->recovered_end[file]) continue;
            uint64_t start = shared.next_seq;
            off_t size = d->size[file];
            d->end[file] = off_t(file_header_bytes);
            if (size > file_keep_most) d->size[file] = off_t(file_header_bytes);
            // Emptied in turn, each synced, as a pass does.
            if (!empty_file(d, file, start, size) || file_sync().sync_file(d->fd[file]) != 0)
                note_failure("Could not empty", log_names[file]);
        }
        d->recovering = false;
    }
    shared.applying = false;
    shared.idle_cond.broadcast();
}

// What a pass took from one directory and how far it has come there.
struct taken_log {
    directory_log* log;
    mvector<record> batch;    // its records
    int retired;              // the log file it retired,
    int retired_fd;           // that file's descriptor
    uint64_t retired_upto;    // and newest record
    // The directory's kept file when taken: only this pass changes it, at
    // the directory's end.
    int kept;
    bool log_synced = false;  // whether the retired file was synced
    mvector<size_t> failed;   // the records not written, then those not durable
    // Of the row files' file system: whether its sync put the written
    // records on stable storage.
    file_system_sync sync;
};

// What a pass took, per directory, and its counts. Kept from pass to pass,
// so that its memory is reused.
struct applier_pass {
    mvector<taken_log> taken;
    uint64_t end = 0;         // every record numbered below is in this pass or an earlier one
    uint64_t written = 0, superseded = 0, moot_removals = 0, failures = 0;
};

// Whether a pass is to be made now (the lock is released while it waits);
// false when the applier is to look again.
bool pass_due() REQUIRES(shared.lock) {
    while ((shared.ready_logs->empty() && shared.recovering_logs->empty()) || shared.held) {
        shared.applying = false;
        shared.idle_cond.broadcast();
        shared.work_cond.wait(shared.lock);
    }
    // Before a directory's pass: the pass would hand its callers the file
    // that still holds records left by an ended process. A directory
    // whose recovery failed waits for its retry before the next pass.
    if (!shared.recovering_logs->empty()) recover_logs();
    bool any_ready = false;
    for (directory_log* d : *shared.ready_logs)
        if (!d->recovering) any_ready = true;
    if (!any_ready) {
        shared.applying = false;
        shared.idle_cond.broadcast();
        timespec until = realtime_after(retry_nanoseconds);
        shared.work_cond.wait_until(shared.lock, until);
        return false;
    }
    // Let a burst gather: one pass, with its syncs, then serves many
    // saves. Someone settling, a growing backlog or a hold ends the wait.
    if (shared.settlers == 0) {
        shared.gathering = true;
        timespec until = realtime_after(gather_nanoseconds);
        while (shared.settlers == 0 && !shared.held && shared.queued_total.load() < backlog_most / 2 &&
               shared.queued_bytes.load() < backlog_bytes_most / 2 &&
               shared.work_cond.wait_until(shared.lock, until) == 0) {
        }
        shared.gathering = false;
        if (shared.held) return false;
    }
    return true;
}

// Every ready directory whose opening is done gives the pass its queue and
// retires the file it fills.
void take_pass(applier_pass& p) REQUIRES(shared.lock) {
    shared.applying = true;
    p.taken.clear();
    mvector<directory_log*> waiting;
    for (directory_log* d : *shared.ready_logs) {
        if (d->recovering) {
            waiting.push_back(d);
            continue;
        }
        taken_log& t = p.taken.emplace_back();
        t.log = d;
        t.batch.swap(d->queue);
        d->in_flight_names.swap(d->queue_names);
        d->queue_names.clear();
        t.retired = d->current;
        t.retired_fd = d->fd[d->current];
        t.retired_upto = d->appended_seq[d->current];
        t.kept = d->kept;
        // With a kept file the other file is not free: the pass works
        // through the records of the current one, which the callers go on
        // filling, and empties neither that one nor (unless all goes well)
        // the kept one.
        if (d->kept < 0) d->current ^= 1;
        d->ready = false;
        d->in_pass = true;
    }
    // Pointers into the batches only once the list has stopped growing.
    for (taken_log& t : p.taken) t.log->in_flight = &t.batch;
    shared.ready_logs->swap(waiting);
    shared.retry_waiting = 0;
    p.end = shared.next_seq;
}

// The log is what makes the saves durable: the retired file is synced
// (in the synchronous mode its callers did that already) before any
// row file is written from it, and the row files are synced once for
// the whole pass before the log is emptied. A log that cannot be
// synced leaves its row files to the flusher, each synced by itself.
void write_pass(applier_pass& p) EXCLUDES(shared.lock) {
    p.written = p.superseded = p.moot_removals = p.failures = 0;
    for (taken_log& t : p.taken)
        if (t.kept < 0) release_pages(t.log, t.retired);
    for (taken_log& t : p.taken) t.log_synced = sync_retired(t.log, t.retired, t.retired_fd, t.retired_upto);
    for (taken_log& t : p.taken)
        apply_batch(t.log->path, t.batch, t.failed, p.written, p.superseded, p.moot_removals, t.log_synced);
    // Readers that settle wait for the files, not for the sync. The
    // records are in their files now and no longer count against the
    // callers' backlog: saves meanwhile go to the other log file, which
    // the next pass syncs first, so they need not wait for this pass's
    // file-system sync (the records' memory is still counted by bytes
    // until the log is emptied).
    shared.lock.lock();
    shared.applied_end = p.end;
    for (const taken_log& t : p.taken) shared.queued_total.fetch_sub(t.batch.size());
    shared.idle_cond.broadcast();
    shared.lock.unlock();
}

// One sync of the file system (of each device) for the files of every
// directory whose log was synced; the others' files are the flusher's.
void sync_pass(applier_pass& p) {
    for (taken_log& t : p.taken) t.sync.fd = t.log_synced ? t.retired_fd : -1;
    sync_file_systems(p.taken);
    for (taken_log& t : p.taken)
        if (!t.log_synced) t.sync.ok = true;
}

// The records of the directory's batch that are not surely in synced row
// files, left in its failed: those that could not be written; after a failed
// sync of the file system, which may have dropped the files' pages, all of
// them.
void records_not_durable(taken_log& t) {
    if (t.sync.ok) return;
    note_failure("Could not sync the file system of", t.log->path);
    t.failed.clear();
    for (size_t k = 0; k < t.batch.size(); k++) t.failed.push_back(k);
}

// How the records of a pass went back into the log.
struct logged_again {
    bool put_back = false;        // records appended to the current file again
    bool only_in_memory = false;  // records that could not be appended there
};

// A record that could not be written (or synced) goes back into the log the
// callers use, unless a newer one of its name is there already.
logged_again log_again(applier_pass& p, taken_log& t) REQUIRES(shared.lock) {
    logged_again again;
    directory_log* d = t.log;
    for (size_t f : t.failed) {
        record& r = t.batch[f];
        if (newest_in(d->queue, d->queue_names, r.name, r.name_length)) continue;
        if (append_again(d, r, shared.next_seq++)) {
            again.put_back = true;
        } else {
            // Still queued, so that a later pass writes it; the file
            // it came from keeps it meanwhile.
            again.only_in_memory = true;
        }
        push_indexed(d->queue, d->queue_names, r);
        r.bytes = nullptr;
        shared.retry_waiting++;
        p.failures++;
        shared.queued_total.fetch_add(1);
        shared.queued_bytes.fetch_add(r.length);
        if (!d->ready) {
            d->ready = true;
            shared.ready_logs->push_back(d);
        }
    }
    return again;
}

// The log file emptied: every record of the emptied file is now on stable
// storage in its row file, or in the other log again.
void empty_log_file(directory_log* d, int emptied) EXCLUDES(shared.lock) {
    shared.lock.lock();
    uint64_t start = shared.next_seq;
    off_t size = d->size[emptied];
    d->end[emptied] = off_t(file_header_bytes);
    if (size > file_keep_most) d->size[emptied] = off_t(file_header_bytes);
    d->kept = -1;
    shared.lock.unlock();
    // The emptying is synced before the next one: were a later
    // filling's emptying on disk and this one's not, a replay after
    // a power loss would apply this file's old records over newer
    // rows.
    if (d->fd[emptied] >= 0 &&
        (!empty_file(d, emptied, start, size) || file_sync().sync_file(d->fd[emptied]) != 0))
        note_failure("Could not empty", log_names[emptied]);
}

// The retired file stays, as where the pass's records are on stable storage.
// Another pass comes, with or without new saves, so that the
// kept file goes once the syncs work again.
void keep_log_file(applier_pass& p, directory_log* d, int retired) EXCLUDES(shared.lock) {
    shared.lock.lock();
    if (d->kept < 0) d->kept = retired;
    if (!d->ready) {
        d->ready = true;
        shared.ready_logs->push_back(d);
    }
    p.failures++;
    shared.lock.unlock();
}

// The end of the pass for one directory: what is not surely in a synced row
// file goes back into the log, and a log file is emptied, or kept while the
// syncs fail.
void finish_directory(applier_pass& p, taken_log& t) EXCLUDES(shared.lock) {
    directory_log* d = t.log;
    records_not_durable(t);
    shared.lock.lock();
    logged_again again = log_again(p, t);
    d->in_flight = nullptr;
    d->in_flight_names.clear();
    int current = d->current;
    int current_fd = d->fd[current];
    uint64_t current_upto = d->appended_seq[current];
    shared.lock.unlock();
    // The file to empty, -1 for none. The retired file's records were
    // on stable storage there; what goes back into the current file is
    // synced there before the retired file lets them go, or a power
    // loss meanwhile would find them nowhere. A pass with a kept file
    // empties only that one, once every record it took is in a synced
    // row file: the copies in the current file were never surely synced.
    int emptied = -1;
    if (t.kept >= 0) {
        if (t.log_synced && t.failed.empty()) emptied = t.kept;
    } else if (!again.only_in_memory &&
               (!again.put_back || sync_retired(d, current, current_fd, current_upto))) {
        emptied = t.retired;
    }
    if (emptied >= 0) empty_log_file(d, emptied);
    else keep_log_file(p, d, t.retired);
    uint64_t bytes = 0;
    for (record& r : t.batch) {
        bytes += r.length;
        free_record(r);
    }
    shared.queued_bytes.fetch_sub(bytes);
}

// The pass's end, and its counts.
void end_pass(applier_pass& p) REQUIRES(shared.lock) {
    for (taken_log& t : p.taken) t.log->in_pass = false;
    shared.idle_cond.broadcast();   // callers held back by the backlog
    shared.counts.batches++;
    shared.counts.files_written += p.written;
    shared.counts.superseded += p.superseded;
    shared.counts.moot_removals += p.moot_removals;
    if (p.failures > 0) {
        // Let the settling callers go (they wait for what can be written),
        // then try again a little later.
        shared.applying = false;
        shared.idle_cond.broadcast();
        timespec until = realtime_after(retry_nanoseconds);
        shared.work_cond.wait_until(shared.lock, until);
    }
}

// A pass: every directory with records switches its callers to its other log
// file, which the previous pass emptied, and the pass works through the one it
// took: the file is synced (the log is the durable point), its records go to
// their files without syncs of their own, one sync of the file system puts
// those on stable storage, and then the file is emptied. A sync that fails
// there may have dropped the files' pages, so every record of the pass is
// logged and written again from memory.
void* applier_main(void*) {
    applier_pass p;
    shared.lock.lock();
    for (;;) {
        if (!pass_due()) continue;
        take_pass(p);
        shared.lock.unlock();
        write_pass(p);
        sync_pass(p);
        for (taken_log& t : p.taken) finish_directory(p, t);
        shared.lock.lock();
        end_pass(p);
    }
    return nullptr;
}

void lock_before_fork() ACQUIRE(shared.lock) { shared.lock.lock(); }
void unlock_in_parent() RELEASE(shared.lock) { shared.lock.unlock(); }

// The child has no applier; what the parent queued is the parent's to write.
// Its one thread is this one, and the locks are made anew: the analysis of
// who holds which lock does not apply.
void reset_in_child() NO_THREAD_SAFETY_ANALYSIS {
    group_reset_in_child();
    shared.lock.reset_in_child();
    shared.work_cond.reset_in_child();
    shared.idle_cond.reset_in_child();
    shared.failure_lock.reset_in_child();
    shared.sync_lock.reset_in_child();
    if (shared.logs) {
        for (auto& [key, d] : *shared.logs) close_files(d);
    }
    writers_reset_in_child();
    shared.logs = nullptr;
    shared.ready_logs = nullptr;
    shared.recovering_logs = nullptr;
    shared.recovering_count.store(0);
    ensure_state();
    shared.applier_running = false;
    shared.applying = false;
    shared.gathering = false;
    shared.settlers = 0;
    shared.retry_waiting = 0;
    shared.stalled_waiting = 0;
    shared.queued_total.store(0);
    shared.queued_bytes.store(0);
}

// A normal exit finishes every pass, within the stop's bound.
void at_exit() {
    timespec deadline = monotonic_after_seconds(finish_wait_seconds);
    settle(true, &deadline);
}

}  // namespace

bool append_again(directory_log* d, record& r, uint64_t seq) {
    // Numbered anew: the file it joins holds only numbers from its start on.
    renumber_record(r, seq);
    r.fresh = false;
    int c = d->current;
    if (d->fd[c] < 0 || !pwrite_all(d->fd[c], r.bytes, r.length, d->end[c])) return false;
    d->end[c] += off_t(r.length);
    d->size[c] = std::max(d->size[c], d->end[c]);
    d->appended_seq[c] = r.seq;
    return true;
}

bool start_applier() {
    if (shared.applier_running) return true;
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
    shared.applier_running = true;
    return true;
}

bool wait_for_applier(bool whole, uint64_t target, const timespec* deadline) {
    bool in_time = true;
    // What failed and waits for its retry does not hold the caller up. A
    // whole settling also waits for the records ended processes left to go.
    while (in_time && shared.applier_running && !shared.held &&
           (shared.queued_total.load() > shared.retry_waiting + shared.stalled_waiting || shared.applying ||
            (whole && shared.recovering_count.load() > 0))) {
        if (!whole && shared.applied_end >= target) break;
        shared.work_cond.signal();
        if (!deadline) shared.idle_cond.wait(shared.lock);
        else in_time = shared.idle_cond.wait_until(shared.lock, CLOCK_MONOTONIC, *deadline) != ETIMEDOUT;
    }
    return in_time;
}

void settle(bool whole, const timespec* deadline) {
    // The bytes go last, once a pass has emptied its log.
    bool recovering = whole && shared.recovering_count.load() > 0;
    if (shared.queued_total.load() == 0 && shared.queued_bytes.load() == 0 && !recovering) {
        log_failures();
        return;
    }
    shared.lock.lock();
    shared.settlers++;
    wait_for_applier(whole, shared.next_seq, deadline);
    shared.settlers--;
    shared.lock.unlock();
    log_failures();
}


}  // namespace save_log_internal
