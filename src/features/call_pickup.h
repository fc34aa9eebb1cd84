// Picking up a call that rings at another account: directed toward an
// extension, hunt group, queue, IVR node, door, auto attendant or park orbit,
// or undirected from the picker's pickup list or any call the picker may take.
// Both only choose the leg to connect with the picking leg.
#pragma once

class str;

// The leg to connect for the named target; 0 when none. report asks for the
// log line of a target type that cannot be picked up from.
int call_pickup_directed(int account, int leg, const str& target, int report);
// The same from the pickup list (the account's, else the tenant's), or
// without a list from any ringing group, extension or queue call of the tenant.
int call_pickup_undirected(int account, int leg);
