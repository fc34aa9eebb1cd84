#include "storage/save_log_append.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "storage/save_log_applier.h"
#include "storage/save_log_record.h"
#include "storage/save_log_replay.h"
#include "storage/save_log_state.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace save_log_internal {

namespace {

// A log file's mapping grows in powers of two from this, up to the most; past
// that its records are written.
constexpr off_t map_least = 64 * 1024;
constexpr off_t map_most = 64L << 20;
// A group of more bytes than this is written rather than copied into the
// mapping: each page the copy touches first faults, marks the file changed
// and takes a journal handle, several times a write's cost per page (a
// writer's pass of hundreds of rows appends hundreds of pages at once).
constexpr size_t map_copy_most = 64 * 1024;

// The current file mapped far enough for records up to end; false when it
// cannot be (the caller writes them then).
bool map_for(directory_log* d, int file, off_t end) REQUIRES(shared.lock) {
    if (!file_append_map_cover(d->map[file], d->fd[file], end, map_least, map_most)) return false;
    d->size[file] = std::max(d->size[file], off_t(d->map[file].mapped));
    return true;
}

// The records (all bytes of them) at the end of the directory's current
// file. Copied into the file's mapping (a small group), else in one write:
// the records are whole in the kernel's pages of the file when this returns,
// or the saves did not happen (a short write, or a death during the copy,
// leaves a torn tail that is ignored and overwritten by the next record, and
// the caller writes the files itself). Sequence numbers the failed records
// took are never seen.
bool append_records(directory_log* d, int file, int fd, const record* records, int n, size_t all)
    REQUIRES(shared.lock) {
    // The mapping is grown for a large group too, so that the file keeps its
    // blocks allocated ahead however its records got there.
    bool mapped = map_for(d, file, d->end[file] + off_t(all));
    if (mapped && all <= map_copy_most) {
        char* to = d->map[file].base + d->end[file];
        for (int i = 0; i < n; i++) {
            memcpy(to, records[i].bytes, records[i].length);
            to += records[i].length;
        }
    } else if (!pwrite_records(fd, records, n, d->end[file])) {
        return false;
    }
    d->end[file] += off_t(all);
    d->size[file] = std::max(d->size[file], d->end[file]);
    d->appended_seq[file] = records[n - 1].seq;
    return true;
}

// The appended records queued for the applier, which is woken when their
// directory was not ready yet.
void queue_records(directory_log* d, const record* records, int n) REQUIRES(shared.lock) {
    for (int i = 0; i < n; i++) {
        push_indexed(d->queue, d->queue_names, records[i]);
        if (d->recovering && d->recovery_tried) shared.stalled_waiting++;
        shared.counts.records++;
        shared.queued_total.fetch_add(1);
        shared.queued_bytes.fetch_add(records[i].length);
    }
    if (!d->ready) {
        d->ready = true;
        shared.ready_logs->push_back(d);
        if (!shared.applying && !shared.gathering) shared.work_cond.signal();
    }
    // A gathering applier is told once the backlog is half full.
    if (shared.gathering &&
        (shared.queued_total.load() >= backlog_most / 2 || shared.queued_bytes.load() >= backlog_bytes_most / 2))
        shared.work_cond.signal();
}

}  // namespace

bool sync_log(directory_log* d, int file, int fd, uint64_t seq) {
    shared.sync_lock.lock();
    bool ok = true;
    if (d->synced_seq[file] < seq) {
        shared.lock.lock();
        uint64_t upto = d->appended_seq[file];
        shared.lock.unlock();
        ok = file_sync().sync_file(fd) == 0;
        if (ok && upto > d->synced_seq[file]) d->synced_seq[file] = upto;
    }
    shared.sync_lock.unlock();
    if (!ok) note_failure("Could not sync", log_names[file]);
    return ok;
}

bool hand_over_items(const str& directory, const save_item* items, int n) {
    log_failures();
    if (n < 1) return false;
    // The items' records: on the stack for the usual one or two, a group's
    // on the heap.
    constexpr int on_stack = 4;
    record room[on_stack];
    mvector<record> heap;
    record* records = room;
    if (n > on_stack) {
        heap.resize(size_t(n));
        records = heap.data();
    }
    for (int i = 0; i < n; i++) {
        size_t name_length = strlen(items[i].name);
        if (name_length == 0 || name_length > name_most || items[i].text_length > 0x7fffff00u - name_length)
            return false;
        records[i].name_length = name_length;
    }
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return false;
    shared.lock.lock();
    ensure_state();
    if (!start_applier()) {
        shared.lock.unlock();
        return false;
    }
    directory_log* d = log_of(absolute);
    int fd = d ? d->fd[d->current] : -1;
    if (fd < 0) {
        shared.lock.unlock();
        return false;
    }
    size_t all = 0;
    for (int i = 0; i < n; i++) {
        const save_item& it = items[i];
        record& r = records[i];
        r.seq = shared.next_seq++;
        r.kind = it.kind;
        r.bytes = encode_record(r.seq, it.kind, it.name, r.name_length, it.text, it.text_length, r.length);
        r.name = r.bytes + header_bytes;
        r.text = r.name + r.name_length;
        r.text_length = it.text_length;
        r.fresh = it.fresh;
        all += r.length;
    }
    int file = d->current;
    uint64_t last_seq = records[n - 1].seq;
    if (!append_records(d, file, fd, records, n, all)) {
        shared.lock.unlock();
        for (int i = 0; i < n; i++) free_record(records[i]);
        return false;
    }
    queue_records(d, records, n);
    while ((shared.queued_total.load() > backlog_most + shared.retry_waiting + shared.stalled_waiting ||
            shared.queued_bytes.load() > backlog_bytes_most) &&
           shared.applier_running && !shared.held)
        shared.idle_cond.wait(shared.lock);
    shared.lock.unlock();
    if (file_flusher_synchronous()) return sync_log(d, file, fd, last_seq);
    return true;
}

}  // namespace save_log_internal
