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
bool map_for(directory_log* d, int file, off_t end) {
    if (!file_append_map_cover(d->map[file], d->fd[file], end, map_least, map_most)) return false;
    d->size[file] = std::max(d->size[file], off_t(d->map[file].mapped));
    return true;
}

// The records at the end of the directory's current file (called with the
// lock held). Copied into the file's mapping (a small group), else in one
// write: the records are whole in the kernel's pages of the file when this
// returns, or the saves did not happen (a short write, or a death during the
// copy, leaves a torn tail that is ignored and overwritten by the next
// record, and the caller writes the files itself). Sequence numbers the
// failed records took are never seen.
bool append_records(directory_log* d, int file, int fd, char* const* bytes, const size_t* totals, int n,
                    size_t all, uint64_t last_seq) {
    // The mapping is grown for a large group too, so that the file keeps its
    // blocks allocated ahead however its records got there.
    bool mapped = map_for(d, file, d->end[file] + off_t(all));
    if (mapped && all <= map_copy_most) {
        char* to = d->map[file].base + d->end[file];
        for (int i = 0; i < n; i++) {
            memcpy(to, bytes[i], totals[i]);
            to += totals[i];
        }
    } else if (!pwrite_records(fd, bytes, totals, n, d->end[file])) {
        return false;
    }
    d->end[file] += off_t(all);
    d->size[file] = std::max(d->size[file], d->end[file]);
    d->appended_seq[file] = last_seq;
    return true;
}

// The appended records queued for the applier, which is woken when their
// directory was not ready yet (called with the lock held).
void queue_records(directory_log* d, const save_item* items, char* const* bytes, const size_t* totals,
                   const uint64_t* seqs, const size_t* name_lengths, int n) {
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
}

}  // namespace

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
        seqs[i] = next_seq++;
        bytes[i] = encode_record(seqs[i], it.kind, it.name, name_lengths[i], it.text, it.text_length, totals[i]);
        all += totals[i];
    }
    int file = d->current;
    if (!append_records(d, file, fd, bytes, totals, n, all, seqs[n - 1])) {
        pthread_mutex_unlock(&lock);
        for (int i = 0; i < n; i++) free(bytes[i]);
        return false;
    }
    queue_records(d, items, bytes, totals, seqs, name_lengths, n);
    while ((queued_total.load() > backlog_most + retry_waiting + stalled_waiting ||
            queued_bytes.load() > backlog_bytes_most) &&
           applier_running && !held)
        pthread_cond_wait(&idle_cond, &lock);
    pthread_mutex_unlock(&lock);
    if (file_flusher_synchronous()) return sync_log(d, file, fd, seqs[n - 1]);
    return true;
}

}  // namespace save_log_internal
