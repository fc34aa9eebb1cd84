// Small questions other interfaces put to the queues: an agent's state word,
// the callers waiting in a queue, the rows of a queue's calls for the older
// web pages, the accounts that manage a queue, and the queues' memory counters.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include <set>

// "agentNull" for a name that is no agent of the queue.
str acd_agent_state(int tenant, int queue, const str& agent_name);
// "dnd", "not registered", "agentWorkingAfterCall", "agentBusy" or "agentReady".
str acd_agent_state_text(int agent, int after_call_seconds);
// The distinct display texts of the queue's waiting callers.
std::set<str> acd_waiting_callers(int queue);
// One HTML table row per call the queue holds, by call-object id.
str acd_calls_html_rows(int tenant, int queue, const str& connected, const str& ringing, const str& other);
// The members of the tenant's enabled groups with the "acd" permission that
// own or contain the queue.
int_set acd_queue_managers(int tenant, int queue);
// Empty for 0, "%02d:%02d" below an hour, else "%d:%02d:%02d".
str acd_duration_cell(int seconds);
// {"tried_outbound":N,"user_logged_into":N,"acd_cache":N} of the memory statistics.
str acd_memory_counters();
