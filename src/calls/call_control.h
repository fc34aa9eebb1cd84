// The call control as the media side and the start-up reach it: the call
// object's own log, hang-ups, the end of a leg's port, playback ends, DTMF,
// fax progress, finished media files and the WebRTC clean-up signal. The call
// logic grows behind these entry points. The media engine and the call ports
// below reach them through the providers that calls_start registers.
#pragma once

class str;

// The provider call_leg_port_closed: the leg of the port is removed.
void leg_port_closed(const str& port_index, const str& returned_text, const str& report);
// The provider call_playback_ended. Handed on to the leg events, which drop a
// late end of an earlier playback before the call logic acts on it.
void leg_playback_ended(int port_index, const str& file_name);
// The provider call_dtmf_process. Handed on to the call's DTMF handling, so
// in-call codes and the DTMF history see digits from the media side too.
void leg_dtmf_key(int port_index, char key);
// The provider dtlsclean_send: the DTLS sessions of the call's legs drop
// their handshake state once SRTP flows.
void call_dtlsclean_signal(int call_object);
// The provider fax_job_progress. Does nothing until fax jobs exist.
void fax_job_state(int call_object, const str& state, const str& page, const str& pages, const str& data);
// The provider media_file_written. Does nothing until the message store exists.
void message_file_complete(int tenant, const str& preview, const str& file_name);
// Drops a media file from the media thread's caches and removes it unless
// kept. Does nothing until the media commands for files exist.
void media_file_invalidate(int tenant, const str& file_name, bool keep);
// Sets or clears an extension's do-not-disturb from one source ("auto" for the
// midnight resets). Logs that it did nothing until the extension's
// do-not-disturb operations (stored state, lamps, notices, timer) exist.
void account_set_dnd_simple(int account, const str& source, const str& value);
// The provider terminate_port_call: the call of the port's leg is hung up
// with 486 unless the leg is terminated already; nothing without a leg.
void port_call_terminate(int port_index);
