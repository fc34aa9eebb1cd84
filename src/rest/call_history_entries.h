// The entries of the call history lists: one object per call from its call
// record, and one per visit of a call to a queue or other group.
#pragma once
#include "core/str.h"

// {} for a call marked no-log.
str call_history_entry_json(int cdr_row, const str& call_id, bool inbound);
// The answered form when the visit was talked to, else the unanswered one.
str queue_call_json(int tenant, int visit);
