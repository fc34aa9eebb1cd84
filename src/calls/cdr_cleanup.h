// Keeps the CDR tables and the recordings within their count and age limits:
// one bounded pass after every call-object deletion removes the oldest CDRs
// with their leg and state rows, the oldest recordings with their files, and
// leg and state rows whose CDR is gone.
#pragma once

class usec_time;

// One pass at the given wall-clock time.
void cdr_cleanup(usec_time now);
// Removes the CDR with its leg and state rows and its packet capture; true
// when the cdr row existed.
bool cdr_delete(int cdr_id);
