// A queue's agents: the extensions its lists name, in pool 0 (the primary
// agents, always part of the queue) and pools 1 to 5 (part of it while their
// condition is set), optionally followed through an agent's do-not-disturb
// forward and forward-all; and the queue-wide questions the overflow rules
// ask of them. Every answer is computed from the settings when asked.
#pragma once
#include "core/int_set.h"
#include <vector>

class str;

// The extensions the blank-separated names find in the tenant; with follow,
// each through acd_agent_forward_target. Other names add nothing.
int_set acd_parse_agent_list(int tenant, int queue, const str& names, bool follow);
// The account a queue call for the extension reaches while the queue's fra is
// "true": the do-not-disturb forward, then the forward-all target when its
// schedule applies; 0 when a followed name finds no account.
int acd_agent_forward_target(int tenant, int queue, int account);
bool acd_forward_schedule_applies(int tenant, int account, const str& schedule);
// all_agents and every pool whose condition is set, forwards not followed.
int_set acd_all_agents(int tenant, int queue);
// Whether a list of the queue names the extension: all_agents, or a pool whose
// condition is set. False for an account that is no queue. The provider
// acd_is_agent (sip/registration_contacts.h).
bool acd_lists_agent(int agent, int queue);
// The names of the set's accounts in ascending id, blank-separated.
str acd_agent_name_list(const int_set& agents);
// The distinct extensions of the names that have a device to ring.
int acd_pool_registered_count(int tenant, const std::vector<str>& names);
// The account each name of a pool finds (account_find_by_alias; 0 for none),
// kept until an account or an alias changes: a queue asks for its pools'
// agents at every step of every waiting call.
const std::vector<int>& acd_pool_accounts(int tenant, const std::vector<str>& names);

// What one question about the agents found of each agent, for the others it
// asks in the same moment (the pools' registered agents after their
// available ones): open while the scope lives, on the control thread.
class acd_agent_moment {
public:
    acd_agent_moment();
    ~acd_agent_moment();
    acd_agent_moment(const acd_agent_moment&) = delete;
    acd_agent_moment& operator=(const acd_agent_moment&) = delete;
};
// Whether the extension has a registration to ring, as account_call_registrations
// says; taken from the moment open when it knows.
bool acd_agent_has_registrations(int agent);
// The same noted by a caller that asked account_call_registrations itself.
void acd_agent_note_registrations(int agent, bool any);

// ---- the agent group (logged in: acd_agent_logged_in; do-not-disturb: for
// any caller) ----
// Not empty, and no agent logged in and not on do-not-disturb has a device
// registration other than a push-capable app's.
bool acd_agents_unregistered(int tenant, int queue, const int_set& agents);
bool acd_all_agents_unregistered(int queue);
// No agent of the set is logged in while not on do-not-disturb.
bool acd_agents_logged_out(int tenant, int queue, const int_set& agents);
// The primary agents with their forwards followed.
bool acd_primary_agents_logged_out(int queue);
