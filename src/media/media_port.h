// The media port (rtp_port): the RTP thread's object for the media of one call
// leg, at the index of its call port, with the sockets of its ten slots,
// remote addresses, codecs, the ports its audio goes to and the two input
// slots through which other ports feed it; and the table that holds the media
// ports. Everything here belongs to the RTP thread; the control thread reaches
// it only through the command pipe.
#pragma once
#include "core/clock.h"
#include "core/made_on_use.h"
#include "core/media_protocol_numbers.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/codecs.h"
#include "media/dtmf_tones.h"
#include "media/audio_streams.h"
#include "media/jitter_buffer.h"
#include "media/media_file_writer.h"
#include "media/media_sources.h"
#include "media/rtcp.h"
#include "media/srtp_context.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "sip/payload_type_map.h"
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

// A part of the port most ports never use: made on its first change; until
// then it reads as one shared instance of its defaults.
template <class T>
T& made_part(std::unique_ptr<T>& held) {
    if (!held) held = std::make_unique<T>();
    return *held;
}

template <class T>
const T& part_view(const std::unique_ptr<T>& held) {
    static const T defaults;
    return held ? *held : defaults;
}

enum class media_event : uint8_t;
class tone_detector;
class t30_session;
class fax_modem;

constexpr int media_input_frames = 50;

// One of the two slots through which another port (or a conference) feeds a
// port: the frames it handed over, each with its codec and RTP timestamp.
struct media_input_slot {
    bool normal = true;          // false while a telephone-event relay runs through it
    int source = -1;             // the feeding port; -1 while the slot is free
    int kind = -1;               // 0 target relation, 1 listener, 2 conference
    int read_pos = 0;
    int write_pos = 0;
    unsigned frames_added = 0;

    // The frame at a ring position, its codec and RTP timestamp. The ring
    // (some 1.2 KB) is made on first use: a relayed call in pass-through never
    // feeds a slot.
    str& frame(int at) { return ring()->frames[at]; }
    int& frame_codec(int at) { return ring()->codecs[at]; }
    int& frame_timestamp(int at) { return ring()->timestamps[at]; }

    // Free again; the frames and their count stay.
    void reset();
    // Frames waiting: write minus read position, modulo 50.
    int fill_level() const;

private:
    struct frame_ring {
        str frames[media_input_frames];
        int codecs[media_input_frames] = {};
        int timestamps[media_input_frames] = {};
    };
    std::unique_ptr<frame_ring> frame_store;
    frame_ring* ring() {
        if (!frame_store) frame_store = std::make_unique<frame_ring>();
        return frame_store.get();
    }
};

// The sockets of a port in the order the loop serves them.
enum media_socket_slot : int {
    audio_rtp4 = 0,
    audio_rtcp4,
    audio_rtp6,
    audio_rtcp6,
    video_rtp4,
    video_rtcp4,
    video_rtp6,
    video_rtcp6,
    t38_4,
    t38_6,
    media_socket_count,
};

// The peers of a port as they are at one moment, without a heap copy for the
// usual few: handling one peer may change the port's set while the loop runs.
class peer_snapshot {
public:
    explicit peer_snapshot(const std::set<int>& peers) : count(int(peers.size())) {
        if (count <= int(sizeof few / sizeof few[0])) {
            std::copy(peers.begin(), peers.end(), few);
        } else {
            many.assign(peers.begin(), peers.end());
            first = many.data();
        }
    }
    peer_snapshot(const peer_snapshot&) = delete;
    peer_snapshot& operator=(const peer_snapshot&) = delete;
    const int* begin() const { return first; }
    const int* end() const { return first + count; }

private:
    int few[8];
    std::vector<int> many;
    const int* first = few;
    int count;
};

