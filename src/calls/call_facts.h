// What the areas below the call handling read of calls and legs: the call
// object of a port, a call's tenant and Call-ID, the facts the caller-ID
// rules select by, a leg's registration and SIP packet log, the counts the
// SNMP agent reports and the emptying of both stores. Each is one of their
// providers, registered here.
#pragma once

void call_facts_register();
