// What sending SIP relies on from the receive side of the SIP layer: the SIP
// UDP sockets of the listening ports, the debug ignore list, the tenant Rx log,
// the port log of a call leg, the idle time of a connection, the branch hash
// of request routing and the client's answer to a digest challenge. Until the
// receive side is built, the ignore list, the tenant Rx log and the idle time
// do nothing, and a challenge is answered without keeping it for later requests.
#pragma once
#include "net/udp_socket.h"
#include <map>
#include <vector>

class str;
class sip_message;

// The SIP UDP sockets by index; "udp:" and the index is their connection key.
extern std::map<int, udp_socket> sip_udp_sockets;

// True when the setting siptestblock drops packets from (inbound) or to that
// raw address. Nothing is dropped until the receive side exists.
bool sip_debug_ignored(const str& adr, bool inbound);
// The tenant Rx log of a received message once its tenant is known. Does
// nothing until the receive side exists.
void log_received_for_domain(sip_message& message, int tenant, int call_port_index);
// A line of a call leg's log: "Port %d: %s" into the call's log when the index
// names a call port, else the text into the system (and tenant) log. SIP lines
// above level 7 only while log_sip_routing is "true".
void port_log(int call_port_index, int category, int level, int log_domain, const str& text, const str& extra);
// Gives a "tcp" or "tls" connection that idle time. Does nothing until the
// connection's idle time can be set from here.
void keep_connection_open(const str& connection_key, int seconds);
// The lower-case MD5 hex digest of the Call-ID, a blank, the branch of the top
// Via (when it has one) and a blank, and the CSeq number followed by the method
// ("INVITE" for invite_branch).
str sip_branch_hash(const sip_message& request);
// Adds an Authorization (from the WWW-Authenticate values) or else a
// Proxy-Authorization header (from the Proxy-Authenticate values) answering
// the first Digest challenge, and gives the copy the next CSeq; false when no
// challenge could be answered.
bool answer_digest_challenge(const sip_message& response, sip_message& copy, const std::vector<str>& www_values,
                             const std::vector<str>& proxy_values, const str& user, const str& password,
                             int call_port_index);
