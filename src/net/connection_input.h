// Bytes received on a connection of the shared ports: the blocked sender's
// end, TLS decryption, the input limit, the protocol told by a web port's
// first bytes, and the hand-over to the protocol's input; and the deadline of
// a message, which a slow client cannot stretch.
#pragma once
#include "core/clock.h"
#include "core/registry.h"
#include <cstdint>

class str;
class tcp_connection;

// Input beyond this needs the larger setting max_tcp_length (or an
// administrator's session).
constexpr int64_t connection_input_floor = 1048576;
// A message must be complete this long after its first byte.
constexpr int connection_deadline_seconds = 10;
// What all connections nobody vouches for may hold together after their
// passes over their input, each within its kind's bound (stranger_input_most,
// connection_protocols.h): a message that arrives whole holds nothing after
// the pass that takes it, so only messages begun and not yet ended count.
// Past it the connections holding the most are refused until the rest fit;
// it holds 128 messages of 64 KiB begun at once.
constexpr int64_t connection_stranger_input_budget = 8 << 20;

// The phases of the message being received: none, its head (or a whole
// message of a stream protocol), an HTTP body.
constexpr uint8_t message_phase_none = 0;
constexpr uint8_t message_phase_head = 1;
constexpr uint8_t message_phase_body = 2;

// Whether the connection may hold input past the limit (a system
// administrator's web session). Filled by the web server.
extern provider<bool(tcp_connection& connection)> connection_input_unlimited;
// Tells the client its input passed the limit (the web server's 413 page:
// the shared ports have always shared the web server's limit); the
// connection ends once that is out. Filled by the web server.
extern provider<void(tcp_connection& connection)> connection_input_too_long;

// The single entry for bytes read from a connection (the main loop, a tunnel).
// After each pass over the input, what a connection nobody vouches for still
// holds is bounded by its kind's stranger_input_most and, with all others,
// by connection_stranger_input_budget.
void on_input(tcp_connection& connection, const str& bytes, usec_time time);
// Goes on with the pending input (after a throttle ended).
void process_pending_input(tcp_connection& connection, usec_time time);

// The message's deadline in the phase: false when the connection was in that
// phase already; else the deadline runs from now (from its first byte when no
// message was being received).
bool message_deadline_enter(tcp_connection& connection, uint8_t phase);
// Another connection_deadline_seconds for the message in hand.
void message_deadline_rearm(tcp_connection& connection);
// No message is being received: its deadline ends, with what the protocol
// kept for it.
void message_deadline_end(tcp_connection& connection);
// The deadline of stream protocols (SIP over TCP, TLS and WebSocket, CSTA,
// FTP, LDAP, a relay before its sign-in): a message must arrive whole within
// connection_deadline_seconds of its first byte, whatever trickles in
// meanwhile, or the connection is closed. Called after each pass over the
// input with whether part of a message is held; a message completed ends its
// deadline.
void stream_message_deadline(tcp_connection& connection, bool partial);
// Timer callback of the deadline.
void connection_deadline_fired(int id);
