// Joining a leg of one call to a leg of another (pickup, park retrieval, the
// connect code): the joining leg moves into the target call, the two legs'
// media are linked and the joining leg's old call is dropped. The connect code
// may take over only the calls the dialling user may reach.
#pragma once

class str;

// Moves the leg into the call as the talking partner of the other leg, links
// their media, shows each the other's identity, and hangs up the leg's former
// call with 486 "Busy Here".
void cobj_after_connect(int call_object, int leg, int other_leg);
// Links the media of the two legs' ports; with answer both get 200 "Ok".
void connect_leg_ports(const str& key_a, const str& key_b, bool answer);
// Whether the dialling leg may take over the target leg by the connect code:
// the same tenant; a queue call only for the queue's agents or holders of
// "acd" toward the queue; any other call only with "pickup" toward its account.
bool connect_code_allowed(int leg, int target_leg);
