// Which of a call's available agents a distribution stage rings: the queue's
// algorithm (longest idle, list order or random) up to its limit of agents
// at once, the caller's former agent first; and the queue's usage list that
// the idle order reads, kept as agents take calls.
#pragma once
#include "core/int_set.h"

class acd_call;
class str;

// The text before the first "/" as a positive integer, else 1.
int acd_speed_limit(const str& text);
int_set acd_select_agents(acd_call& view, int queue, const int_set& available);
// The agent goes to the end of the queue's usage list; entries that are no
// extensions any more drop out.
void acd_usage_move_to_end(acd_call& view, int queue, int agent);
