// A REST client as a SIP endpoint: it posts SIP message texts, which the SIP
// layer takes as received over the transport "rest:ID" of the HTTP
// connection, and gets the first final response as the HTTP reply.
#pragma once
#include "core/str.h"

struct rest_call;
class rest_reply;
struct sip_packet_lines;

void rest_user_sip(const rest_call& request, rest_reply& reply);
// The SIP sender's message to a "rest" transport.
void rest_sip_reply_run(int domain, int call_port_index, int connection_id, const sip_packet_lines& lines);
// Closed connections leave both registries.
void rest_sip_connection_closed(int connection_id);
// Open connections in async mode (the statistics' "async_sip_packets").
int rest_sip_async_count();
// Requests waiting for their final response (tests).
int rest_sip_waiting_count();
