// The writers of a pass: each record put into its file (linked from an
// unnamed file, renamed or exchanged into place) or its file removed, a burst
// shared out to helper threads. Private to the save log's own files.
#pragma once
#include "core/malloc_memory.h"
#include "storage/save_log_record.h"
#include <cstddef>
#include <cstdint>

struct save_log_counts;

namespace save_log_internal {

// Applies records (in sequence order) of one directory: only the newest record
// of each name is written. Returns the indexes of those that failed.
void apply_batch(const char* directory, mvector<record>& batch, mvector<size_t>& failed, uint64_t& written,
                 uint64_t& superseded, uint64_t& moot_removals, bool log_durable);
// The files linked, renamed and exchanged so far, into counts.
void writer_counts(save_log_counts& counts);
// In a forked child: the helpers and the process's id stayed with the parent.
void writers_reset_in_child();

}  // namespace save_log_internal
