// A caller waiting in a queue: the start of the wait, the cycle of music and
// announcements (position, the queue's waiting prompts) run by the end of each
// prompt and the "mute" and "prompt" timers, how many callers are ahead, and
// the one handler of the queue's named call timers.
#pragma once

class acd_call;
class str;

// The caller starts waiting: music, the first gap, state waiting.
void acd_start_waiting(acd_call& view);
// The callers of the same queue that wait (init, waiting, next) and entered
// strictly before this one; ringing callers do not count.
int acd_waiting_position(acd_call& view);
// A prompt to the caller ended.
void acd_playback_ended(acd_call& view);
// A named timer of the call fired.
void acd_timer(acd_call& view, const str& name, const str& argument);
// The two numbers of gap_time: the gap between announcements (30 when below
// 1) and the one before the first (the second number, else half the first,
// else 15).
int acd_gap_seconds(const str& gap_time);
int acd_first_gap_seconds(const str& gap_time);
