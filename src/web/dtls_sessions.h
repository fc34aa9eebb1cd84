// The DTLS sessions of browser legs' media, keyed by SIP Call-ID: one DTLS
// server per call (RFC 5763/5764), fed the datagrams that arrive on the leg's
// media port, answering through it, and handing the exported SRTP keys with
// the peer certificate's fingerprint to the call leg once the handshake is done.
#pragma once

class str;
class tls;

// Get or create: a new session is set up as a DTLS server for the tenant's
// name (its certificate's fingerprint is what the SDP offers).
tls& dtls_session_open(const str& call_id, int tenant);
bool dtls_session_exists(const str& call_id);
// nullptr when there is none (tests).
tls* dtls_session_find(const str& call_id);

// The providers of media/dtls_media.h.
void dtls_session_feed(const str& call_id, const str& datagram);
bool dtls_session_is_fresh(const str& call_id);
str dtls_session_fingerprint_text(const str& call_id);
// "dtlsclean": "DTLS %s: Cleanup" logged and the session reset; it stays in
// the table (its fingerprint still answers a new offer) but takes no more
// datagrams.
void dtls_session_cleanup(const str& call_id);
// "dtlsclean", then the session leaves the table.
void dtls_session_drop(const str& call_id);
// The retransmission timer of a session (the callback of its timer).
void dtls_session_retransmit(const str& call_id);
int dtls_session_count();
void dtls_sessions_clear();
// The web area's start: the providers above for the media engine, and the
// retransmission timer's name in the callback statistics.
void dtls_sessions_start();
