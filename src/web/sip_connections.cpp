/*
 * Finds the connection by id and asks its socket for the peer.
 */
#include "web/sip_connections.h"
#include "net/ip_port.h"
#include "net/tcp_connection.h"

ip_port sip_connection_remote_address(int id) {
    tcp_connection* c = tcp_connection_find(id);
    return c ? c->socket.remote_adr() : ip_port();
}
