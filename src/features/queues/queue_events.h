// The call events of a queued call as the call dispatch hands them to the
// queue: a call routed to a queue, the agents' responses, hang-ups, keys,
// prompts ending, hold and timers. Each handler works on the call's view for
// its event.
#pragma once

class acd_call;
class str;

// A call routed to a queue account. Least form until callers entering a
// queue exist: the caller's address-book entry and client code (add_adr,
// last_adr, add_cmc), the entry time, the welcome and the entry announcement.
void acd_incoming_call(acd_call& view);
// A leg of the call hung up. Least form until the call end exists: the call
// is ended with 486 "Busy Here".
void acd_leg_ended(acd_call& view, int leg, int primary);
// An agent's leg rings. Least form until agents are rung: nothing.
void acd_agent_alerting(acd_call& view, int leg);
// An agent's leg answered: true when the agent takes the call. Least form
// until agents are rung: false.
bool acd_agent_answered(acd_call& view, int leg);
// An agent's leg failed. Least form until agents are rung: nothing.
void acd_agent_final_response(acd_call& view, int leg, int code);
// A prompt on an agent's leg ended. Least form until the call end exists: nothing.
void acd_agent_playback_ended(acd_call& view, int leg);
// A key of the caller. Least form until caller keys exist: nothing.
void acd_caller_dtmf(acd_call& view, const str& key);
// A key of an agent. Least form until the call end exists: nothing.
void acd_agent_dtmf(acd_call& view, int leg, const str& key);
// A leg went on hold or resumed: 1 when the other leg follows. Least form
// until agents are connected: 0.
int acd_agent_hold_changed(acd_call& view, int leg, bool primary, bool hold);
// The agents still ringing when an agent takes the call missed it. Least
// form until agents are rung: nobody rings, so nobody is recorded.
void acd_ringing_agents_missed(acd_call& view);
// Forgets an agent's run of missed queue calls. Least form until agents'
// responses exist: no run is counted yet.
void acd_missed_calls_forget(int agent);
// Takes the agent out of the outbound attempt map, which the outbound call
// lists fill once they exist.
void acd_outbound_tried_clear(int agent);
// The agents offered an outbound-list call (tests).
int acd_outbound_tried_count();

// Registers the queue's handlers under the call type "acd".
void acd_call_events_register();
