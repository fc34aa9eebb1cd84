// Removing names: one name or number of an account, all names of an account,
// one name of a tenant, and a whole tenant with every row, file and cache that
// belongs to it. An account lives while it has a name, a tenant likewise.
#pragma once
#include "core/registry.h"

class usec_time;

// ---- what tenant deletion reaches above the configuration ----
// Scripts: starts the integrations the tenant's intpub cell enables.
// Filled by the JavaScript hooks.
extern provider<void(int tenant)> integrations_init_domain;
// The tenant is being deleted: its accounts and records are gone, its
// domains, domain_alias and registration timeline rows not yet. The layers
// above drop what they keep per tenant (provisioning history, integration
// script contexts, chat index).
extern named_event<int> domain_deleted;
// Registrar (sip/registration_statistics.cpp): with limit 0 the tenant's
// registered-state bookkeeping and its "regs" timeline rows go. Without it
// the rows are deleted here.
extern provider<void(int tenant, usec_time time, int limit)> registration_timeline_update;

// One row of user_alias. A trunk's number goes back to its trunk; the
// account's primary name moves to its next name; the account goes with its
// last name.
void user_alias_delete(int alias);
// Every name of the account, ascending; the account goes with the last.
void account_aliases_delete(int account);
// One name of a tenant: the primary name moves to the next one; the tenant
// goes with its last name.
void domain_alias_delete(int alias);
// The tenant with its accounts, trunks, dial plans, records and files. Numbers
// of its trunks that other tenants gave their accounts stay with those
// accounts: deletion never reaches beyond the tenant.
void domain_delete(int tenant);
