// The few reply shapes of the REST handlers.
#pragma once

class http_request;
class str;
struct event_origin;

// 200 "Ok", application/json.
void rest_json_ok(http_request& connection, const str& body);
// 403 "Permission Denied", empty body.
void rest_permission_denied(http_request& connection);
// 404 "Not Found", empty body.
void rest_not_found(http_request& connection);
// Logs "REST: Unsupported call for <word>" (level 4, the connection's tenant)
// and answers 404.
void rest_unsupported(http_request& connection, const str& word);
// Logs the text (level 4, the connection's tenant too) and answers 404.
void rest_unsupported_text(http_request& connection, const str& text);
// The answer of a route whose handler is missing (its provider was not
// registered): rest_unsupported.
void rest_not_built(http_request& connection, const str& word);
// Appends the text as a JSON string, quoted and escaped (the formatter's %j).
void rest_json_append(str& out, const str& text);
// The client's address as text (IPv6 in brackets, no port).
str rest_client_address(http_request& connection);
str rest_header(http_request& connection, const char* name);
// Who the activity log names for a change made over the connection: its web
// session's client address and login name.
event_origin rest_event_origin(http_request& connection);
