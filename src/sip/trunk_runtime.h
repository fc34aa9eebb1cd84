// What sending SIP does with the runtime record of a trunk (sip/trunks.h)
// beyond finding it: the address discovery that collects every address of the
// trunk's hosts, the state of its registration bindings, and the answer to its
// REGISTER or OPTIONS. Trunk registration fills in the rest.
#pragma once
#include "sip/trunks.h"

// The trunk's handling of the answer to its REGISTER or OPTIONS. Does nothing
// until trunk registration exists.
void trunk_registration_response(trunk& t, const sip_message& response, int binding);
