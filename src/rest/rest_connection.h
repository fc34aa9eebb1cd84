// What REST code reads or sets of the connection a request came on, without
// the connection's class: its id, the tenant and account signed in on it and
// its web session. Answers go through rest_reply; a file that needs more of
// the connection (headers, the socket, streamed files) includes its class.
#pragma once

class http_request;
class web_session;

int rest_connection_id(const http_request& connection);
// The tenant and the account the connection is signed in to (0: none).
int rest_signed_in_tenant(const http_request& connection);
int rest_signed_in_account(const http_request& connection);
void rest_set_signed_in_tenant(http_request& connection, int tenant);
bool rest_has_session(const http_request& connection);
// The connection's web session (http_request::get_session).
web_session& rest_session(http_request& connection);
