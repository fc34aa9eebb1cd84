// The facts of one new inbound INVITE that the call port collects for the
// association and the authentication policy of the call.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/name_addr.h"
#include "sip/uri.h"
#include <vector>

struct inbound_call_info {
    str call_id;                 // the call port index as text
    str sip_id;                  // the SIP Call-ID
    sip_uri uri;                 // P-Called-Party-ID URI or Request-URI
    name_addr from, to, contact, diversion;
    str trunk;                   // trunk id, "lo" for a loopback call, or empty
    str replaces, codec;
    str p_preferred_identity, p_asserted_identity, remote_party_id;
    str registration;
    str transport;               // "%s:%s:%d" of the source
    str packet;                  // the raw request text
    ip_port source;
    str privacy, alert_info;
    std::vector<str> history_info;
    str socket;                  // "tcp:" or "tls:" and the connection id
    str lookup_cnam, user_agent;
    // The trunk was found by its connection, line or address; a match by the
    // Request-URI domain alone is anybody's to write and never trusted.
    bool trunk_by_address = false;
};
