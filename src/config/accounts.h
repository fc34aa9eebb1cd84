// The texts other parts of the system need of an account or a tenant: names,
// addresses, SIP URIs, the name-addr and display name that stand for the account
// in calls, the caller-ID number, the prompt language and the account's tenant.
#pragma once
#include "core/str.h"
#include <vector>

// The name of the account's primary alias; empty without a users row.
str account_name(int account);
// The primary alias name first, then the account's other alias names in
// ascending row id.
std::vector<str> account_alias_names(int account);
// The display texts of the account's alias rows, those of rows named like the
// primary alias first; the first of them when asked for, else all joined with
// single blanks.
str account_alias_displays(int account, bool first_only);
// "name@tenant" of the primary alias, the tenant being the alias's own.
str account_address(int account);
// The SIP URI of one of the account's aliases (0: the primary one), with the
// alias's tenant name as host.
str account_sip_uri(int account, int alias);
// The account's canonical name-addr (display name and SIP URI), or the given
// text unchanged when it is not empty and the tenant switched canonical names off.
str account_name_addr(int account, const str& given);
// An extension's first and family name in the tenant's (else the system's)
// order, falling back to its name; the display cell of the other types.
str account_display_name(int account);
// The caller-ID number presented on outbound calls, formatted for the tenant.
str account_ani(int account);
// The first word of a caller-ID text that is not empty and holds no colon,
// formatted as a number of the tenant; empty when there is none.
str ani_first_number(int tenant, const str& ani);
// The prompt language of the account's tenant, else the system's, else "en".
str account_domain_audio_language(int account);
// The account's tenant; derived once from the primary alias and stored in the
// account's row. 0 when none can be found.
int account_domain_id(int account);

// The tenant's primary name.
str domain_name(int tenant);
// The tenant's display name, else its name.
str domain_display_name(int tenant);
// "<sip:user@tenant-name>".
str domain_user_bracketed_uri(int tenant, const str& user);
