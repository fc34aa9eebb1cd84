// What the areas below the call handling read of calls and legs: the call
// object of a port, a call's tenant and Call-ID, the facts the caller-ID
// rules select by, a leg's registration and SIP packet log, the counts the
// SNMP agent reports and the emptying of both stores. Most are their
// providers, registered here; what the call ports read is in the events row
// that the call handling's start registers.
#pragma once

class str;

void call_facts_register();
// The leg of the port index and the leg's call object; 0 when none.
int call_facts_port_leg(int index);
int call_facts_port_call_object(int index);
// The registration of the leg whose port key is given (its "reg"); empty
// when there is no such leg.
str call_facts_leg_registration(const str& key);
