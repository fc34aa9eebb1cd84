// The caller's time in a call application: waiting, ringing and talking, and
// the time on hold, kept in the call object; when the phases end one record of
// the call as the application saw it goes to the cdri table (and, for an
// outbound trunk call, to the account's and tenant's call action URLs).
#pragma once
#include "core/clock.h"
#include "core/registry.h"

class str;
struct call_object;
template <class R, class T>
struct record_field;

// Time stamps of the call objects: "%d.%06d", seconds since 1970 and micro-
// seconds.
str call_time_text(usec_time t);
// The wall clock the call phases and the hold times read; tests pin it
// (nullptr: the real clock).
usec_time call_phases_now();
void call_phases_set_clock(usec_time (*now)());
// Adds the milliseconds from the stamp to now (halves up) to the call's
// integer cell.
void cobj_add_ms(int call, record_field<call_object, int> column, usec_time since, usec_time now);

// "dw", "dr", "dt", or empty to end the phases (and write the record).
void cobj_set_phase(int call, const str& phase);
// The phases of a queue call with a primary leg ended: the queue distributes
// its next call (set by the call queues; without them nothing happens).
extern provider<void(int call, int leg)> acd_phase_ended;
void cobj_write_cdri(int call);
