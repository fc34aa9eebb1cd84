// Ringing the agents a distribution stage chose for a queued call: each
// agent's registered devices, Teams where the tenant allows it, and cell
// phones where the queue and the agent allow them, with the caller shown the
// queue's way and the queue recorded in every new leg.
#pragma once
#include "core/int_set.h"

class acd_call;

// The agents counted as rung; more than 0 means the call now rings.
int acd_ring_agents(acd_call& view, const int_set& agents);
