// The wallboard screens' and agent clients' view of the call queues: the
// queues a user may put on a wallboard, the day's wallboard data of chosen
// queues (of one queue for its tenant administrator) and the live status of
// one queue with its calls.
#pragma once
#include "core/clock.h"
#include "core/str.h"

struct rest_call;
class rest_reply;

// The local day in the zone: its key "%04d%02d%02d", local midnight and the
// midnight 86400 seconds later.
struct wallboard_day {
    str key;
    usec_time begin, end;
};
wallboard_day wallboard_day_in(const str& zone, usec_time now);

// /rest/user/{account}/wallboard and /rest/user/{account}/wallboard/{queues}.
void rest_user_wallboard(const rest_call& request, rest_reply& reply);
// /rest/acd/{queue}/wallboard.
void rest_acd_wallboard(const rest_call& request, rest_reply& reply);
// /rest/user/{account}/acdcalls?acd=...
void rest_acd_calls(const rest_call& request, rest_reply& reply);
