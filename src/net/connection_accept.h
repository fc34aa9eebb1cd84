// The accept path of the shared listening TCP ports and of the connections a
// tunnel relays: the connection limit (an idle stranger's connection makes
// room), the per-address cap, the hold of blocked senders, the connection's
// TLS session, and the first idle time its protocol gives it.
#pragma once
#include "net/connection_kind.h"

class str;
class ip_port;
class tcp_connection;
class tcp_listener;
class usec_time;

// Forgets the count of connections refused by the per-address cap: the next
// refusal is logged as the first (tests).
void connection_accept_clear();
// Accepts one pending connection of the listener into a new connection of
// the kind (TLS when tls).
void tcp_connection_accept(tcp_listener& listener, connection_kind kind, bool tls);
// A connection from an address that is black-listed since it was accepted:
// it is served no more and closed once the hold of a blocked sender has
// passed from now (max_tcp_keep, shorter as the table fills), at once when
// that is under 10 ms, instead of waiting unanswered for its idle time.
// False when it went at once.
bool close_unserved(tcp_connection& c);
// Whether a sign-in vouches for the connection: its own marks, or what its
// protocol says. Such connections are never shed and not capped per address.
bool connection_vouched(const tcp_connection& c);
// A sign-in of the protocol's own vouches for the connection from now on (a
// CSTA session, a REST caller's credentials, a relay's secret or address):
// its address's count of accepts starts again.
void connection_note_authorised(tcp_connection& c);

// A connection the tunnel client relays from its tunnel server (a stream of
// the web ports): its id, or 0 when the connection limit is reached (logged
// as for accepted connections).
int relayed_connection_open(const str& tunnel_name, const ip_port& remote, const ip_port& local, bool tls);
// Bytes for a relayed connection (restarting its idle time), or, empty, its
// removal. False when the connection is gone.
bool relayed_connection_input(int id, const str& data, usec_time arrival);
