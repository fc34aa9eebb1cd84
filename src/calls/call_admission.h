// Admission of a routed incoming call before it gets a call object: CO lines
// of its trunk, call limits, the calling account's line limit, hot-desk phones
// and hotel rooms (none of which ever refuses an emergency call), and the
// caller's SPAM score from STIR/SHAKEN.
#pragma once
#include "core/str.h"

struct incoming_call;
struct routing_state;

// False when the call was answered with a refusal.
bool admit_incoming_call(const incoming_call& call, routing_state& r);
// A trunk's cobusy text as status and reason: the first blank-separated field
// (400 to 699, else 500) and the rest (empty: "Line Unavailable"), without
// control characters.
void cobusy_answer(const str& cobusy, int& status, str& reason);
