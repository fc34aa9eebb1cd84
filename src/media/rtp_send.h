// The sending side of the media ports: one 10 ms send clock for every port,
// the packets of transcoded audio, comfort-noise keep-alives and the relay
// packets that the receive path hands over in pass-through mode.
#pragma once
#include "core/clock.h"
#include <cstdint>

class str;
struct rtp_port;

// The clock's tick and its restart are rtp_port::next_rtp_batch and
// rtp_port::restart_rtp_clock (media_port.h).
// Re-arms the clock after a tick on its absolute 10 ms schedule.
void arm_rtp_clock();
// The burst queue needs the clock: ticks at once when it is not running.
void rtp_clock_ensure_running();
bool rtp_clock_running();
usec_time rtp_clock_due_time();
// Stops the clock (tests, engine reset).
void rtp_clock_stop();

void send_rtp(rtp_port& port);
void send_rtp_inband(rtp_port& port);
void send_rtp_inband_payload(rtp_port& port, const str& payload, int payload_type);
void send_comfort_noise(rtp_port& port);
// Before the port's own packet: after relayed ones, whose numbers send_seq and
// send_timestamp still hold, they go one packet on (the own packet would
// repeat the last relayed one's sequence number and timestamp) and the relay
// counts as ended.
void rtp_own_stream_after_relay(rtp_port& port);
// A received payload under the port's header; send_seq and send_timestamp are
// set by the caller.
void send_rtp_passthrough(rtp_port& port, const str& payload, int marker, int payload_type, usec_time arrival);
// The 12-byte header of the port's packets, and the sending of a whole packet
// to the port's destination (SRTP-protected with its send key), for the other
// senders of the port's stream.
str rtp_send_header(int payload_type, int seq, uint32_t timestamp, const str& ssrc);
void rtp_send_packet(rtp_port& port, const str& packet);
