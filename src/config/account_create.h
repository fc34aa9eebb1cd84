// Creating an account of one of the twelve types in a tenant, or giving an
// existing account a new list of names, once every name is usable and free;
// and the defaults a new account of some types starts with.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

// The caller of a form or REST request: its access level, the tenant its
// session belongs to, and the request's parameters (results are written back).
struct account_request {
    int access_level = 99;
    int tenant = 0;
    std::map<str, str> params;
};

// System administrators (levels 0 and 1) may do what tenant administrators may not.
bool is_system_admin_level(int access_level);

// The account id in decimal, or "invalid_user_type", "no_username",
// "user_exists". account 0 creates a new account; another id replaces that
// account's names. privileged: a system administrator or a tenant restore;
// restore_lookup: "+" numbers are looked for only inside the tenant.
str account_create(int tenant, int account, const std::vector<str>& names, const str& type, bool privileged,
                   bool restore_lookup);
// From a request: the account id from parameter "id", the tenant from the
// caller's session. On success sets "user_created" and "user_primary" and
// returns the id; otherwise sets the parameter named by the result word to
// "true" and returns 0. An id of an account in another tenant is refused with
// "invalid".
int account_create_from_settings(account_request& request, const std::vector<str>& names, const str& type);
// After the caller made the account's row in its type table.
void account_init_type_defaults(int account, int type_row, const str& type);