// The parts of a port that a plain audio call (two legs, audio relayed, no
// features) never needs live in groups made on first use: video, T.38, the
// prompts, music on hold, recording and listening, the inbound burst queue,
// the jitter buffer and the named audio streams. Each group has a maker that
// writes (video(), ...) and a view for readers that only look (video_view(),
// ...), which gives a shared group of the default values while the port has
// none, so that looking never makes one (core/made_on_use.h).
struct rtp_port {
    int id;
    uint32_t generation = 0;     // the call port's, echoed in every event
    int domain = 0;
    int log_level = 0;
    int call_state = 0;
    int pass_through = 0;
    int keep_alive_count = 0;
    int keep_alive_threshold = 0;
    bool sending_started = false;
    bool clock_listed = false;   // in the table's list of ports the send clock may serve
    bool on_hold = false;
    bool symmetric_rtp = false;
    bool multicast_send = false;
    bool bye_pending = false;    // an RTCP BYE is still due
    bool pass_through_allowed = true;
    bool rtcp_mux = false;
    std::set<int> peers;         // the ports this port's audio goes to
    std::set<int> listeners;
    media_input_slot inputs[2];
    ip_port rtp_remote;
    ip_port rtcp_remote;
    // Local addresses of the four audio sockets, in socket order: the port
    // numbers come with the adopted sockets, the addresses from the datagrams
    // received. The video sockets' are in the video group.
    ip_port audio_local[4];
    payload_type_map payload_map;   // with the send codec, -1 for none
    // The sockets of the slots audio_rtp4 to audio_rtcp6; the video and T.38
    // slots are in their groups. socket() and find_socket() serve every slot.
    udp_socket audio_sockets[4];
    str srtp_key_out;            // the audio send key; empty while sending plain RTP
    str rtcp_enable;             // "false" switches RTCP sending off
    str cname;
    str send_ssrc;               // 4 bytes
    unsigned packets_sent = 0;
    unsigned octets_sent = 0;
    int last_payload_length = 0;
    int packet_time = 20;
    int send_seq = 0;
    uint32_t send_timestamp = 0;
    bool talkspurt_started = false;
    bool event_started = false;
    bool relay_started = false;  // a passed-through source SSRC is being relayed
    // Added to a relayed source's timestamps, so that they go on from the
    // port's own where the remote already had its stream (0 otherwise).
    uint32_t relay_timestamp_offset = 0;
    bool remote_no_receive = false;
    bool remote_no_send = false;
    bool dtmf_to_rfc4733 = false;
    bool tone_detection = false;
    bool inband_dtmf = false;
    // Call-progress tones while tone_detection is on. The detector takes some
    // 2.6 KB, so it is made on the first audio it hears, set up as the
    // settings were when the port was made.
    std::unique_ptr<tone_detector> tones;
    int tone_threshold = 0;
    int tone_repeat = 0;
    int tone_gain = 0;
    tone_detector& tone_state();
    int mixer_group_id = 0;      // the conference id; 0 for none
    int inserted_silence_ms = 0;
    bool fax_tone_detection = false;
    // Whether a prompt loops and whether its end is reported: set with every
    // play command, so they stay here and not with the prompt.
    bool prompt_loop = false;
    bool report_prompt_end = false;
    bool playback_started = false;   // stays set for the life of the port
    bool overflow_report_armed = true;
    bool capture_on = false;
    bool capture_payload = false;
    bool group_muted = false;    // the received audio stays out of the conference

    // The relay's burst limit ("packets/ms"): the budget of packets left
    // until the deadline after the first packet. Every port gets the limit by
    // default, so it is no part of the inbound burst group.
    int burst_budget = 0;
    str burst_limit;
    usec_time burst_deadline;

    std::set<int> dtmf_payload_types;   // learned as telephone events

