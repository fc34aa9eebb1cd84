// The protocols that run on the connections of the shared ports, one entry per
// connection kind: how a web port's connection is told to be theirs by its
// first bytes, what their input and their end do, and what the connection
// table asks of them when it accepts, sheds and closes. Each area fills its
// entries from its start function, next to the protocol's code, once; a kind
// nobody registered keeps its input unread until its idle time ends. The
// connection layer knows no protocol: whatever it does differently by kind is
// a field of the kind's entry.
#pragma once
#include "core/clock.h"
#include "net/access_list_id.h"
#include "net/connection_kind.h"
#include <cstdint>

class str;
class tcp_connection;

// What a protocol makes of the first bytes of a web port's connection.
enum class first_bytes : uint8_t { theirs, not_theirs, too_few };

// How the deadline of a message (its whole within 10 s of its first byte)
// follows the protocol's input after each pass over it.
enum class message_deadline : uint8_t {
    own,               // the protocol keeps it itself (HTTP, SIP, WebSocket)
    unread_input,      // input left unconsumed is a message begun and not ended
    until_signed_in,   // held until the connection is noted authorised (a relay's sign-in)
};

struct connection_protocol {
    // The protocol's name in the line of a message cut short ("%s message from
    // %s not complete in time"); a protocol with a name has no answer of its
    // own for one, and the connection closes. nullptr: timed_out answers.
    const char* name = nullptr;
    // The resource scope its input runs in ("TCP SIP"); nullptr for none.
    const char* scope = nullptr;
    // The resource events each pass over its input counts: always, and by
    // whether the connection is plain or TLS; nullptr for none.
    const char* counter = nullptr;
    const char* counter_tcp = nullptr;
    const char* counter_tls = nullptr;
    // What its TLS sessions' log lines start with before the peer's address.
    const char* tls_prefix = "";
    // A web port's connection whose input starts with the marker is this
    // protocol's; the marker is dropped.
    const char* marker = nullptr;
    // Otherwise: whether the bytes from the first that is no blank, tab or
    // line end are this protocol's (length at least 1).
    first_bytes (*recognise)(const unsigned char* bytes, int length) = nullptr;
    message_deadline deadline = message_deadline::own;
    // The most input a connection of the kind may hold after a pass over it
    // while nobody vouches for it (connection_vouched): what the largest
    // message a client has cause to send before its sign-in needs. Beyond it
    // the connection is refused (connection_input.h); 0: no bound of its own.
    int32_t stranger_input_most = 0;
    // Whether the message in hand was admitted beyond that bound at its head
    // (an HTTP body whose sender's session or credentials the head showed):
    // it then holds what the limit of every connection lets it, outside the
    // total of the connections nobody vouches for. nullptr for never.
    bool (*input_admitted)(const tcp_connection& connection) = nullptr;

    // The access list whose verdicts and counts its connections' senders are
    // under at the accept (net/access_list.h): the services', unless the
    // protocol keeps its own (SIP over TCP and TLS).
    access_list_id access_list = access_list_id::services;
    // The line of a connection accepted from an address on the SIP watch
    // list ("%d" the id, "%s" the address), in the packet log at level 5;
    // nullptr: the web server's line at level 9, as for any address.
    const char* watched_accept = nullptr;
    // A connection of this kind is a web port's that its first bytes have not
    // told yet: they are handed to the recognisers (connection_recognise).
    bool told_by_first_bytes = false;
    // Input that comes once the connection is to close when done is dropped:
    // a request after the one whose answer ends the connection.
    bool input_dropped_when_closing = false;
    // Output on a plain socket waits for the pre-poll hook
    // (tcp_connections_send_deferred), so that a turn's replies wake the
    // client once.
    bool sends_deferred = false;
    // The protocol's own timers end the connection: no idle time ends it, and
    // a blocked sender's connection goes at once instead of being held.
    bool own_timers = false;

    // The connection's pending input, after each read (and after a throttle).
    void (*input)(tcp_connection& connection, usec_time arrival) = nullptr;
    // The connection took this kind: accepted on a port of the kind (the
    // first idle time, a greeting) or told by its first bytes. False refuses
    // it: it leaves the table at once. Without one an accepted connection
    // idles for web_timeout.
    bool (*opened)(tcp_connection& connection) = nullptr;
    // Its TLS session was made, before the handshake: the certificate to show.
    void (*tls_started)(tcp_connection& connection) = nullptr;
    // Whether a sign-in vouches for the connection beyond the connection's
    // own marks (authorised, an account): a vouched connection is never shed
    // and not capped per address.
    bool (*vouched)(const tcp_connection& connection) = nullptr;
    // Whether it still produces output as the socket takes it (asked only
    // while the connection's producing mark is set), and the next piece of
    // that output when the socket is writable; false when there was none.
    bool (*streaming)(const tcp_connection& connection) = nullptr;
    bool (*pump)(tcp_connection& connection) = nullptr;
    // The deadline of a protocol without a name ended: its own answer.
    void (*timed_out)(tcp_connection& connection) = nullptr;
    // The message being received ended (complete, cut short or abandoned):
    // what the protocol reserved for it goes.
    void (*message_ended)(tcp_connection& connection) = nullptr;
    // The server closes the connection, which is still in the table: the
    // protocol's own line (HTTP's "Delete HTTP connection %d from %s") and its
    // own end. Without one the line is "Delete connection %d from %s" (level 8).
    void (*close)(tcp_connection& connection) = nullptr;
    // The connection left the table (closed, refused at its accept, cleared):
    // its session goes. It is found no more while this runs.
    void (*release)(tcp_connection& connection) = nullptr;
};

// The kind's entry; false (and a log line) when the kind has one already,
// which stays.
bool connection_protocol_register(connection_kind kind, const connection_protocol& protocol);
// The kind's entry emptied, so that it may be registered again (tests).
void connection_protocol_withdraw(connection_kind kind);
// The entry of the kind; an empty one when nobody registered it.
const connection_protocol& connection_protocol_of(connection_kind kind);
// Every entry emptied (tests).
void connection_protocols_clear();

// The kind a web port's connection is by its first bytes: theirs with the
// kind and the marker's length (0 without one), too_few while no protocol can
// tell yet, not_theirs when none will. Markers are looked for before the
// recognisers are asked, and blanks, tabs and line ends before the first other
// byte tell nothing.
first_bytes connection_recognise(const str& input, connection_kind& kind, int& marker_length);
