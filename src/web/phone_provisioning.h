// What phone provisioning over HTTP reaches of the provisioning area: the
// lookup of a requested file in the plug-and-play definitions, the accounts a
// device serves, the generation of the file, and the request parameters that
// carry passwords (masked wherever a request is logged).
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <map>
#include <set>
#include <vector>

class ip_port;

// What the definitions say of a requested file.
struct pnp_file_match {
    str definition;                 // template name
    bool credentials_needed = false;
    str mac;                        // 12 hexadecimal digits, "000000000000" or empty
    str match;                      // the text the pattern's wildcards took
    bool digest = false;            // challenge with Digest instead of Basic
};
// (tenant, file, scheme word "http" or "https", user agent, request variables,
// result) -> whether the file is a plug-and-play file of the tenant (or of
// the system); may set "curr_user" and "post-process".
// Filled by phone provisioning.
extern provider<bool(int tenant, const str& file, const str& scheme, const str& user_agent,
                     std::map<str, str>& variables, pnp_file_match& out)>
    pnp_file_lookup;
// (tenant, MAC, client address, vouching account, vouching tenant, user agent)
// -> the accounts the device serves. The MAC alone yields them only while the
// device's pairing window is open; the account vouches only when the device
// serves it, a tenant's credentials only for the tenant's own devices.
// Filled by phone provisioning.
extern provider<std::vector<int>(int tenant, const str& mac, const ip_port& address, int account, int vouching_tenant,
                                 const str& user_agent)>
    pnp_accounts_for_mac;
// (tenant, account, accounts, template name, variables) -> the content, empty
// when it cannot be generated; may set "content-type" and "challenge".
// Filled by phone provisioning.
extern provider<str(int tenant, int account, const std::vector<int>& accounts, const str& definition,
                    std::map<str, str>& variables)>
    pnp_generate_content;
// The query parameters that carry a password in some definition.
// Filled by phone provisioning.
extern provider<std::set<str>()> pnp_secret_parameters;

// The request text (or URL) with Authorization values and the values of
// those parameters as "********".
str provisioning_request_masked(const str& text);
// Variables of the connection's previous request that describe that
// request alone; a kept connection's next request starts without them.
void provisioning_forget_request_facts(std::map<str, str>& variables);
