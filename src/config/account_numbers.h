// The names and numbers of accounts (rows of user_alias): giving one to an
// account, taking it away, replacing an account's whole list with the first
// entry primary, and telling telephone numbers (DIDs) from account names.
#pragma once
#include "core/registry.h"
#include <vector>

class str;

// Formats a "+" number for display in the tenant's country. The provisioning
// layer registers it; without it a number is shown as stored.
// Filled by phone provisioning's number forms.
extern provider<str(int tenant, const str& number)> display_number_format;

// A "+" number in the tenant's display form (display_number_format when
// registered); any other text unchanged.
str domain_display_number(int tenant, const str& number);

// The alias row now held by the account, or 0 when the number belongs to
// someone else or is no valid account name or number (nothing is stored then).
int account_alias_add(int tenant, int account, const str& number, bool make_primary);
// A trunk's number goes back to its number block; any other name is deleted.
// The log line names the account by its primary name, or by owner where the
// account has no row to read it from any more (its deletion).
void account_alias_remove(int tenant, int account, const str& number);
void account_alias_remove(int tenant, int account, const str& number, const str& owner);
// Removes one DID row: unassigned it goes, an account's only number stays with
// it, one of several numbers is taken from the account (account_alias_remove).
void did_remove(int tenant, int alias_row);
// Makes the list the account's complete set of names, the first primary; true
// when anything changed. A list with an invalid name changes nothing.
bool account_set_aliases(int tenant, int account, const std::vector<str>& names);
// After the alias row removed_alias went: the account's smallest remaining alias
// row becomes primary when the removed one was, or none when none is left.
void account_primary_alias_repair(int tenant, int account, int removed_alias);
// "ok" when every name is a valid account name or number, else "invalid".
str account_names_check(const std::vector<str>& names);
// Whether the whole number matches the setting did_pattern (any case); false
// when the setting is empty.
bool number_matches_did_pattern(const str& number);
