// The version tokens of web content: pages write the token of their scope into
// the links of content that changes (images, modified web files), so browsers
// fetch the new content under a new address and keep the old one cached. One
// system token, one per tenant and one per account, each eight hexadecimal
// digits, kept in memory only; a scope without its own token uses the next
// wider one.
#pragma once
#include "core/str.h"

// Each makes a new token from the scope's current one and the change text.
// The system's drops every tenant and account token; a tenant's drops the
// tokens of its accounts.
void web_version_update_system(const str& change);
void web_version_update_domain(int tenant, const str& change);
void web_version_update_account(int account, int tenant, const str& change);
// The token a page of the account (else of the tenant, else of the system)
// writes; 0 for no account or no tenant.
str web_version_token(int tenant, int account);
// The system token, set when the program data file is loaded.
void web_version_set_system(const str& token);
// Every token goes (tests).
void web_version_clear();
