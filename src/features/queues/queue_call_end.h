// The end of a queue call: a leg hangs up (the abandoned mark, a survey for
// the caller, a wrap-up code from the agent, or the end of the whole call
// with the hang-up code its state asks for), and what an agent's leg does
// with keys and with the end of a prompt.
#pragma once

class acd_call;
class str;
enum class acd_phase;

void acd_leg_ended(acd_call& view, int leg, int primary);
void acd_agent_dtmf(acd_call& view, int leg, const str& digits);
void acd_agent_playback_ended(acd_call& view, int leg);
// A key of the caller in state suv1: the star rating.
void acd_survey_answer(acd_call& view, const str& key);
// The distinct agents of the call's active legs other than the primary leg.
int acd_count_rung_agents(acd_call& view);
bool acd_counts_as_abandoned(int queue, const str& number);
bool acd_pattern_matches(const str& pattern, const str& number);
// Once, with 200 "Ok" and its end reported; an empty prompt stops the leg's.
void acd_play_to_leg(acd_call& view, int leg, const str& prompt);
// The call control takes a made-up answer of the leg with the code.
void acd_answer_leg_internally(acd_call& view, int leg, int code);
// The agent who heard the dialled number's announcement, or confirmed with a
// key, is connected.
void acd_connect_after_announcement(acd_call& view, int leg);
// The call is dropped with 486 "Busy Here" after the wallboard heard of it
// (end of a survey or a wrap-up).
void acd_drop_call(acd_call& view);
// The termination reason of a call ending in the state; the posted reason.
str acd_termination_reason(acd_phase state, str& posted);
