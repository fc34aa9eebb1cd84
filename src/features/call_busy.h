// Who may camp on a busy extension, and the lookup the test needs: the
// extension owning a cell phone. camp_on_allowed itself is declared with the
// call handler.
#pragma once

class str;

// The provider account_by_cell_number: the extension of the tenant that owns a
// cell phone with this number (with the tenant's seven_digits, also by the last
// seven characters); 0 when none.
int account_by_cell_number_run(int tenant, const str& number);
