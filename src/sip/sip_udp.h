// SIP over UDP: one datagram of a SIP UDP socket at a time, told apart into a
// black-listed sender, a sender refused by the white-list filter, a STUN
// binding request answered on the spot, a SIP message for the transport-level
// receive, a short keep-alive, or garbage. Senders on neither access list feed
// the automatic blocking by method. The weights serve the stream receive too.
#pragma once
#include "net/access_list_id.h"
#include <cstdint>

class str;
class ip_port;

// socket_key is "udp:<socket_index>", the key the datagram's answers go back
// on; the reader makes it once per receive pass.
void on_sip_packet(int socket_index, const str& socket_key, const str& datagram, const ip_port& remote,
                   const ip_port& local);
// Whether the text holds "response=" (a SUBSCRIBE carrying digest credentials).
bool contains_auth_response(const str& text);
// The attempt weight of a received text in sixteenths: REGISTER 16, INVITE 32,
// a SUBSCRIBE with credentials 0, anything else 1.
int sip_attempt_weight(const str& text);
// Counts the attempt of a sender on neither list: the weight of the text, the
// domain of the Request-URI in the second word of the message.
void sip_count_attempt(const str& text, const str& message, const ip_port& remote, const ip_port& local,
                       access_list_id list);
// The comment of a block for the packet: "<method or status code>
// <user>@<host>" of its From, the host in lower case (the provider
// describe_sip_packet of automatic blocking); empty when neither a method nor
// a status code could be read, or the From names no host.
str sip_packet_description(const str& packet);
// The datagrams refused by the white-list filter so far.
uint64_t sip_udp_rejected_count();
// The STUN Binding success answer to a request (its 16 bytes after the length
// field kept) with the MAPPED-ADDRESS of the sender; empty for anything that is
// no Binding request.
str stun_binding_answer(const str& request, const ip_port& sender);
