// The wave resources: the prompts and announcements of attendants, queues,
// hunt groups, IVR nodes and paging groups, and the audio of music-on-hold
// sources and audio file rows, downloaded (ranges or whole) and uploaded as
// WAV files of the formats the media engine plays.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_attendant_wave(const rest_call& request, rest_reply& reply);
void rest_acd_wave(const rest_call& request, rest_reply& reply);
void rest_hunt_wave(const rest_call& request, rest_reply& reply);
void rest_ivrnode_wave(const rest_call& request, rest_reply& reply);
void rest_page_wave(const rest_call& request, rest_reply& reply);
// kind "moh" or "audio", id the row.
void rest_system_wave(const rest_call& request, rest_reply& reply);
void rest_domain_wave(const rest_call& request, rest_reply& reply);
// The generated name of an audio file row without a name.
str audio_upload_name(int row);
// An upload the media engine plays: an acceptable WAV file (8 kHz mono PCM,
// G.711 or GSM 6.10) that states its format.
bool wave_upload_playable(const str& body);
// A name read from a cell that may reach a file: relative, no "..", no ":".
bool wave_name_allowed(const str& name);
