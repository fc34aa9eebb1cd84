// The end of the routing of an incoming call: the call object goes to its
// destination. An INVITE with Replaces joins the call it names (a Teams
// transfer, or a pickup by a phone); a Teams user or trunk reaches its number
// in the tenant's form; a cell phone of an extension gets its options; a door
// opener calls its destination; everything else is dialled.
#pragma once
#include "core/clock.h"
#include "core/registry.h"

class str;
struct incoming_call;
struct routing_state;

void route_hand_over(const incoming_call& call, routing_state& r, int call_object);
// The leg a Replaces Call-ID names: the leg with that Call-ID (any tenant),
// else the first active outgoing leg of the tenant's first call object with
// that id; 0 when none.
int find_leg_by_call_id(int tenant, const str& call_id);

// ---- what the scheduled calls take over ----
// A call placed for the account at the due time (wall clock), of the kind, to
// the number, with the extra text of the kind. Without the scheduled calls
// nothing is called back.
extern provider<void(usec_time due, int account, const str& kind, const str& value, const str& extra)>
    scheduled_call_add;
