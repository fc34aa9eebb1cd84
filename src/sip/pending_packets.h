// Sending SIP messages. Until the pending packets exist this is the least way
// out: a response is printed, its address placeholders filled and sent on the
// request's connection key to the address of its top Via (received and rport
// first); nothing is repeated, and requests are not sent.
#pragma once

class str;
class ip_port;
class sip_message;
struct sip_packet_lines;

void send_packet(const sip_message& message);
// Sends printed lines on the connection key ("udp:N", "tcp:ID", "tls:ID"; no
// key: the first SIP UDP socket of the destination's family) to the destination.
void send_sip_lines(int tenant, int call_port_index, const str& key, const ip_port& destination,
                    const sip_packet_lines& lines, const str& cseq_method, bool white_list);

// The response handling and the repetition test of the transactions, which
// come with the pending packets: until then responses go nowhere and nothing
// is a repetition.
void handle_sip_response(sip_message& response);
bool message_repetition(sip_message& message);
