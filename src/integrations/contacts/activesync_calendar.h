// The calendar items of an ActiveSync mailbox turned into scheduled
// conferences of the extension's room.
#pragma once
#include "core/str.h"

struct activesync_account;

// Forward reference: reads nothing yet; the meetings become conferences once they are built.
void activesync_read_calendar(activesync_account& record, const str& commands);
