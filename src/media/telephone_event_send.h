// A peer's telephone events (RFC 4733) as this port sends them: relayed as
// events with the port's own numbering when the remote negotiated a
// telephone-event type, otherwise as the key's dual tone in the port's audio
// codec, so a phone that only takes audio still hears the key.
#pragma once
#include <cstdint>

class str;
struct rtp_port;

// The port's telephone-event codec: the 48 kHz one when it sends Opus.
int telephone_event_codec(const rtp_port& port);
// One send clock turn while a slot relays an event: the next packet of the
// running event, or its end (three end packets, or the last piece of tone).
void send_telephone_event(rtp_port& port);
// Header (marker on the first packet of an event, the event's start as
// timestamp) and the four payload bytes; marks the event as started.
str make_telephone_event_packet(rtp_port& port, int event_code, int duration, bool end);
// The four payload bytes of an event packet (RFC 4733), with the end bit when
// `end`.
str telephone_event_payload(int event_code, bool end, int duration);
// One packet time of the key's tone, encoded with the send codec; events
// above 11 give silence.
void send_inband_dtmf(rtp_port& port, int event_code);
