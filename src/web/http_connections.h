// The server-side TCP connections of the shared ports (web, LDAP, FTP, SIP over
// TCP and TLS, tunnels) as the server loop and the accept path handle them: the
// connection table of 256 buckets, the connection count, the removal deadline
// and the output state. The protocol handlers grow behind on_input.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/tcp_socket.h"
#include <map>
#include <vector>

constexpr int http_request_buckets = 256;

class http_request {
public:
    int id = 0;
    tcp_socket socket;
    str input;                       // received bytes not yet consumed (after TLS)
    int kind = 0;                    // protocol kind of the listening entry
    uint8_t tls_flag = 0;
    int32_t account_id = 0;          // the account logged in on the connection
    int32_t domain_id = 0;           // the tenant whose log takes the connection's lines
    uint32_t crlf_keepalive = 0;     // SIP: the peer refreshes the connection with blank lines
    bool tls_session_ids = false;    // the TLS session offers ids for resumption
    bool throttled = false;
    bool close_after_output = false;
    std::vector<str> reply_chunks;   // queued reply output not yet on the socket
    bool file_open = false;          // a file is being streamed
    int32_t idle_timeout_ms = 0;     // the stored idle time
    timer removal;

    // A new connection with the next id (never -1), entered in its bucket and
    // counted.
    static http_request* create();
    // Removes and closes the connection at once; the removal timer's callback.
    static void remove_http(int id);

    // Arms the removal after ms milliseconds; without force an armed earlier
    // deadline stays.
    void schedule_removal(int ms, bool force);
    // Keeps the larger of n and the stored idle time and re-arms the removal
    // with it; n = 0 restarts the idle countdown.
    void remove_after_seconds(int n);
    bool send(const str& data);
    // The next piece of a streamed reply; true when something was sent. Sends
    // nothing until streamed replies exist.
    bool send_next_piece();
    // Whether anything is left to send: socket output, reply chunks or a file.
    bool output_left() const;
};

// Enters the connection's socket, once accepted, in the server loop's
// descriptor table; a tunnelled connection has no descriptor of its own.
void http_request_watch(http_request& connection);
// Pre-poll hook: the tunnelled connections that are not throttled send what
// is pending, since no descriptor of theirs becomes writable.
void http_requests_flush_tunnelled();
// Removes the connection from the table and the descriptor table and frees it;
// the count goes down.
void http_request_delete(int id);
bool http_request_exists(int id);
http_request* http_request_find(int id);
int http_request_count();
// The connections of one bucket (id modulo 256), in ascending id.
const std::map<int, http_request*>& http_request_bucket(int bucket);
// Every connection goes (tests).
void http_requests_clear();

// The connection's input. Only SIP over TCP is read until the protocol
// handlers exist.
void on_input(http_request& connection, const str& bytes, usec_time arrival);
// Does nothing until provisioning watchers exist.
void provisioning_watchers_notify();
// Does nothing until TLS connections exist.
void tls_server_session_setup(http_request& connection);
