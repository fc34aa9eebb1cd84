// Who may camp on a busy extension, and the two lookups the test needs: the
// caller's entry in the address books and the extension owning a cell phone.
// camp_on_allowed itself is declared with the call handler.
#pragma once

class str;

// The type ("black", "white", ...) of the account's address-book entry for the
// number: the account's own entries first, then the tenant's shared ones;
// empty when there is none.
str address_book_entry_type(int account, const str& number);
// The extension of the tenant that owns a cell phone with this number (with
// the tenant's seven_digits, also by the last seven characters); 0 when none.
int cell_phone_owner(int tenant, const str& number);
