// The call-management menu reached by the call-management code: its keys on
// the user's parked calls, or the remote-access choices without one.
#pragma once

class starcode_call;
class str;
enum class starcode_phase;

// cm, cmd, cmt, cblist and ob.
bool call_menu_state(starcode_phase phase);
// A key in one of them; "ob" (a queue's outbound list) changes nothing until
// the queues offer the list.
void call_menu_key(starcode_call& view, const str& key);
