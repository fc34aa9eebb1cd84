// The call events of a queued call as the call dispatch hands them to the
// queue: a call routed to a queue, the agents' responses, hang-ups, keys,
// prompts ending, hold and timers. Each handler works on the call's view for
// its event; the handlers themselves live with the steps they belong to.
#pragma once

class acd_call;
class str;
class usec_time;

// Takes the agent out of the outbound attempt map: the queue may start the
// agent's outbound list for it again.
void acd_outbound_tried_clear(int agent);
// The same for an agent who starts a list from the call-management menu.
void acd_forget_agent_time(int account);
// The agents offered an outbound-list call.
int acd_outbound_tried_count();
// The queue started the agent's outbound list at that scheduler time.
void acd_outbound_tried_add(int agent, usec_time when);
bool acd_outbound_tried(int agent);

// Registers the queue's handlers under the call type "acd".
void acd_call_events_register();
