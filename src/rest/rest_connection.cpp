#include "rest/rest_connection.h"
#include "web/http_connections.h"

int rest_connection_id(const http_request& connection) { return connection.id; }

int rest_signed_in_tenant(const http_request& connection) { return connection.domain_id; }

int rest_signed_in_account(const http_request& connection) { return connection.account_id; }

void rest_set_signed_in_tenant(http_request& connection, int tenant) { connection.domain_id = tenant; }

bool rest_has_session(const http_request& connection) { return connection.has_session(); }

web_session& rest_session(http_request& connection) { return connection.get_session(); }
