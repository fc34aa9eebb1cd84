// A phone's HTTP request for its configuration: whether the path is a
// plug-and-play file of the host's tenant (or of the system), which
// definition covers it, the device's MAC (from the user agent or the file
// name), credentials an account presented in the query or a Basic header,
// and the accounts the device serves, which a MAC alone yields only while
// the device's pairing window is open.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

class ip_port;

using request_parameters = std::map<str, str>;

// Whether the request is a plug-and-play file request of the host's tenant,
// else of the system's definitions; file is the part of the path the
// matching pattern covers.
bool pnp_provisioning_context(const str& host, const str& path, const str& user_agent, str& file);
// The same for one tenant's definitions.
bool pnp_match_request_path(int tenant, const str& path, const str& user_agent, str& file);

// What pnp_find_definition found.
struct pnp_lookup {
    str definition;          // template name
    bool credentials_needed = false;
    str mac;                 // empty when none was found
    str captured;            // the text the pattern's wildcards took
    bool digest = false;
};
// The definition for the file and protocol ("http", "https", "tftp"); sets
// "curr_user" in the parameters for an extension whose credentials the query
// or the Basic header carries (web password and strong login), and
// "post-process". False for no match, or when the matching definition does
// not allow the protocol.
bool pnp_find_definition(int tenant, const str& file, const str& protocol, const str& user_agent, pnp_lookup& out,
                         request_parameters& parameters);

// The first run of exactly 12 hexadecimal digits (the separator skipped
// inside it; 0: none), upper case; empty when there is none.
str find_mac_in_text(const str& text, char separator);
// 12 hexadecimal digits at the start of the text ('-' and ':' skipped), upper
// case; empty otherwise.
str mac_from_prefix(const str& text);

// The accounts the device with the MAC serves: its macs row's extensions and
// door openers, and the extensions of its DECT handsets. Untrusted, only
// while the pairing window is open (each request moves its end pnp_after
// minutes on, and white-lists the device's address meanwhile).
std::vector<int> device_accounts_for_mac(int tenant, const str& mac, const ip_port& address, bool trusted,
                                         const str& user_agent);
// Whether the account is one the device serves (its macs row's user list or
// one of its handsets) and the row belongs to the account's tenant: only
// then do the account's credentials vouch for the device.
bool device_serves_account(const str& mac, int account);
// The accounts for a request vouched for by the account (0: none), trusted
// when the device serves that account, or by a tenant's credentials
// (vouching_tenant, 0: none), trusted when the device is the tenant's.
std::vector<int> device_accounts_for_request(int tenant, const str& mac, const ip_port& address, int account,
                                             int vouching_tenant, const str& user_agent);
// A white entry for exactly the address and port on the HTTP and both SIP
// lists for pnp_after minutes, unless the address has a verdict already.
void device_address_allow(const ip_port& address, const str& comment);
