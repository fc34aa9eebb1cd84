// An extension's last activity (the extensions cell lastcall, written to disk
// about once an hour) and the day of a call's start in the account's zone.
#pragma once
#include "core/str.h"

// The provider extension_touch_lastcall: always in memory, on disk when the
// stored stamp is empty or more than an hour old. The row is written a moment
// later, off the caller's path, together with the others stamped meanwhile.
void extension_touch_lastcall_run(int account);
// Writes the stamps still due now (every settling of the save log asks).
void extension_lastcall_stamps_write();
// "%04d%02d%02d" of the time in the account's time zone.
str cdr_start_day(int account, const str& time);
