// The end of the routing of an incoming call: the call object goes to its
// destination.
#pragma once

struct incoming_call;
struct routing_state;

// Least form until the full hand-over and dialling exist: rings the
// destination account's registered devices (first answer wins); a destination
// that is no account is hung up 404 "Not Found".
void route_hand_over(const incoming_call& call, routing_state& r, int call_object);
