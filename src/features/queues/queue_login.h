// Agents logged into and out of queues. An agent is logged into every queue
// it is an agent of except those its loggedout list names, so a new agent
// starts logged in and a restart keeps the state; an in-memory map answers
// the question and is rebuilt on every change. Each change is recorded,
// shown on the agent's lamps, logged and pushed to the queue's wallboards.
#pragma once
#include "core/int_set.h"
#include <cstdint>

class str;

// Initiators: empty (the agent itself: the only one held to num_acds and
// minstaff), "auto", "admin" or "user:" and an account id.
void acd_agent_login_set_build(int agent);
// For an account that is no queue: acd_agent_logged_in_any.
bool acd_agent_logged_in(int agent, int queue);
bool acd_agent_logged_in_any(int agent);
int_set acd_agent_login_set(int agent);
// The tenant's queues of which the account is an agent, and those it is
// logged into.
int_set acd_agent_queues(int tenant, int agent);
int_set acd_agent_queues_logged_in(int tenant, int agent);
bool acd_agent_login(int agent, int queue, const str& initiator);
bool acd_agent_logout(int agent, int queue, const str& initiator);
// Into (out of) every queue of the agent's tenant it is an agent of and not
// yet logged into (logged into); true whatever the single steps answer.
bool acd_agent_login_all(int agent, const str& initiator);
bool acd_agent_logout_all(int agent, const str& initiator);
// The agents the map holds (the memory counter "user_logged_into").
int acd_login_map_size();
// Forgets every entry (tests; entries are rebuilt when asked for).
void acd_login_map_clear();
// Grows whenever an entry of the map is built or the map is emptied: a
// reader that kept answers of acd_agent_logged_in knows they still hold
// while it is the same.
uint64_t acd_login_generation();
