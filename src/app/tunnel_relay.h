// The connections that the tunnel client relays from its tunnel server: each
// becomes a connection object of the web server whose socket travels inside
// the tunnel, counted against the same limit as accepted connections.
#pragma once

class str;
class ip_port;
class usec_time;

// The provider tunnel_relay_open: the new connection's id, or 0 when the
// connection limit is reached (logged as for accepted connections).
int relayed_connection_open(const str& tunnel_name, const ip_port& remote, const ip_port& local, bool tls);
// The provider tunnel_relay_input: bytes for the connection (restarting its
// idle time), or, empty, its removal. False when the connection is gone.
bool relayed_connection_input(int id, const str& data, usec_time arrival);
