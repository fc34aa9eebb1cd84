// What a caller hears on entering a queue: the queue's prompt slots (silenced
// by their service flags), the composed entry announcement over the queue's
// music, and the waiting-time estimate from the queue's recent waits.
#pragma once
#include "core/clock.h"

class str;

// The prompt of slot 0 to 9 (wavfile<slot>); empty when none, for another
// slot, or while the slot's service flag (flag<slot>) is on.
str acd_prompt_slot(int tenant, int queue, int slot);
// Keeps the last four waits of the queue ("seconds:time" entries, oldest first).
void acd_record_wait_time(int queue, int seconds, usec_time measured);
// The average of the waits not older than two hours at the reference time;
// found is false (and the answer 0) without any.
int acd_estimate_wait_time(int queue, usec_time reference, bool& found);
int acd_estimate_wait_time(int queue, usec_time reference);
// "$a/pb_wait_time1.wav", the minutes, and the singular or plural ending.
str acd_wait_time_prompt(int minutes, const str& language);
// The music level under an announcement in units of 1/65536: the queue's
// muting percent of the music volume (percent), never above the volume; one
// eighth of the volume without a muting value.
int acd_announcement_gain(const str& muting, int volume);
