// Every TCP or TLS connection accepted on the shared ports (web, LDAP, FTP,
// SIP over TCP and TLS, tunnels) or relayed through a tunnel is one connection
// object, whatever protocol turns out to run on it; each protocol keeps its own
// session of it beside, under the same id. Objects live in one table keyed by a
// signed 32-bit id (bucket id & 255, key id >> 8); everything else holds the id
// and looks the connection up again, so a connection that went away is simply
// not found.
#pragma once
#include "core/clock.h"
#include "core/owned.h"
#include "core/registry.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/chunk_buffer.h"
#include "net/connection_kind.h"
#include "net/tcp_socket.h"
#include <cstdint>
#include <map>
#include <vector>

class tls;
class int_set;
struct tls_owner;

constexpr int tcp_connection_buckets = 256;

// The idle timeout a connection starts with; it only ever grows.
constexpr int32_t connection_idle_timeout_start_ms = 60000;

// Output that has to wait for an earlier one of the same connection: replies
// leave in the order of their requests, also when the rate limit holds one.
struct held_reply {
    str text;
    int key = 0;          // the delayed reply's key; 0 for a reply that waits only for order
    bool ready = false;
};

class tcp_connection {
public:
    int32_t id = 0;
    connection_kind kind = connection_kind::web;
    tcp_socket socket;
    owned<tls> tls_session;    // present on TLS connections only
    uint8_t tls_flag = 0;
    str input;                 // received bytes not yet consumed (after TLS)
    // Output still to be produced beyond what the socket holds (files, tar
    // members), and output held back behind an earlier reply.
    chunk_buffer output;
    std::vector<held_reply> held;
    // The relay whose tunnel carries the connection, empty for any other:
    // sign-in failures count against it as well as the outside address.
    ip_port relay_address;
    // The account and tenant a sign-in on the connection named (a web
    // session, credentials, an LDAP bind, a WebSocket's upgrade); 0 for none.
    int32_t account_id = 0;
    int32_t domain_id = 0;
    uint8_t close_when_done = 0;
    // Slowed down: neither read nor written, what is sent waits until the
    // throttle ends.
    uint8_t throttled = 0;
    // A sign-in of the protocol's own vouches for the connection (a CSTA
    // session, a REST caller, a relay's secret or address).
    uint8_t authorised_noted = 0;
    // The peer closed its side: nothing more is read; what is queued still goes.
    bool peer_ended = false;
    // Some input came: a connection that has sent nothing yet is shed last.
    bool heard = false;
    // From an address black-listed when it was accepted or since: its input
    // is dropped, and the end its hold set does not move with it.
    bool unserved = false;
    // Output queued in this loop turn waits for the pre-poll hook.
    bool send_deferred = false;
    // Its input passed the limit: what comes later is dropped.
    bool input_refused = false;
    // The bytes of its input counted against what the connections nobody
    // vouches for may hold together, as its last pass over its input left them.
    int32_t stranger_held = 0;
    // The protocol produces output as the socket takes it (a WAV reply
    // converted piece by piece): its streaming function is asked.
    bool producing = false;
    int32_t idle_timeout_ms = connection_idle_timeout_start_ms;
    timer idle_timer;
    // Scheduler microseconds at which the connection ends when idle, and the
    // fire time the idle timer is armed for: a later end leaves the timer
    // where it is, to be re-armed when it fires.
    uint64_t idle_end_us = 0;
    uint64_t idle_armed_us = 0;
    // Deadline of the message being received (connection_input.h).
    timer request_timer;
    uint8_t request_phase = 0;
    usec_time last_active;     // scheduler time of the last input or output
    usec_time request_began;   // scheduler time the message in hand began to arrive

    tcp_connection();
    tcp_connection(const tcp_connection&) = delete;
    tcp_connection& operator=(const tcp_connection&) = delete;
    ~tcp_connection();

