// What the call handler's outcomes reach in the areas above it: e-mail
// notices and calls placed through the dial plan's trunks. Each is registered
// by its own area at start.
#pragma once
#include "calls/ring_devices.h"
#include "core/registry.h"

class str;

// E-mail: the missed-call notice of the account for the call.
// Filled by the e-mail notifications.
extern provider<void(int tenant, int account, int call)> send_missed_call_email;
// E-mail: a refused (black-listed or SPAM) caller of the account.
// Filled by the e-mail notifications.
extern provider<void(int account, int call, const str& caller_user)> notify_black_call;
// Dial plans: place_outbound_call, declared with the ringing of devices
// (calls/ring_devices.h), which reaches Teams users through it.
// Trunks: whether a failed outbound call may be tried again on another trunk.
// Filled by the trunk failover rules.
extern provider<bool(int trunk, int status, const str& number, const str& response_text)> trunk_failover_allowed;

// The calls layer's call_handler_arm_transfer_back: after a blind transfer
// into a call-handler call, the call returns to the transferor when unanswered.
void call_handler_arm_transfer_back_run(int call, int transferor, const str& mode);
