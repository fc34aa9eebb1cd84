// What the receive path learns from the audio a remote sends before it is
// relayed: telephone events (learned, reported once each), in-band digits and
// the fax tone (reported, and turned into telephone events for peers that want
// them), long silence and gaps (the peers get comfort noise instead), comfort
// noise a peer cannot take, call-progress tones, and the decoded audio for
// the recorders, streams and conference. RTP thread only.
#pragma once
#include <cstdint>

class str;
struct rtp_port;

// One accepted packet with a new sequence number, between the receive checks
// and the relay. The payload, codec and timestamp may be replaced (a digit
// heard in-band goes on as a telephone event); false when the packet ends here
// and is not relayed.
struct received_packet {
    str& payload;
    int payload_type;
    int& codec;
    uint32_t& timestamp;
    bool marker;
    uint32_t sequence;       // extended
    bool new_stream;
};
bool analyse_received_packet(rtp_port& port, received_packet& packet);

// The comfort-noise gap check again in 4 seconds, while a peer takes comfort
// noise and the remote sends none itself.
void arm_cn_gap_timer(rtp_port& port);
// The control thread's report of a key: event '%' with the one code byte.
void handle_dtmf(rtp_port& port, int code);
// Whether the port's own payload types include comfort noise at any rate.
bool takes_cn(const rtp_port& port);
// The RFC 4733 code of a detected character: digits 0-9, * 10, # 11, A-D
// 12-15; any other character keeps its byte value.
int dtmf_character_code(char c);
