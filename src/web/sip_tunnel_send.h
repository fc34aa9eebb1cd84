// SIP messages the call legs send through the tunnels of the web ports: to a
// peer of a UDP tunnel, or as SIP over TCP on a stream tunnel's connection.
#pragma once

class ip_port;
struct sip_packet_lines;

// Least form until the tunnels carry SIP: nothing leaves (false, logged).
bool sip_tunnel_udp_send(int tunnel_connection, const ip_port& peer, int domain, int call_port_index,
                         const sip_packet_lines& lines);
bool sip_tunnel_stream_send(int connection_id, int domain, int call_port_index, const sip_packet_lines& lines);
