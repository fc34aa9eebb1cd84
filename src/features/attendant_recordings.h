// Where an auto attendant's own recordings lie and how web clients name them,
// so that uploads, playback links and the attendant's cells agree.
#pragma once
#include "core/str.h"

// "recordings/att<number>_<account>.wav": a numbered greeting.
str attendant_recording_path(int account, const str& number);
// "recordings/att<account>.wav": the main greeting.
str attendant_greeting_path(int account);
// The file for a web client's key: "wf" and a number, or "wavfile"; empty for
// any other key.
str attendant_recording_for_key(int account, const str& key);
