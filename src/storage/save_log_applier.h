// The applier: the one background thread that takes the logged records in
// passes and puts them into their files (see save_log.h), and the waits of
// the callers that settle with it. Private to the save log's own files.
#pragma once
#include "storage/save_log_state.h"
#include <cstdint>
#include <ctime>

namespace save_log_internal {

struct directory_log;
struct record;

// The applier runs (started on first need), and the process's fork and exit
// hooks are in place; false when it cannot run.
bool start_applier() REQUIRES(shared.lock);
// As a settling caller (settlers raised): waits until every record numbered
// below target is in its file; with whole also until the pass that wrote it
// has synced the files and emptied the log. With a deadline (the monotonic
// clock's), false when it passed first.
bool wait_for_applier(bool whole, uint64_t target, const timespec* deadline) REQUIRES(shared.lock);
// Waits until every record handed over so far is in its file; with whole also
// until the pass that wrote it has synced the files and emptied the log.
void settle(bool whole, const timespec* deadline = nullptr) EXCLUDES(shared.lock);

// A record that failed in a pass, numbered seq and put behind the records of
// its directory's current log file; false when it could not be written there
// (its numbering is the new one all the same).
bool append_again(directory_log* d, record& r, uint64_t seq) REQUIRES(shared.lock);

}  // namespace save_log_internal
