// The header values of one INVITE toward a trunk: from the trunk's header
// script, or from its templates expanded against the variables of the call,
// the caller, the tenant, the trunk and the caller's emergency location.
#pragma once
#include "calls/trunk_header_templates.h"
#include "core/registry.h"
#include "core/str.h"
#include <map>

class sip_uri;

// An empty value: the header is not sent.
struct trunk_header_values {
    str from, to, p_asserted_identity, p_preferred_identity, remote_party_id, privacy, charging_vector;
    str request_uri, outbound_proxy, user_defined, diversion, geolocation;
    // The caller number the outbound caller-ID rules allowed for this call,
    // which the STIR/SHAKEN attestation compares with the signed one.
    str allowed_ani;
};

// The trunk's way (script or templates) for the call placed on behalf of the
// account (0: none) to the destination URI of the dial plan.
void generate_trunk_headers(int trunk, int tenant, int account, int call, const str& destination, bool withheld,
                            trunk_header_values& out);
// One prefix's name-addr variables (prefix-display, -uri, -noclip, ...);
// anonymous: the prefix's own value is the anonymous From; use_number: the
// URI's user is the number (the "to" set).
void add_name_addr_variables(const str& prefix, const str& name_addr_text, header_variables& variables, int call,
                             int trunk, bool anonymous, const str& number, bool use_number);
// The locations row of an extension's own location, else of the tenant's
// default; 0 when the value names no location of the tenant.
int account_location(int tenant, int account);
// A number or address as a SIP URI: text with "@" and more after it is a URI
// (scheme "sip" when it has none); else the text at the tenant's name.
sip_uri sip_uri_from_destination(const str& text, int tenant);

// The trunk's header script: its answer, name to header text; false when the
// trunk has no script.
// Filled by the trunk header scripts.
extern provider<bool(int trunk, int account, int call, bool clip, const str& uri, const str& ani, const str& cnam,
                     const str& number, std::map<str, str>& headers)>
    trunk_header_script;
