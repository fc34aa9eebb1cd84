// What the media engine reaches of the call legs, and what it tells their
// SIP side. The media engine reads a leg only as const and writes only its
// offer (sip/call_port.h): the legs come here by index read-only, and what
// the media thread reported of a leg's media (a busy or hang-up tone, a key,
// silence, the closing report of its media port) goes to the SIP side, which
// decides what the dialog does. Nothing here sends SIP on the media engine's
// word. It never includes the table's header (sip/call_ports.h).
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
// The leg of the index read-only with its offer to change, for what the
// media thread reports of a port by its index (its events, the timers that
// carry the index): what the media engine writes of that leg is its offer.
// Empty when the index names no port.
struct leg_offer {
    const call_port* leg = nullptr;
    call_port_offer* offer = nullptr;
    explicit operator bool() const { return leg != nullptr; }
};
leg_offer call_port_leg_offer(int index);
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
// No media came for the leg's time-out: the SIP side decides what follows.
// wait: the leg goes on (a leg that gets no media by design, a phone whose
// registration is still there, a Teams trunk) and its time-out runs again;
// probe: an INFO asks the leg's trunk, whose answer decides; ended: the leg
// hangs up for want of media.
enum class media_silence : uint8_t { wait, probe, ended };
media_silence call_port_media_silent(int index);
// The media port's closing report: what it returned, and the quality report
// (empty for a port that never had a media port); the port no longer waits
// for it and goes once nothing else is missing.
void call_port_media_report(int index, const str& returned_text, const str& vq_report);
// The leg ended: its media port is being deleted, and nothing but the
// deletion goes to it any more.
void call_port_end_media(int index);
