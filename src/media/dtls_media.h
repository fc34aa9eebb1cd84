// DTLS-SRTP of a browser leg's media, on the control thread: DTLS datagrams
// from the media port on to the call's DTLS session, and the session's packets
// and keys back to the leg (call_leg_dtls), whose keys then go to the media
// port's SRTP contexts like SDES keys. The DTLS sessions themselves belong to
// the WebRTC signalling, which registers the providers below.
#pragma once
#include "core/registry.h"

class str;
class ip_port;
struct call_port;
struct call_port_offer;

// A DTLS datagram (first byte 20 to 23) that arrived on the leg's media port:
// the source is remembered until the session has its first record, and the
// datagram goes to the call's DTLS session.
void dtls_input(const call_port& port, call_port_offer& offer, const str& packet, const ip_port& source);
// True while the call's DTLS session exists and has received no record yet.
bool call_port_dtls_fresh(const call_port& port);
// From the call's DTLS session: action "send" sends the data from the media
// port; action "keys" splits 60 bytes of RFC 5764 keying material by role and
// installs them for audio and video, but only when the peer's certificate
// fingerprint (SHA-256, hex pairs joined by ":") is the one the remote SDP's
// "a=fingerprint" announced (RFC 5763 section 5): otherwise whoever reached
// the media port first would get the keys. Nothing for a Call-ID without a
// call port.
void call_leg_dtls(const str& call_id, const str& action, const str& data, const str& profile, const str& mki,
                   const str& role, const str& peer_fingerprint);
// The SHA-256 fingerprint the remote SDP announced for the leg's audio (the
// media line's own, else the session's); empty when it announced none.
str remote_dtls_fingerprint(const call_port& port);

// ---- what the WebRTC signalling registers ----
// The datagram with the operation "dtlsinput"; no session: ignored.
// Filled by the browser phones.
extern provider<void(const str& call_id, const str& datagram)> dtls_session_input;
// Whether the call's session exists and has recorded no DTLS record yet; false without one.
// Filled by the browser phones.
extern provider<bool(const str& call_id)> dtls_session_fresh;
// The session's certificate fingerprint for "a=fingerprint:sha-256"; empty
// without a session, and then no DTLS lines are offered.
// Filled by the browser phones.
extern provider<str(const str& call_id)> dtls_session_fingerprint;
// "dtlsclean": the call's session logs "DTLS %s: Cleanup" and is reset (it
// stays in the table); nothing without a session.
// Filled by the browser phones.
extern provider<void(const str& call_id)> dtls_session_clean;
// A leg's call port goes: the session kept for its Call-ID is cleaned up
// ("dtlsclean") and taken out of the table of sessions.
// Filled by the browser phones.
extern provider<void(const str& call_id)> dtls_session_remove;
