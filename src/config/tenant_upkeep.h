// Upkeep of a tenant's accounts: stored numbers derived again when the
// tenant's country or area code changes, weak extension credentials replaced
// in one action, the policy checks of stored credentials, and the JSON lists
// of a tenant's trunks, extensions and live registrations.
#pragma once
#include "storage/column.h"
#include <vector>

class str;
struct event_origin;

// The stored forms of the tenant's account names, address-book numbers and
// cell-phone numbers derived again from the entered ones; with trunks_too the
// tenant's trunks are activated again as well.
void domain_renormalize_numbers(int tenant, bool trunks_too);
// Replaces the extension's SIP password, web password and PIN where they fail
// the policy (recorded in the event log first); the new values are not shown.
void extension_secure(int account, const event_origin& origin);
// false for account 0, else the policy's verdict on the account's setting.
bool account_setting_meets_password_policy(int account, column setting);
bool account_setting_meets_pin_policy(int account, column setting);
// The pieces of a JSON array, appended to out: the tenant's own and the global
// trunks that are not disabled; its extensions; its live registrations.
void domain_trunks_json(int tenant, std::vector<str>& out);
void domain_extensions_json(int tenant, std::vector<str>& out);
void domain_registrations_json(int tenant, std::vector<str>& out);
