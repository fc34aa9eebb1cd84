// The RTP thread's handlers of the playback, music-on-hold, recording,
// conference, mute, capture and media-file commands.
#pragma once

struct media_fields;

// Carries out the command when it is one of these; false for any other type.
bool run_playout_command(int type, const media_fields& f);
