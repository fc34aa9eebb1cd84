// Star codes dialled inside a call that act on other calls at once with the
// caller's own leg: retrieving a parked call or a caller leaving a message,
// picking up a ringing call, pulling a call from the cell phone, taking over a
// leg by the connect code. Other codes the tenant knows go to the star-code
// processor; unknown codes go back to the dialling as a number.
#pragma once
#include "core/registry.h"

class str;

// True when the code was handled (also when it went to the star-code processor).
bool cobj_handle_star_code(int call_object, int leg, int account, int tenant, const str& code);
// True when one of the account's active legs runs over a trunk.
bool account_has_trunk_leg(int account);
// True when the text begins with one of the tenant's feature codes.
bool feature_code_match(int tenant, const str& text);
// The three steps of handing a code to the star-code processor.
void star_code_hand_over(int call_object, int leg, int account, const str& code);

// ---- what the areas above and the other call parts take over ----
// The star-code processor runs the code for the call (set by the feature codes).
extern provider<void(int call_object, int leg, int account, const str& code)> starcode_process_code;
// The call parked on the orbit (or one of the account's orbits when empty); 0
// when none (set by the group call features).
// Filled by call park.
extern provider<int(int account, int leg, const str& orbit)> park_retrieve_call;
// The caller's leg of a call ringing at the named account, or of any account
// the picker may pick up from; 0 when none (set by the group call features).
extern provider<int(int account, int leg, const str& target, int flag)> pickup_directed;
extern provider<int(int account, int leg)> pickup_undirected;
// Hangs up the call's active legs but its primary leg and the kept one (set by
// the hang-up of other legs, cobj_hangup_other_legs).
extern provider<void(int call_object, int kept_leg, int code, const str& reason)> hangup_other_legs;
