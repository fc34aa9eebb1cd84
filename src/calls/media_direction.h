// Two small links between the call ports and the call objects: the media
// direction a leg's peer asks for in a re-INVITE goes to hold and resume, and
// the outbound trunk call asks whether a call is an emergency call.
#pragma once

class str;

// The call ports' report_hold_direction (their events row): "sendrecv", "sendonly", "recvonly" or
// "inactive" for the port's leg.
void leg_media_direction_event(int port_index, const str& direction);
// True when the call's priority is exactly "911".
bool cobj_is_emergency(int call);
