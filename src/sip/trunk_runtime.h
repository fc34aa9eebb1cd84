// What sending SIP does with the runtime record of a trunk (sip/trunks.h)
// beyond finding it: loading it from its row, the registration with its
// registrar, the discovery of its addresses with the white-list entries they
// make, the keep-alive on the learned flow, and the status it reports.
#pragma once
#include "sip/trunks.h"
#include <set>

struct trunk_row_values;

// The trunk's handling of the answer to its REGISTER or OPTIONS.
void trunk_registration_response(trunk& t, const sip_message& response, int binding);

// The row's values into the record of the key; the runtime state stays.
trunk& trunk_row_load(int tenant, const str& key, const trunk_row_values& values);
// Loads the record and starts it: registration for a registering trunk, else
// discovery; a "wrtc" trunk only gets its line. (The provider trunk_load.)
void trunk_runtime_load(int tenant, const str& key, const trunk_row_values& values);
// The trunk's own white-list entries become exactly those of the set ("list
// bits address port" texts); the others are removed.
void trunk_whitelist_replace(trunk& t, const std::set<str>& entries);
// The STUN Binding Request of a keep-alive (28 bytes).
str trunk_stun_keepalive_packet();
// "udp:192.0.2.1:5060" or "tcp:[2001:db8::1]:5060" into transport word, host
// (without brackets) and port (0 when absent).
bool trunk_flow_entry_parts(const str& entry, str& transport, str& host, int& port);
