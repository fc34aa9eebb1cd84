// Tenant and account lookup: turns the names that arrive from outside (user and
// host parts of SIP addresses, REST and login addresses, dialled numbers) into
// tenant and account ids, answers an account's type and disabled state, and
// holds the rules for new tenant and account names. Pure reads of the tables.
#pragma once
#include "core/int_set.h"
#include "core/str.h"

// An account and the user_alias row through which it was found; both 0 when
// nothing was found.
struct account_alias_ref {
    int account = 0;
    int alias = 0;
};

// ---- tenants ----
// The tenant of a (case-insensitive) name; a name without an alias falls back
// to the default tenant, the one owning "localhost". 0 for the empty name.
int domain_find_by_name(const str& name);
// The same without the fallback.
int domain_find_by_name_exact(const str& name);
// Whether domain_find_by_name finds a tenant for the name: what the TLS
// server-name check of Client Hellos asks (tls_server_name_known).
bool domain_name_known(const str& name);

// ---- accounts ----
// The enabled account with the alias (a name or a number, case-insensitive)
// in the tenant; 0 when none. Only the first alias row of that name counts, so
// a disabled account hides a later row of the same name.
int account_find_by_alias(int tenant, const str& name);
// The account for "user@tenant"; an empty tenant part finds nothing.
int account_find_by_address(const str& address);
// The extension with the "web" permission that lists the address (in any
// letter case) among its e-mail addresses: of the tenant the host names when
// any account of that tenant has an address, else of any tenant; the highest
// id wins. 0 when none.
int account_find_by_email_for_web(const str& email, const str& host);
// The first account of the tenant, by ascending id, under the address.
int account_find_by_email_in_domain(int tenant, const str& email);
// Like account_find_by_alias with the name compared unchanged, returning the
// alias row as well.
account_alias_ref account_alias_lookup(int tenant, const str& name);
// The first alias row of that name in any tenant.
account_alias_ref account_alias_lookup_any_domain(const str& name);
account_alias_ref account_alias_lookup_by_address(const str& address);
// The tenant part of "user@tenant"; when it is empty, the one name all
// domain_alias rows share, or empty when they differ or there are none.
str address_domain_or_sole_alias(const str& address);
// True when the user part of a request URI is neither an alias of an enabled
// account of the tenant nor a number ("+" first, digits) of at least three
// characters. The SIP layer passes the URI's user part (a tel URI's number).
bool uri_user_not_account_or_number(int tenant, const str& user);

// ---- account state and type ----
bool account_is_disabled(int account);
bool account_is_extension(int account);
bool account_is_acd(int account);
bool account_is_hunt_group(int account);
bool account_is_orbit(int account);
bool account_is_hoot(int account);
bool account_is_calling_card(int account);
bool account_is_ivr_node(int account);
bool account_is_door(int account);
bool account_is_service_flag(int account);
bool account_is_attendant(int account);
bool account_is_conference(int account);
// The enabled accounts whose users cells equal the values, ascending.
int_set accounts_find_active(const str& column, const str& value);
int_set accounts_find_active(const str& column1, const str& value1, const str& column2, const str& value2);

// ---- name rules ----
// For a lower-cased tenant name: letters a-z and digits anywhere; "." not first
// and not after a "."; "-" neither first nor last nor next to a ".".
bool domain_name_is_valid(const str& name);
// "+" followed by digits only is a number; any other name may hold a-z, 0-9,
// "_", "+", "-" and ".".
bool account_name_is_valid(const str& name);
