// What the media engine reaches of the call legs, and what it asks of their
// SIP side. The media engine reads a leg only as const and writes only its
// offer (sip/call_port.h): the legs come here by index read-only, and where
// the media engine must end or change a leg itself (hang it up, send its new
// offer, refuse the peer's, the closing report of its media port), the SIP
// side does it. It never includes the table's header (sip/call_ports.h).
#pragma once
#include "core/clock.h"
#include <cstdint>
#include <map>
#include <set>

class sip_message;
class str;
struct call_port;
struct call_port_offer;

// ---- the legs, read-only ----
// The leg of the index; nullptr when there is none.
const call_port* call_port_leg(int index);
// The same while it is still the use of the index the generation numbers.
const call_port* call_port_leg_generation(int index, uint32_t generation);
// The offer of a leg, to write: the one part of a leg the media engine changes.
call_port_offer& call_port_offer_of(const call_port& leg);
// SIP Call-ID -> index (call_port_index), read-only.
const std::multimap<str, int>& call_port_ids();
// Detail lines (level 6 and up) of the leg go into the call's log while the
// leg has no start time or for its first 9 seconds; the first refusal marks
// the leg and says so in the call's log.
bool call_port_detail_log_allowed(int index, usec_time now);

// ---- whether the leg's SIP travels encrypted ----
// SDES keys travel in clear inside the SDP unless the signalling itself is
// encrypted: a message came over TLS, or a WebSocket on a TLS connection.
bool sip_message_signalling_secure(const sip_message& message);
// Of a leg: its connection (what the keys of our SDP go over) is a TLS
// connection, or a WebSocket's on one, that still exists; or the peer's last
// INVITE, else its last request (what the keys of its SDP in force came
// over), came encrypted.
enum class leg_signalling : uint8_t { connection, last_request };
bool call_port_signalling_secure(const call_port& leg, leg_signalling which);

// ---- what the media thread reported, for the SIP side to act on ----
// A busy or hang-up tone heard, or the leg ended with a reason word (a
// failed fax): the leg hangs up.
void call_port_busy_tone(int index);
void call_port_hangup_tone(int index, const str& word);
// An RFC 4733 event code (or its character) on to the call as its key.
void call_port_deliver_dtmf(int index, int code);
// The leg's media stopped: it hangs up with the word, its BYE carrying the
// Reason header text.
void call_port_media_lost(int index, const str& reason_header, const str& word);
// A trunk leg's media stopped: an INFO probes the trunk, whose answer decides
// whether the leg ends.
void call_port_probe_trunk(int index);
// The media port's closing report: what it returned, and the quality report
// (empty for a port that never had a media port).
void call_port_media_report(int index, const str& returned_text, const str& vq_report);
// The leg ended: its media port is being deleted, and nothing but the
// deletion goes to it any more.
void call_port_end_media(int index);