    // The connection ends after ms idle, or later when an earlier call set a
    // longer idle time (force: exactly ms from now). Nothing for a WebSocket
    // (its own timers end it) or, unless forced, an unserved connection.
    void remove_after(int32_t ms, bool force);
    void remove_after_seconds(int32_t seconds);
    void restart_idle_timer();
    // False when the socket refused the bytes (a hard write error); bytes held
    // back behind a delayed reply or by throttling count as sent. The bytes of
    // a protocol that defers its sends (sends_deferred) on a plain socket go
    // out before the loop's next poll (a write error then ends the connection
    // as the poll reports it).
    bool send(const str& bytes);
    bool flush();
    // Anything still to go out: socket queue, chunks, held replies, output
    // the protocol still produces.
    bool output_left() const;
    // The held replies at the front that are ready go out.
    void release_held();
    // Slowed down (throttled): what is sent waits.
    bool suspended() const { return throttled != 0; }
    // The server side of TLS on this connection (tls_flag set, socket in place:
    // accepted here or relayed through a tunnel), its log prefix and
    // certificate as the kind's protocol has them.
    void start_tls_session();
    // The connection goes: the protocol's end, then out of the table.
    static void remove(int id);

private:
    bool send_now(const str& bytes);
};

// ---- the table ----
// A new connection under the next free id (0 is never handed out, nor an id
// still in use), counted as live.
tcp_connection* tcp_connection_create();
bool tcp_connection_exists(int id);
// nullptr when the id is not in the table.
tcp_connection* tcp_connection_find(int id);
// Out of the table without the protocol's end (a connection refused at its
// accept); its session is released as for any other.
void tcp_connection_erase(int id);
int tcp_connection_count();
// The non-empty buckets, and one bucket's connections by key in ascending order.
const int_set& tcp_connection_nonempty_buckets();
const std::map<int, tcp_connection>& tcp_connection_bucket(int bucket);
// What the connections nobody vouches for held together after their last
// passes over their input (connection_input.h bounds it), and the
// connection's share of it set anew; a connection that leaves the table takes
// its share along.
int64_t tcp_connections_stranger_held();
void tcp_connection_set_stranger_held(tcp_connection& connection, int32_t bytes);
// The id the next connection gets (tests).
void tcp_connection_set_next_id(int id);
// Every connection goes (tests).
void tcp_connections_clear();

// Enters the connection's socket, once accepted, in the server loop's
// descriptor table; a tunnelled connection has no descriptor of its own.
void tcp_connection_watch(tcp_connection& connection);
// Pre-poll hook: what the connections of protocols that defer their sends
// queued on plain sockets in this loop turn is sent. The web server subscribes it after the hooks that may answer
// a request, so that their replies leave in the same turn.
void tcp_connections_send_deferred();
// Pre-poll hook: tunnelled connections that are not throttled send what is
// pending, since no descriptor of theirs becomes writable.
void tcp_connections_flush_tunnelled();

// How a TLS connection's session reaches its connection: records to write go
// to the socket, plaintext that arrived to the pending input. Keyed by the
// connection id in decimal.
const tls_owner& connection_tls_owner();

// The line of a connection's end: what is a text with "%d" for the id and
// "%s" for the remote address ("Delete SIP connection %d from %s"), in the
// category at the level, to the tenant's own log too. Nothing is formatted
// unless a log takes it.
void tcp_connection_log_end(int category, int level, const tcp_connection& connection, const char* what);
// The peer's address without the port (IPv6 in brackets): the source of the
// lines a peer can cause with anything it sends (LOG_LIMITED, core/log.h).
str tcp_connection_peer(const tcp_connection& connection);

// ---- what the other areas hear of a connection's end ----
// The server closes the connection, after its protocol's end and while it is
// still in the table (maps of remote addresses forget it).
extern named_event<tcp_connection&> tcp_connection_closing;
// The connection left the table, however it went, after its protocol's
// release: what is kept per connection goes. It is found no more.
extern named_event<tcp_connection&> tcp_connection_released;
// The connection of the id was closed and is gone.
extern named_event<int> tcp_connection_closed;

// Registers the timer callbacks of the connections (net_start).
void tcp_connections_start();
