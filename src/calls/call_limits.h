// Limits on the number of calls before new ones are set up: the system's
// calls, the tenant's calls, and the tenant's trunk legs (with an
// administrator notification from a threshold on); and the gate of rate and
// credit in front of a trunk call.
#pragma once
#include "calls/dial_plans.h"
#include "calls/money_amount.h"

class str;

// True when n more calls may be set up; reserves nothing.
bool call_limit_allows(int tenant, int additional, bool trunk_call);
// True when one more outbound trunk call of the tenant may start
// (max_trunk_calls), notifying from max_trunk_notify on.
bool trunk_call_limit_check(int tenant);
// The tenant's active legs on trunks, and of them the inbound and outbound
// ones; a call from trunk to trunk counts twice.
void count_domain_trunk_calls(int tenant, int& total, int& inbound, int& outbound);
// The administrators hear of it when the count reaches the tenant's
// max_trunk_notify, on every attempt while it stays there.
void trunk_call_threshold_notify(int tenant, int count, int inbound, int outbound);
// Code 0 when the destination has a rate (outbound or inbound) in the tenant's
// plan and the account's credit covers its connect charge and first increment;
// 2 without rate, 3 without enough credit (the administrators are told). The
// rate's values come out when one is found.
dial_plan_result check_rate_and_credit(int tenant, int account, int trunk, bool outbound, const str& number,
                                       const str& destination, money_amount& connect_charge, int& increment,
                                       money_amount& price, str& rate_name);
// The trunk_call_rate provider: check_rate_and_credit's rate as text, period 0
// when no rate is found.
void trunk_call_rate_lookup(int tenant, int account, int trunk, bool outbound, const str& destination,
                            const str& global, str& connect_charge, int& period, str& price, str& rate_name);
