// The few reply shapes of the REST handlers.
#pragma once

class http_request;
class str;
struct event_origin;

// 200 "Ok", application/json.
void rest_json_ok(http_request& connection, const str& body);
// A refusal: the status with its reason and {"error":<code>,"field":<field>}
// (the field empty when the refusal is about the request as a whole), so
// that every refused request says why. No log line.
void rest_refuse(http_request& connection, int status, const char* code, const str& field);
// The reason phrase of a refusal's status ("Permission Denied" for 403...).
const char* rest_status_reason(int status);
// 403 "Permission Denied", {"error":"permission_denied","field":""}.
void rest_permission_denied(http_request& connection);
// 404 "Not Found", {"error":"not_found","field":""}.
void rest_not_found(http_request& connection);
// Logs "REST: Unsupported call for <word>: <method> <path>" (level 4, the
// connection's tenant) and answers 404 {"error":"unsupported","field":""}.
void rest_unsupported(http_request& connection, const str& word);
// Logs the text followed by ": <method> <path>" (level 4, the connection's
// tenant too) and answers as rest_unsupported.
void rest_unsupported_text(http_request& connection, const str& text);
// "<method> <path>" of the request the dispatcher runs, without its query
// (which may carry secrets), control bytes written as "?"; empty outside one.
str rest_request_resource();
// The text of a line about a refused call with the resource asked for:
// "<text>: <method> <path>" (the text alone outside a request).
str rest_unsupported_line(const str& text);
// While it lives, the request the dispatcher runs is the one the refusals'
// lines name; a script's request run inside another's names its own, then
// the other's again.
class rest_request_named {
public:
    rest_request_named(const str& method, const str& path);
    ~rest_request_named();
    rest_request_named(const rest_request_named&) = delete;
    rest_request_named& operator=(const rest_request_named&) = delete;

private:
    const str* method_;
    const str* path_;
};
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
