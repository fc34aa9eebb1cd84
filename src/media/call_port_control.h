// How call control changes the media of a call leg after its set-up, on the
// control thread: the link to the peer port, the codecs a leg may offer, and
// taking over the media state of another leg (the renegotiation with a
// re-INVITE, which chooses between the two legs, is the SIP side's:
// sip/call_port_offers.h).
#pragma once
#include "config/codec_list_rule.h"

class str;
struct call_port;
struct call_port_offer;

// The linked set becomes just the index (none for -1); whether it was added.
bool set_peer(call_port_offer& offer, int index);
// With exactly one linked port that becomes the peer; otherwise no peer.
void peer_from_links(call_port_offer& offer);
// The allowed codecs from codec names (empty: the system's list), at most
// limit of them, completed by the other coded codecs unless the rule keeps
// them as listed, then the telephone events they call for. A list that names
// no codec the engine knows is completed all the same: a leg with no codec
// could neither offer nor answer.
void set_codec_preference(const call_port& port, call_port_offer& offer, const str& names, int limit,
                          codec_list_rule rule = codec_list_rule::completed);
// The media port takes over the other's media state, and the call text
// follows (the SIP side copies the ring time-out).
void copy_state_from(const call_port& port, call_port_offer& offer, const call_port& other);
// The leg's media starts sending (command 15 with its RTCP CNAME, the trunk's
// RTCP switch and symmetric RTP), once per media start and only before a
// final failure.
void start_call_port_sending(const call_port& port, call_port_offer& offer);
