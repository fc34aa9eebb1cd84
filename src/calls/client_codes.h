// The client matter code of a call: attached by the caller or an application,
// possibly after its recordings started; recordings named before the code was
// known carry "%cmc%", which the code replaces.
#pragma once
#include "core/registry.h"

class str;

// Sets the call's client matter code and renames every recording entry of its
// active legs that still waits for it ("%cmc%").
void cobj_set_client_code(int call_object, const str& code);
// The provider set_client_code: the call port received "X-ClientCode".
void port_client_code(int port_index, const str& code);

// The call port gives its running recording of the tag the name under which
// it is finished (set by the call ports at start).
extern provider<void(const str& port_key, const str& tag, const str& name)> call_port_rename_recording;
// A new client matter code by the pattern, set on the call: "R" and n, n
// random digits that no shared address-book entry of the tenant has (at most
// 20 draws); "A" and n, the tenant's last_cmc plus one in at least n digits,
// stored back. Any other pattern gives an empty code and sets nothing.
str cmc_generate(int call_object, int tenant, const str& pattern);
