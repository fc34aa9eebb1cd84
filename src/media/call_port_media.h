// The media engine's steps on a call port, run on the control thread: the
// commands a call port posts to its media port, the media port's creation and
// deletion (the erase pass, sip's, deletes it through the media row), and
// what the media thread reports for a port: STUN and DTLS packets, packet
// capture, and the stream audio kept for transcription.
#pragma once
#include "core/registry.h"
#include <map>

class str;
class ip_port;
struct call_port;
struct call_port_offer;
enum class media_command : uint8_t;

// One command for the port's media port: the port index first, then the
// encoded fields as they stand, or the one or two fields given.
void post_to_rtp(const call_port& port, media_command type, const str& fields);
void post_field_to_rtp(const call_port& port, media_command type, int code, const str& text);
void post_fields_to_rtp(const call_port& port, media_command type, int code1, const str& text1, int code2,
                        const str& text2);
// Asks the media thread for the port's media port, with the settings held so
// far, unless it has one or has ended. The port key is a port index or the
// port's Call-ID; a key of no port is no error.
void open_media_port(const call_port& port);
void open_media_port_of(const str& port_key);
// The media row's post_media_parameters: the analog, DTMF, SSRC-change
// and symmetric-RTP flags of the port's trunk (the system's without one) and
// the burst setting.
void post_media_parameters(const call_port& port, call_port_offer& offer);
// The setting inbound_burst to the media port when its scope word fits the
// leg ("all", "wrtc" a browser leg, "other-phone" a leg whose one connected
// leg is a phone) and the value changed since it was last sent.
void apply_inbound_burst(const call_port& port);
// The media row's media_setup: the new port takes the system's codec
// preference and media settings; its media port is ordered when first needed.
void media_port_order(const call_port& port, call_port_offer& offer);
// While the port is active: the SIP side ends it (call_port_end_media) and
// its media port is deleted with the reason (the media port answers with its
// closing report; a port that never had one gets it on a later pass).
void send_media_delete(const call_port& port, call_port_offer& offer, const str& reason);
// The media row's erase_media: the port's stream audio goes on and its
// media port is deleted ("cleanup").
void call_port_erase_media(const call_port& port, call_port_offer& offer);

// A STUN datagram of the leg's media port answered (ice_checks.cpp).
void on_stun(const call_port& port, const str& packet, const ip_port& source);
// The answer to a binding request for a leg without ICE: type 0x0101, the
// request's cookie and id, MAPPED-ADDRESS of the source; empty when none is due.
str stun_plain_binding_answer(const str& request, const ip_port& source);
// The media row's media_teardown: the capture closed, the DTLS
// session of the Call-ID removed.
void call_port_media_teardown_steps(const call_port& port, call_port_offer& offer);

// ---- what the call logic above registers ----
// The WebRTC "dtlsclean" signal for a call.
extern provider<void(int call_object)> dtlsclean_send;
