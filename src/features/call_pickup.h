// Picking up a call that rings at another account. Least form until the
// group call features exist: the ringing leg of the named account (or of any
// account the picker may pick up from), only with "pickup" toward it.
#pragma once

class str;

// The caller's leg of the call ringing at the named account; 0 when none.
int call_pickup_directed(int account, int leg, const str& target, int flag);
// The same for the first account the picker holds "pickup" toward.
int call_pickup_undirected(int account, int leg);
