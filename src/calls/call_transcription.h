// Transcription of calls: decided by the recording settings ("transcribe",
// "rectrans") of the call's queue, hunt group, IVR node or extensions, and
// switched on or off on every port of the call whenever a leg is answered.
#pragma once
#include "core/registry.h"
#include "core/str.h"

// The call port's stream of its audio under a name, every interval ms; an
// empty format ends the stream (the call ports register it).
extern provider<void(const str& port_key, const str& name, int interval_ms, bool flag, const str& format)>
    port_stream_media;

// Registers port_stream_media: the media engine's stream of a port.
void call_transcription_register();

bool domain_recording_allowed(int tenant);
bool is_transcription_mode(const str& value, const str& fallback);
bool leg_transcription_enabled(int leg);
void leg_update_transcription(int leg);
