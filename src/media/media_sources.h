// What a media port plays: the media source (a prompt file from the audio file
// cache, a pause, a DTMF tone or audio pushed by the control thread), the
// music-on-hold slot with its live RTP receivers, and the playout that mixes
// them with the port's inputs into the next 10 ms it sends.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include "media/wav_format.h"
#include <cstdint>
#include <vector>

struct rtp_port;

// The next 10 ms the port sends, encoded with the codec (a registry id).
str get_10ms(rtp_port& port, int codec);
// The payload of a packet of packet_ms passed on whole: when the port's only
// audio is one input slot whose oldest frame is an Opus packet of the send
// codec lasting exactly packet_ms, that frame is consumed and returned;
// empty (nothing consumed) otherwise, and the packet is made by get_10ms.
str take_whole_packet(rtp_port& port, int codec, int packet_ms);

// Format values of a media source besides the WAV format tags.
constexpr uint32_t source_format_tone = 254;
constexpr uint32_t source_format_pause = 255;

class media_source {
public:
    media_source() = default;
    ~media_source() { close(); }
    media_source(const media_source&) = delete;
    media_source& operator=(const media_source&) = delete;

    void open(const str& name, bool long_lived);
    void set_inline(int codec, int rate, const str& bytes);
    // Takes over another source's audio and place; a cached file is counted
    // once more, so each of the two releases it on its own close.
    void copy_from(const media_source& other, bool long_lived);
    void close();
    void reset();
    // n bytes of 16-bit linear samples; empty at the end of the audio.
    str read(int n);
    // The next n bytes of read(n) encoded in codec, as PCMU or PCMA (whose
    // coders keep no state) encode them, taken from the file's audio encoded
    // once for every port that plays it, and the place moved on as read(n)
    // moves it; false, with nothing read, where read(n) would take another way.
    bool read_encoded(int n, int codec, str& out);
    void set_speed(int value) { speed = value; }
    void skip_ms(int ms);
    int position_ms() const;
    int duration_ms() const;
    void rewind();
    bool has_name() const { return !name.empty(); }
    bool is_loaded() const { return !name.empty() && loaded; }

    const str& source_name() const { return name; }
    int length_bytes() const { return length; }
    int position_bytes() const { return position; }
    int playback_speed() const { return speed; }
    uint32_t format_tag() const { return format; }
    int key_code() const { return key; }

private:
    void load();
    void after_move();
    bool is_file() const;
    str read_gsm(int n);
    str read_tone(int n);

    str name;
    str data;
    bool loaded = false;
    int32_t length = 0;
    int32_t data_offset = 0;
    int32_t position = 0;
    int32_t speed = 1;
    uint32_t format = 0;
    int32_t rate_factor = 1;
    str decoded;
    gsm_coder gsm;
    double tone_phase_low = 0;
    double tone_phase_high = 0;
    uint32_t key = 0;
};

// One receiver of a live music stream on a UDP port, shared by every port
// that plays it.
struct moh_rtp;

class moh_source {
public:
    moh_source() = default;
    moh_source(const moh_source&) = delete;
    moh_source& operator=(const moh_source&) = delete;

    void open(uint32_t key, const str& text, const str& mode);
    void close();
    // The other slot's file or stream at its current point; positions are
    // then remembered under this slot's key.
    void copy_from(const moh_source& other, uint32_t slot_key);
    str read(int n);
    bool is_open() const { return !name.empty(); }
    const str& source_name() const { return name; }
    media_source& file() { return file_source; }

private:
    int32_t kind = 0;   // 0 file, 2 live stream
    str name;
    uint16_t reader = 0;
    media_source file_source;
    str mode;
    int32_t stream_port = 0;
    uint32_t key = 0;
};

// Live streams: the receiver of a UDP port (created on first use), its
// datagrams, and a reader's samples.
moh_rtp* moh_rtp_find(int port);
moh_rtp* moh_rtp_get(int port);
void moh_rtp_on_rtp(moh_rtp& receiver, const str& packet, usec_time now);
// The reader moves; with restart it starts 512 + count/2 behind the writer.
str moh_rtp_get_samples(moh_rtp& receiver, uint16_t& reader, int count, bool restart);
uint16_t moh_rtp_writer(const moh_rtp& receiver);
int moh_rtp_codec(const moh_rtp& receiver);
void moh_rtp_set_codec(moh_rtp& receiver, const str& name);
// The receivers' sockets for the RTP loop: descriptor of each open socket.
void moh_rtp_descriptors(std::vector<int>& fds);
// Reads one datagram from the socket with that descriptor and feeds it.
void moh_rtp_receive(int fd, usec_time now);
// The number of receivers ("moh_rtps"); safe from any thread.
int moh_rtp_count();
// Every receiver and remembered position goes (tests).
void moh_reset();
// The play position remembered under the key (a media port's id) goes.
void moh_forget_position(uint32_t key);
// Whether a play position is remembered under the key (tests).
bool moh_position_kept(uint32_t key);

// Sample operations on 16-bit linear blocks.
void add_signal(str& destination, const str& source);
void set_signal(str& destination, const str& source);
str stereo_signal(const str& left, const str& right);
void mix_moh(rtp_port& port, str& destination, const str& source);

// 10 ms of the DTMF tone of the key (0-9, 10 "#", 11 "*"; others silence).
str dtmf_tone_10ms(int key, double& phase_low, double& phase_high);

// The clock against which music on hold finds its shared position (tests pin it).
void media_sources_set_clock(usec_time (*now)());

// ---- input slots and the recording queue of a port ----
// A received frame in timestamp order (a queued timestamp is replaced).
void add_audio(rtp_port& port, int source, int kind, int codec, uint32_t timestamp, const str& frame);
// A 10 ms piece with the next synthetic timestamp.
void add_audio(rtp_port& port, int source, int kind, int codec, const str& frame);
// Empty frames for the gap before the timestamp (at most 10).
void add_missing(rtp_port& port, int source, uint32_t timestamp, int step);
void add_recording(rtp_port& port, const str& piece);
str get_recording(rtp_port& port);
int energy(const str& signal);
