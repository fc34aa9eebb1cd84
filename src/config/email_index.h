// The accounts behind each e-mail address, per tenant and for all tenants
// together (tenant 0), keyed by every address of an account's ";"-separated
// list in lower case: sign-in by e-mail address asks it. It lives in memory
// only, filled at start and kept by the account write, reset and delete paths.
#pragma once
#include "core/int_set.h"

class str;

// Each address of the list (trimmed, "Name <addr>" or bare, lower-cased;
// entries without user or host skipped) maps to the account under the tenant
// and under tenant 0.
void email_index_add(int tenant, int account, const str& addresses);
// The account leaves each address of the list; emptied addresses and tenants go.
void email_index_remove(int tenant, int account, const str& addresses);
// The accounts under the address (lower-cased here) in the tenant's map.
int_set email_index_accounts(int tenant, const str& address);
// Whether any account of the tenant has an address.
bool email_index_has_tenant(int tenant);
// The tenants in the index, tenant 0 included.
int email_index_tenant_count();
// Whether a password reset by e-mail can reach anybody at the level (0: the
// system's administrators; else the tenant's accounts or administrators).
bool email_reset_available(int tenant);
// Emptied, then filled from the e-mail addresses of every extension.
void email_index_rebuild();
// Whether the account's stored list holds the address (lower case): a row
// rewritten behind the index's back never answers for an address it left.
bool account_has_email(int account, const str& address);
