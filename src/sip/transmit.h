// Writing printed SIP messages onto their way out: a SIP UDP socket, an
// accepted TCP or TLS connection of the web server's shared ports, or the
// system's own client connections; and the sender that picks the way from a
// message's connection key. Each write has its final text assembled, is
// logged in the packet log, and reports whether the bytes left.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "net/ip_port.h"
#include <cstdint>

class udp_socket;
class sip_message;
struct sip_packet_lines;

// The text of a datagram leaves the socket for the destination; false (with a
// log line) when the socket refused it. An answer that waits for the end of a
// receive batch (below) counts as sent; its refusal is logged when it goes. A destination the debug ignore list
// drops is silently not sent and counts as sent. With wire_text the text
// that left is handed back (empty when nothing left).
bool send_on_udp_socket(int domain, int call_port_index, udp_socket& socket, const ip_port& destination,
                        const sip_packet_lines& lines, str* wire_text = nullptr);
// Between these two, answers (responses) on SIP UDP sockets wait and then
// leave together, each logged when it left; a send that does not wait lets
// the waiting ones go first. Calls nest; the outermost end sends.
void sip_udp_answers_wait();
void sip_udp_answers_send();
// The SIP UDP socket index a "udp:" key names, as the sending reads it; -1
// when the rest of the key is no number.
int udp_key_socket_index(const str& key);
// A text assembled before (a kept answer) once more on the SIP UDP socket of
// the index; false when the socket is gone or refused it.
bool send_text_on_udp_socket(int domain, int call_port_index, int socket_index, const ip_port& destination,
                             const str& text, const str& cseq_method);
// The same for an accepted SIP connection; logged also when the ignore list
// dropped it.
bool send_on_sip_connection(int connection_id, int domain, int call_port_index, bool tls,
                            const sip_packet_lines& lines);
// A message for a browser phone's WebSocket (an accepted connection that
// became one): where the client chose the subprotocol "sip" the assembled text
// is one text frame (RFC 7118); else a response goes out in the JSON
// signalling form, a request as its text. Logged as sent. False when the
// frame did not leave.
bool send_on_websocket(int connection_id, int domain, int call_port_index, bool tls, const sip_packet_lines& lines);

// Whether the WebSocket's client chose the subprotocol "sip", and one SIP
// message as a text frame on it (false when it did not leave). Filled by the
// web server.
extern provider<bool(int connection_id)> websocket_speaks_sip;
extern provider<bool(int connection_id, const str& text)> websocket_sip_frame;

// The browser phones' JSON signalling form, registered by the WebSocket side:
// a request as its text with the local address, a response by its parts. Each
// answers false when the frame did not leave.
// Filled by the browser phones.
extern provider<bool(int connection_id, const str& text, const ip_port& local, int call_port_index)>
    webrtc_send_request;
// Filled by the browser phones.
extern provider<bool(int connection_id, int status, const str& cseq_method, const str& cseq_number, const str& call_id,
                     const str& from, const str& to, const str& body, const ip_port& local, int call_port_index)>
    webrtc_send_response;

// A message for a REST client acting as a SIP endpoint ("rest:ID" keys): the
// REST transport answers the waiting HTTP request with a final response.
extern provider<void(int domain, int call_port_index, int connection_id, const sip_packet_lines& lines)>
    rest_sip_reply;

// A datagram for the relay tunnel of the web server (tunnel connection id,
// destination, the printed message): false when it did not leave. Filled by
// the tunnel server.
extern provider<bool(int tunnel_id, const ip_port& destination, const str& text)> tunnel_udp_send;

// Sends the printed message by its connection key: "udp:" and a socket index,
// no key to the first SIP UDP socket of the destination's family (transport
// "udp"), "trunk:" and a port to the SIP UDP socket bound to that port, "tcp:"
// or "tls:" and an accepted connection's id (nothing on one that speaks HTTP
// or another protocol), "ctcp:" or "ctls:" and a SIP
// client connection's id, "tud:" with a tunnel connection, the peer's address
// in hexadecimal and its port, "ttc:" or "ttl:" with the tunnel connection as
// third field. An "fcm:" key takes nothing here (its calls are parked,
// sip/app_calls.h). False when the message did not leave: no such way,
// or the socket refused it. For UDP ways wire_text gets the text that left.
bool sip_send_by_key(int domain, int call_port_index, const str& connection_key, const ip_port& destination,
                     const sip_packet_lines& lines, const str& transport, str* wire_text = nullptr);
// The same for a message still to be printed: on a SIP UDP socket it is
// printed once, straight into its datagram with its placeholders expanded;
// any other way gets its lines.
bool sip_send_message_by_key(int domain, int call_port_index, const str& connection_key, const ip_port& destination,
                             sip_message& message, const str& transport, str* wire_text = nullptr);
// SIP packets whose bytes left since start (the statistics' "Tx"): each way
// out counts a text once where it went; the SIP client connections count
// through sip_packet_sent_count.
uint64_t sip_packets_sent();
void sip_packet_sent_count();
// For "udp:%d" whether that socket exists, for "tcp"/"tls" keys whether the
// connection exists, for "ctcp"/"ctls" whether the SIP client connection
// exists; true for every other key.
bool sip_connection_alive(const str& connection_key);
// A call's peer that the system sent to may answer for as long as a call
// lasts: an access-list entry for exactly that address and port, on the SIP
// UDP list for the UDP ways ("udp", "trunk", "tud", no key over UDP) and on
// the SIP TCP list for the connection's remote address ("tcp", "tls", "ttc",
// "ttl"), whose TLS session lives on as long too. Other ways admit nothing.
void admit_call_peer(const str& connection_key, const ip_port& destination, const str& transport);
// Sends over the SIP client connection to that destination with that local
// name, connecting one when there is none (sip/sip_clients.cpp). False when the
// connect could not start: the transaction goes to its next target at once.
bool send_via_sip_client(int domain, int call_port_index, const ip_port& destination, const str& local_name,
                         const sip_packet_lines& lines, const str& transport, const str& server_name,
                         const str& trunk_key);
