// The calendar items of an ActiveSync mailbox turned into scheduled
// conferences of the extension's room: meetings the user organised whose
// location begins with "PBX" ("PBX AUTOCALL": the conference places its
// calls), and "Canceled:" ones removing what was scheduled for them.
#pragma once
#include "core/str.h"

struct activesync_account;

void activesync_read_calendar(activesync_account& record, const str& commands);
void activesync_schedule_meeting(activesync_account& record, const str& date, const str& start, const str& end,
                                 const str& subject, const str& participants, const str& auto_call);
