// Numbers of a new call in the tenant's form: fill characters removed, the
// tenant's stripping and replacement rules applied (never to an emergency
// number), the trunk's or tenant's global form, the tenant as host and the
// display name the system knows for the number.
#pragma once
#include <utility>
#include "core/str.h"

class name_addr;

// Trunk 0: the call does not come from a trunk. The address is not changed.
name_addr normalize_call_address(int tenant, int trunk, const name_addr& address);
// normalize_call_address of each address in turn into its form. Addresses
// with the same number (mostly the To address and the Request-URI) share its
// tenant form and look-ups, unless a log takes the rewriting's lines.
struct normalize_item {
    const name_addr* address;
    name_addr* form;
};
void normalize_call_addresses(int tenant, int trunk, const normalize_item* items, int count);
// The number as a new call of the tenant (0: of no tenant) carries it: fill
// characters removed, the tenant's stripping and replacement rules, its
// global form.
str number_in_tenant_form(int tenant, const str& number);
// The number equals one of the tenant's e911 entries.
bool is_emergency_number(int tenant, const str& number);
// The global form of a number by the plan of the trunk's country and area
// code; unchanged for a trunk without a country code.
str trunk_number_context(int trunk, const str& number);
// The adrbook row of a number (brought into the tenant's global form) for the
// account (0: only the tenant's shared entries): its own entries by number,
// mobile and fax first, then the shared ones; 0 when none.
int address_book_find_entry(int tenant, int account, const str& number);
// The same in the synced contacts (number, number2, mobile).
int synced_contact_find_entry(int tenant, int account, const str& number);
// First and last name, else the company.
str address_book_display_name(int row);
// (display name, cmc) from the address book, else (name, "") from the synced
// contacts; both empty when not found.
std::pair<str, str> address_book_lookup_entry(int tenant, int account, const str& number);
// The display name of address_book_lookup_entry.
str address_book_lookup(int tenant, int account, const str& number);
