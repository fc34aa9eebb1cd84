// Groups of saves, held on the thread that opened them and appended to each
// directory's log together when the outermost closes (see save_log.h).
// Private to the save log's own files.
#pragma once
#include "storage/save_log.h"
#include <cstddef>

class str;

namespace save_log_internal {

struct save_item;

// What the open group holds, appended to each directory's log in one write
// (and, in the synchronous mode, synced once per log). Saves the log cannot
// take are written to their files here, as a save without a log is.
void commit_group();
// The saves taken into the open group, else appended to the log; false when
// the log could not take them.
bool hand_over_grouped(const str& directory, const save_item* items, int n);
bool hand_over(const str& directory, char kind, const char* name, const char* text, size_t text_length, bool fresh);
// Whether the open group of this thread holds a save of the file; result
// (and text, when given) tell which.
bool group_pending(const str& directory, const char* name, str* text, save_log_pending& result);
// In a forked child: what the parent's open group holds is the parent's.
void group_reset_in_child();

}  // namespace save_log_internal
