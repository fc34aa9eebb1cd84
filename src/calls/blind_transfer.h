// What a user does to a call addressed by the SIP Call-ID of one of its legs:
// a blind transfer of the other party, answering and holding on the user's own
// phone, and click-to-dial calls.
#pragma once
#include "core/registry.h"

class str;

// In the call of the leg: the account's own leg (other false) or the leg of
// the party it talks to (other true); 0 when none.
int cobj_leg_for_account(int account, int leg, bool other);
// Sends the other party of the call to the destination, or parks it there
// when the destination is a park orbit. The account must own an active leg of
// that call.
void blind_transfer(int account, const str& call_id, const str& destination);
void call_remote_talk(int account, const str& call_id);
void call_remote_hold(int account, const str& call_id);
// user: an account name, alone or "name@tenant".
void make_call_for_user(const str& user, const str& destination);

// ---- the group call features and the extension handling ----
// Parks the leg on the orbit; set by call park.
// Filled by call park.
extern provider<int(int tenant, int account, int call_object, int leg, int parker_leg, int orbit, int flags)>
    orbit_park_call;
// The extension handler of the call arms its transfer-back; set by the extension call handling.
extern provider<void(int call_object, int account, const str& mode)> call_handler_arm_transfer_back;
