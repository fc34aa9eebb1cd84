// The ring tones phones can be asked to play: per tone name, per vendor
// User-Agent, the header text that selects the tone, loaded from the
// ringtones file, with the names of the default intercom, internal and
// external tones, and the list the web interface shows.
#pragma once
#include "core/str.h"
#include <vector>

struct ring_tone_entry;

// Merges the file's tones into the table: a name keeps its old entry when the
// file no longer has it, and a default its old name.
void load_ringtones(const str& content);
int ringtone_count();
// The vendor entries of a tone, in file order; empty for an unknown name.
std::vector<ring_tone_entry> ringtone_entries_of(const str& name);
// The tone names without the intercom tones, in name order. Registered as
// ring_melody_names.
std::vector<str> ringtone_melody_names();
// The default tone of the type ("intercom", "internal", "external"); empty
// for another type or while none is loaded.
str ringtone_default_name(const str& type);
// The JSON array of the tones for the web interface of the tenant (0: the system).
str ringtones_json(int tenant, const str& language);
// Every tone and default name goes (tests).
void ringtones_clear();
