// The call events of a queued call as the call dispatch hands them to the
// queue: a call routed to a queue, the agents' responses, hang-ups, keys,
// prompts ending, hold and timers. Each handler works on the call's view for
// its event; the handlers themselves live with the steps they belong to.
#pragma once

class acd_call;
class str;

// A key of the caller. Least form until the caller keys exist: nothing, so
// neither the survey answer nor the callback keys are taken yet.
void acd_caller_dtmf(acd_call& view, const str& key);
// Tells agents on do-not-disturb of a call to distribute. Least form until
// the queue's action events exist: nothing.
void acd_notify_dnd_agents(acd_call& view);
// A caller who hung up joins the queue's callback list. Least form until the
// callback lists exist: nobody is added.
void acd_add_missed_caller(acd_call& view);
// Takes the agent out of the outbound attempt map, which the outbound call
// lists fill once they exist.
void acd_outbound_tried_clear(int agent);
// The agents offered an outbound-list call (tests).
int acd_outbound_tried_count();

// Registers the queue's handlers under the call type "acd".
void acd_call_events_register();
