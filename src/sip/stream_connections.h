// What the SIP transport reaches of the connections the web server accepted on
// the SIP TCP and TLS ports (connection keys "tcp:ID" and "tls:ID"): sending on
// them, their addresses, their idle time and the account logged in on them. The
// web server owns the connections and registers these at start.
#pragma once
#include "core/registry.h"

class str;
class ip_port;

// Queues the text on the connection (encrypted on TLS); false when it is gone
// or its socket refused the bytes (the peer reset it).
extern provider<bool(int id, const str& data)> stream_connection_send;
// Whether the connection exists.
extern provider<bool(int id)> stream_connection_exists;
// The local address of the connection's socket; unset when it is gone.
extern provider<ip_port(int id)> stream_connection_local_address;
// Sets the connection's idle time to the seconds (a call keeps its connection).
extern provider<void(int id, int seconds)> stream_connection_keep_open;
// Whether the connection has become a WebSocket (a browser phone's); false for
// none or no connection.
extern provider<bool(int id)> stream_connection_websocket;
// A TLS connection's session stays resumable for tls_session_duration from
// now; nothing for other connections.
extern provider<void(int id)> stream_connection_renew_tls_session;
// Whether the connection speaks a protocol other than SIP (HTTP, CSTA, FTP,
// LDAP): SIP is not written on it.
extern provider<bool(int id)> stream_connection_other_protocol;
// The account logged in on the connection; 0 for none or no connection.
extern provider<int(int id)> stream_connection_account;

// The connection id of a "tcp:ID" or "tls:ID" key; false for any other key.
bool stream_connection_id(const str& key, int& id);
// For a "tcp" or "tls" key whose connection exists, its idle time becomes the
// seconds; other keys: nothing.
void keep_connection_open(const str& key, int seconds);
