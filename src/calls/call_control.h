// The call control as the media side and the start-up reach it: the call
// object's own log, hang-ups, the end of a leg's port, playback ends, DTMF,
// fax progress, finished media files and the WebRTC clean-up signal. The call
// logic grows behind these entry points; each does the least it must. The media
// engine and the call ports below reach them through the providers that
// calls_start registers.
#pragma once

class str;

// A line for the call object's own log, and for the system and tenant log
// (the provider cobj_log).
void call_object_log(int call_object, int category, int level, int tenant, const str& text, const str& extra);
// Hangs up every active leg of the call; with immediate the legs leave the leg
// store and the call object goes at once (the provider cobj_hangup).
void call_object_hangup(int call_object, int code, const str& reason, bool immediate);
// The call control's final handling of a leg whose call port was released
// (the provider call_leg_port_closed).
void leg_port_closed(const str& port_index, const str& returned_text, const str& report);
// Playback of a file ended on the port (the provider call_playback_ended).
void leg_playback_ended(int port_index, const str& file_name);
// One DTMF key of the port's call (the provider call_dtmf_process).
void leg_dtmf_key(int port_index, char key);
// The WebRTC "dtlsclean" signal for a call (the provider dtlsclean_send).
void call_dtlsclean_signal(int call_object);
// Progress of the fax job of a call object (the provider fax_job_progress).
void fax_job_state(int call_object, const str& state, const str& page, const str& pages, const str& data);
// A media file of the tenant has been completely written (the provider
// media_file_written).
void message_file_complete(int tenant, const str& preview, const str& file_name);
// Frees the CO lines that the leg held.
void legs_release_colines(int leg);
// Empties the table of pending call callbacks.
void call_control_reset();
void media_file_invalidate(int tenant, const str& file_name, bool keep);
