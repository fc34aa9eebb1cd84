// The call detail rows a call leaves as far as the end of a call needs them:
// the call-object snapshot a leg keeps for its CDR, the leg's CDR rows and the
// CDR key of a new call.
#pragma once
#include "core/registry.h"

class str;

// The call object's cells the leg CDR needs, as one JSON object in a fixed order.
str cdr_call_snapshot(int call_object);
// Every ended leg's CDR: the hotel charge, the billing record, the MOS
// histograms, a recs row per local recording, the cdrt row of a trunk leg, the
// cdre row of an extension leg (idle time, call type, duplicate marks, the
// account's CDR limit, the call histories, missed calls cleared) and the
// deliveries to the CDR address lists, also for a leg with neither.
void cdr_write_leg(int call_object, int leg);
// The end and connect cells of a cdre row whose cid is call_id, as last read
// (read from the row's file again after a minute).
void cdr_leg_times(int row, const str& call_id, str& end, str& connected);
// Sets the category of the cdr row and saves it, for a category given after the
// call (the call end writes its own category with the row). The category
// statistics of the call's queue states come with the queue statistics.
void cdr_set_category(int cdr_row, const str& category);
// A call whose primary Call-ID is already the key of a stored CDR or of another
// live call gets a system-made suffix, so that a peer reusing a Call-ID can
// neither merge into nor delete another call's records. Run before the call's
// first leg row is written.
void cobj_claim_cdr_key(int call_object);
// "%04d%02d%02d" of the time in the tenant's zone.
str cdr_day_text(int tenant, int64_t seconds);

// ---- what the areas above take over ----
// Filled by the JavaScript hooks.
extern provider<void(int cdr_row)> script_emit_cdr;
// Filled by the JavaScript hooks.
extern provider<void(int tenant, const str& call_id, int cdr_row)> script_analyze_call;
