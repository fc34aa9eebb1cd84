// Joining a leg of one call to a leg of another (pickup, park retrieval, the
// connect code, hunt-group pickup): the joining leg moves into the target
// call, whose application takes it as an answered leg, the two legs' media are
// linked and the joining leg's old call is dropped. The connect code may take
// over only the calls the dialling user may reach.
#pragma once

#include "calls/call_records.h"
#include "core/registry.h"

class str;

// Moves the leg into the call; the call's application takes it as answered
// and, unless it declines, the leg is linked to the other leg and both are
// answered. Each is shown the other's identity, and the leg's former call is
// hung up with 486 "Busy Here" (deleted at once when nothing is left of it).
void cobj_after_connect(int call_object, int leg, int other_leg);
// Fades out any background sound of both ports and links their media; with
// answer both legs get 200 "Ok" (the second key's first).
void connect_leg_ports(const str& key_a, const str& key_b, bool answer);
// Whether the dialling leg may take over the target leg by the connect code:
// the same tenant; a queue call only for the queue's agents or holders of
// "acd" toward the queue; any other call only with "pickup" toward the target
// leg's account (its extension, else the account the call is for).
bool connect_code_allowed(int leg, int target_leg);
// The extension call handling takes the call over with that leg as its primary
// leg: phase, timers and the handler's progress (call_handler_clear_progress)
// are cleared and the leg's background sound fades out.
void cobj_take_over_for_call_handler(int call, int primary);
// Empties what the call handler keeps its progress in on the call's record;
// features registers it.
extern provider<void(call_object& record)> call_handler_clear_progress;
