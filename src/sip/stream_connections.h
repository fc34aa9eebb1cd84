// What the SIP transport reaches of the connections of the connection table
// that carry SIP (connection keys "tcp:ID" and "tls:ID"): sending on them,
// their addresses, their idle time and the account logged in on them.
#pragma once

class str;
class ip_port;

// Queues the text on the connection (encrypted on TLS); false when it is gone
// or its socket refused the bytes (the peer reset it).
bool stream_connection_send(int id, const str& data);
// Whether the connection exists.
bool stream_connection_exists(int id);
// The addresses of the connection's socket; unset when it is gone.
ip_port stream_connection_local_address(int id);
ip_port stream_connection_remote_address(int id);
// Sets the connection's idle time to the seconds, also when it was longer (a
// call keeps its connection).
void stream_connection_keep_open(int id, int seconds);
// Whether the connection has become a WebSocket (a browser phone's); false for
// none or no connection.
bool stream_connection_websocket(int id);
// A TLS connection's session stays resumable for tls_session_duration from
// now; nothing for other connections.
void stream_connection_renew_tls_session(int id);
// Whether the connection speaks a protocol other than SIP (HTTP, CSTA, FTP,
// LDAP): SIP is not written on it.
bool stream_connection_other_protocol(int id);
// The account logged in on the connection; 0 for none or no connection.
int stream_connection_account(int id);

// The connection id of a "tcp:ID" or "tls:ID" key; false for any other key.
bool stream_connection_id(const str& key, int& id);
// For a "tcp" or "tls" key whose connection exists, its idle time becomes the
// seconds; other keys: nothing.
void keep_connection_open(const str& key, int seconds);