    // The receive side: the accepted stream and where it comes from.
    str recv_ssrc;                     // 4 bytes; empty until a stream is accepted
    uint32_t recv_seq = 32768;         // extended sequence number
    int ignored_ssrc_count = 0;
    ip_port rtp_source;                // learned source of the accepted stream
    unsigned foreign_packets = 0;      // dropped because they came from elsewhere
    unsigned packets_received = 0;
    unsigned bytes_received = 0;
    int last_codec = -1;
    usec_time last_packet_time;
    usec_time first_rtp_time;
    usec_time last_new_packet_time;
    std::map<ip_port, unsigned> source_packets;   // at most 32 addresses
    std::map<ip_port, unsigned> source_bytes;
    str srtp_key_in;
    uint32_t srtcp_index = 0;    // of the audio stream; the video keys and index are in the video group
    // Set once a packet from the SDP address (rtp_remote) was accepted: from
    // then on no other address may feed or redirect the port, until the
    // control thread names a new SDP address.
    bool source_locked = false;
    bool rtp_received = false;
    bool srtp_required = false;
    bool srtp_report_pending = false;   // the first decrypted packet is still to be reported
    // SRTP and SRTCP of both media: the contexts and the failed
    // authentications (they only grow).
    // The four contexts live on the heap from the first keys on: most ports
    // carry plain RTP, and together they take some 700 bytes.
    struct srtp_contexts {
        srtp_context audio_in;
        srtp_context audio_out;
        srtp_context video_in;
        srtp_context video_out;
    };
    std::unique_ptr<srtp_contexts> srtp_state;
    srtp_contexts& srtp();
    srtp_context& srtp_in() { return srtp().audio_in; }
    srtp_context& srtp_out() { return srtp().audio_out; }
    srtp_context& video_srtp_in() { return srtp().video_in; }
    srtp_context& video_srtp_out() { return srtp().video_out; }
    unsigned srtp_failures = 0;
    unsigned srtp_replays = 0;
    // Both contexts and keys of the medium go: it sends and takes plain RTP
    // again. "Clear SRTP" on the port's log when its send context had a suite.
    void clear_srtp(bool video);
    // The receive halves of the keys: the receive context of audio (video)
    // keyed with the 30 bytes of keying material (16 of master key, 14 of
    // master salt) for the suite (srtp_suite_code, srtp_port.h); a suite of
    // any other length than 4 bytes leaves the context as it was.
    void apply_srtp_key(const str& suite, const str& key);
    void apply_video_srtp_key(const str& suite, const str& key);
    // RTCP: the report timer, the receive statistics of the accepted stream,
    // the peer's last sender report and what its reports said about us, and
    // the peer's RTCP address (learned from the accepted media peer only),
    // and when a peer last relayed its remote's report to this port.
    timer rtcp_timer;
    rtcp_xr_state xr_stats;
    usec_time last_sr_time;
    usec_time last_rtcp_relay_time;
    ip_port rtcp_source;
    uint32_t last_sr_ntp = 0;
    uint32_t remote_jitter = 0;
    int remote_fraction_lost = 0;
    // One byte every 5 s: the received jitter and loss, and those the remote
    // reported, in milliseconds (at most 255) and 1/256.
    str jitter_series;
    str loss_series;
    str remote_jitter_series;
    str remote_loss_series;
    // STUN and DTLS datagrams handed to the control thread: at most 50 in any
    // second starting at control_post_window, the rest only counted.
    int control_posts = 0;
    usec_time control_post_window;
    unsigned control_posts_dropped = 0;
    // Analysis of the received audio: telephone events reported once each,
    // in-band digits and the fax tone, the silence that mutes the remote (in
    // 8 kHz samples), comfort noise from the remote that a peer cannot take,
    // and the timer that sends comfort noise after a gap in the stream.
    uint32_t last_dtmf_timestamp = 0;
    // The last event came while nobody was connected: the call's application
    // took the key, and its later packets reach no party connected since.
    bool dtmf_kept = false;
    int silence_threshold = 0;
    int silence_duration = 0;
    int silence_interval = 0;
    int silent_samples = 0;
    bool report_dtmf = true;
    bool silence_detection = false;
    bool muted = false;          // the remote is silent or gone quiet: peers get comfort noise
    bool cn_receiving = false;
    bool cn_blocks_pass_through = false;
    bool peer_muted = false;
    // Plain RTCP on a port that expects SRTCP serves the local statistics
    // only, and only until the first authenticated SRTCP arrived.
    bool srtcp_received = false;
    timer cn_gap_timer;
    // In-band digits: the detector (some 750 bytes) is made on the first
    // audio it hears.
    std::unique_ptr<dtmf_detector> digits;
    dtmf_detector& digit_detector();
    int inband_event = -1;
    int inband_event_duration = 0;
    uint32_t inband_event_start = 0;
    int dtmf_send_event = -1;
    // The telephone event this port relays from a peer (the peer's event
    // timestamp as id) and, without a negotiated telephone-event type, the
    // generator that sends it as a dual tone.
    uint32_t dtmf_send_start = 0;
    int dtmf_send_duration = 0;
    str dtmf_relay_id;
    dtmf_tone_generator send_tone_generator;

