// SIP over TCP and TLS on the SIP ports, as a protocol of the connection
// table: the connection's pending input cut into SIP messages for the SIP
// layer, with the keep-alive of phones that refresh their connection
// themselves (blank lines echoed, OPTIONS pings answered here) and STUN frames
// skipped; the first idle time, the certificate a TLS peer is shown, the
// registration that vouches for a connection, and the end the SIP layer hears of.
#pragma once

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
// Registers SIP on the connection table (sip_start; tests).
void sip_stream_protocol_register();
// The certificate a TLS connection shows: the name a trunk of the peer's
// address was given, or the system's name towards provisioned devices
// (setting sni_sip_ldap "auto").
void choose_trunk_certificate(tcp_connection& connection);
void choose_sip_ldap_certificate(tcp_connection& connection);
