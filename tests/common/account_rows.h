// Tenants and accounts made as in-memory rows for tests: a domains row with
// its alias, and a users row of a type with its type row and "acc" aliases.
#pragma once
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "storage/table.h"
#include <initializer_list>

namespace account_rows {

inline int add_tenant(const char* name) {
    int t = domains::rows.new_row(false);
    domains::rows.set(t, domains::name, str(name), false, false);
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(t), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str(name), false, false);
    return t;
}

// An account of the type over its type row, named by its aliases (the first
// is the account's own).
inline int add_account(int tenant, const char* type, int type_row, std::initializer_list<const char*> names) {
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str(type), false, false);
    users::rows.set(account, users::id, str(type_row), false, false);
    bool first = true;
    for (const char* name : names) {
        int a = user_alias::rows.new_row(false);
        user_alias::rows.set(a, user_alias::domain, str(tenant), false, false);
        user_alias::rows.set(a, user_alias::name, str(name), false, false);
        user_alias::rows.set(a, user_alias::type, str("acc"), false, false);
        user_alias::rows.set(a, user_alias::user, str(account), false, false);
        if (first) users::rows.set(account, users::alias, str(a), false, false);
        first = false;
    }
    return account;
}

// An extension with its SIP password.
inline int add_extension(int tenant, const char* name, const char* password) {
    int ext = extensions::rows.new_row(false);
    extensions::rows.set(ext, extensions::password, str(password), false, false);
    return add_account(tenant, "extensions", ext, {name});
}

}  // namespace account_rows