    // The send side.
    int batch_ms = 0;
    unsigned underrun_ticks = 0;
    int skipped_packets = 0;
    // The coder of playout and the packet sender.
    codec_state play_codec;

    // ---- the groups made on first use ----

    // Video: its sockets (slots video_rtp4 to video_rtcp6) with their local
    // addresses (kept without port numbers), the SDP and learned addresses,
    // the payload types that tell bundled video from audio, the SRTP keys and
    // SRTCP index, and the accepted stream: relayed unchanged, never decoded.
    // Some 750 bytes, made by the first video socket, address or payload type.
    struct video_media {
        udp_socket sockets[4];
        ip_port local[4];
        ip_port rtp_remote;
        ip_port rtcp_remote;
        ip_port rtp_source;
        ip_port rtcp_source;      // learned from the accepted video peer only
        std::set<int> payload_types;
        str ssrc;                 // 4 bytes; empty until a stream is accepted
        str srtp_key_in;
        str srtp_key_out;
        usec_time last_packet_time;
        uint32_t seq = 32768;     // extended sequence number
        int ignored_ssrc_count = 0;
        uint32_t srtcp_index = 0;
        bool rtcp_mux = false;
        bool bundled = false;     // video comes and goes on the audio sockets
    };
    std::unique_ptr<video_media> video_state;
    video_media& video() { return made_part(video_state); }
    const video_media& video_view() const { return part_view(video_state); }

    // T.38: the sockets of the slots t38_4 and t38_6 and the remote address.
    struct t38_media {
        udp_socket sockets[2];
        ip_port remote;
        // Where the peer's T.38 comes from, and when it last came from there.
        ip_port learned;
        usec_time learned_time;
        // The T.30 session, made when the port enters fax mode (or is handed
        // pages to send): its state is too large for every port.
        std::unique_ptr<t30_session> session;
        // The audio fax modem, made by the audio fax start (command 21).
        std::unique_ptr<fax_modem> modem;
        bool bye_requested = false;   // a failed session asked once to end the call
        t38_media();
        ~t38_media();   // where the session's type is known
    };
    std::unique_ptr<t38_media> t38_state;
    t38_media& t38() { return made_part(t38_state); }
    t30_session& t30();
    t30_session* fax_session() { return t38_state ? t38_state->session.get() : nullptr; }
    fax_modem* audio_fax() { return t38_state ? t38_state->modem.get() : nullptr; }
    // A datagram of a T.38 socket: relayed to the peers, or parsed by the session.
    void receive_t38(const str& datagram, const ip_port& source, const ip_port& local, usec_time arrival);

    // Playout: the prompt reference being played, the names not yet opened,
    // the source, and whether prompts are cached long.
    struct prompt_playout {
        str play_text;
        std::vector<str> play_list;
        media_source prompt;
        bool prompt_cache = false;
        bool prompt_open_failed = false;
    };
    std::unique_ptr<prompt_playout> playout_state;
    prompt_playout& playout() { return made_part(playout_state); }
    const prompt_playout& playout_view() const { return part_view(playout_state); }
    bool prompt_playing() const { return playout_state && playout_state->prompt.has_name(); }

