// What happens to a pending packet once resolution reached a ready step: it is
// sent, repeated over UDP with doubling intervals until something answers, or
// handed on to the next step when the target cannot be used; and every
// received message is matched against the pending packets of its Call-ID,
// which absorbs repetitions, stops repeating, acknowledges error answers and
// answers digest challenges.
#pragma once
#include <cstdint>

class str;
class sip_message;
struct pending_packet;

// Timer callback of a packet's repetition.
void resend_packet(int id);
// The ready steps "udp", "tcp" and "tls": true when the packet was handed to
// the transport and resolution stops; false when the step could not be used.
bool use_udp_target(uint32_t id, const str& step);
bool use_tcp_target(uint32_t id, const str& step);
bool use_tls_target(uint32_t id, const str& step);
// True (with the failure 500 "Insecure Transport Layer") when the message
// requires a secure transport.
bool refuse_insecure_transport(pending_packet& packet);
// True when the destination belongs to a registration binding of the packet's
// trunk that is not registered.
bool trunk_registration_inactive(pending_packet& packet);
// True when the received message was consumed here and must go no further.
bool message_repetition(sip_message& message);
// True when a new request with credentials (and for an INVITE an ACK) was sent
// for the challenging response.
bool answer_challenge(const sip_message& response, uint32_t pending_id);
// "%s %s %d %s" of the packet's transport, destination (IPv6 in brackets),
// port and connection key: the one destinations line that sends an ACK or a
// challenge answer where the packet went.
str destination_line(const pending_packet& packet);
// Stops repeating the reliable provisional response that a PRACK acknowledges.
void stop_provisional_retransmission(const str& call_id, uint32_t cseq, const str& cseq_method);
