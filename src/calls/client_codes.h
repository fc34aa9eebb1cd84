// The client matter code of a call: attached by the caller or an application,
// possibly after its recordings started; recordings named before the code was
// known carry "%cmc%", which the code replaces.
#pragma once
#include "core/registry.h"

class str;

// Sets the call's client matter code and renames every recording entry of its
// active legs that still waits for it ("%cmc%").
void cobj_set_client_code(int call_object, const str& code);
// The call ports' set_client_code (their events row): the call port received "X-ClientCode".
void port_client_code(int port_index, const str& code);

// The call port gives its running recording of the tag the name under which
// it is finished (set by the call ports at start).
extern provider<void(const str& port_key, const str& tag, const str& name)> call_port_rename_recording;
