// The address books (rows of adrbook: a tenant's shared book has an empty
// user, an account's personal book its id): the JSON listing of either book,
// searched, sorted by name and cut into pages, and the entry a contacts
// synchronisation brings in.
#pragma once
#include "core/registry.h"

class str;

// ---- what the address books reach above the configuration ----
// REST: drops an account's cached merged address book, and those of every
// enabled extension of a tenant (registered by rest/adrbook_view at start).
extern provider<void(int account)> adrbook_cache_invalidate;
extern provider<void(int tenant)> adrbook_cache_invalidate_domain;

// A JSON array of the entries of one page (page counted from 0): the tenant's
// book, or the account's personal one, keeping the entries where the
// lower-case filter occurs in a searched field, sorted by first and last name
// (bytes compared, equal names by row id). A page size below 1 lists ten; a
// negative page is the first; a page beyond the end gives "[]".
str adrbook_list_json(int tenant, int user, const str& filter, int page_size, int page, bool tenant_book);
// True for an empty filter, else whether it occurs in the lower-cased field.
bool adrbook_field_matches(const str& filter, const str& field);
// Adds or updates the account's entry of that first and last name (the newest
// one when several match), with the numbers in the tenant's form; saved once.
void adrbook_sync_entry(const str& tenant, const str& user, const str& first, const str& last, const str& number,
                        const str& mobile);
