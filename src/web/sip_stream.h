// SIP over TCP and TLS on the SIP ports: the connection's pending input cut
// into SIP messages for the SIP layer, with the keep-alive of phones that
// refresh their connection themselves (blank lines echoed, OPTIONS pings
// answered here) and STUN frames skipped.
#pragma once

class ip_port;
class str;
class tcp_connection;

// The most bytes a SIP connection may hold unread; more ends the connection.
constexpr int sip_stream_buffer_limit = 65536;

// The input of connections of kind SIP after new input arrived.
void on_sip_stream_input(tcp_connection& connection);
// Whether the phone on the connection keeps it open itself (device-initiated
// refresh: blank lines echoed, OPTIONS pings answered here); the setter is
// for tests.
bool sip_stream_refreshing(int id);
void sip_stream_set_refreshing(int id, bool refreshing);
// Registers SIP on the connection table.
void sip_stream_protocol_register();
// The certificate a TLS connection shows: the name a trunk of the peer's
// address was given, or the system's name towards provisioned devices
// (setting sni_sip_ldap "auto").
void choose_trunk_certificate(tcp_connection& connection);
void choose_sip_ldap_certificate(tcp_connection& connection);

// The SIP layer's view of the connections by id (the providers of
// sip/stream_connections.h), registered by web_start.
bool sip_stream_send(int id, const str& data);
bool sip_stream_exists(int id);
ip_port sip_stream_local_address(int id);
void sip_stream_keep_open(int id, int seconds);
int sip_stream_account(int id);
bool sip_stream_websocket(int id);
void sip_stream_renew_tls_session(int id);
bool sip_stream_other_protocol(int id);
// The provider sip_connection_closed: a SIP stream connection went.
void sip_stream_closed(const str& key, const ip_port& remote, const ip_port& local, const str& transport);