    // Music on hold with its gain (Q16), fade step and fade limit.
    struct music_playout {
        moh_source moh;
        str moh_text;
        int32_t music_gain = 65536;
        int32_t gain_step = 0;
        int32_t gain_limit = 0;
    };
    std::unique_ptr<music_playout> music_state;
    music_playout& music() { return made_part(music_state); }
    const music_playout& music_view() const { return part_view(music_state); }
    bool music_playing() const { return music_state && music_state->moh.is_open(); }

    // Recording and listening: the recorders by key, and the received audio in
    // 10 ms pieces for them.
    struct recording_state {
        std::map<str, media_recorder_target> recorders;
        // Made on the first piece: a recorder may never get audio.
        std::unique_ptr<str[]> queue;
        int read = 0;
        int write = 0;
        bool paused = false;
    };
    std::unique_ptr<recording_state> recording_store;
    recording_state& recording() { return made_part(recording_store); }
    const recording_state& recording_view() const { return part_view(recording_store); }
    bool has_recorders() const { return recording_store && !recording_store->recorders.empty(); }

    // Inbound bursts, by the setting inbound_burst: detected by the arrivals
    // of trigger packets within interval ms, queued (by extended sequence
    // number: datagram, source and arrival) and released by the send clock
    // one per packet time.
    struct queued_packet {
        str datagram;
        ip_port source;
        usec_time arrival;
    };
    struct burst_buffer {
        std::map<uint32_t, queued_packet> queue;
        std::vector<usec_time> arrivals;   // ring of at most trigger arrivals
        int interval = 0;
        int trigger = 0;
        int max = 0;
        int min = 0;
        int release_ms = 0;
        bool collecting = false;
    };
    std::unique_ptr<burst_buffer> burst_state;
    burst_buffer& bursts() { return made_part(burst_state); }
    bool bursts_queued() const { return burst_state && !burst_state->queue.empty(); }

    // The received packets on their way to the consumers inside the port, and
    // their decoder: made when some consumer first needs the audio decoded.
    struct received_decoding {
        jitter_state jitter;
        codec_state flush_codec;
    };
    std::unique_ptr<received_decoding> decoding_state;
    received_decoding& decoding() { return made_part(decoding_state); }

    // Captured packets on their way to the control thread (event 44): one
    // encoded record each, while the capture flag is set.
    struct capture_batch {
        std::vector<str> records;
        uint32_t bytes = 0;
    };
    std::unique_ptr<capture_batch> capture_state;

    // Named streams of the received audio.
    std::unique_ptr<audio_stream_set> stream_set;
    audio_stream_set& streams() { return made_part(stream_set); }
    const audio_stream_set& streams_view() const { return part_view(stream_set); }
    bool has_streams() const { return stream_set && !stream_set->streams.empty(); }

    // What each place of log_from_peer has posted in the minute that began
    // with its first line, and how many it only counted since. Made with the
    // first such line: most ports never log one.
    struct peer_line_budget {
        usec_time start;
        uint32_t posted = 0;
        uint32_t held = 0;
    };
    struct peer_line_budgets {
        peer_line_budget sites[int(media_log_site::count)];
    };
    std::unique_ptr<peer_line_budgets> peer_lines;

    explicit rtp_port(int index);
    ~rtp_port();
    rtp_port(const rtp_port&) = delete;
    rtp_port& operator=(const rtp_port&) = delete;

    // The socket of a slot; a video or T.38 slot makes its group.
    udp_socket& socket(int slot) { return slot < video_rtp4 ? audio_sockets[slot] : group_socket(slot); }
    // The socket of a slot when its group exists, else nullptr: for walks over
    // every slot and for lookups, which must not make a group.
    udp_socket* find_socket(int slot) { return slot < video_rtp4 ? &audio_sockets[slot] : find_group_socket(slot); }
    // The local address of an audio or video slot; a video slot makes its group.
    ip_port& local_address(int slot) { return slot < video_rtp4 ? audio_local[slot] : video().local[slot - video_rtp4]; }

