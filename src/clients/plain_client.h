// The system's own outgoing plain TCP connections (bare text to host and port,
// closed after an idle time; the CDR writer's TCP destinations) and, as one
// special entry of the same table, the tunnel to the tunnel server of the
// setting tunnel_server, over which outside connections are relayed to the web
// server as framed type-length-value items.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "net/tunnel_frames.h"

class ip_port;
class usec_time;

// The entry states.
enum plain_client_state : int { plain_idle = 0, plain_resolving = 1, plain_connecting = 2, plain_connected = 3,
                                 plain_failed = 4 };

// The most bytes an entry keeps for a connection that cannot take them; more
// are dropped (logged) rather than held without end.
constexpr int plain_client_pending_most = 8 * 1024 * 1024;

// Sends the data to host:port through the entry of that destination.
void plain_client_send_to(int tenant, const str& host, int port, const str& data);
// (Re)starts the tunnel to the server; an entry of a former server is removed.
void tunnel_client_start(const str& host, int port);
// Sends one frame for a relayed connection (the provider tunnel_client_send of
// the TCP sockets); empty data tells the server that the connection closed.
void tunnel_client_frame_send(const str& tunnel_name, const ip_port& remote, const str& data);
// The DNS answer for an entry ("pc <name>" contexts).
void plain_client_dns_answer(const str& name, const str& type, const str& host, const str& answer);
// Timer callbacks by entry name.
void plain_client_refresh(const str& name);
void plain_client_disconnect(const str& name);
// The server loop's pre-poll step: failed entries are removed.
void plain_clients_remove_failed();

// The opening request of a tunnel connection.
str tunnel_request_text();
// Tests: the state of an entry (-1 when none), the number of entries, the
// number of relayed connections, and the clean slate.
int plain_client_state_of(const str& name);
int plain_client_count();
int tunnel_connection_count();
void tunnel_connection_note(const ip_port& remote, int connection);
// A connection closed: the relayed connection's entry goes only when it is
// the given connection's.
void tunnel_connection_forget(const ip_port& remote, int connection);
void plain_clients_clear();
