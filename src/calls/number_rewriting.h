// Numbers of a new call in the tenant's form: fill characters removed, the
// tenant's stripping and replacement rules applied (never to an emergency
// number), the trunk's or tenant's global form, the tenant as host and the
// display name the system knows for the number.
#pragma once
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
// The number equals one of the tenant's e911 entries.
bool is_emergency_number(int tenant, const str& number);
// The global form of a number by the trunk's number plan (its country and area
// code; "00" international, "0" national). Least form until the trunks own
// their number plans.
str trunk_number_context(int trunk, const str& number);
// The adrbook row of a number (its number or mobile) in the address book of
// the account (0: the tenant's shared book); 0 when none. Least form until the
// address books of the extension handling exist.
int address_book_find_entry(int tenant, int account, const str& number);
// The display name of a number in the address book of the account (0: the
// tenant's shared book); empty when not found. Least form until the address
// books of the extension handling exist.
str address_book_lookup(int tenant, int account, const str& number);
// The caller's entry (its global number among the account's entries, by
// number, mobile or fax, then among the tenant's shared ones), made when
// there is none: first and last name from the From display name, expiring
// after days (none for 0 or less). 0 when the From has no user part.
int address_book_add_caller(int call_object, int account, int tenant, int days);
// Today's date as eight digits (year, month, day) in the tenant's zone;
// deletes the account's expired entries (the tenant's for account 0) in id
// order, at most 10, up to the first that expires after today.
str address_book_purge_expired(int account, int tenant);
