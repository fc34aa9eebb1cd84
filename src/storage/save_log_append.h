// A save appended to its directory's log on the caller's thread: encoded,
// copied into the file's mapping or written, queued for the applier (and, in
// the synchronous mode, synced). Private to the save log's own files.
#pragma once
#include "storage/save_log_state.h"
#include <cstddef>
#include <cstdint>

class str;

namespace save_log_internal {

struct directory_log;

// One save as hand_over takes it.
struct save_item {
    char kind;
    const char* name;
    const char* text;
    size_t text_length;
    bool fresh;
};

// Saves of one directory appended as consecutive records with one write: a
// table's new row and its next id, or a whole group, cost a single call.
bool hand_over_items(const str& directory, const save_item* items, int n) EXCLUDES(shared.lock);
// The synchronous mode: the save is on stable storage when it returns, at the
// cost of one sync of the log file (a caller that finds its record synced by
// another's sync meanwhile needs none). False when the sync failed: the caller
// then writes the file itself, synced.
bool sync_log(directory_log* d, int file, int fd, uint64_t seq) EXCLUDES(shared.lock, shared.sync_lock);

}  // namespace save_log_internal
