// What happens once a message is in a mailbox: optional transcription and
// MP3 transcoding, then the e-mail, the chat entry and the app push.
#pragma once
#include "core/registry.h"
#include "core/str.h"

class http_headers;

// The caller as the app notification names it: the number in the tenant's
// display form, after the display name unless that is the same number.
str voicemail_push_caller(int tenant, const str& from);
// The gate: transcription first when it is configured and the message fits,
// else delivery at once.
void voicemail_check_and_send(int message);
// Delivery proper; an empty text when no transcript was made.
void voicemail_deliver(int message, const str& text);
// The transcription's completion: delivers with the text while the message
// waits for it (a completion after the time-out, or unasked, is ignored).
void transcription_done(int message, const str& text);
// The answer of the transcoding service; the key is the message id.
void voicemail_transcode_response(const str& key, const str& host, const str& path, int code, const str& body,
                                  const http_headers& headers);

// Starts the transcription of the message's recording (16-bit linear samples,
// cut tells whether they were capped); false when it cannot run. The script
// hook calls transcription_done with the text.
// Filled by the script hooks.
extern provider<bool(int message, const str& key, const str& samples, bool cut, const str& language,
                     const str& country)>
    script_transcribe;
// Bytes of samples handed to the transcription: one minute at 8000 a second.
constexpr int transcription_sample_bytes = 960000;

// Seconds a started transcription may take before the message goes out
// without text.
constexpr int transcription_wait_seconds = 120;
