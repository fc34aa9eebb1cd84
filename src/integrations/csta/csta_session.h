// CTI application sessions: StartApplicationSession by an account's web
// password or its SHA-256 hash or by the tenant's CSTA credentials, sessions
// given to trusted addresses unasked, keep-alive, stop, expiry and the
// client's own log lines. A CSTA session is a web session holding "tcp_socket".
#pragma once
#include "core/str.h"

class int_set;
class ip_port;

// False when the login was refused (the reply is then the error frame): the
// caller counts a failed sign-in of the address.
bool csta_start_application_session(int tenant, const int_set& accounts, const str& header, const str& content,
                                    str& reply, str& session_id, int connection_id, const ip_port& remote);
void csta_reset_session_timer(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_stop_application_session(int tenant, const int_set& accounts, const str& header, const str& content,
                                   str& reply);
// The client's own line, at the level it asks for (0 to 9); from a client
// without a session too, so that it is limited per address (core/log.h).
void csta_log_request(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                      const ip_port& remote);
void csta_trusted_session(const str& tenant_name, const str& user, str& session_id, int connection_id);
// Ends the session and every monitor it started.
void csta_remove_session(const str& session_id);
// An empty list or a loopback address is accepted; else the list must match.
bool csta_address_allows(const str& list, const str& raw_address);
// The session delay: web_timeout seconds, 60 when below 1.
int csta_session_seconds();
// The user and tenant of the first csta_trusted_ip entry whose address
// matches; false when none does.
bool csta_trusted_entry(const str& setting, const str& raw_address, str& user, str& tenant);