    // Whether a port line of that level is written; remembers the level for log.
    bool log_enabled(int level);
    // Event 49 with the port index, the remembered level and the text.
    void log(const str& text);
    // The same for a line a peer's packets can cause at any rate, at the
    // packet's arrival: each place posts at most peer_lines_per_minute lines in
    // a minute and counts the rest, and its first line after the minute says
    // how many it held back. The line names its place and the peer, by which
    // the control thread limits it again when no call takes it.
    void log_from_peer(media_log_site site, const ip_port& peer, const str& text, usec_time arrival);
    // One event of this port: the index and its generation first, then the fields.
    void post_to_main(media_event tag, const str& fields);
    void post_field_to_main(media_event tag, int code, const str& text);
    void post_fields_to_main(media_event tag, int code1, const str& text1, int code2, const str& text2);
    // Asks the control thread to end the call leg of this port.
    void request_hangup(const str& reason);
    // The closing report of a port being deleted (event 52).
    void post_closed_report(const str& reason);

    // Packet capture (only while capture_on): a datagram the port received
    // or sent (direction 1 received, 0 sent) into the batch, which goes to
    // the control thread when full and when the port is deleted.
    void capture_packet(int direction, const str& packet, const ip_port& source, const ip_port& destination,
                        usec_time time);
    void capture_packet_now(int direction, const str& packet, const ip_port& source, const ip_port& destination);
    void capture_sent_rtp(int direction, const str& packet, const ip_port& destination, usec_time time);
    void capture_sent_rtcp(int direction, const str& packet, const ip_port& destination, usec_time time);
    void flush_capture_batch();

    // Pieces waiting in the recording queue: write minus read position, modulo 50.
    int queue_fill_level() const;
    // The first free slot takes the feed; false when both are in use.
    bool claim_input(int source, int kind);
    // Frees the slot of exactly that feed.
    void release_input(int source, int kind);
    int find_input_slot(int source, int kind) const;   // 0, 1 or -1
    void stop_input_slot(int source, int kind);
    void relay_telephone_event(int source, int kind, int timestamp, const str& payload, int event_code);

    // Links to the ports this port's audio goes to and to its listeners; an
    // index that names no port is skipped (set_peers keeps it in the set).
    void set_peers(const std::set<int>& indices);
    void connect_peer(int other);
    void disconnect_peer(int other);
    bool add_listener(int other);
    bool remove_listener(int other);

    // A fresh outgoing stream: SSRC, first sequence number and timestamp base
    // from the operating system's random source.
    void new_stream_identity();
    void set_conference(int id);
    // Sends one RTCP BYE with the reason when one is still due.
    void send_rtcp_bye(const str& reason);
    // The send clock's timer callback: one 10 ms tick for every port.
    static void next_rtp_batch();
    // Starts the send clock one interval from now when it is not running.
    static void restart_rtp_clock();
    // The comfort-noise gap check's timer callback with the port id: comfort
    // noise to the peers after 2 s without a new packet, checked every 4 s.
    static void cn_gap_timeout(int id);
    // The report timer's callback with the port id: the report, then the
    // quality series, again every 5 s while the port exists.
    static void send_rtcp_update(int id);
    // DTMF from INFO (an RFC 4733 event code): the telephone-event payload type
    // of each target is looked up; nothing is sent yet.
    void forward_dtmf(int event_code);

    // Prompts, pushed audio and music on hold.
    void play_prompts(const str& reference, bool cache);
    void set_prompt_buffer(int codec, int rate, const str& bytes);
    void set_background(const str& text, const str& mode);

private:
    udp_socket& group_socket(int slot);
    udp_socket* find_group_socket(int slot);
};

