// Compiled by the build's checks, never linked: a step of the media engine as
// src/media writes them, handed a call leg read-only and its offer, with what
// it may include of the SIP side. Changing the offer and reading the leg
// compile; each planted fault must not: a write of a field the media engine
// once wrote itself (QUILM_WRITES_TRYING, QUILM_WRITES_ENDING,
// QUILM_WRITES_ACTIVE, QUILM_WRITES_RING_TIMEOUT), a call of the leg's own
// SIP steps (QUILM_SENDS_UPDATE), and a lookup of a port to change, which
// only the call port table's header (sip/call_ports.h, never included by the
// media engine) declares (QUILM_FINDS_PORT).
#include "sip/call_port.h"
#include "sip/call_port_asks.h"

void media_step(const call_port& leg, call_port_offer& offer, const call_port& other) {
    offer.offer_state = leg.offer.offer_state == 1 ? 4 : 3;
    offer.local_sdp.session_version = leg.offer.remote_sdp.session_version;
    offer.linked_ports.clear();
    offer.report_missing = false;
    offer.security.edit().remote_ice_ufrag = str("u");
    if (leg_offer found = call_port_leg_offer(other.index)) found.offer->peer_port = leg.index;
    (void)leg.state_code;
    (void)leg.trying_sent;
#ifdef QUILM_WRITES_TRYING
    leg.trying_sent = true;
#endif
#ifdef QUILM_WRITES_ENDING
    leg.ending.edit().reason = str("Preemption");
#endif
#ifdef QUILM_WRITES_ACTIVE
    other.active = false;
#endif
#ifdef QUILM_WRITES_RING_TIMEOUT
    leg.cancel_timer = other.cancel_timer;
#endif
#ifdef QUILM_SENDS_UPDATE
    other.send_media_update();
#endif
#ifdef QUILM_FINDS_PORT
    call_port_find(leg.index)->audit_pending = true;
#endif
}
