// Where a queue's own recorded announcements live ("recordings/acdN_Q.wav"
// below the root directory), how a reference ("wavfileN") names one, and the
// web list cell that plays or deletes it.
#pragma once
#include "core/str.h"

str acd_recording_path(int queue, const str& number);
// Empty for a reference that is not "wavfile" and an integer.
str acd_recording_for_reference(int queue, const str& reference);
// The same, and empty unless the file exists with some content.
str acd_recording_if_present(int queue, const str& reference);
str acd_recording_web_cell(int queue, const str& reference, const str& page);
