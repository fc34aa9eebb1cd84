// A call port's audio streams out of its media port ("js" to the call's
// script, "ts" collected for transcription) and the datagrams it sends from
// its media port's socket (STUN answers, DTLS records).
#pragma once
#include "core/registry.h"

class str;
class ip_port;
class usec_time;
struct call_port;

// Starts, changes or, with an empty or unlisted codec name, stops the stream
// of that key ("ulaw", "g711_ulaw", "pcm16", "linear").
void start_media_stream(const call_port& port, const str& key, const str& codec, int interval_ms, bool flag);
// The same for a port key (index or Call-ID): what port_stream_media runs.
void start_media_stream_of(const str& port_key, const str& key, int interval_ms, bool flag, const str& codec);
// Collected "ts" audio as a WAV image to the transcription hook.
void flush_stream_audio(const call_port& port);
// One chunk of "ts" audio; an utterance end, or a minute collected, hands it on.
void collect_stream_audio(const call_port& port, const str& audio, bool utterance_end, usec_time now);
// The one sender of command 6.
void send_media_packet(const call_port& port, const str& datagram, const ip_port& destination);

// Collected audio goes on after this long even without an utterance end.
constexpr int stream_audio_most_seconds = 60;

// ---- what the scripts register ----
// The transcription hook ("analyze" of transcribe.js): domain, call text,
// display number, SIP Call-ID, start time (wall clock, microseconds) and WAV image.
// Filled by the script hooks.
extern provider<void(int domain, const str& call, const str& number, const str& call_id, uint64_t start,
                     const str& wav)>
    stream_transcription_analyze;
