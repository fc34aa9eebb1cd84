// Agents whose phones are all gone leave their call queues: when an agent's
// last registration expires, each queue it is logged into whose reglogout
// policy says "expired:" and a number of seconds logs it out after that
// delay, unless a phone of the agent registers again first.
#pragma once
#include "core/registry.h"

class str;

// Both registered by the call queues (features); without them no agent is
// logged in anywhere and nothing is logged out.
extern provider<bool(int agent, int queue)> acd_agent_is_logged_in;
extern provider<void(int agent, int queue, const str& reason)> acd_agent_queue_logout;

// After an expired registration of the account went: arms the logouts its
// queues ask for, unless the account still has a phone registered.
void reglogout_after_expiry(int account);
// A new contact of the account registered: its pending logouts are dropped.
void reglogout_cancel(int account);
// Timer callback (account id, queue id as texts).
void reglogout_expired(const str& account, const str& queue);
// The account's pending logouts (statistics, tests).
int reglogout_pending(int account);
void reglogout_reset();
