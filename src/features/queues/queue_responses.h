// What a queue does with its agents' answers: a ringing phone, the first
// agent who answers (after a cell phone's confirmation or the agent's
// announcement where asked), trunk retries and redirects of agent legs,
// rejections by the queue's policy, hold, and the missed calls that may log
// an agent out.
#pragma once

class acd_call;
class str;
struct leg_response;

void acd_agent_alerting(acd_call& view, int leg);
// True when the agent was connected.
bool acd_agent_answered(acd_call& view, int leg, const leg_response& response);
void acd_agent_final_response(acd_call& view, int leg, int code, const str& contact, const str& text);
// 1 when the queue call is connected (the other leg then follows the hold).
int acd_agent_hold_changed(acd_call& view, int leg, bool primary, bool hold);
// Connects the agent of the leg with the caller.
void acd_agent_connected(acd_call& view, int leg);
// Only while the call rings. With time: the active agent legs that rang
// longer than the queue's missed_duration; without: every agent leg that rang.
void acd_count_missed_calls(acd_call& view, bool with_time);
void acd_count_missed_call_leg(acd_call& view, int leg, bool with_time);
// The agents still ringing when the ringing timeout fires, with autologout.
void acd_autologout_unanswered(acd_call& view);
// What a cell-phone agent hears before confirming the call.
str acd_connect_prompt();
// An agent's run of missed queue calls (any queue), and its end.
int acd_missed_calls_count(int agent);
void acd_missed_calls_forget(int agent);
// True when the code matches the three-character pattern ("486", "4xx").
bool acd_code_pattern_matches(const str& pattern, int code);
