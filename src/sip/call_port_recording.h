// Recordings of a call leg as the call logic starts, renames, mutes and stops
// them: each is one command to the leg's media port, which writes the file.
#pragma once

class str;

// Records the tag's audio of the leg into the file (or calls the SIP
// destination) with the format word and a limit in seconds; an empty
// destination stops that tag. False when the key names no port or a local
// file cannot start for lack of space.
bool call_port_record(const str& key, const str& destination, const str& tag, const str& format, bool append,
                      int limit_seconds);
// The name under which the running recording of the tag is finished.
void call_port_rename_recording_file(const str& key, const str& tag, const str& name);
// Pauses (mute) or resumes the recordings of the leg's port.
void call_port_mute_recording(const str& key, bool mute);
