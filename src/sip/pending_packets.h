// The one way out for every SIP message the system sends: send_packet makes it
// a pending packet (a client transaction, or a response waiting for its ACK or
// PRACK) with its branch, its Via and the resolution steps that lead to a
// destination; the table of pending packets by id and by Call-ID; and the
// printing and sending of a packet once a step chose its transport.
#pragma once
#include "core/owned.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/answer_bounds.h"
#include "sip/kept_answers.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "sip/response_handling.h"
#include "sip/retransmission.h"
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

struct pending_packet {
    uint32_t id = 0;
    // As sent; a request carries the system's own Via on top. Never null: the
    // constructors make it. On the heap, a packet takes the pool's 512-byte
    // class and its message the 1 KiB one, instead of one 2 KiB block.
    owned<sip_message> message;
    uint32_t resolve_count = 0;
    int resolve_limit = 50;
    bool final_response = false;     // a final answer came (for a pending response: its ACK)
    str connection_key;              // empty: send to destination
    ip_port destination;             // port 0 until a step chose one
    sip_transport transport = sip_transport_none;
    bool retransmit = false;         // repeated over UDP until answered
    std::vector<str> resolve_steps;  // head first (a handful: a deque would cost 576 bytes each)
    timer retransmit_timer;          // resend_packet with the id
    int retransmit_interval = 0;     // units of 500 ms
    timer timeout_timer;             // pending_packet_timeout with the id
    int failure_code = 404;          // the local answer when no destination works
    str failure_reason;
    str server_name;                 // lower-case host the request was routed by
    // A refusal of an INVITE no call port holds, repeated until its ACK:
    // counted against stateless_refusals_waiting_most.
    bool stateless_refusal = false;
    // An answer to a request of a caller not proven: counted against
    // unproven_packets_most (sip/answer_bounds.h).
    bool unproven = false;
    // What an answer was charged against the bounds of answer_bounds.h; 0
    // for a request of the system's own and before the charge.
    uint32_t held_bytes = 0;
    answer_charge charge;            // its places among the charged answers

    pending_packet();
    explicit pending_packet(sip_message&& sent);
    void set_failure(int code, const str& reason);
};

// The id of the n-th packet: the counter with its low 12 bits in reverse order.
uint32_t pending_packet_id(uint32_t counter);

// The table that owns the pending packets: by id (ascending), and the ids by
// Call-ID; a Call-ID is there only while it has a packet.
class pending_packet_table {
public:
    // A default record under the next id, entered under the Call-ID.
    pending_packet& add(const str& call_id);
    // The next id without a record, so that a packet that may need none keeps
    // its place in the sequence; add_taken makes its record later if it must.
    uint32_t take_id() { return pending_packet_id(++counter); }
    pending_packet& add_taken(uint32_t id, const str& call_id);
    // The same for a message that is ready: the record is made around it
    // (entered under its Call-ID) instead of receiving it afterwards.
    pending_packet& add_taken(uint32_t id, sip_message&& message);
    pending_packet* find(uint32_t id);
    // The ids of the Call-ID in ascending order; nullptr when it has none.
    const std::set<uint32_t>* ids_of(const str& call_id) const;
    size_t size() const { return records.size(); }
    size_t call_id_count() const { return callids.size(); }
    // The requests of the method still waiting for their final answer.
    int unanswered_requests(const str& method) const;
    // Every record goes and the ids start again (tests).
    void clear();

private:
    friend void remove_pending_packet(uint32_t id);
    std::map<uint32_t, pending_packet> records;
    // Every answer and every received message looks its Call-ID up, and with
    // each final answer kept for its transaction time there are thousands:
    // hashed, not ordered, since nothing walks them in order.
    std::unordered_map<str, std::set<uint32_t>, peer_text_hasher> callids;   // pending_callids
    uint32_t counter = 0;
};
extern pending_packet_table pending_packets;


// Sends a copy of the message: straight out on a WebSocket, or on a live
// connection with a pending packet to match the answers, or as a pending
// packet that resolution takes to its destination.
void send_packet(const sip_message& message);
// The address a message came from, for an answer the one its request came
// from; for an answer without one (made to a request of the system's own) the
// address its top Via names (its received parameter, else its sent-by host)
// when that is an IP address; else empty. The source of the lines a peer's
// message can cause, which are limited per address (core/log.h): never a
// peer's Via text, which it may vary at will.
str sip_message_peer(const sip_message& message);
// The same for a message the caller no longer needs (an answer made for the
// purpose): it is taken over instead of copied.
void send_packet(sip_message&& message);
// Removes the record with its timers; an id without a record does nothing.
void remove_pending_packet(uint32_t id);
// Removes every pending packet of the Call-ID whose message names the call
// port index: the transactions of a leg end with its call port.
void remove_call_port_packets(const str& call_id, int call_port_index);
// Prints the packet and sends it with its chosen transport. False only when
// the socket refused it; a packet not to be sent by rule counts as sent.
bool transmit_pending_packet(uint32_t id);
// Record lines in the order they are tried: by their first number ascending,
// then unweighted (NAPTR) by the second number ascending, weighted (SRV) by a
// random offset up to the weight, largest first. Reading stops at an empty line.
std::vector<str> sort_resolved_records(const str& records, bool weighted);
// Refusals of INVITEs that no call port holds, waiting for their ACK as pending
// packets, at most: past that a further one over UDP is sent once and kept
// only as the bytes that answer a repetition of its INVITE, so that a flood
// of INVITEs that never acknowledge their answers cannot fill the memory with
// packets repeated for 32 s each.
constexpr int stateless_refusals_waiting_most = 4096;
int stateless_refusals_waiting();
// What answers to callers not proven, and all answers together, may hold:
// sip/answer_bounds.h.
// The status statistics' "pending_packets" (kept answers included) and
// "pending_callids".
int pending_packet_count();
int pending_callid_count();
// Names the timer callbacks of pending packets for the statistics.
void pending_packets_register_callbacks();

// ---- sending printed lines outside any client transaction ----
// Over the connection the key names, to the destination (UDP keys); with the
// white-list flag the peer is admitted for a call's length (admit_call_peer).
// False when the socket refused it.
// For UDP keys wire_text gets the text that left.
bool send_sip_lines(int tenant, int call_port_index, const str& connection_key, const ip_port& destination,
                    const sip_packet_lines& lines, const str& cseq_method, bool white_list,
                    str* wire_text = nullptr);
// Over the connection the key names, admitting its peer with the flag; an
// "fcm" key's request goes to the parked app calls, the caller texts
// announcing the call.
bool send_sip_lines_on_key(int tenant, int call_port_index, const str& connection_key, const sip_packet_lines& lines,
                           const str& cseq_method, bool white_list, const str& call_text, const str& caller_user,
                           const str& caller_display);
// Without a key: UDP from the system's SIP UDP socket of the destination's
// family, TCP and TLS through a SIP client connection.
bool send_sip_lines_to_address(int tenant, int call_port_index, const ip_port& destination, const str& transport,
                               const sip_packet_lines& lines, const str& cseq_method, bool white_list,
                               const str& server_name, const str& trunk_key);
