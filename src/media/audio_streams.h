// The named audio streams of a port: its received audio cut into chunks for
// the control thread (transcription, scripts), mu-law or linear at 8000 Hz or
// a multiple of it, optionally gated by voice activity.
#pragma once
#include "core/str.h"
#include "media/ring_buffer.h"
#include <map>

struct rtp_port;
struct media_fields;

// The four-point interpolator that raises a stream's rate.
struct upsampler {
    float x0 = 0, x1 = 0, x2 = 0, x3 = 0;
    float t = 0;
    void reset() { x0 = x1 = x2 = x3 = t = 0; }
    void push(float sample);
    float next(float step);
};

struct audio_stream {
    int format = 1;            // 7 mu-law, any other 16-bit linear
    int rate = 8000;
    int parameter = 500;
    int total = 0;
    bool voice_activity = false;
    bool silence_sent = false;
    str buffer;
    upsampler up;

    void append(const str& audio);
};

struct audio_stream_set {
    std::map<str, audio_stream> streams;
    ring_buffer<int> energies;
    ring_buffer<char> activity;   // decisions, 1 for speech
    int vad_threshold = 0;
};

// Command 68: creates, resets or (codec 255) removes a stream of the port.
void media_stream_command(rtp_port& port, const media_fields& f);
// The decoded audio of one received packet.
void stream_audio(rtp_port& port, const str& audio);
bool voice_active(rtp_port& port);
// What is left of every stream, when the port goes.
void flush_audio_streams(rtp_port& port);
