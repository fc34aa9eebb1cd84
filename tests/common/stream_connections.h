// Connections of the connection table that stand in for the TCP, TLS and
// WebSocket connections the SIP layer answers on, in tests of what it sends
// on a stream: each is carried by a tunnel of its own number, so what is
// written on it reaches the test's capture instead of a socket. A connection
// opened without a socket refuses every write, as one its peer reset.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "net/tcp_connection.h"
#include "net/tcp_socket.h"

namespace stream_test {

// The connection of the id (which must be free), of the kind, between the
// addresses; what is sent on it goes to tunnel_server_send with the id as
// the tunnel's.
inline tcp_connection& open(int id, const ip_port& local, const ip_port& remote,
                            connection_kind kind = connection_kind::sip) {
    tcp_connection_set_next_id(id);
    tcp_connection* c = tcp_connection_create();
    c->kind = kind;
    c->socket.set_tunnel_connection(id, remote, local);
    return *c;
}

// The connection of the id with no socket at all: it exists, and refuses
// what is sent.
inline tcp_connection& open_refusing(int id, connection_kind kind = connection_kind::sip) {
    tcp_connection_set_next_id(id);
    tcp_connection* c = tcp_connection_create();
    c->kind = kind;
    return *c;
}

// Every connection goes, quietly (the test's capture is still in place).
inline void clear() { tcp_connections_clear(); }

}  // namespace stream_test
