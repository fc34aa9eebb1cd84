// The server side of the relay tunnel: a connection that opened with "QLB!"
// carries framed UDP datagrams and the byte streams of TCP connections the
// relay accepted for the system; the streams become connection objects whose
// output goes back framed, datagrams go to the SIP layer or get their STUN
// answer.
#pragma once
#include "core/str.h"

class tcp_connection;
class ip_port;
class usec_time;

// The relay's first frame when it signs in by the secret (the setting
// tunnel_relay_secret): its field 1 holds the secret. A relay whose address
// is in tunnel_relay_trusted_ip needs none; any other relay is refused.
constexpr int tunnel_frame_relay_secret = 8;

// The tunnel's input: signs the relay in, then takes every complete frame of
// the input.
void tunnel_server_input(tcp_connection& tunnel, usec_time arrival);
// Registers the relay tunnel on the connection table: a web port's
// connection whose first bytes are "QLB!"; a stream's connection that leaves
// the table leaves the map (sip_start; tests).
void tunnel_protocol_register();
// The tunnel_server_send provider (tunnel_send_stream): a type-1 frame of
// the stream's bytes, empty when the system closed it.
void tunnel_send_stream(int tunnel, const ip_port& remote, const str& data);
// The tunnel_udp_send provider: a type-2 frame of a datagram.
bool tunnel_send_udp(int tunnel, const ip_port& destination, const str& data);
// A connection went: its entry of the map goes, when it is its own.
void tunnel_map_forget_connection(const ip_port& remote, int connection);
int tunnel_map_size();
// The SIP key of a tunneled stream ("ttc" for type 2, "ttl" for type 3).
str tunnel_stream_key(bool tls, int tunnel, int connection, const ip_port& remote);
