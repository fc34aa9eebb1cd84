// The port's small reordering buffer of received packets, which turns them
// into a continuous run of decoded audio for the consumers inside the port
// (recorders, listeners, the conference), rendering telephone events as DTMF
// tones.
#pragma once
#include "core/str.h"
#include <cstdint>

struct rtp_port;

constexpr int jitter_capacity = 4;

struct jitter_entry {
    int sequence = 0;
    int codec = -1;
    str payload;
};

struct jitter_state {
    jitter_entry entries[jitter_capacity];
    int count = 0;
    int history[jitter_capacity] = {};
    int history_count = 0;
    int tone_rendered = 0;
    double tone_phase_low = 0;
    double tone_phase_high = 0;
};

// Inserts the packet in sequence order and appends the audio of every entry
// whose successor has arrived; overflow is set when an entry was discarded.
void run_through_jitter_buffer(rtp_port& port, int sequence, int codec, const str& payload, bool reset, str& out,
                               bool& overflow);
// The audio of the n oldest entries, which leave the buffer.
str flush_jitter_buffer(rtp_port& port, int n);

// Whether some consumer inside the port needs the received audio decoded.
bool port_needs_received_audio(const rtp_port& port);
