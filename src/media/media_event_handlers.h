// The control thread's side of the media thread's events: every event is one
// type-length-value item whose tag names the handler; the value is a sequence
// of fields keyed by field code. The handlers that do more than forward a value:
// log lines, the media load with the overload guard, the deletion of a media
// port with its voice-quality report, DTMF, packet capture, stream audio,
// tones, audio file requests and fax progress. What the call logic, the scripts
// and the web server above do with an event they register as providers below.
#pragma once
#include "core/clock.h"
#include "config/call_hooks.h"
#include "core/registry.h"
#include <vector>

class str;
struct call_port;
struct media_fields;

// Takes every complete item off the front of the buffer, in order, and calls the
// handler of its tag; an incomplete rest stays for the next read.
void dispatch_media_events(str& buffer);

void on_media_log(const media_fields& fields);
void on_media_load(const media_fields& fields);
void on_media_port_deleted(const media_fields& fields);
void on_media_dtmf(const media_fields& fields);
void on_media_capture(const media_fields& fields);
void on_media_audio_request(const media_fields& fields);
void on_media_fax_progress(const media_fields& fields);
// Queues the port for erasure when none of its three holds is left; also
// called by the SIP side when it clears a BYE or ACK hold, and by the port's
// clean-up timer.
void release_call_port_if_done(int port_index);
// The RFC 6035 session report of the port from the media thread's lines.
str build_vq_session_report(const call_port& port, const str& session_lines, const str& local_metrics,
                            const str& remote_metrics);

// The command items that carry a file to the media thread's audio cache in
// pieces of 65280 bytes, flagged "s" (or "l" to keep it long) on the first and
// "r" on the last; false when the file cannot be opened.
bool audio_file_commands(const str& label, const str& file, bool keep, std::vector<str>& items);

// Whether a request for the audio file (a name below the root directory)
// will bring its audio: the file has content, or the root database holds the
// files (its content is not known here). The call logic asks before it
// answers a caller only to play a file.
bool audio_file_obtainable(const str& name);

// The media load last reported, in hundredths of a percent.
int media_thread_load();
// The same in whole percent, rounded half up.
int rtp_load_percent();
// The clocks the handlers read: scheduler and wall clock. Tests pin them;
// nullptr restores the real ones. The overload guard state starts afresh.
void media_handlers_set_clocks(usec_time (*scheduler)(), usec_time (*wall)());

// ---- what the call logic, the scripts and the web server register ----
// The call control's final handling of a leg whose call port was released.
extern provider<void(const str& port_index, const str& returned_text, const str& report)> call_leg_port_closed;
// Playback of a file ended on the port.
extern provider<void(int port_index, const str& file_name)> call_playback_ended;
// A media file of the tenant has been completely written.
extern provider<void(int tenant, const str& preview, const str& file_name)> media_file_written;
// Progress of the fax job of a call object.
extern provider<void(int call_object, const str& state, const str& page, const str& pages, const str& data)>
    fax_job_progress;
// A progress report (JSON: state, page, pages, percent) of the fax the call
// object sends, with the T.30 detail; the call's fax job and the sending
// account's browser hear it. Filled by the call handling.
extern provider<void(int call_object, const str& progress, const str& data)> fax_call_progress;
// Stream audio for the "onaudio" handler of the call's script.
extern provider<void(int call_object, const str& audio)> script_stream;
// Asks the speech script for a file (type "text" or "file"); true when the
// script took the request and will deliver the file into the audio cache.
// False (or no script) answers the request as a file that cannot be opened,
// so that the playback waiting for it ends at once.
extern provider<bool(const str& type, const str& name, const str& file, const str& text, const str& language,
                     const str& keep)>
    speech_request;
// Fills the media thread's audio cache entry of a requested name from the
// file, or with empty audio (the name cannot be had) when the file is empty.
void speech_audio_deliver(const str& name, const str& file, bool keep);
// A text frame to every WebSocket connection of the account.
extern provider<void(int account, const str& text)> account_websocket_send;
