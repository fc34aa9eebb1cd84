// Opening a directory's log: what a process that ended left in its files is
// applied to the row files (or taken over for the applier to sync), and this
// process's log of the directory made. Private to the save log's own files.
#pragma once
#include "storage/save_log_state.h"
#include <cstdint>
#include <sys/types.h>

namespace save_log_internal {

struct directory_log;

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
// must not exist.
void replay_files(const char* directory, left_records* left) REQUIRES(shared.lock);
// This process's log of a directory, taken over with the records an ended
// process left in its files, which the applier empties once they are synced
// (recover_logs); null when that cannot be.
directory_log* adopt_left(const char* absolute, left_records& left) REQUIRES(shared.lock);
// The directory's log, opened on first use; null when its files cannot be
// opened.
directory_log* log_of(const char* absolute) REQUIRES(shared.lock);

}  // namespace save_log_internal
