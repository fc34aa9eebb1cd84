// A read-only SNMP version 1 agent for monitoring tools: GetRequest and
// GetNextRequest from trusted managers, answered with a few values of the
// system group and the system's own counters under the enterprise subtree
// 1.3.6.1.4.1.32473.1. No MIB files, no write access, no state between messages.
#pragma once
#include "core/registry.h"
#include <cstdint>

class str;
class ip_port;
class udp_socket;

// Counters kept by the areas above the network layer. Without an
// implementation an item reads 0.
// The finished calls: never connected, connected, and the connected seconds.
extern provider<void(int64_t& attempts, int64_t& completed, int64_t& seconds)> snmp_call_totals;
// The latest sample of the performance probe in percent: the media thread's
// CPU load, or the control thread's load.
extern provider<int(bool control_thread)> snmp_latest_load;
// Counters of the e-mail client by name: "email_sent", "email_rejected", and
// the administrator notifications sent by type ("email_rtp_timeout",
// "email_call_timeout").
// Filled by the e-mail client.
extern provider<int64_t(const char* name)> snmp_email_counter;
// SIP packets received (false) or sent (true) since start.
extern provider<int64_t(bool transmit)> snmp_sip_packet_count;
// The call objects, the call legs, and the legs over the trunk, now.
// Filled by the call handling.
extern provider<int64_t()> snmp_call_object_count;
extern provider<int64_t()> snmp_call_leg_count;
extern provider<int64_t(int trunk)> snmp_trunk_leg_count;

// The reply to one request datagram from remote, or the empty text when it
// gets none; every refusal is logged in category SNMP.
str snmp_answer(const str& packet, const ip_port& remote);
// Handles one datagram: the reply, if any, goes back to remote through socket.
void snmp_receive(udp_socket& socket, const str& packet, const ip_port& remote);
// Appends the binding for one OBJECT IDENTIFIER element (tag, length,
// content) to bindings; false when the identifier is not answered.
bool snmp_value(const str& identifier, str& bindings);
// The element of the smallest answered identifier of the enterprise subtree
// that is strictly greater than the given one; empty when there is none.
str snmp_next_oid(const str& identifier);
// Closes every agent socket (tests, stop).
void snmp_close_ports();
