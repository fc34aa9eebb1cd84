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

// What a plan is asked: where the account's number goes.
struct dial_plan_request {
    int plan = 0;
    int call_object = 0;   // for its log (and a "[fax]" term); may be 0
    int tenant = 0;
    int account = 0;
    str number;
    int coline = 0;        // the call may take only this CO line; 0: any
    int start_preference = dial_plan_all_preferences;   // only the rules after it are evaluated
};

// Where the rules send the number.
struct dial_plan_route_result {
    // 0 route found (trunk or loopback); 1 no route (no plan, no match, a "."
    // rule); 5 a local account; 6 refused by a "-" rule.
    int code = 1;
    str text;            // a refusing rule's replacement as stored
    int trunk = 0;       // the trunk for code 0, 0 for the loopback; after a walk without a match the trunk
                         // column of the last rule tested
    str destination;     // the request URI for code 0, the account's name for code 5; else empty
    int preference = dial_plan_all_preferences;   // the matched rule's, to continue from; else the start
    bool loopback = false;
    str coline_name;     // the CO line a trunk route takes
    dial_plan_result result() const { return {code, text}; }
};

// Evaluates the plan's rules in the order of their preference after the
// start: each rule's kind takes its step (a refusal, a local account, the
// loopback, a trunk), and the first that routes ends the walk.
dial_plan_route_result dial_plan_route(const dial_plan_request& request);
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
