// What the answers the system waits with may hold, and which go first once a
// bound is reached: an answer kept as a pending packet (repeated until its
// ACK, or kept over TCP and TLS for repeats of its request) is weighed in
// bytes and charged to the address its request came from; answers to callers
// not proven are bounded in count, per Call-ID and per sender, and all
// answers together in bytes, the unproven going first.
#pragma once
#include <cstddef>
#include <cstdint>

class sip_message;
struct pending_packet;
struct answer_sender;

// A pending answer's places in the bounds' lists of charged answers, oldest
// first, kept in the packet itself: every answer in the list of all, an
// unproven one in the list of the unproven and in its sender's too. Entering
// and leaving then take no allocation and no look-up. A packet moved or
// assigned over takes none of it: only answer_bounds_enter and
// answer_bounds_leave change it.
struct answer_charge {
    struct links {
        pending_packet* older = nullptr;
        pending_packet* newer = nullptr;
    };
    uint32_t counter = 0;              // of the packet's id: the smallest is the oldest
    links all, unproven, of_sender;
    answer_sender* sender = nullptr;   // the sender an unproven answer is charged to

    answer_charge() = default;
    answer_charge(const answer_charge&) = delete;
    answer_charge(answer_charge&&) noexcept {}
    answer_charge& operator=(const answer_charge&) = delete;
    answer_charge& operator=(answer_charge&&) noexcept { return *this; }
};

// Pending packets that answer a request of a caller not proven, at most: an
// answer of a call port whose caller neither passed its credentials nor came
// vouched for (see call_port_unproven), or, without a port, one on UDP or on
// a connection no account holds. A sender at a registered phone's address
// and port is no exception: anybody can send from it, so its calls count
// until a request of theirs passed the digest. Past the bound the oldest
// such record goes, its answer left unrepeated: over UDP such a packet waits
// for the ACK of a challenge or refusal, which a caller sends within a round
// trip; over TCP and TLS it only absorbs repeats of its request, which those
// transports never send. Requests of the system and answers to proven callers,
// trunks and established calls never count.
constexpr int unproven_packets_most = 4096;
// Of them under one Call-ID, at most: every message received is matched
// against all pending packets of its Call-ID, and a sender may give all its
// messages one Call-ID (or none), which would make each match walk thousands.
// A caller's dialog waits on a few answers at a time.
constexpr int unproven_packets_per_call_id_most = 32;
// The bytes the unproven answers to one sender's address (whatever its
// ports) hold, at most: past it that sender's oldest unproven answer goes.
// An answer copies its request's Via, Record-Route, From and To, which a
// sender may make as large as a datagram; a real caller waits on a few
// answers of a few KiB each.
constexpr size_t unproven_sender_bytes_most = size_t(4) << 20;
// The bytes all pending answers hold together, at most: past it the oldest
// unproven answer goes, and only when none is left the oldest of all (at
// about 3 KiB an answer, some 10,000 answers of proven callers, ringing or
// waiting for their ACK, fit). A final answer to an INVITE that goes will
// never be acknowledged: its call ends as when the ACK does not come.
constexpr size_t pending_answer_bytes_most = size_t(32) << 20;

// The bytes a message held by a pending answer takes: its block, its lists'
// and each node its texts lie in, once however many texts share it.
size_t answer_message_bytes(const sip_message& m);
// Gives every text of the message that is a short piece of a large node (of a
// request of many KiB) a copy of its own, so that the answer holds its own
// few bytes rather than the whole request for its transaction time.
void answer_message_own_texts(sip_message& m);

// The packet, just entered in pending_packets with its message: an answer
// (a request of the system does nothing here) is given texts of its own,
// weighed and charged to its sender, and counted unproven when it answers a
// caller not proven; then older answers go, the unproven first, until every
// bound above holds. The packet itself never goes here.
void answer_bounds_enter(pending_packet& packet);
// The packet leaves pending_packets (or is made anew under its id): what it
// was charged no longer counts.
void answer_bounds_leave(pending_packet& packet);
// Every count starts again (with the table's clear, in tests).
void answer_bounds_clear();

// The statistics' "unproven_packets", "unproven_packets_shed" and
// "pending_answer_bytes".
int unproven_packet_count();
uint64_t unproven_packets_shed();
size_t pending_answer_bytes();
