// What the media side of the control thread hands to the call logic: the call
// object's own log, hang-ups, the end of a leg's port, playback ends, DTMF,
// stream audio, fax progress, finished media files and WebSocket notices. The
// call logic grows behind these entry points; each does the least it must.
#pragma once

class str;

// A line for the call object's own log, and for the system and tenant log.
void cobj_log(int call_object, int category, int level, int tenant, const str& text, const str& extra);
// Hangs up every active leg of the call; with immediate the legs leave the leg
// store and the call object goes at once.
void cobj_hangup(int call_object, int code, const str& reason, bool immediate);
// The call control's final handling of a leg whose call port was released.
void call_leg_port_closed(const str& port_index, const str& returned_text, const str& report);
void call_playback_ended(int port_index, const str& file_name);
void call_dtmf_process(int port_index, char key);
// Frees the CO lines that the leg held.
void legs_release_colines(int leg);
// Empties the table of pending call callbacks.
void call_control_reset();
void media_file_invalidate(int tenant, const str& file_name, bool keep);
void account_websocket_send(int account, const str& text);
void fax_job_progress(int call_object, const str& state, const str& page, const str& pages, const str& data);
// A media file of the tenant has been completely written.
void media_file_written(int tenant, const str& preview, const str& file_name);
// Stream audio for the "onaudio" handler of the call's script.
void script_stream(int call_object, const str& audio);
// Ends every per-call script context.
void script_call_contexts_end();
// The WebRTC "dtlsclean" signal for a call.
void dtlsclean_send(int call_object);
