// A new inbound call is associated with its tenant, the local account that
// places it, its trunk and its caller, and given its authentication policy:
// loopback and trunk calls are trusted, a local caller must prove itself by
// digest (or its allowed networks), anyone else cannot authenticate. For a
// trunk call the default destination comes from here as well.
#pragma once
#include "core/str.h"
#include "sip/digest_auth.h"
#include "sip/name_addr.h"
#include <vector>

struct incoming_call;
class sip_uri;
struct trunk_number_plan;

struct inbound_association {
    int tenant = 0;
    int account = 0;
    int trunk = 0;
    bool loopback = false;
    name_addr caller;
    str caller_source;   // "from", "pai", "ppi", "rpi" or "extension"
};

struct trunk_destination {
    int tenant = 0;
    int account = 0;
    int alias = 0;
    str destination;
};

// What the call port is given: accepted or not, trusted as a trunk call or to
// be challenged, and what a challenge checks.
struct inbound_call_policy {
    bool accept = false;
    bool trusted = false;
    int tenant = 0;
    str allowed_networks;
    str realm;
    credential_pairs credentials;
};

inbound_association associate_inbound_call(const incoming_call& info);
inbound_association associate_trunk_call(int trunk, const incoming_call& info);
trunk_destination trunk_call_destination(int trunk, const sip_uri& request_uri, const name_addr& to,
                                         const name_addr& caller, const name_addr& diversion);
// The same with the trunk's plan as its caller read it (trunk_number_plan_of).
trunk_destination trunk_call_destination(int trunk, const trunk_number_plan& numbers, const sip_uri& request_uri,
                                         const name_addr& to, const name_addr& caller, const name_addr& diversion);
name_addr trunk_caller_identity(int trunk, const incoming_call& info, str& source);
name_addr user_caller_identity(const incoming_call& info);
int associate_caller_number(int tenant, const str& number, int trunk, const std::vector<str>& history_info);
// The extension of the tenant whose teams_number is the number and whose
// teams_calling is "true"; 0 when none. Several accounts with the number are
// logged.
int teams_account_by_number(int tenant, const str& number);
bool socket_is_websocket(const str& socket);
// The {user, password} of a trunk's registration (reg_user or reg_account).
credential_pairs trunk_credentials(int trunk);

// The policy for the call (its association included).
inbound_call_policy inbound_call_policy_for(const incoming_call& info);
// Decides the policy and hands it to the call port (port_accept_call);
// the call ports' inbound_call_authentication (their events row).
void incoming_call_authenticate(const incoming_call& info);
// The association the screening of an offered call starts from. A call
// offered from within its admission, as an accepted one is, takes the one its
// policy was decided by, where associating it again could come out no other
// way and would write no line; any other call is associated afresh. The kept
// association serves once.
inbound_association offered_call_association(const incoming_call& info);
