// The media engine's steps on a call port, run on the control thread when the
// media thread reports something for the port: DTMF codes on to the call, STUN
// and DTLS packets, packet capture, RTP arrival with the port's RTP time-out,
// and the stream audio kept for transcription.
#pragma once
#include "core/registry.h"

class str;
class ip_port;
struct call_port;

// The character a DTMF event code stands for ("0"-"9", "*", "#", "R", "S",
// "F"); 0 for codes without one.
char dtmf_code_character(int code);
// One DTMF event code to its character and on to the call; other codes are ignored.
void call_port_dtmf_event(call_port& port, int code);
// Does nothing until the STUN responder exists.
void on_stun(call_port& port, const str& packet, const ip_port& source);
// Does nothing until DTLS for WebRTC media exists.
void dtls_input(call_port& port, const str& packet, const ip_port& source);
// Does nothing until packet capture exists.
void pcap_add_rtp(call_port& port, bool sent, const str& packet, const ip_port& source,
                  const ip_port& destination, const str& time_stamp);
// RTP arrived: the DTLS clean-up signal when asked for, then the RTP time-out.
void rtp_arrival(call_port& port, bool dtls_clean);
// The buffered "ts" audio goes to the call's transcription.
void port_transcription_flush(call_port& port);

// ---- what the call logic above registers ----
// One DTMF key of the port's call.
extern provider<void(int port_index, char key)> call_dtmf_process;
// The WebRTC "dtlsclean" signal for a call.
extern provider<void(int call_object)> dtlsclean_send;
