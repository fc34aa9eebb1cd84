// Finding where a pending packet goes: its resolution steps are worked off from
// the head (RFC 3263 NAPTR, SRV, A and AAAA, and RFC 6116 ENUM) until a ready
// step hands it to the transport; the steps left behind are the fallbacks the
// transaction timeout moves on to. When no destination is found the request
// gets a local answer with the failure its steps recorded.
#pragma once
#include <cstdint>

class str;
class sip_message;
struct pending_packet;
struct log_limit_site;

// Works through the packet's steps; also the callback of every DNS query a
// step starts, with the packet id.
void route_pending_packet(int id);
// The end of the packet's transaction timer.
void pending_packet_timeout(int id);
// A pending answer goes before its time (a bound of sip/answer_bounds.h): it
// is no longer repeated, and a final answer to an INVITE of a live port,
// never acknowledged now, ends its call as the timeout does (at once for the
// bounds, the port on the timer queue's next run).
void pending_answer_give_up(uint32_t id);
// Step handlers: true when the engine must stop (a query is outstanding or the
// packet went to the transport), false to go on with the new head.
bool resolve_url_step(uint32_t id, const str& step);
bool resolve_naptr_step(uint32_t id, const str& step);

// ---- shared by the step handlers ----
// Puts a step at the head of the packet's list.
void push_step_front(pending_packet& packet, const str& step);
// A routing log line for the packet's call port and tenant.
void routing_log(const pending_packet& packet, int level, const str& text);
// routing_log for a line that a peer's Via can cause with every message:
// limited per site and the message's peer (sip_message_peer).
void routing_log_limited(const log_limit_site& site, const pending_packet& packet, int level, const str& text);
// (Re)arms the packet's transaction timer for that many seconds.
void arm_transaction_timer(pending_packet& packet, int seconds);
// The message's transaction timeout in seconds (32 when it gives none).
int transaction_seconds(const sip_message& message);
