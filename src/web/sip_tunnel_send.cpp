/*
 * Both senders log at SIP level 5 for the domain and return false, so a caller can tell that
 * nothing went out; the packet lines and the call port index are not read.
 */
#include "web/sip_tunnel_send.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"

bool sip_tunnel_udp_send(int tunnel_connection, const ip_port& peer, int domain, int, const sip_packet_lines&) {
    LOG_AT(log_sip, 5, domain,
           format_text("Tunnel %d carries no SIP yet: nothing sent to %s",
                       {format_arg_int(tunnel_connection), format_arg_str(peer.to_text())}));
    return false;
}

bool sip_tunnel_stream_send(int connection_id, int domain, int, const sip_packet_lines&) {
    LOG_AT(log_sip, 5, domain,
           format_text("Tunnel connection %d carries no SIP yet: nothing sent", {format_arg_int(connection_id)}));
    return false;
}
