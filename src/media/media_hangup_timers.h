// The call port's watch over its media, on the control thread: the time-out
// that ends a leg whose remote stopped sending RTP (unless its registration
// still lives, it is a Teams trunk, or a trunk answers an INFO probe), re-armed
// by the RTP thread's activity reports and by SIP traffic in the dialog.
#pragma once

struct call_port;
struct call_port_offer;

// Seconds without media before the leg ends; 9 or less become 10, so the
// activity reports (every 750 packets) always come in time.
void call_port_set_media_timeout(const call_port& port, call_port_offer& offer, int seconds);
// timeout_connected for a sendrecv call, timeout_hold for one on hold.
void call_port_media_established(const call_port& port, call_port_offer& offer);
// Re-arms the time-out; with the DTLS flag (the first decrypted SRTP packet)
// the call's WebRTC signalling is told to drop its handshake state.
void call_port_restart_media_timeout(const call_port& port, call_port_offer& offer, bool dtls);
// Timer callback (call_port::rtp_hangup) with the call port index.
void call_port_rtp_hangup(int index);
// Names the timer callback (media_start).
void media_hangup_timers_register();