// The lines one place of a port posts in a minute (rtp_port::log_from_peer):
// enough to see what happened, too few for a flood to fill the pipe.
constexpr int peer_lines_per_minute = 5;

// Above 2 KiB a port would take a 4 KiB block of the pool, twice per two-party call.
static_assert(sizeof(rtp_port) <= 2048, "rtp_port must fit the pool's 2 KiB class");

// Receive entry points of the loop.
void on_rtp(rtp_port& port, const str& datagram, const ip_port& source, usec_time arrival);
void on_video_rtp(rtp_port& port, const str& datagram, const ip_port& source, const ip_port& local,
                  usec_time arrival);
// What a capture keeps of an RTP packet: the whole packet, or its header
// with the payload replaced by as many zero bytes.
str rtp_capture_form(const str& packet, bool keep_payload);
// Pass-through or transcoding, decided again after relations change.
void determine_pt_mode(rtp_port& port);
// Starts the port's packet clock.
void start_sending(rtp_port& port);
// The header length of an RTP packet; -1 when its CSRC list or extension runs
// past the datagram.
int rtp_header_length(const str& packet);
// One received stream's SSRC state: the audio's or the video's.
struct received_stream {
    str& ssrc;
    uint32_t& seq;
    int& ignored;
    const ip_port& learned;      // the learned source of the accepted stream
    const ip_port& remote;       // the SDP address
    usec_time last_packet;
    const char* learned_text;    // logged when the learned source changes SSRC
};
// Tunes the stream to a packet's SSRC: true when it is now the current one. A
// new SSRC takes over only from the learned source, or from the SDP address
// after a pause of 100 ms: anyone else could steal the call's media.
bool tune_stream_ssrc(rtp_port& port, const received_stream& stream, const str& ssrc, const ip_port& source,
                      usec_time arrival);
// One received RTP packet of version 2 that is not RTCP.
void process_rtp(rtp_port& port, const str& packet, const ip_port& source, usec_time arrival, int length);
// One queued packet of the burst queue, by the send clock.
void release_burst_packet(rtp_port& port);
// A frame for the target's input slot fed by source with that kind; nothing
// when there is no such slot or more than 48 frames wait in it.
// Where the port's audio goes: the learned source with symmetric RTP, else the
// SDP address.
const ip_port& media_destination(const rtp_port& port);
// Where a port's video RTP goes: the address (unusable when there is none) and
// the socket slot of its family, the audio one when video is bundled.
const ip_port& video_rtp_destination(const rtp_port& port, int& slot);

// The RTP thread's ports by index. The slots grow by 100 and never shrink; the
// active list holds the existing ports in creation order.
class media_port_table {
public:
    // The new port's index, -1 when the index is negative or taken.
    int create(int index);
    void erase(int index);
    void grow();
    bool is_free(int index) const;
    const std::vector<int>& active() const { return active_list; }
    const std::vector<int>& free_list() const { return free_indices; }
    // The ports the send clock may have work for: every port that sends
    // through the clock or holds a burst queue is listed (a listed one may
    // have none), in the order of the active list, so that the clock serves
    // them as a walk of all ports would. Only the clock and erase take ports
    // off, keeping that order.
    void list_for_clock(rtp_port& port);
    std::vector<int>& clock_list() { return clock_ports; }
    int slot_count() const { return int(slots.size()); }
    rtp_port* at(int index) const { return is_free(index) ? nullptr : slots[size_t(index)].get(); }
    // Every port goes and the table has no slots (tests).
    void clear();

private:
    std::vector<std::unique_ptr<rtp_port>> slots;
    std::vector<int> active_list;
    std::vector<int> free_indices;
    std::vector<int> clock_ports;
    // The order in which the ports of the slots were made.
    std::vector<uint64_t> made;
    uint64_t last_made = 0;
};

extern media_port_table media_ports;

bool media_port_exists(int index);
// The port, nullptr when none.
rtp_port* media_port_at(int index);
