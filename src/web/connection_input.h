// Bytes received on a shared-port connection: TLS decryption, the input
// limit, protocol detection from the first bytes, and the hand-over to the
// protocol's handler; for HTTP, complete requests one at a time after the
// framing and size checks, with deadlines that a slow client cannot stretch.
#pragma once
#include "core/clock.h"
#include <cstdint>

class http_request;
class str;

// Limits of a request head.
constexpr int http_head_limit = 65536;
constexpr int http_header_line_limit = 100;
// A head must be complete this long after its first byte; a body must bring
// http_body_progress_bytes in each such period.
constexpr int http_request_deadline_seconds = 10;
constexpr int http_body_progress_bytes = 1024;
// Input beyond this needs the larger setting max_tcp_length (or an
// administrator's session).
constexpr int64_t http_input_limit_floor = 1048576;

// The single entry for bytes read from a connection (the main loop, the tunnel).
void on_input(http_request& connection, const str& bytes, usec_time time);
// Goes on with the pending input (after a throttle ended).
void process_pending_input(http_request& connection, usec_time time);

// The verdict on a complete request head: 0 when it may be dispatched, 400
// for broken framing (request line without "HTTP/1.x", control bytes, a
// Content-Length that is not plain digits, overflows or repeats with another
// value, any Transfer-Encoding), 431 for a head over the limits. body_length
// receives the announced body size.
int http_head_verdict(const str& head, int64_t& body_length);
// The body size a request may announce on this connection.
int64_t http_body_limit(http_request& connection);
// Timer callback of the request deadline.
void http_request_timeout(int id);
