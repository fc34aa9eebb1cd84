// How call features reach the SIP call ports with the call layer's values:
// port keys as text (index or Call-ID), one credential list, account ids. No
// state of its own; a key that names no port makes the port layer skip it.
// (A registration's credentials go through the registrations'
// registration_set_credentials, received SIP text through deliver_sip_packet,
// and the keeping of stream connections through keep_connection_open: each
// already takes these values.)
#pragma once
#include "sip/digest_auth.h"
#include "sip/incoming_call.h"
#include "sip/leg_control.h"

class str;
struct incoming_call;
struct outbound_leg;

// The authentication outcome for a held INVITE goes to its port (the call's
// port index): accepted with what a challenge checks and the tenant's
// maximum call duration, or refused with nothing to authenticate against.
void port_accept_call(bool accepted, bool trusted, int tenant, const incoming_call& call, const str& address,
                      const str& host, const credential_pairs& credentials);
void port_set_credentials(const str& port_key, const credential_pairs& credentials);
// A new outgoing SIP leg with the credentials; never a multicast target, a
// maximum duration or a capture. The new port index (one that names no port
// when none could be made).
int port_create_outbound(outbound_leg leg, const credential_pairs& credentials);
// A leg that sends RTP to the "ip:host:port" target instead of a SIP dialog,
// with the display name as its label and the payload number as codec.
int port_create_multicast(int tenant, const str& call_id, const str& target, const str& display, const str& codec);
// From now on the receiving port also hears the source port.
void port_link_media(const str& source_key, const str& receiving_key);
// A REFER with the target as Refer-To in the port's dialog.
void port_send_refer(const str& port_key, const str& target);
// Mutes or un-mutes the port's audio toward the others; an extension's
// WebSocket clients are told.
void port_set_mute(const str& port_key, bool muted, int account);
