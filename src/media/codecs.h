// Conversions between the internal audio format (16-bit linear, mono, 8000 Hz,
// host byte order) and every registered codec, and the coder memory of one
// audio stream. The media path works in 10 ms blocks; coders with longer frames
// keep the difference in the stream's codec_state.
#pragma once
#include "core/str.h"

struct gsm_state;
struct coder_blocks;
struct OpusEncoder;
struct OpusDecoder;
struct g729a_state;

// The Opus encoder and decoder of one stream (8000 Hz, one channel). Copies
// share one body by reference count.
class opus_coder {
public:
    opus_coder();
    ~opus_coder();
    opus_coder(const opus_coder& o);
    opus_coder& operator=(const opus_coder& o);

    // Encoder and decoder start again with the parameters of creation.
    void reset();
    void reset_decoder();
    // One packet per 20 ms of input; empty while less is pending or when
    // libopus makes fewer than 3 bytes.
    str encode(const str& samples);
    str decode(const str& packet);
    // count samples of loss concealment; empty when none come.
    str conceal(int count);
    // Samples per frame at 8000 Hz from the first byte; 0 when not positive.
    static int frame_samples(const str& packet);
    // Samples of the whole packet (all its frames) at 8000 Hz; 0 when the
    // packet cannot be read.
    static int packet_samples(const str& packet);

private:
    struct body;
    void release();
    body* shared = nullptr;
};

struct codec_state {
    gsm_state* gsm_decoder = nullptr;
    gsm_state* gsm_encoder = nullptr;
    str gsm_pending;       // encoder input short of one 20 ms frame
    str decoded_pending;   // GSM and Opus output not yet handed out
    // The G.726-32, G.722 and G.729A states (a G.729A block is some 3.3 kB),
    // each made at the stream's first use of its codec (one pointer here keeps
    // a port in its pool class); until then they count as freshly initialised.
    coder_blocks* blocks = nullptr;
    opus_coder opus;

    codec_state();
    ~codec_state();
    // A record holding a codec_state never shares it: a copy starts afresh.
    codec_state(const codec_state&) : codec_state() {}
    codec_state& operator=(const codec_state&) { return *this; }

    // Samples per frame at 8000 Hz of an Opus packet, by its first byte; 0
    // when not positive.
    static int opus_frame_samples(const str& packet);
    // Restarts one codec's coder at a talk spurt; pending strings stay.
    void reset_codec(int codec);
    // The first 10 ms of the pending decoder output (less when less is there).
    str next_10ms();
};

str codec_encode(codec_state& state, int codec, const str& samples);
str codec_decode(codec_state& state, int codec, const str& payload, bool whole);
// 10 ms standing in for a lost packet.
str codec_conceal_10ms(codec_state& state, int codec);


// G.711, pure functions safe on either thread.
str ulaw_decode(const str& bytes);
str alaw_decode(const str& bytes);
str ulaw_encode(const str& samples);
str alaw_encode(const str& samples);
// One sample or byte at a time, for code that mixes in place.
int ulaw_to_linear(unsigned char code);
int alaw_to_linear(unsigned char code);
unsigned char linear_to_ulaw(int sample);
unsigned char linear_to_alaw(int sample);
