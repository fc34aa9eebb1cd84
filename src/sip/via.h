// The rport and received parameters that a received request gets in its topmost
// Via, so that its responses go back to where it really came from (RFC 3581).
#pragma once

class sip_message;
class ip_port;

// Fills an rport parameter with the source port, adds rport for an IPv4 source
// whose sent-by differs, and received when the sent-by is not the source
// address (also stored in received_text). Every other parameter is kept.
void apply_rport_received(sip_message& message, const ip_port& remote);
