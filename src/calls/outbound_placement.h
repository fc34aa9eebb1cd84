// Placing a call object's call to a number the dial plan decides: the checks
// of permission, do-not-call lists, route, trunk-call limit, rate and credit
// and CO line in a fixed order, then the new SIP leg over a trunk (with its
// generated headers and STIR/SHAKEN signature), through the loopback, or the
// ringing of a local extension. The caller decides what a refusal means.
#pragma once
#include "calls/dial_plans.h"

// Codes: 0 started (new_leg set), 1 no destination, 2 no rate, 3 no credit,
// 4 unavailable, 5 handed to the dialling of an account, 6 not permitted
// (text: a refusing rule's replacement), 7 and 8 on the user's or the tenant's
// do-not-call list. Only rules after start_preference are tried; a trunk whose
// CO lines are all busy falls over to the next rule when its failover allows.
// The provider place_outbound_call answers the code of this.
dial_plan_result place_outbound_call_run(int& new_leg, int call, int calling_leg, int account, const str& number,
                                         int start_preference, bool cell_phone);
