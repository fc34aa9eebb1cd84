// Which agents can take a queued call now: the one decision for an agent
// (each refusal logged with its reason), the walk over the queue's pools by
// their conditions, the walk over the primary agents alone, and the logout
// from every queue that a queue's reglogout attaches to the reasons "dnd"
// and "reg".
#pragma once
#include "core/int_set.h"
#include <vector>

class str;

// The name is only shown in the log lines. single_call: an agent with any
// call in progress is unavailable whatever multicall says. condition_logout:
// the reglogout of the queue applies to do-not-disturb and to missing
// registrations.
bool acd_agent_available(int tenant, int call, int queue, const str& name, int agent, int wrapup_seconds,
                         bool single_call, bool condition_logout);
void acd_agent_condition_logout(int tenant, int agent, int queue, const str& condition);
// Adds the pool's available agents to result.
void acd_pool_available_agents(int tenant, int queue, const str& label, int call, int_set& result,
                               const std::vector<str>& names, bool login_ignored, int wrapup_seconds);
int_set acd_available_agents(int tenant, int call, int queue);
int_set acd_available_primary_agents(int tenant, int queue, bool single_call);
