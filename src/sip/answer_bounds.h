// What the answers the system waits with may hold, and which go first once a
// bound is reached: answers to callers not proven, kept as pending packets
// (repeated until their ACK, or kept over TCP and TLS for repeats of their
// request), are bounded in count, in all and per Call-ID, the oldest going
// first.
#pragma once
#include <cstdint>

struct pending_packet;

// Pending packets that answer a request of a caller not proven, at most: an
// answer of a call port whose caller neither passed its credentials nor came
// vouched for (see call_port_unproven), or, without a port, one on UDP or on
// a connection no account holds. A sender at a registered phone's address
// and port is no exception: anybody can send from it, so its calls count
// until a request of theirs passed the digest. Past the bound the oldest
// such record goes, its answer left unrepeated: over UDP such a packet waits
// for the ACK of a challenge or refusal, which a caller sends within a round
// trip; over TCP and TLS it only absorbs repeats of its request, which those
// transports never send. Requests of the system and answers to proven
// callers, trunks and established calls never count.
constexpr int unproven_packets_most = 4096;
// Of them under one Call-ID, at most: every message received is matched
// against all pending packets of its Call-ID, and a sender may give all its
// messages one Call-ID (or none), which would make each match walk thousands.
// A caller's dialog waits on a few answers at a time.
constexpr int unproven_packets_per_call_id_most = 32;

// The packet, just entered in pending_packets with its message: an answer to
// a caller not proven is counted so; then older such answers go until the
// bounds above hold. The packet itself never goes here.
void answer_bounds_enter(pending_packet& packet);
// The packet leaves pending_packets (or is made anew under its id): it no
// longer counts.
void answer_bounds_leave(pending_packet& packet);
// Every count starts again (with the table's clear, in tests).
void answer_bounds_clear();

// The statistics' "unproven_packets" and "unproven_packets_shed".
int unproven_packet_count();
uint64_t unproven_packets_shed();
