// The commands for a conference room's mixer in the RTP thread, addressed by
// the conference id: announcements into the mix and the recording of the mix.
// The control thread remembers which conferences record, so the conference
// application can ask and, when the room empties, learn what it recorded.
#pragma once
#include "core/clock.h"

class str;

// Plays the prompt to every participant; the port key only chooses the call
// whose languages resolve the prompt's folders.
void conference_play_prompt(const str& port_key, int conference, const str& prompt);
// Starts recording the mix into the file (kind: who records, "conference" for
// the application); a new start replaces what was remembered.
void conference_start_recording(int conference, const str& kind, const str& file, const str& format, bool flag);
// Stops the recording and gives its start, format and file; false with the
// outputs untouched when no recording of the conference is known.
bool conference_stop_recording(int conference, usec_time& start, str& format, str& file);
bool conference_is_recording(int conference);
// While set, only the members that joined with the moderator flag are mixed;
// a room that has no members ignores it.
void conference_room_set_mute_all(int conference, bool on);
