// The handlers of the media events that do more than forward a value: log lines,
// the media load with the overload guard, the deletion of a media port with its
// voice-quality report, DTMF, packet capture, audio file requests and fax
// progress. All run on the control thread; each reads its fields by code.
#pragma once
#include "core/clock.h"
#include <vector>

class str;
struct call_port;
struct media_fields;

void on_media_log(const media_fields& fields);
void on_media_load(const media_fields& fields);
void on_media_port_deleted(const media_fields& fields);
void on_media_dtmf(const media_fields& fields);
void on_media_capture(const media_fields& fields);
void on_media_audio_request(const media_fields& fields);
void on_media_fax_progress(const media_fields& fields);
// Releases the port when none of its three holds is left; also called by the
// SIP side when it clears a BYE or ACK hold, and by the port's clean-up timer.
void release_call_port_if_done(int port_index);
// The RFC 6035 session report of the port from the media thread's lines.
str build_vq_session_report(call_port& port, const str& session_lines, const str& local_metrics,
                            const str& remote_metrics);

// The command items that carry a file to the media thread's audio cache in
// pieces of 65280 bytes, flagged "s" (or "l" to keep it long) on the first and
// "r" on the last; false when the file cannot be opened.
bool audio_file_commands(const str& label, const str& file, bool keep, std::vector<str>& items);

// The media load last reported, in hundredths of a percent.
int media_thread_load();
// The clocks the handlers read: scheduler and wall clock. Tests pin them;
// nullptr restores the real ones. The overload guard state starts afresh.
void media_handlers_set_clocks(usec_time (*scheduler)(), usec_time (*wall)());
