// The offers and answers of a call's legs, sequenced on the SIP side: which
// leg the peer's new offer goes to and when, what waits for the other leg's
// answer, and when a leg's refusal (488) goes. The media row judges the one
// leg it is handed and does the SDP work (sip/call_port_rows.h,
// offer_verdict); this unit acts on both legs and sends what goes.
#pragma once
#include <cstdint>

class sdp;
class sip_message;
struct call_port;

// What a peer's offer on the dialog meets (RFC 3261 14, RFC 3311 5.2): none;
// ours, an offer of ours still unanswered (it is refused 491, the peer tries
// again later); or theirs, the peer's own earlier offer still unanswered, in
// an INVITE of the established dialog not finally answered or an UPDATE
// (it is refused 500 with a Retry-After). A request without an offer meets
// none.
enum class offer_overlap : uint8_t { none, ours, theirs };
offer_overlap offer_overlap_of(const call_port& port, const sip_message& request);

// A connected leg's new SDP in the message, after the leg took it: answered
// by the leg itself (hold, resume, a trunk's re-INVITE), passed on to the
// other leg, or the other leg's answer passed back to the offer that waits
// for it; false only when a trunk's T.38 re-INVITE is to be refused (415).
bool exchange_offer(call_port& port, const sip_message& message);
// Our offer on the established dialog was refused with the code (408: no
// answer) and the session in force is back in local_sdp: the media engine
// takes it again, a peer whose offer went on in ours is refused (488), and
// where the refused offer was the leg's own codecs the session goes again.
void offer_refused(call_port& port, int code);
// The SDP of a received message taken (sip/call_port_rows.h, process_sdp);
// a T.38 offer the fax engine takes is answered 200 here.
void take_sdp(call_port& port, const sdp& description, const sip_message& message);

// ---- renegotiation asked by the call logic ----
// Answered, no INVITE of its own in progress, and exactly one linked port that
// is gone or answered too.
bool can_reinvite(const call_port& port);
// Chooses which of the two legs renegotiates and sends its new offer; every
// refusal is a port log line.
void reinvite(call_port& port);
