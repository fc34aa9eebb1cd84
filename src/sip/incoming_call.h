// One new incoming call as the call port hands it to the call logic: the facts
// of its first INVITE (or of the request held for the authentication
// decision), their JSON form (the call attributes, in which a call travels
// while a script decides on it) and the codec choice handed back to the port.
#pragma once
#include "config/codec_list_rule.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/name_addr.h"
#include "sip/uri.h"
#include <vector>

struct incoming_call {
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
    // (Not part of the call attributes: a call read back from them was
    // admitted already.)
    bool trunk_by_address = false;

    // The call attributes: one JSON object of the 23 fields in declaration order.
    str to_json() const;
    // The call back from its attributes: each field from the string member of
    // its name (empty when missing or not a string), history_info from the
    // array's strings; other members are ignored.
    static incoming_call from_json(const str& text);
    // Hands the codec preference (blank-separated names or payload numbers;
    // empty: the default), the most codecs to offer (256: no limit), the
    // DTMF mode and how the list is read to the call's port; a port gone
    // meanwhile is ignored. False when the list is kept as listed and the
    // INVITE's offer has none of its codecs: the call is to be refused with
    // 488, which the port then sends with its Warning.
    bool set_codecs(const str& preference, int count, const str& dtmf_mode,
                    codec_list_rule rule = codec_list_rule::completed) const;
    // Why the call is about to be refused, for the line of the port that
    // names its caller; a port gone meanwhile is ignored.
    void note_refusal(const str& cause) const;
};

// The call port of the index takes the codec preference and, when one is
// given, the DTMF mode ("true": in-band DTMF detection on, "false": off, any
// other word: on while the call has no telephone-event payload type), which
// its media port applies; nothing when there is no such port. False as
// incoming_call::set_codecs gives it.
bool port_set_codecs(const str& port_index, const str& preference, const str& dtmf_mode, int count,
                     codec_list_rule rule = codec_list_rule::completed);
