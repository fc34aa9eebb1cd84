// HTTP on a connection of the web ports: complete requests one at a time
// after the framing and size checks, with deadlines that a slow client cannot
// stretch, and the web server's answers to what the connection table reports
// (an input over the limit, a request that took too long).
#pragma once
#include "core/clock.h"
#include "core/registry.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include <cstdint>

class http_request;
class str;
class tcp_connection;

// Limits of a request head.
constexpr int http_head_limit = 65536;
constexpr int http_header_line_limit = 100;
// A head must be complete this long after its first byte; a body must bring
// http_body_progress_bytes in each such period.
constexpr int http_request_deadline_seconds = connection_deadline_seconds;
constexpr int http_body_progress_bytes = 1024;
// Input beyond this needs the larger setting max_tcp_length (or an
// administrator's session).
constexpr int64_t http_input_limit_floor = connection_input_floor;
// The most a request body may announce from a caller that has not signed in
// and presents no credentials: every path of the web ports takes only small
// bodies from such a caller (sign-in and REST requests, forms, SOAP and JSON
// requests). A larger one is refused with 413 at its head.
constexpr int64_t http_anonymous_body_limit = 65536;
// What a connection nobody vouches for may hold of a request: its head and
// such a body, unless its head admitted a larger body (http_input_admitted).
constexpr int http_stranger_input_most = http_head_limit + int(http_anonymous_body_limit);
// The bytes that the larger bodies of callers not signed in (those that
// present credentials for the handler to check) may hold all together; a new
// one that would pass it is refused with 503 at its head, never buffered. A
// signed-in caller's upload keeps the connection's own limit.
constexpr int64_t http_body_bytes_limit = 33554432;

// The most bytes a request's body may hold for its target (path and query),
// 0 when the target sets no limit of its own; registered by the REST
// interface for its routes. A larger body is refused with 413 at its head.
extern provider<int64_t(const str& target)> http_route_body_limit;

// The most bytes a request's body may hold when it goes to a file as it
// arrives, never held in memory whole, for the connection and the head's
// method, target and lines; 0 for every other request, whose body is read
// into memory under the target's own limit. The interface that registers it
// (REST, for a tenant backup's restore) judges the head's caller by the
// rules his request will meet, so that nobody it would refuse (a blocked
// address, a caller without API access) writes a body to disk.
extern provider<int64_t(http_request& connection, const str& method, const str& target, const str& head)>
    http_route_spooled_body_limit;
// The folder below the root directory such bodies are written in; what a
// stop left there goes at the next start (http_body_spool_clear).
extern const char http_body_spool_folder[];
// The body file of the connection goes when no handler took it, and so does
// one still arriving (the connection ended).
void http_body_spool_drop(http_request& connection);
// Empties the folder of bodies (at the start).
void http_body_spool_clear();

// ---- what the web server registers on the connection table ----
// HTTP's first bytes: an upper-case letter (the method).
first_bytes http_recognise(const unsigned char* bytes, int length);
// The protocol's input: every complete request while the connection is free
// to answer.
void http_connection_input(tcp_connection& connection, usec_time arrival);
// The deadline of a request (or of a web port's first bytes) ended: 408, or
// another period for a body that brought enough.
void http_connection_timed_out(tcp_connection& connection);
// The request in hand ended: what its body held of the shared pool goes.
void http_message_ended(tcp_connection& connection);
// Whether the head of the request in hand admitted a body larger than a
// caller not signed in may send (its session or its credentials checked).
bool http_input_admitted(const tcp_connection& connection);
// The providers connection_input_unlimited and connection_input_too_long.
bool http_input_unlimited(tcp_connection& connection);
void http_input_too_long(tcp_connection& connection);

// The verdict on a complete request head: 0 when it may be dispatched, 400
// for broken framing (request line without "HTTP/1.x", control bytes, a
// Content-Length that is not plain digits, overflows or repeats with another
// value, a Transfer-Encoding), 431 for a head over the limits. body_length
// receives the announced body size. With chunked given, an HTTP/1.1 head
// whose one Transfer-Encoding is "chunked", without a Content-Length, is
// taken and sets it (RFC 9112 6.1, 6.3); any other Transfer-Encoding stays
// 400.
int http_head_verdict(const str& head, int64_t& body_length, bool* chunked = nullptr);
// The longest chunk-size line (with its extensions) and trailer section a
// chunked body may bring.
constexpr int http_chunk_line_limit = 4096;
// The body size a request may announce on this connection.
int64_t http_body_limit(http_request& connection);
// Whether the head's caller has signed in: the connection's session or the
// one its cookie names is of a level above "none".
bool http_head_signed_in(http_request& connection, const str& head);
// The bytes the bodies admitted against http_body_bytes_limit hold now.
int64_t http_body_bytes_held();
// Gives back what the connection's admitted body held (its request ended, or
// the connection went).
void http_body_release(http_request& connection);
