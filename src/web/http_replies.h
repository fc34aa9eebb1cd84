// The reply writers' shared pieces that are not members of the connection:
// which content types are deflated, the HSTS line, the HTTP date, the body
// deflation of downloads, and the table of replies held back by the REST rate
// limit. The writers themselves are members of http_request.
#pragma once
#include <cstdint>

class http_request;
class str;

// Exactly the eight compressible types, compared with the whole type.
bool is_compressible_type(const str& type);
// "Strict-Transport-Security: %s\r\n" when the setting hsts is set and links
// into the host's tenant use https; else empty.
str hsts_header(const str& host);
// The body to send: deflated (and the Content-Encoding line appended to the
// header lines) when it is longer than 256 bytes, its type compressible and
// the client accepts deflate.
str deflate_if_accepted(http_request& connection, const str& type, const str& body, str& header_lines);
// The body of a REST refusal: {"error":<code>,"field":<field>}, the field
// empty when no one field is at fault.
str rest_refusal_body(const str& code, const str& field);
// Delayed replies still waiting (tests).
int delayed_reply_count();
void delayed_replies_clear();
