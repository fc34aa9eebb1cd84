// Answering a client late without waiting: a throttled connection holds back
// everything written to it, and dispatches nothing it receives, until its
// resume timer ends the throttle; then the held output leaves in one go.
#pragma once

class http_request;

// Throttles the connection for the whole number of seconds; 0 or less does
// nothing. A later call restarts the wait from its own time.
void slowdown(http_request& connection, int seconds);
