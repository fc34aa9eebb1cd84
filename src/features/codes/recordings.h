// The recording player's choice of call recordings and the announcement
// recorder's end without keeping the recording, for the feature-code call.
#pragma once

class starcode_call;
class str;
enum class starcode_phase;

// Status "r" (heard) or empty (unheard) of the current recording (item).
void recording_mark_heard(starcode_call& view, bool heard);
// Mails the view's account a note on the current recording's call; false
// without a call record.
bool recording_follow_up_email(starcode_call& view);
// The recording n unheard ones further (negative: older; 0: the same; none
// current: the newest) into item; the phase rec_play2, not_exist or
// not_allowed.
starcode_phase recording_step(starcode_call& view, int n);
// Writes the descriptor's discard value into its row, stops the recording and
// tells the media engine the file changed; the file stays.
void announcement_recording_discard(starcode_call& view);
