// /rest/system/http: one HTTP or HTTPS request sent by the system itself, from
// its own network position and TLS stack, answered with the remote status,
// body and header fields.
#pragma once

class http_headers;
struct rest_call;
class rest_reply;
class str;

void rest_system_http(const rest_call& request, rest_reply& reply);
// The HTTP client's callback: the context is the waiting connection's id.
void rest_system_http_reply(const str& context, const str& host, const str& path, int code, const str& body,
                            const http_headers& headers);
// Whether every line of a "header" text is a header field (an HTTP token,
// a colon, a value) or a continuation line, so a body cannot add request lines.
bool relay_header_text_valid(const str& text);
