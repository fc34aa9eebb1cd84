#include "storage/save_log.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/save_log_append.h"
#include "storage/save_log_applier.h"
#include "storage/save_log_group.h"
#include "storage/save_log_record.h"
#include "storage/save_log_replay.h"
#include "storage/save_log_state.h"
#include "storage/save_log_writers.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

using namespace save_log_internal;

namespace {

constexpr int finish_names_most = 8;   // directories the stop's line names

// A log file that holds records the stop leaves, to be synced.
struct left_log {
    directory_log* log;
    int file;
    int fd;
    uint64_t seq;
};

}  // namespace

void save_log_set_enabled(bool on) {
    if (!on) commit_group();
    if (!on) settle(true);
    shared.lock.lock();
    shared.enabled = on;
    // Logs with nothing left to write are closed, so that a later opening of
    // their directory reads what another process may have logged there.
    if (!on && shared.logs && !shared.applying) {
        for (auto it = shared.logs->begin(); it != shared.logs->end();) {
            directory_log* d = it->second;
            if (!d->queue.empty() || d->ready || d->recovering) {
                ++it;
                continue;
            }
            it = shared.logs->erase(it);
            close_files(d);
            free(d->path);
            d->~directory_log();
            free(d);
        }
    }
    shared.lock.unlock();
}

bool save_log_enabled() { return shared.enabled; }

bool save_log_active() { return shared.enabled; }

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
    shared.lock.lock();
    ensure_state();
    shared.settlers++;
    // Whole: the pass under way ends before the process does. Until then its
    // records' fate is open; a pass whose sync of the file system fails puts
    // them all back into the log the callers append to, and empties the one
    // it had synced.
    bool in_time = wait_for_applier(true, shared.next_seq, &deadline);
    shared.settlers--;
    bool pass_under_way = shared.applying;
    // What is still queued waits for a retry of its file, or for its
    // directory's opening to be synced: in the log the callers append to,
    // which no pass has synced yet. Synced now, the next opening of the
    // directory applies it; left as it is, a power loss after the stop could
    // take saves that had been on stable storage. Taken with the lock still
    // held since the wait, before a retry's pass can take them.
    for (auto& [key, d] : *shared.logs) {
        if (d->queue.empty()) continue;
        records += d->queue.size();
        left.push_back({d, d->current, d->fd[d->current], d->appended_seq[d->current]});
        if (left.size() <= size_t(finish_names_most) && at + 1 < sizeof names) {
            int n = snprintf(names + at, sizeof names - at, "%s%s", left.size() > 1 ? ", " : " ", d->path);
            if (n > 0) at = std::min(sizeof names - 1, at + size_t(n));
        }
    }
    shared.lock.unlock();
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
    shared.lock.lock();
    shared.held = hold;
    shared.work_cond.broadcast();
    shared.lock.unlock();
}

save_log_counts save_log_counts_now() {
    shared.lock.lock();
    save_log_counts c = shared.counts;
    shared.lock.unlock();
    c.failures = shared.failure_count.load();
    writer_counts(c);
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
    shared.lock.lock();
    ensure_state();
    auto found = shared.logs->find(absolute);
    bool live = found != shared.logs->end();
    // A log with no record queued, none in a pass and none left by an ended
    // process has emptied files: nothing there can be replayed over what the
    // opening does, so the opening need not wait for other directories' passes.
    bool pending = live && (!found->second->queue.empty() || found->second->ready || found->second->in_pass ||
                            found->second->recovering);
    shared.lock.unlock();
    if (live) {
        // This process's own log: its applier writes it, and empties it, so
        // that what the opening then does to the files directly is not undone
        // by a record replayed after a power loss.
        if (pending) settle(true);
        else log_failures();
        return;
    }
    shared.lock.lock();
    if (!shared.logs->count(absolute)) {
        left_records left;
        replay_files(absolute, shared.enabled ? &left : nullptr);
        // Records an ended process left: this process's log takes them
        // over, so that the opening does not wait for their sync.
        if (left.kept) adopt_left(absolute, left);
    }
    shared.lock.unlock();
    log_failures();
}

namespace {

// The newest record of the name that the log holds and has not surely put
// into its file; with text, its text is copied there.
save_log_pending pending_of(const str& directory, const char* name, str* text) {
    // The open group's saves are the newest of this thread.
    save_log_pending in_group;
    if (group_pending(directory, name, text, in_group)) return in_group;
    // Nothing handed over is left: what this thread saved is in its files.
    if (shared.queued_bytes.load() == 0) return save_log_nothing_pending;
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return save_log_nothing_pending;
    size_t name_length = strlen(name);
    save_log_pending result = save_log_nothing_pending;
    shared.lock.lock();
    auto it = shared.logs ? shared.logs->find(absolute) : log_map::iterator();
    directory_log* d = shared.logs && it != shared.logs->end() ? it->second : nullptr;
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
    shared.lock.unlock();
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
    if (shared.queued_bytes.load() == 0) return;
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return;
    // Copied out under the lock; the visitor may ask the log again.
    std::vector<std::string> names;
    shared.lock.lock();
    auto it = shared.logs ? shared.logs->find(absolute) : log_map::iterator();
    if (shared.logs && it != shared.logs->end()) {
        const directory_log* d = it->second;
        for (const auto& entry : d->queue_names) names.emplace_back(entry.first.name, entry.first.length);
        if (d->in_flight)
            for (const auto& entry : d->in_flight_names) names.emplace_back(entry.first.name, entry.first.length);
    }
    shared.lock.unlock();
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
