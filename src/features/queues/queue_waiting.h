// A caller waiting in a queue: how many callers of the queue are ahead, what
// happens when a prompt to the caller ends, and the one handler of the
// queue's named call timers.
#pragma once

class acd_call;
class str;

// The callers of the same queue that wait (init, waiting, next) and entered
// strictly before this one; ringing callers do not count.
int acd_waiting_position(acd_call& view);
// A prompt to the caller ended. Least form until the waiting cycle exists:
// nothing happens.
void acd_playback_ended(acd_call& view);
// A named timer of the call fired. Least form until the waiting cycle exists:
// only the timed colour rules take effect.
void acd_timer(acd_call& view, const str& name, const str& argument);
