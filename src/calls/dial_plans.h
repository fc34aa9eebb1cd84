// Dial plan evaluation: where a number that an account dials leaves the
// system. A tenant's plan is an ordered list of rules, each a pattern with a
// destination kind (a trunk, the loopback through the system itself, a local
// account, or a refusal) and a replacement that builds the destination. The
// placement asks again from the preference of a route that failed, so the
// rules form the ordered routes of one call. A plan or a trunk of another
// tenant is never used: it would send calls out at that tenant's cost.
#pragma once
#include "calls/dial_plan_patterns.h"
#include "core/str.h"
#include <climits>

struct dial_plan_result {
    // 0 route found (trunk or loopback); 1 no route (no plan, no match, a "."
    // rule); 5 a local account; 6 refused by a "-" rule. The placement adds
    // its own codes.
    int code = 1;
    str text;   // a refusing rule's replacement as stored
};

constexpr int dial_plan_all_preferences = INT_MIN;

// Evaluates the rules after start_preference. Outputs: trunk (the matched
// trunk for code 0, 0 for the loopback; after a walk without match the trunk
// column of the last rule tested), destination (the request URI for code 0,
// the account name for code 5, else as passed), preference (the matched
// rule's, for continuing), loopback, and the name of the CO line a trunk route
// uses. coline restricts the call to that line (0: none); call_object is used
// for its log (and a "[fax]" term) and may be 0.
dial_plan_result dial_plan_route(int plan, int call_object, int tenant, int account, const str& number, int coline,
                                 int start_preference, int& trunk, str& destination, int& preference, bool& loopback,
                                 str& coline_name);
// The cmc of the first rule of the call's plan whose pattern matches the
// number in the tenant's local form; rules of another trunk than the CO
// line's are passed over. Empty when none.
str dial_plan_rule_cmc(int call_object, int tenant, const str& number, int coline_account);
// The plan an agent dials with for the queue: the queue's own, else the
// tenant's default (also when that is no plan, after its log line); 0 without
// a queue.
int acd_agent_dial_plan(int agent, int acd, int tenant);
// r, c, d, x, y, z of a rule on the trunk (0: none) without CO line.
void dial_plan_placeholders(dial_plan_placeholder_map& placeholders, int tenant, int trunk, int account);
// The line belongs to the trunk and carries no call.
bool coline_free_on_trunk(int trunk, int coline);
// The trunk has no runtime state or none of its bindings is registered.
bool trunk_not_registered(int trunk);
// The plan exists and is one of the tenant's.
bool dial_plan_of_tenant(int plan, int tenant);
