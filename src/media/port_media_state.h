// What the media engine keeps of a call port on the control thread beside the
// port itself: the peer's media addresses and options, the RTCP-XR blocks it
// offers, its sockets' type of service, the leg's packet capture and its
// transcription. Kept by port index and generation, made by the media row's
// media_setup and dropped by its media_teardown, so that the SIP side holds
// none of it. The RTP thread never reads it.
#pragma once
#include "core/clock.h"
#include "core/made_on_use.h"
#include "core/str.h"
#include "net/ip_port.h"
#include <cstdint>
#include <vector>

struct call_port;

// The audio of a leg whose call is transcribed.
struct call_port_transcript {
    str transcription;           // "ts" stream audio not yet handed over
    usec_time transcription_start;   // wall clock; zero while unset
    bool bound_logged = false;   // audio went on without an utterance end, said once
};

// A SIP message of a leg that does not capture yet, held back for the
// capture it may start (direction 1 received, 0 sent). Most legs never
// capture, and their SIP packet log holds the same bytes already, with the
// addresses and the time in the entry's line before them: a message the log
// took is held as its place in the log alone (12 bytes), not as a second
// copy; one the log did not take is held whole among the copies.
struct pcap_pending_packet {
    int32_t log_at = -1;         // offset of the message in the leg's SIP packet log; -1 a copy
    int32_t log_length = 0;      // its length there; for a copy, its place among the copies
    uint8_t direction = 0;
};

struct pcap_pending_copy {
    str packet;
    ip_port source;
    ip_port destination;
    uint64_t time = 0;           // wall clock, microseconds
};

// The bytes one leg's SIP packet log holds, in the sum over all legs'
// (sip_packet_log_bytes) while it lives; a copy counts nothing of its own.
extern int64_t sip_packet_log_bytes;
class sip_packet_log_share {
public:
    sip_packet_log_share() = default;
    sip_packet_log_share(const sip_packet_log_share&) {}
    sip_packet_log_share& operator=(const sip_packet_log_share&) { return *this; }
    ~sip_packet_log_share() { sip_packet_log_bytes -= bytes; }
    void set(int64_t now) {
        sip_packet_log_bytes += now - bytes;
        bytes = now;
    }

private:
    int64_t bytes = 0;
};

// The leg's held-back capture packets and its SIP packet log, which only
// grows (held-back messages point into it). A log that has been quiet for a
// while (a call in progress, waiting for its hang-up) is kept deflated: its
// text then is the packed part unpacked, followed by what came since.
struct call_port_capture {
    std::vector<pcap_pending_packet> held;
    std::vector<pcap_pending_copy> copies;   // of the held messages the log did not take, in order
    str sip_log;                 // the log, or what came after its packed part
    str packed_log;              // zlib stream of the log's first packed_length bytes; empty none
    int32_t packed_length = 0;
    uint64_t last_logged_us = 0;   // scheduler clock of the last entry
    bool pack_queued = false;      // a look at its quiet is due
    bool held_bound_logged = false;
    bool log_bound_logged = false;
    sip_packet_log_share share;    // of sip_log and packed_log
};

struct port_media_state {
    // ---- what the peer's SDP gave the media port ----
    ip_port audio_rtp, audio_rtcp;
    bool rtcp_mux_audio = true;
    bool rtcp_mux_video = true;
    bool bundle = false;
    int ptime = -1;
    str ptime_text;              // the remote's "a=ptime:" when a multiple of 10
    str remote_rtcp_xr;          // the remote's "a=rtcp-xr:" value
    // What the media port was last told of the SDP's SRTP: while set it
    // carries no media without keys.
    bool media_srtp_required = false;
    // A trunk leg put on hold by its re-INVITE, answered by the leg itself.
    bool trunk_hold = false;
    // ---- what the SDP the leg sends echoes of the remote's and offers itself ----
    bool rtcp_loss_rle = false;
    bool rtcp_dup_rle = false;
    bool rtcp_rcpt_times = false;
    bool rtcp_rcvr_rtt = false;
    bool rtcp_stat_summary = false;
    bool rtcp_voip_metrics = false;
    // ---- the media port's settings and the leg's reports ----
    str tos;                     // type of service of the media sockets
    // The inbound_burst value last sent to the media port; a value whose
    // scope did not match is not kept, so it is tried again.
    str inbound_burst_applied;
    bool sip_metrics_on = true;  // the quality report carries x-SIPmetrics
    // ---- the leg's packet capture and transcription ----
    int capture_id = 0;
    made_on_use<call_port_capture> capture;
    str call_text;               // the call's text its transcription goes to
    made_on_use<call_port_transcript> transcript;
};

// The port's state: the one made for this use of its index, or, for a port
// made while no media engine was there to set one up, a new one with the
// defaults. An index into the table and the generation compared: cheap
// enough for every packet. A later port at the index never finds an earlier
// port's state.
port_media_state& media_state_of(const call_port& port);
// The port's state when one was made for it, else nullptr; never makes one.
const port_media_state* media_state_find(const call_port& port);
// A new state with the defaults for the port, in place of any the index held
// (the media row's media_setup).
port_media_state& media_state_make(const call_port& port);
// The port's state goes (the media row's media_teardown); nothing when it has none.
void media_state_drop(const call_port& port);
// The states made and not dropped yet (tests).
int media_states_held();
