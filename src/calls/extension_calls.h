// Calls to an extension or an attendant: every registered device of the
// account rings in the call object, and the first answer wins (the answer
// handling of the call's legs cancels the others). Least form until the
// extension call handling (working hours, forwarding, cell phones) exists.
#pragma once

// Rings the account's devices for the call; a call that reaches no device is
// refused 480 "Temporarily Unavailable". The number of legs started.
int extension_call_ring(int call_object, int account);
