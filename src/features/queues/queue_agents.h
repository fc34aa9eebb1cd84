// A queue's agents: the extensions its lists name, in pool 0 (the primary
// agents, always part of the queue) and pools 1 to 5 (part of it while their
// condition is set), optionally followed through an agent's do-not-disturb
// forward and forward-all; and the queue-wide questions the overflow rules
// ask of them. The accounts a pool names and each agent's devices and
// settings are kept between questions while what they rest on is unchanged;
// everything else is computed when asked.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include <vector>

struct registration_sets;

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
// The same of the distinct extensions the names found.
int acd_extensions_registered_count(const std::vector<int>& extensions);
// The account each name of a pool finds (account_find_by_alias; 0 for none),
// kept until an account or an alias changes: a queue asks for its pools'
// agents at every step of every waiting call.
const std::vector<int>& acd_pool_accounts(int tenant, const std::vector<str>& names);

// The devices a call to the agent rings, as account_call_registrations
// answers, kept per agent: a queue asks it of every agent at every step of
// every waiting call. The kept answer is given again while nothing it rests
// on has changed (the accounts, extensions, names, tenants, registrations and
// app tokens, the settings) and no registration it read has reached its
// expiry; otherwise it is found anew, which also drops the expired rows as
// account_call_registrations does. An answer that wrote a log line is not
// kept, so that the line comes at every question as before.
const registration_sets& acd_agent_registrations(int agent);
// One question about the agents: while the scope lives (on the control
// thread), the pools' registered counts take an agent's devices as its
// availability found them in the same question, even where they are not kept.
class acd_agent_moment {
public:
    acd_agent_moment();
    ~acd_agent_moment();
    acd_agent_moment(const acd_agent_moment&) = delete;
    acd_agent_moment& operator=(const acd_agent_moment&) = delete;
};
// Whether the extension has a registration to ring, from the same (or the
// open question's answer).
bool acd_agent_has_registrations(int agent);
// Whether acd_agent_has_registrations answers without finding the devices anew.
bool acd_agent_registrations_kept(int agent);
// The settings of an agent that every question reads, kept per agent like
// its devices while the accounts, extensions, names, tenants and settings
// are unchanged.
struct acd_agent_facts {
    bool extension = false;
    // extension_cell_phone_enabled is "always" for the agent.
    bool cell_always = false;
    // As account_setting reads them.
    str cw, lines, avail, cell_acd;
};
const acd_agent_facts& acd_agent_kept_facts(int agent);
// Forgets every kept answer (the queues' start, and after tables were
// emptied wholesale).
void acd_agent_registrations_clear();
// Grows with every acd_agent_registrations_clear: what a queue keeps of its
// agents beside these answers goes with them.
uint64_t acd_agent_kept_generation();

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
