// Who may camp on a busy extension, and the lookup the test needs: the
// extension owning a cell phone. camp_on_allowed itself is declared with the
// call handler.
#pragma once

class str;

// The extension of the tenant that owns a cell phone with this number (with
// the tenant's seven_digits, also by the last seven characters); 0 when none.
int cell_phone_owner(int tenant, const str& number);
