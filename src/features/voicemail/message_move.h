// A stored message moved into another mailbox of the tenant: the target gets
// a copy with the note, the original goes with its files' references.
#pragma once
#include "core/str.h"

// The id of the moved message in the target mailbox; 0 when nothing moved.
int voicemail_message_move(int target, int message, const str& note);
