/*
 * Gives REST code the id, sign-in and session of a connection through plain functions, and answers
 * the same questions for a rest_call. Nothing is cached: each call reads the connection again, so
 * a tenant set during a request shows at once in rest_call::signed_in_tenant.
 */
#include "rest/rest_connection.h"
#include "config/event_log.h"
#include "net/tcp_connection.h"
#include "rest/rest_auth.h"
#include "rest/rest_replies.h"
#include "rest/rest_routes.h"
#include "web/http_request.h"

int rest_connection_id(const http_request& connection) { return connection.id; }

int rest_signed_in_tenant(const http_request& connection) { return connection.tcp.domain_id; }

int rest_signed_in_account(const http_request& connection) { return connection.tcp.account_id; }

// Only the tenant changes; the account id on the connection keeps its value, and a caller that
// needs the two to match has to see to that itself.
void rest_set_signed_in_tenant(http_request& connection, int tenant) { connection.tcp.domain_id = tenant; }

bool rest_has_session(const http_request& connection) { return connection.has_session(); }

web_session& rest_session(http_request& connection) { return connection.get_session(); }

// The record's questions about its caller are the connection's: the caller of
// one request is the client of its connection.
str rest_call::address() const { return rest_client_address(connection); }

bool rest_call::address_allowed(const str& list) const { return client_adr_allowed(connection, list); }

event_origin rest_call::origin() const { return rest_event_origin(connection); }

int rest_call::signed_in_tenant() const { return connection.tcp.domain_id; }

int rest_call::signed_in_account() const { return connection.tcp.account_id; }

str rest_call::header(const char* name) const { return connection.header(name); }
