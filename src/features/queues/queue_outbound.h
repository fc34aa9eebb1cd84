// The queue's list of numbers to call as an agent works it: the queue dials
// the list's numbers one after another from the agent's call, and the agent
// closes each number with a key.
#pragma once

class acd_call;
class str;

// Starts (start set: through the star code) or continues the agent's list in
// the agent's own call.
void acd_start_outbound_list(acd_call& view, int queue, int agent, bool start);
// The agent's "#" (the number leaves the list) or "*" (it stays) while a
// number of the list is dialled or talked to.
void acd_outbound_number_done(acd_call& view, const str& key);
