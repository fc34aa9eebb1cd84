// The queue's list of numbers to call as an agent works it: the queue dials
// the list's numbers one after another from the agent's call, and the agent
// closes each number with a key.
#pragma once
#include "core/clock.h"

class acd_call;
class str;

// The keep-alive step for every queue: the automatic call-up of due entries,
// the "hold" callbacks whose turn came, or an agent's list started.
void acd_keep_alive_outbound();
// Dials one entry for the automatic call-up.
void acd_place_callup_call(int tenant, int row);
// Dials the queue's "hold" entries whose place in line was served.
void acd_place_hold_callbacks(int queue);
// The latest entry time among the queue's calls past waiting; zero for none.
usec_time acd_latest_served_entry_time(int queue);

// Starts (start set: through the star code) or continues the agent's list in
// the agent's own call.
void acd_start_outbound_list(acd_call& view, int queue, int agent, bool start);
// The agent's "#" (the number leaves the list) or "*" (it stays) while a
// number of the list is dialled or talked to.
void acd_outbound_number_done(acd_call& view, const str& key);
// The outbound_call_answered provider: the list entry the answered call served
// is done ("Ok", the agent, the time, the Call-ID), and its queue's watchers hear it.
void acd_outbound_call_answered(int row, int extension, int call_object);
