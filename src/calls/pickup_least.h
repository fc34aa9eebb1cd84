// Pickup and park retrieval as the call features reach them, in their least
// form until the group call features exist: a pickup finds the ringing leg of
// an account the picker may pick up from, and no call is ever parked.
#pragma once

class str;

// The ringing leg of the named account's call when the picker holds the
// permission "pickup" toward that account; 0 when none or not permitted
// ("User %s has no permission to pick up a call from %s").
int pickup_directed(int picker, int picker_leg, const str& name, int flag);
// The ringing leg of any account toward which the picker holds "pickup"; 0 when none.
int pickup_undirected(int picker, int picker_leg);
// The call parked on the orbit; none until call park exists.
int park_retrieve_call(int account, int leg, const str& orbit);
// A leg of that account that is still ringing (its state "idle" or "alerting"), in another call than the picker's.
int account_ringing_leg(int account, int picker_leg);
