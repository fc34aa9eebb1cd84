// The keys of a queue call's primary leg (the caller, or the agent working an
// outbound list), dispatched by the state of the call.
#pragma once

class acd_call;
class str;

// leg: the leg the key came from, 0 when unknown.
void acd_caller_dtmf(acd_call& view, const str& key, int leg);
