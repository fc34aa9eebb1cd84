// The end of the routing of an incoming call: the call object goes to its
// destination. An INVITE with Replaces joins the call it names (a Teams
// transfer, or a pickup by a phone); a Teams user or trunk reaches its number
// in the tenant's form; a cell phone of an extension gets its options; a door
// opener calls its destination; everything else is dialled.
#pragma once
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
// A call placed for the account that many seconds from now, of the type, to
// the number (the cell-phone callback). Without the scheduled calls nothing
// is called back.
// Filled by the scheduled calls.
extern provider<void(int account, const str& type, int seconds, const str& number)> scheduled_call_add;
