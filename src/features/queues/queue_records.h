// The queue call records as the statistics and the reports read them, from
// the parsed rows the disk tables keep in memory, with what is derived from
// them kept until the row changes: a wallboard poll or a report reads no row
// file of a record read before, and derives nothing again.
#pragma once
#include "core/clock.h"
#include "core/str.h"

// The cells of one queue call record (a cdri row); the texts as stored.
struct acd_record {
    str call_id, start_text, from, to, missed, reason;
    str talk_text, idle_text;   // empty: not answered, no idle time
    usec_time start;
    int ivr = 0, ring = 0, talk = 0, hold = 0, idle = 0;   // seconds
    int agent = 0, queue = 0;
};
// The record of the row; valid until the next call.
const acd_record& acd_record_of(int row);

// The cells of a call's main record (a cdr row) that the reports show.
struct acd_main_cells {
    str category, abandoned, available;   // ca, ab, av
};
const acd_main_cells& acd_main_cells_of(int row);

// Drops what is kept, and the parsed rows of both tables, as when the process starts.
void acd_records_forget();
// The records and main records kept.
int acd_records_held();
// At most this many of each are kept; past it they are read anew.
constexpr int acd_records_most = 100000;
