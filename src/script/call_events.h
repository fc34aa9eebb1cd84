// What integrations learn of a call, call by call: the states of the
// extensions that take part (`onagent`) and of the queues and hunt groups it
// passes through (`ongroup`), each change handed over as a full snapshot.
#pragma once
#include "core/int_set.h"

class str;

bool call_event_has_agent(int call, int account);
void agent_event_ringing(int call, int account, bool inbound, const str& caller, const str& callee, int group,
                         bool c2d);
void agent_event_connected(int call, int account);
void agent_event_terminated(int call, int account, int code, const str& reason);
void group_event_start(int call, int group, bool inbound, const str& from, const str& to, const str& state);
void group_event_ringing(int call, int group, const int_set& rung, const int_set& excluded);
void group_event_connected(int call, int group);
void group_event_terminated(int call, int group, int code, const str& text);
// The end of a call object: what did not end yet hears so, then the record goes.
void call_event_states_end(int call);
void call_events_end_all();
int call_event_count();
