// The one door through which every received SIP text enters the SIP layer,
// whatever carried it (UDP, TCP, TLS, WebSocket, the trunks' own connections):
// the debug ignore list, the access list, parsing, the user-agent block list,
// the wrong-domain filter, the keep-alive answers, repetitions, rport and
// received; then requests to the routing and responses to their handling. Also
// the watch list, the received-packet logs and closed connections.
#pragma once
#include "core/registry.h"
#include <cstdint>

class str;
class ip_port;
struct call_port;
class sip_message;
class sip_uri;

// The access-list verdict of a sender not read yet; a receiver that has read
// it for the list of the transport (1 for UDP, 2 for the others) hands it on
// instead, and it is not read again.
constexpr int access_state_unread = 2;

// Every receiver's hand-over: passes the text unchanged to sip_transport_receive.
void deliver_sip_packet(const str& key, const str& text, const ip_port& remote, const ip_port& local,
                        const str& transport, const str& extra, int access_state = access_state_unread);
// Transport names "udp", "tcp", "tls" or "ws"; an empty text tells that a TCP
// or TLS connection closed.
void sip_transport_receive(const str& key, const str& text, const ip_port& remote, const ip_port& local,
                           const str& transport, const str& trunk_name, int access_state = access_state_unread);

// Whether the Call-ID names a registration or a call port.
bool sip_call_id_known(const sip_message& message);
// Whether siptestblock drops packets from (inbound) or to the raw address.
bool sip_debug_ignored(const str& address, bool inbound);
// The system-wide Rx log of a received message.
void log_received_message(const sip_message& message);
// The tenant's Rx log, once for a message, when its tenant is known.
void log_received_for_domain(sip_message& message, int tenant, int call_port_index);
// Whether the tenant's packet-log filter takes the message; the packet log
// (sip/packet_log.cpp) keeps the tenants' filters.
bool domain_rx_log_wants(int tenant, const str& method, const ip_port& remote, int call_port_index);
void sip_connection_gone(const str& key, const ip_port& remote);
// sip:{x-pre-contact-adr}:{x-pre-contact-port}, with transport={x-pre-trans}
// unless the key is a UDP one.
sip_uri connection_contact_uri(const str& key);
// Texts received since start (the statistics' "Rx").
uint64_t sip_received_count();

// Clears the request timeout of the call of a port (index as decimal text) on
// a response; the call control registers it.
extern provider<void(const str& index_text, int status)> clear_request_timeout;
// Adds a received message to the port's packet capture; the media side
// registers it.
extern provider<void(int index, bool received, const str& text, const ip_port& remote, const ip_port& local)>
    pcap_add_sip;
// A SIP message of the port, received or sent, goes to its packet capture,
// and while the port is a caller's not proven its charge grows by it.
void call_port_log_sip(call_port& port, bool received, const str& text, const ip_port& remote, const ip_port& local);
