// The small read-only LDAP version 3 server that phones search their tenant's
// directory through: BER elements cut from a connection's input, LDAPMessages
// dispatched by operation, Bind, Unbind, Abandon and StartTLS answered, and
// the binding (account and tenant) kept on the connection.
#pragma once

class tcp_connection;
class str;
struct log_limit_site;

// Takes one whole element from the front of buffer (its tag and value); false,
// with buffer unchanged, when the element has not fully arrived. A long-form
// length counts the low three bits of its first byte as the number of length
// bytes.
bool ber_read_element(str& buffer, unsigned char& tag, str& value);

// Handles every whole message at the front of the connection's input, each to
// its end, leaving an incomplete tail in place.
void ldap_process_input(tcp_connection& connection);
void ldap_bind(tcp_connection& connection, const str& message_id, const str& request);
void ldap_unbind(tcp_connection& connection, const str& message_id);
void ldap_abandon(tcp_connection& connection, const str& message_id);
void ldap_extended(tcp_connection& connection, const str& message_id, const str& request);
// Whether the password opens the account for LDAP: its LDAP or SIP password,
// or its web password when its login is strong.
bool ldap_check_password(int account, const str& password);

// The LDAPResult every answer carries: the one-byte ENUMERATED resultCode, an
// empty matchedDN and the diagnostic message.
str ldap_result(int code, const str& diagnostic);
// One answer: SEQUENCE { INTEGER message id, operation }.
str ldap_message(const str& message_id, unsigned char operation_tag, const str& operation_value);
// Log lines of category LDAP go to the system log and, when the connection
// has a tenant, to that tenant's log as well.
bool ldap_log_wanted(int level, int tenant);
void ldap_log(int level, int tenant, const str& text, const str& detail);
// ldap_log for a line a client can cause with any request: once per site and
// client address in an interval (core/log.h).
void ldap_log_limited(const log_limit_site& site, const tcp_connection& c, int level, const str& text);

// Registers LDAP on the connection table: the kind of the LDAP and LDAPS
// ports' connections (and of a relay's LDAP streams), its input, the
// certificate its TLS shows (ldap_start; tests).
void ldap_protocol_register();
// The protocol, and the LDAP and LDAPS ports of ip_ldap_port and ip_ldaps_port.
void ldap_start();
